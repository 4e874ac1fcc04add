#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/RelaxedAtomic.h"
#include "engine/LoopRange.h"
#include "engine/SpectrumTap.h"
#include "engine/HostParameters.h"
#include "engine/input/BackgroundOpen.h"
#include "engine/analysis/ListeningAnalysis.h"
#include "engine/render/BackgroundAnalysis.h"
#include "engine/render/BackgroundExport.h"
#include "engine/render/BatchExport.h"
#include "engine/render/ExportRenderer.h"
#include "engine/render/LevelMatch.h"
#include "engine/dsp/RepairChain.h"
#include "engine/dsp/RepairEngine.h"
#include "engine/dsp/SampleDelay.h"
#include "engine/dsp/studio/StudioEngine.h"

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

    /** Opens a file for playback and the waveform view, and starts playing it. A file that cannot
        be read fails with the reason and changes nothing: the previous file stays loaded. */
    juce::Result loadAudioFile (const juce::File& file);

    /** The same, with the file read on a thread of its own while everything else, playback of
        the previous file included, goes on. When it is read the file takes over, on the message
        thread, and onFinished is told the outcome there; a failure changes nothing. A later load
        of either kind drops this one, whose onFinished is then never called. */
    void loadAudioFileInBackground (const juce::File& file, std::function<void (const juce::Result&)> onFinished);

    /** The file being read in the background, until it takes over or fails; none when idle. */
    juce::File getFileBeingRead() const             { return backgroundOpen->getFileBeingOpened(); }

    /** How far that read has come, from 0 to 1; 0 where that is not known. */
    float getReadProgress() const                   { return backgroundOpen->getProgress(); }

    /** Stops playback where it is, at once, whether or not an audio device is running. */
    void pausePlayback();

    /** Plays the loaded file round and round, its end running straight into its start, and the
        files loaded later too; off, playback stops at the end. Message thread. */
    void setLooping (bool shouldLoop);
    bool isLooping() const noexcept                 { return playbackLooping; }

    /** The part of the file that looping goes round, in the file's samples, its end excluded;
        with none (an empty range) the whole file goes round. It is clipped to the file. While
        looping, playback goes on from where it is, or from the range's start when it is past
        the range's end. A new file clears it. Message thread. */
    void setLoopRange (juce::Range<juce::int64> range);
    void clearLoopRange()                           { setLoopRange ({}); }
    juce::Range<juce::int64> getLoopRange() const noexcept;

    /** Sends playback to the given sample of the loaded file, exactly; the transport, which
        counts in the device's samples, can land a sample short where the rates differ.
        Message thread. */
    void seekToSample (juce::int64 sample);

    /** Waits until the read-ahead holds the next numSamples of the file at the play position, as
        an offline player must after a seek; playback in real time goes on with silence instead. */
    bool waitForReadAhead (int numSamples, int timeoutMilliseconds);

    /** Renders the loaded file through the repair chain into a WAV file.
        Fails with one plain sentence when nothing was written; an existing destination is then
        left as it was.
    */
    juce::Result exportCleanFile (const juce::File& destination, int bitDepth, double sampleRate);

    /** quorvane::exportFile through this processor's format manager, for any source file and
        explicit settings: exportCleanFile runs it on the loaded file with the current settings.
        Touches nothing else of the processor, so it may run on any thread.
    */
    juce::Result exportFile (const juce::File& source, const juce::File& destination,
                             const quorvane::ExportOptions& options);

    /** Starts the export of the loaded file, with the amounts and the bypass as they stand now,
        on a thread of its own; the bytes are those of exportCleanFile. Only the options' format,
        bit depth and rate are taken from the caller. Stopping the job (or destroying it) before
        it ends leaves the destination as it was. The job must go before the processor does.
    */
    std::unique_ptr<quorvane::BackgroundExport> startExport (const juce::File& destination,
                                                             quorvane::ExportOptions options);

    /** Starts the export of every task, with the amounts and the bypass as they stand now, as
        many files at once as there are cores; each file is written as startExport would write
        it; a file that exists is skipped unless told to replace it. Only the options' format, bit
        depth and rate are taken from the caller. With suggestForEachFile each file is analysed
        first and rendered with the Studio engine and its own proposal instead; with
        presetByStemName a file named as a stem gets that stem's built-in preset. The batch must
        go before the processor does.
    */
    std::unique_ptr<quorvane::BatchExport> startBatchExport (std::vector<quorvane::BatchTask> tasks,
                                                             quorvane::ExportOptions options,
                                                             bool suggestForEachFile = false,
                                                             bool replaceExisting = false,
                                                             bool presetByStemName = false);

    /** Starts the analysis of the loaded file on a thread of its own (Suggest in the app). It
        reads the file anew and touches nothing else of the processor. The job must go before
        the processor does. */
    std::unique_ptr<quorvane::BackgroundAnalysis> startAnalysis();

    /** What plays through a plug-in, heard for Suggest: prepared in prepareToPlay and fed each
        block as it comes in, before any processing. */
    quorvane::analysis::ListeningAnalysis& getListening() noexcept   { return listening; }

    void savePreset (const juce::File& file);

    /** Applies the amounts of a preset file. Fails with the reason, changing nothing, when the file
        is no preset this app could have written; an amount that is not a finite number keeps its
        value while the others are applied, and the failure names it. */
    juce::Result loadPreset (const juce::File& file);

    //==============================================================================
    static constexpr int numAmounts = 7;

    /** The host's view of one amount, by its place in the member order. */
    quorvane::AmountParameter& getAmountParameter (int index) const noexcept;

    /** The seven amounts' members in the member order (engine/AmountNames.h names them alike). */
    std::array<quorvane::RelaxedAtomic<float>*, numAmounts> amountMembers() noexcept;

    /** What the user changes in the editor. Each change is one gesture for the host, which can
        record it as automation and undo it; in the app, where no host keeps an undo list, it is
        one step of the processor's own. An amount's begin and end bracket a drag. */
    void beginAmountChange (int index);
    void setAmountByUser (int index, float newValue);
    void endAmountChange (int index);
    void setBypassedByUser (bool shouldBeBypassed);
    void setEngineByUser (quorvane::Engine newEngine);
    void chooseProgramByUser (int index);
    juce::Result loadPresetByUser (const juce::File& file);

    /** Suggest's Apply: the Studio engine and the seven amounts as given, as the user's one
        change: one undo step in the app; in a host a gesture for the engine and one for each
        amount, which the host records and can undo. */
    void applySuggestionByUser (const quorvane::RepairAmounts& amounts);

    /** The host's view of the engine choice, listed after every other parameter. */
    quorvane::EngineParameter& getEngineParameter() const noexcept  { return *engineParameter; }

    /** The Studio engine's latency at the rate last prepared; 0 before the first prepareToPlay.
        What getLatencySamples() reports while Studio is chosen. */
    int getStudioLatencySamples() const noexcept    { return studioLatency; }

    /** True once an amount differs from the program in force. */
    bool isCurrentProgramModified() const noexcept;

    /** The app's undo list of the user's changes; a plug-in leaves undo to its host. */
    juce::UndoManager& getUndoManager() noexcept   { return undoManager; }

    //==============================================================================
    juce::AudioFormatManager formatManager;

    /** Reads the loaded file ahead of playback; it outlives the transport, whose read-ahead
        buffer is one of its clients. */
    juce::TimeSliceThread readAheadThread { "QuORVANE read-ahead" };
    quorvane::LoopRange loopRange;      // read by the sources below, so declared before them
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

    /** Which repair runs, live and in every export; Classic unless a state or the user chose
        Studio. */
    quorvane::RelaxedAtomic<quorvane::Engine> engine { quorvane::Engine::classic };

    /** Plays only what the repair changes: the repaired block minus the block as it came, sample
        for sample. A listening aid: not part of the state, the presets or the export. */
    quorvane::RelaxedAtomic<bool> isDeltaSolo { false };

    /** In the app, turns down whichever of the repaired and the bypassed sound is the louder by
        the difference of their integrated loudness over the loaded file, so that switching the
        bypass compares like with like. Only what is played: not saved, not exported. */
    quorvane::RelaxedAtomic<bool> isLevelMatched { false };

    /** Asks for the loudness of the loaded file and of its repair with the current amounts (the
        latest request wins) and takes the figures of the last finished measurement into the
        level match. The editor calls it from its timer. */
    void updateLevelMatch();

    /** Repaired minus source in LU, as last measured; NaN while there is no figure. */
    double getLevelDifference() const;
    bool isMeasuringLevels() const noexcept     { return levelMatcher.isMeasuring(); }

    /** What a spectrum view reads: each block's source and output, while a view listens. */
    quorvane::SpectrumTap spectrumTap;

    /** The cut-off of the source's top end that the Studio engine follows, in Hz, while it is
        heard; 0 when it finds none, and while Classic plays (which looks for none). Safe to read
        from any thread: the spectrum view marks it. */
    float getDetectedCutoff() const noexcept;

    /** A plug-in window's zoom, kept in the state only when it is not 1, so that the state of an
        instance whose window was never zoomed stays as it was. The app keeps its zoom itself. */
    float getEditorZoom() const noexcept        { return editorZoom; }
    void setEditorZoom (float newZoom);

