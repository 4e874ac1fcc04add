#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/RelaxedAtomic.h"
#include "engine/HostParameters.h"
#include "engine/render/ExportRenderer.h"
#include "engine/dsp/RepairChain.h"

/** The one audio processor: the repair settings, the repair chain, and in the standalone app
    the loaded file with its playback, waveform summary and export.

    The settings are plain members that the chain reads; the host parameters and programs are
    the host's view of them, and the state blob carries them.
*/
class QuorvaneAudioProcessor final : public juce::AudioProcessor
{
public:
    QuorvaneAudioProcessor();
    ~QuorvaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    //==============================================================================
    /** Stores the seven amounts as given, without a clamp, and tells the host as a restored state does. */
    void setRepairAmounts (float newRepairAmount, float newTransientRestore, float newBleedCleanup,
                           float newStereoMicroDrift, float newHfAirSynth, float newTapeNonLinearity,
                           float newRoomCoupling);

    /** The seven amounts as they stand now, each read once. */
    quorvane::RepairAmounts getRepairAmounts() const noexcept;

    /** Opens a file for playback and the waveform view, and starts playing it. */
    void loadAudioFile (const juce::File& file);

    /** Renders the loaded file through the repair chain into a WAV file.
        Fails with one plain sentence when nothing was written; an existing destination is then
        left as it was.
    */
    juce::Result exportCleanFile (const juce::File& destination, int bitDepth, double sampleRate);

    /** The export itself, for any source file and explicit settings: exportCleanFile runs it on
        the loaded file with the current amounts, the command-line renderer on each of its files.
        Touches nothing of the processor but its format manager, so it may run on any thread.
    */
    juce::Result exportFile (const juce::File& source, const juce::File& destination,
                             const quorvane::ExportOptions& options);

    void savePreset (const juce::File& file);
    void loadPreset (const juce::File& file);

    //==============================================================================
    static constexpr int numAmounts = 7;

    /** The host's view of one amount, by its place in the member order. */
    quorvane::AmountParameter& getAmountParameter (int index) const noexcept;

    /** What the user changes in the editor. Each change is one gesture for the host, which can
        record it as automation and undo it; in the app, where no host keeps an undo list, it is
        one step of the processor's own. An amount's begin and end bracket a drag. */
    void beginAmountChange (int index);
    void setAmountByUser (int index, float newValue);
    void endAmountChange (int index);
    void setBypassedByUser (bool shouldBeBypassed);
    void chooseProgramByUser (int index);
    void loadPresetByUser (const juce::File& file);

    /** True once an amount differs from the program in force. */
    bool isCurrentProgramModified() const noexcept;

    /** The app's undo list of the user's changes; a plug-in leaves undo to its host. */
    juce::UndoManager& getUndoManager() noexcept   { return undoManager; }

    //==============================================================================
    juce::AudioFormatManager formatManager;
    juce::AudioTransportSource transportSource;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::File loadedFile;
    juce::AudioThumbnailCache thumbnailCache { 5 };
    juce::AudioThumbnail thumbnail { 512, formatManager, thumbnailCache };

    quorvane::RelaxedAtomic<bool> isBypassed { false };
    quorvane::RelaxedAtomic<float> repairAmount { 0.5f };
    quorvane::RelaxedAtomic<float> transientRestore { 0.3f };
    quorvane::RelaxedAtomic<float> bleedCleanup { 0.4f };
    quorvane::RelaxedAtomic<float> stereoMicroDrift { 0.2f };
    quorvane::RelaxedAtomic<float> hfAirSynth { 0.3f };
    quorvane::RelaxedAtomic<float> tapeNonLinearity { 0.2f };
    quorvane::RelaxedAtomic<float> roomCoupling { 0.2f };

private:
    struct Settings
    {
        bool isBypassed = false;
        std::array<float, numAmounts> amounts {};
        int program = 0;

        bool operator== (const Settings& other) const noexcept;
        bool operator!= (const Settings& other) const noexcept { return ! operator== (other); }
    };

    class SettingsChange;

    void createHostParameters();
    std::array<quorvane::RelaxedAtomic<float>*, numAmounts> amountMembers() noexcept;
    Settings captureSettings() const;
    void restoreSettings (const Settings&);
    void beginUserChange();
    void endUserChange();

    /** After the settings changed behind the host's back: picks the program they match, if
        any, and tells the host the values. */
    void settingsReplaced();
    void announceSettings();

    void applyRepairChain (juce::AudioBuffer<float>& buffer);

    juce::Result renderToFile (const juce::File& source, const juce::File& destination,
                               const quorvane::ExportOptions& options);

    /** Reads the seven amount attributes of a state or preset element, each defaulting to the
        current value. */
    void readAmountAttributes (const juce::XmlElement& element);
    void writeAmountAttributes (juce::XmlElement& element) const;

    quorvane::RepairChain repairChain;

    std::array<quorvane::AmountParameter*, numAmounts> amountParameters {};
    quorvane::BypassParameter* bypassParameter = nullptr;
    std::unique_ptr<quorvane::BypassParameter> unlistedBypassParameter;
    quorvane::RelaxedAtomic<int> currentProgram { 0 };

    juce::UndoManager undoManager;
    int userChangeDepth = 0;
    Settings settingsBeforeChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneAudioProcessor)
};
