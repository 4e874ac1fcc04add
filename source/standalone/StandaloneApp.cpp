// The app's start: the framework's standalone window as it comes, but asked for no audio input.
// The app plays files and never what comes in, so opening capture ports only made the wrapper
// warn of a feedback loop that cannot happen ("Audio input is muted...").

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace quorvane
{

/** The application: one window holding the processor and its editor, the device opened for
    output only. Its settings file is the one the framework's own app keeps (~/.config, the
    app's name, ".settings"), so a set-up saved before carries over. */
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override              { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override           { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                    { return true; }
    void anotherInstanceStarted (const juce::String&) override    {}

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

        // No inputs, two outputs: the wrapper opens no capture ports and sees no feedback loop.
        const juce::StandalonePluginHolder::PluginInOuts outputOnly[] { { 0, 2 } };

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> (outputOnly, 1));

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

        // A dialog still open is dismissed first; asked again once it has gone.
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
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

} // namespace quorvane

JUCE_CREATE_APPLICATION_DEFINE (quorvane::StandaloneApp)