private:
    struct Settings
    {
        bool isBypassed = false;
        std::array<float, numAmounts> amounts {};
        int program = 0;
        quorvane::Engine engine = quorvane::Engine::classic;

        bool operator== (const Settings& other) const noexcept;
        bool operator!= (const Settings& other) const noexcept { return ! operator== (other); }
    };

    class SettingsChange;

    void createHostParameters();
    Settings captureSettings() const;
    void restoreSettings (const Settings&);
    void beginUserChange();
    void endUserChange();

    /** After the settings changed behind the host's back: picks the program they match, if
        any, and tells the host the values. */
    void settingsReplaced();

    /** Tells the host the values and the program, on the calling thread: the format wrappers
        pass on what they hear off the message thread in their own thread-safe ways (VST3 as
        output parameter changes of the next block, LV2 through its atomic cache), in order
        with the host's own calls. */
    void announceSettings();

    void applyRepairChain (juce::AudioBuffer<float>& buffer);

    /** After the engine setting was written, on any thread: the latency follows at once on the
        message thread, else soon after from there, since hosts take latency changes only there. */
    void engineSettingChanged();

    /** Tells the host the latency of the engine chosen; from the message thread, or from
        prepareToPlay's thread with the Studio engine's latency just prepared. Never from the
        audio thread. A host may prepare on a thread of its own while the message thread switches
        the engine: one of them tells at a time and the last word is always the engine chosen
        at the rate prepared. No lock is held while the host hears it. */
    void updateLatency (int preparedStudioLatency = -1);

    /** Sizes the Studio engine and its companions for the rate and the blocks; allocates. */
    void prepareStudio (double sampleRate, int maximumExpectedSamplesPerBlock);

    /** Back to the Studio engine's start while it runs (audio thread): heard alone, it is silent
        for its latency, as after prepareToPlay; still fading in, it waits that long again. */
    void restartStudio() noexcept;

    /** In a host (audio thread): when its transport starts on a silent block (a pre-roll), the
        Studio engine restarts there, so that it counts its hops from the first sound the host
        plays, as an export of the file from there does; what the host ran through the plug-in
        while stopped leaves no trace. So does a start whose first sound follows at least the
        engine's latency of silence, within the block or before it. A start told once the audio
        has begun restarts nothing, since a restart would cut into it. */
    void followHostTransport (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Whether the block must go through processWithEngines: Studio chosen, or still heard. */
    bool studioInPlay() const noexcept;

    /** The block through whichever engines are heard, crossfading while the choice changes; the
        Delta and the bypass as the engines in force give them. */
    void processWithEngines (juce::AudioBuffer<float>& buffer, bool bypassed, bool delta) noexcept;
    void processEngineSection (juce::AudioBuffer<float>& buffer, int start, int numSamples,
                               bool bypassed, bool delta) noexcept;

    /** The repair chain's output minus its input, in place; silence for a block larger than
        prepareToPlay promised, since room for its input cannot be made on the audio thread. */
    void applyRepairChainAsDelta (juce::AudioBuffer<float>& buffer);
    void prepareDeltaSource (int maximumExpectedSamplesPerBlock);

    /** Reads the seven amount attributes of a state or preset element, each defaulting to the
        current value; returns the names of those that held no finite number and were left alone. */
    juce::StringArray readAmountAttributes (const juce::XmlElement& element);
    void writeAmountAttributes (juce::XmlElement& element) const;

    quorvane::RepairChain repairChain;
    juce::AudioBuffer<float> deltaSource;

    // The Studio engine is prepared whichever engine is chosen, so that switching never
    // allocates on the audio thread.
    quorvane::studio::StudioEngine studioEngine;
    quorvane::SampleDelay studioDry;    // the input delayed as the engine delays it, for the Delta
    juce::AudioBuffer<float> studioScratch, dryScratch, delayedDryScratch;
    std::vector<float> studioWeights;
    std::vector<float*> sectionPointers;
    int studioChannels = 0;
    quorvane::RelaxedAtomic<int> studioLatency { 0 };
    juce::CriticalSection latencyLock;   // orders the Studio latency's updates; never held while the host is told
    std::atomic<int> latencyTellers { 0 };  // calls of updateLatency under way or left to the one telling
    float engineFadeStep = 1.0f;

    // The audio thread's own: how far the Studio engine is heard (0 Classic only, 1 Studio only),
    // whether it runs, and how many of its first samples, the latency's worth of silence after
    // a reset, are still to pass before it may be faded in.
    bool studioRunning = false;
    float studioWeight = 0.0f;
    int studioWarmUp = 0;

    /** Counts the seeks and new files of playback; the audio thread resets the Studio engine
        when it moves, so that the engine counts its hops from where the file plays from. */
    bool playbackLooping = false;
    std::atomic<juce::uint32> playbackRestarts { 0 };
    juce::uint32 playbackRestartsSeen = 0;
    bool hostWasPlaying = false;        // the audio thread's own: the host's transport last block
    int silenceHeard = 0;               // the audio thread's own: samples of silence up to the last block's end

    quorvane::LevelMatcher levelMatcher { formatManager };
    juce::int64 loadedFileVersion = 0;      // what the loaded file held when it was loaded
    quorvane::RelaxedAtomic<float> repairedGain { 1.0f }, bypassedGain { 1.0f };
    void applyLevelMatch (juce::AudioBuffer<float>& buffer, bool bypassed) const noexcept;

    /** Whether the device is prepared, and when it last asked for a block: pausePlayback must
        not wait for a block that no device will ask for. */
    quorvane::RelaxedAtomic<bool> audioPrepared { false };
    quorvane::RelaxedAtomic<juce::uint32> lastBlockMilliseconds { 0 };

    /** What the transport plays: readerSource, read ahead on readAheadThread. Declared after
        readerSource, so it goes first. */
    std::unique_ptr<quorvane::PlaybackReadAhead> readAhead;

    /** Hands the transport a new read-ahead of the loaded file, which plays from the given position. */
    void readAfreshFrom (juce::int64 position);

    /** Makes the opened file the one that plays, or says why it cannot be. */
    juce::Result takeOver (const juce::File& file, quorvane::OpenedAudioFile opened);

    std::function<void (const juce::Result&)> backgroundLoadFinished;

    std::array<quorvane::AmountParameter*, numAmounts> amountParameters {};
    quorvane::BypassParameter* bypassParameter = nullptr;
    quorvane::EngineParameter* engineParameter = nullptr;
    std::unique_ptr<quorvane::BypassParameter> unlistedBypassParameter;
    quorvane::RelaxedAtomic<int> currentProgram { 0 };
    quorvane::RelaxedAtomic<float> editorZoom { 1.0f };

    juce::UndoManager undoManager;
    int userChangeDepth = 0;
    Settings settingsBeforeChange;

    /** Brings a latency change made on another thread over to the message thread. */
    class LatencyUpdate final : public juce::AsyncUpdater
    {
    public:
        explicit LatencyUpdate (QuorvaneAudioProcessor& p) : processor (p) {}
        ~LatencyUpdate() override   { cancelPendingUpdate(); }
        void handleAsyncUpdate() override  { processor.updateLatency(); }

    private:
        QuorvaneAudioProcessor& processor;
    };

    LatencyUpdate latencyUpdate { *this };

    quorvane::analysis::ListeningAnalysis listening;

    /** Last, so it goes first: its thread reads through the format manager, and what it hands
        over lands in the members above. */
    std::unique_ptr<quorvane::BackgroundOpen> backgroundOpen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneAudioProcessor)
};
