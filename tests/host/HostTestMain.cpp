#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginHost.h"

namespace
{
    /** A host keeps JUCE's message manager and GUI set-up alive for as long as plug-ins live. */
    class JuceEnvironment final : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // Without an application instance JUCE skips its X error handler and thread set-up,
            // and a fresh X server can then kill the process over a bad atom.
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override
        {
            quorvane::host::releaseFormats();
            juce.reset();
        }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
