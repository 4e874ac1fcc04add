#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    /** Windows on a real (virtual) display: JUCE's X set-up needs the application hook seen
        before anything touches X, or a fresh server can fail on atoms. */
    class DesktopEnvironment final : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override   { juce.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    };
}

int main (int argc, char** argv)
{
    // JUCE opens the X libraries itself and closes them at shut-down, after which the leak checker
    // no longer sees what their own globals still point to and reports all of it. Kept mapped,
    // they are judged like any library.
    for (const auto* library : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                 "libXrender.so.1", "libXrandr.so.2" })
        dlopen (library, RTLD_LAZY | RTLD_NODELETE);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new DesktopEnvironment());
    return RUN_ALL_TESTS();
}
