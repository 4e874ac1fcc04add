#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/QuorvaneLookAndFeel.h"
#include "editor/ToggleButtons.h"
#include "editor/ListeningSwitch.h"
#include "editor/ExportPanel.h"
#include "editor/BatchPanel.h"
#include "editor/SuggestPanel.h"
#include "editor/QuorvanePalette.h"
#include "editor/SystemFileDialog.h"
#include "engine/UserPresets.h"
#include "editor/SpectrumView.h"
#include "editor/WindowZoom.h"
#include "engine/dsp/RepairEngine.h"

namespace quorvane { class BackgroundExport; }

class QuorvaneAudioProcessor;

/** The plug-in's window: presets, the seven repair amounts, bypass and theme, the spectrum of what
    plays, and in the standalone app loading, preview, the waveform view and export.

    It polls the processor from its timer, so whatever a host, a state or a preset changes shows
    within one tick; the processor never calls back. What the user does goes to the processor as
    gestures the host can record and undo.

    It is laid out at 840 pixels wide, and zoomed as a whole (75 % to 200 %) by the transform
    JUCE gives a host's scale: every control keeps its place and its proportions at any zoom. A
    size asked of it by a host or a window's border becomes the zoom that gives that width. With
    the advanced panel open the window must still fit the screen: the app's window then moves up,
    and any window is zoomed down as far as it takes.
*/
class QuorvaneAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                           public juce::FileDragAndDropTarget,
                                           public juce::Timer
{
public:
    explicit QuorvaneAudioProcessorEditor (QuorvaneAudioProcessor&);
    ~QuorvaneAudioProcessorEditor() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;
    bool keyPressed (const juce::KeyPress&) override;

    //==============================================================================
    // What the controls do. Public so that every action can be run without a pointer device.

    /** Writes the flag to the processor as the user's change, shows it on the bypass toggle,
        and locks or unlocks the controls a bypassed chain makes pointless. */
    void setBypassState (bool shouldBeBypassed);

    /** Switches the engine as the user's change: one undo step in the app, one gesture in a host. */
    void setEngine (quorvane::Engine newEngine);

    /** Shows the processor's amounts, bypass, program and engine, and writes nothing back. */
    void showProcessorSettings();

    /** Undoes or redoes the app's last change of the settings. */
    void undoLastChange();
    void redoLastChange();

    /** Shows or hides the advanced panel as showAdvanced says, resizing the editor. */
    void updateAdvancedPanel();

    /** Shows the processor's seven amounts on the sliders without writing them back. */
    void updateSlidersFromProcessor();

    /** Applies the preset selected in the preset box. */
    void applyPreset();

    void stepPreset (int delta);
    void switchTheme();
    void togglePreview();
    void seekToMouse (juce::Point<int> position);

    /** The loop range on the waveform view. A Shift-drag selects it between where it began and
        where it is let go (shown as it goes), a Shift-click between the play position and the
        click, each replacing the last; a plain double-click or Escape clears it. Edges are in the
        editor's pixels and clipped to the view. */
    void selectLoopBetween (int fromX, int toX);
    void selectLoopToPlayPosition (int x);
    void clearLoop();

    /** The sample of the loaded file under the given column of the waveform view, clipped to it. */
    juce::int64 sampleAtColumn (int x) const;

    void showAboutBox();
    void showExportDialog();
    void exportDialogFinished (int result, std::unique_ptr<juce::AlertWindow> window);

    void openLoadAudioDialog();
    void openLoadPresetDialog();
    void openSavePresetDialog();

    /** What each file dialog does with the file the user chose. */
    void loadAudioFrom (const juce::File& file);

    /** The load dialog's answer: one file loads, several make a batch; a name that is no file
        is told, the rest still load. Nothing for a cancelled dialog. */
    void audioDialogAnswered (const juce::Array<juce::File>& files);

    /** The folder the load dialog opens in: the last one chosen from, else the loaded file's. */
    juce::File audioDialogFolder() const;

    /** The preset box's items: "Default", the built-in presets by their program numbers, then
        under a heading the presets saved in the user's preset folder. Run again after a save. */
    void fillPresetBox();
    static constexpr int defaultPresetItemId = 100, firstUserPresetItemId = 1000;

    /** Where Save proposes to put a preset: the user's preset folder, made if need be. */
    static juce::File presetSaveLocation();

    /** What the waveform box's delta badge says; empty while the delta is off. */
    juce::String getDeltaBadgeText() const;

    /** The last thing told to the user in a message box, for whoever checks what was said. */
    const juce::String& getLastNotice() const noexcept  { return lastNotice; }

    /** Several files, or a folder: one loads as a single file would (the first dropped, or the
        first of the sorted list), and the batch export of all of them is offered. */
    void loadAudioFiles (const juce::Array<juce::File>& chosen, bool firstDroppedLoads);

    /** The files of a drop or a choice, each folder replaced by the audio files directly inside
        it but for the results of others there, each file once, sorted by path as people sort names. */
    static juce::Array<juce::File> audioFilesAmong (const juce::Array<juce::File>& chosen,
                                                    const juce::AudioFormatManager& formats);

    /** Shows the batch window with the files, each result beside its source until a folder is
        chosen; while a batch runs it keeps its files, and the window says the new ones were not added. */
    void offerBatchExport (const juce::Array<juce::File>& files);

    /** Brings the batch window back, as the caption a closed window leaves while its batch runs does. */
    void showBatchWindow();
    void chooseBatchFolder();
    BatchPanel* getBatchPanel() noexcept                { return batchPanel.get(); }
    juce::DialogWindow* getBatchWindow() noexcept       { return batchWindow.get(); }
    void loadPresetFrom (const juce::File& file);
    void savePresetTo (const juce::File& file);

    struct ExportSettings
    {
        int bitDepth = 24;
        double sampleRate = 44100.0;
        bool keepSourceRate = false;
        bool flac = false;
    };

    /** Starts the export in the background; the export line shows its progress and its end. */
    void exportTo (const juce::File& file, const ExportSettings& settings);

    /** Stops a running export; the destination stays as it was. */
    void cancelExport();
    bool isExporting() const noexcept;

    /** The export settings dialog, filled in with the given settings and ready to be shown;
        sourceRate (0 when unknown) names the "source rate" choice. It follows the theme given. */
    static std::unique_ptr<juce::AlertWindow> createExportSettingsWindow (const ExportSettings& preselected,
                                                                          double sourceRate, bool dark = true);
    static std::unique_ptr<juce::AlertWindow> createExportSettingsWindow();

    /** The format chosen in an export settings dialog; a missing box keeps its default. */
    static ExportSettings readExportSettings (const juce::AlertWindow& window);
    static ExportSettings exportSettingsFor (const juce::ComboBox* bitDepthBox, const juce::ComboBox* sampleRateBox,
                                             const juce::ComboBox* formatBox = nullptr);

    /** Where the save dialog starts: NAME_cleaned.wav (or .flac) beside the source. */
    static juce::File proposedExportFile (const juce::File& source, bool flac);

    /** Plays only what the repair changes, and shows that it does. */
    void setDeltaSolo (bool shouldPlayDelta);

    /** Turns the level match of what the app plays on or off. */
    void setLevelMatched (bool shouldMatch);

    /** The level difference as the window tells it, or that it is still being measured. */
    static juce::String describeLevelDifference (double differenceInDb, bool measuring);

    /** m:ss.d, or h:mm:ss.d from an hour on. */
    static juce::String formatTime (double seconds);

    bool isStandalone() const noexcept;

    //==============================================================================
    /** The zoom the user chose, remembered: by the app in its settings, by a plug-in in its state. */
    float getZoom() const noexcept                      { return userZoom; }

    /** The zoom in force: the chosen one, or less where the screen is too small for it. */
    float getShownZoom() const noexcept                 { return shownZoom; }

    /** Shows the window at a zoom without remembering it (the app restoring its own setting). */
    void setZoom (float newZoom);

    /** The user's choice of zoom (the menu, the zoom box, the corner, a host's resize): shown and
        remembered. */
    void chooseZoom (float newZoom);

    /** The app keeps the zoom chosen in its settings: told of every choice. */
    std::function<void (float)> onZoomChosen;

    /** A host's scale for its screen, which the zoom multiplies. */
    void setScaleFactor (float newScale) override;

    /** Zooms down (and, in the app, moves the window up) as far as it takes for the window to fit
        the screen it is on; back to the chosen zoom where it fits again. */
    void fitOnScreen();

    /** In the app, the waveform box shows the spectrum instead of the waveform, or back. */
    void showSpectrum (bool shouldShowSpectrum);
    bool isShowingSpectrum() const noexcept;

private:
    friend struct EditorTestAccess;

    void setUpMainKnob (juce::Slider& knob);
    void setUpAdvancedSlider (juce::Slider& slider, juce::Label& label);
    void setUpLabel (juce::Label& label, juce::Justification justification, float fontHeight);
    void attachToAmount (juce::Slider& slider, int amountIndex);
    void showBypassState (bool bypassed);
    void showCurrentProgram();
    void showEngine();
    void setUpExportAndListening();
    void layOutExportAndListening();
    void setUpSuggest();
    void layOutSuggest();
    bool isAnyAmountGestureOpen() const noexcept;
    void launchFileChooser (std::unique_ptr<juce::FileChooser> chooser, int chooserFlags,
                            std::function<void (const juce::File&)> onResult);

    std::array<juce::Slider*, 7> allSliders() noexcept;
    std::array<juce::Label*, 7> allLabels() noexcept;
    std::array<juce::Component*, 8> advancedComponents() noexcept;

    void paintStaticLayers (juce::Graphics&) const;
    void paintBackground (juce::Graphics&, float width, float height) const;
    void paintPanels (juce::Graphics&, int width) const;
    void paintTitle (juce::Graphics&, int width) const;
    void paintWaveformContents (juce::Graphics&) const;

    /** The timer's period while something on screen changes by itself, and while nothing does. */
    static constexpr int busyTickMilliseconds = 33, idleTickMilliseconds = 250;
    void pollEvery (int milliseconds);

    /** Samples the thumbnail and the play position, and repaints only the part of the
        waveform view whose pixels can have changed since the last sample. */
    void refreshWaveformView();

    /** Follows a running export, and tells its end. */
    void pollExport();

    /** Keeps the level measurement asked for the current file and amounts, and shows its figure. */
    void pollLevelMatch();

    /** Shows how far a running batch is while its window is closed, and hides otherwise. The
        batch window's own timer calls it: nothing is polled here while no batch runs. */
    void showBatchCaption();

    /** The loaded file's name and its play position over its length, as the waveform box
        shows them; empty with nothing loaded. */
    juce::String fileCaption() const;
    juce::String timeCaption() const;

    /** "Reading NAME…", with how far it has come, while a file is read in the background; else empty. */
    juce::String readingCaption() const;
    juce::Rectangle<int> captionArea() const;
    juce::Rectangle<int> timeCaptionBox (const juce::String& time) const;
    static juce::Font captionFont();
    void paintWaveformCaptions (juce::Graphics&) const;
    void paintDeltaBadge (juce::Graphics&) const;

    void parentHierarchyChanged() override;
    int designHeight() const noexcept;
    void applyZoom();
    void rememberZoom();
    void showZoomInBox();
    void showLogoFor (float scale);
    void setUpZoomAndSpectrum();
    void layOutZoomAndSpectrum();
    void showSpectrumControls();
    bool spectrumCoversBox() const noexcept;
    float cutoffToMark() const;

    //==============================================================================
    QuorvaneAudioProcessor& audioProcessor;
    QuorvaneLookAndFeel lookAndFeel;
    bool isDarkTheme = true;
    juce::Rectangle<int> waveformArea;
    bool showAdvanced = false;

    juce::ImageButton logoButton;
    juce::Image logoImage;
    ThemeToggleButton themeToggle;
    BypassToggleButton bypassToggle;

    juce::ComboBox presetBox;
    juce::TextButton prevPresetButton { "<" };
    juce::TextButton nextPresetButton { ">" };
    juce::TextButton savePresetButton { "Save" };
    juce::TextButton loadPresetButton { "Load" };

    juce::Label engineLabel { {}, "ENGINE" };
    juce::ComboBox engineBox;

    juce::TextButton loadAudioButton { "Load Audio / Stem" };
    juce::TextButton previewButton { "Preview" };
    juce::TextButton exportButton { "Export" };

    juce::Slider phaseAlignmentKnob;
    juce::Slider transientRestoreKnob;
    juce::Slider bleedCleanupKnob;
    juce::Label phaseAlignmentLabel { {}, "PHASE ALIGNMENT" };
    juce::Label transientRestoreLabel { {}, "TRANSIENT RESTORE" };
    juce::Label bleedCleanupLabel { {}, "BLEED CLEANUP" };

    juce::TextButton advancedButton { "Advanced Features" };
    juce::Slider stereoDriftSlider;
    juce::Slider hfAirSynthSlider;
    juce::Slider tapeSaturationSlider;
    juce::Slider roomCouplingSlider;
    juce::Label stereoDriftLabel { {}, "STEREO DRIFT" };
    juce::Label hfAirSynthLabel { {}, "HF AIR SYNTH" };
    juce::Label tapeSaturationLabel { {}, "TAPE SATURATION" };
    juce::Label roomCouplingLabel { {}, "ROOM COUPLING" };

    std::unique_ptr<juce::FileChooser> fileChooser;

    // Which amounts the user is dragging: the host is in the middle of their gestures, and the
    // controls are not moved under the pointer.
    std::array<bool, 7> amountGestureOpen {};
    ListeningSwitch deltaToggle { "DeltaToggle", "Delta", "Delta on", QuorvanePalette::pinkAccent };
    ListeningSwitch levelMatchToggle { "LevelMatchToggle", "Match level", "Level matched", QuorvanePalette::cyanAccent };
    juce::Label levelLabel;
    ExportPanel exportPanel;
    ExportSettings lastExportSettings;
    std::unique_ptr<quorvane::BackgroundExport> runningExport;
    juce::TextButton batchCaption;
    bool batchWasRunning = false, batchEndedUnseen = false;
    std::unique_ptr<BatchPanel> batchPanel;
    std::unique_ptr<juce::DialogWindow> batchWindow;
    SuggestPanel suggestPanel { audioProcessor };
    juce::File runningExportFile;
    std::unique_ptr<quorvane::SystemFileDialog> systemDialog;
    juce::TextButton loopButton { "Loop" };     // standalone only: plays the file round and round
    juce::File lastAudioFolder;
    juce::String lastNotice;
    juce::Array<juce::File> userPresetFiles;
    juce::String shownUserPreset;        // the user preset last chosen, while the program is as it left it
    int userPresetProgram = -1;
    bool userPresetModified = false;

    /** Smaller text for the controls that share a tight space: the preset box, whose longest
        built-in name must clear its arrow, and the loop switch squeezed into the top row. */
    struct CompactLookAndFeel final : juce::LookAndFeel_V4
    {
        juce::Font getComboBoxFont (juce::ComboBox&) override            { return juce::Font (14.0f); }
        juce::Font getTextButtonFont (juce::TextButton&, int) override   { return juce::Font (13.0f); }

        void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool) override
        {
            g.setFont (getTextButtonFont (button, button.getHeight()));
            g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                    : juce::TextButton::textColourOffId)
                             .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
            g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (2, 0), juce::Justification::centred, 1, 1.0f);
        }
    };
    CompactLookAndFeel compactLookAndFeel;
    void tellUser (const juce::String& title, const juce::String& message);
    juce::String shownTimeCaption;
    mutable juce::Image fileCaptionImage;
    mutable juce::String fileCaptionKey;

    // The engine the engine box was last set to show: as with the preset box, a choice the user
    // just made waits there for the box's notification, and a tick meanwhile must not undo it.
    std::optional<quorvane::Engine> shownEngine;

    // The program the preset box was last set to show.
    int shownProgram = -1;
    bool shownProgramModified = false;

    // What paint keeps of its unchanging layers between frames.
    struct StaticLayersKey
    {
        int width = 0, height = 0;
        bool dark = true, advanced = false;

        bool operator!= (const StaticLayersKey& other) const noexcept
        {
            return width != other.width || height != other.height || dark != other.dark || advanced != other.advanced;
        }
    };

    juce::Image staticLayers;
    StaticLayersKey staticLayersKey;

    // What the waveform view shows, as last sampled. The play-head is drawn where it was
    // sampled, not where the transport is at paint time: a repaint of its old and new columns
    // must draw it in the new one, however late the repaint comes.
    struct WaveformSample
    {
        juce::int64 thumbnailHash = 0, samplesFinished = 0;
        int numChannels = 0;
        double totalLength = 0.0;
        bool fullyLoaded = false;
        juce::String reading;
        juce::Range<juce::int64> loop;

        bool operator!= (const WaveformSample& other) const noexcept
        {
            return thumbnailHash != other.thumbnailHash || samplesFinished != other.samplesFinished
                || numChannels != other.numChannels || totalLength != other.totalLength
                || fullyLoaded != other.fullyLoaded || reading != other.reading || loop != other.loop;
        }
    };

    WaveformSample shownWaveform;
    std::optional<int> shownPlayHeadX;

    /** Where a Shift-press on the waveform began, until it is let go, and whether it has moved. */
    std::optional<int> loopPressX;
    bool loopPressMoved = false;
    std::optional<juce::Range<juce::int64>> loopBeingDragged;     // shown in place of the range in force

    /** The loop range: its span shaded over the waveform, its edges, under the play head. */
    void paintLoopRange (juce::Graphics&) const;

    // The zoom: the one chosen, the one in force, and the host's scale it multiplies.
    float userZoom = 1.0f, shownZoom = 1.0f, hostScale = 1.0f;
    juce::Point<int> sizeBeingSet;      // a size the editor gives itself that is not its layout's
    juce::Point<int> hostSizeAnswered;  // the last size a host gave that the editor answered
    bool fitPending = false, sizeAnswerPending = false;
    ZoomCorner zoomCorner { [this] { return shownZoom; },
                            [this] (float zoom) { setZoom (zoom); },
                            [this] { chooseZoom (userZoom); } };
    juce::ComboBox zoomBox;
    juce::Image logoImageAtTwice;

    SpectrumView spectrumView;
    juce::TextButton waveformViewButton { "Waveform" };
    juce::TextButton spectrumViewButton { "Spectrum" };
    bool spectrumChosen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneAudioProcessorEditor)
};
