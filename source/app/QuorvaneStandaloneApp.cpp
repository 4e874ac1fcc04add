// The app: JUCE's standalone wrapper as it comes, with a Zoom choice added to its Options menu and
// the zoom kept in the wrapper's own settings file, and the device opened for output only: the app
// plays files and never what comes in, so capture ports only made the wrapper warn of a feedback
// loop that cannot happen. Built into the app alone.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>

// The wrapper's window, written to be included after the modules it uses.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/QuorvaneAudioProcessorEditor.h"

namespace
{
    const char* const zoomKey = "windowZoom";

    juce::Array<juce::StandalonePluginHolder::PluginInOuts> outputOnly()
    {
        // No inputs, two outputs: the wrapper opens no capture ports and sees no feedback loop.
        const juce::StandalonePluginHolder::PluginInOuts channels { 0, 2 };
        juce::Array<juce::StandalonePluginHolder::PluginInOuts> configuration;
        configuration.add (channels);
        return configuration;
    }

    /** The wrapper's window, its Options menu with "Zoom" below the wrapper's own items. */
    class QuorvaneStandaloneWindow final : public juce::StandaloneFilterWindow
    {
    public:
        QuorvaneStandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settingsToUse)
            : juce::StandaloneFilterWindow (title, background, settingsToUse, false, juce::String(), nullptr,
                                            outputOnly()),
              settings (settingsToUse)
        {
            showStoredZoom();
        }

    private:
        enum { zoomItemBase = 1000 };

        QuorvaneAudioProcessorEditor* getEditor() const
        {
            auto* processor = getAudioProcessor();
            return processor != nullptr ? dynamic_cast<QuorvaneAudioProcessorEditor*> (processor->getActiveEditor()) : nullptr;
        }

        /** The zoom kept in the settings, or at a first start the desktop's own scale. */
        void showStoredZoom()
        {
            auto* editor = getEditor();

            if (editor == nullptr)
                return;

            const auto stored = settings != nullptr ? (float) settings->getDoubleValue (zoomKey, 0.0) : 0.0f;
            editor->setZoom (stored > 0.0f ? stored : WindowZoom::forDesktopScale (WindowZoom::desktopScaleBeyondJuce()));

            editor->onZoomChosen = [this] (float zoom)
            {
                if (settings != nullptr)
                    settings->setValue (zoomKey, (double) zoom);
            };
        }

        void buttonClicked (juce::Button*) override
        {
            // The wrapper's own items, with its own numbers, which its handler knows.
            juce::PopupMenu menu;
            menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
            menu.addSeparator();
            menu.addItem (2, TRANS ("Save current state..."));
            menu.addItem (3, TRANS ("Load a saved state..."));
            menu.addSeparator();
            menu.addItem (4, TRANS ("Reset to default state"));
            menu.addSeparator();

            juce::PopupMenu zoom;
            const auto current = getEditor() != nullptr ? getEditor()->getZoom() : 1.0f;

            for (int i = 0; i < (int) std::size (WindowZoom::choices); ++i)
                zoom.addItem (zoomItemBase + i, WindowZoom::describe (WindowZoom::choices[i]), true,
                              std::abs (WindowZoom::choices[i] - current) < 0.001f);

            menu.addSubMenu (TRANS ("Zoom"), zoom);

            menu.showMenuAsync (juce::PopupMenu::Options(),
                                [safeThis = juce::Component::SafePointer<QuorvaneStandaloneWindow> (this)] (int result)
                                {
                                    if (safeThis != nullptr && result != 0)
                                        safeThis->menuItemChosen (result);
                                });
        }

        void menuItemChosen (int result)
        {
            if (result >= zoomItemBase)
            {
                if (auto* editor = getEditor())
                    editor->chooseZoom (WindowZoom::choices[juce::jlimit (0, (int) std::size (WindowZoom::choices) - 1, result - zoomItemBase)]);

                return;
            }

            handleMenuResult (result);

            // A reset makes a new editor, which must be shown at the kept zoom too.
            if (result == 4)
                showStoredZoom();
        }

        juce::PropertySet* settings;
    };

    /** JUCE's standalone application, making the window above. */
    class QuorvaneStandaloneApp final : public juce::JUCEApplication
    {
    public:
        QuorvaneStandaloneApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
           #if JUCE_LINUX || JUCE_BSD
            options.folderName = "~/.config";
           #else
            options.folderName = "";
           #endif
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override            { return juce::CharPointer_UTF8 (JucePlugin_Name); }
        const juce::String getApplicationVersion() override         { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override                  { return true; }
        void anotherInstanceStarted (const juce::String&) override  {}

        void initialise (const juce::String&) override
        {
            // A set-up saved by an earlier version may name an input device, which JACK would give
            // capture ports whatever channels are used: the device is opened without it.
            auto* settings = appProperties.getUserSettings();

            if (auto setup = settings->getXmlValue ("audioSetup"); setup != nullptr && setup->hasAttribute ("audioInputDeviceName"))
            {
                setup->removeAttribute ("audioInputDeviceName");
                setup->removeAttribute ("audioDeviceInChans");
                settings->setValue ("audioSetup", setup.get());
            }

            mainWindow = std::make_unique<QuorvaneStandaloneWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                appProperties.getUserSettings());
            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        juce::ApplicationProperties appProperties;
        std::unique_ptr<QuorvaneStandaloneWindow> mainWindow;
    };
}

JUCE_CREATE_APPLICATION_DEFINE (QuorvaneStandaloneApp)
