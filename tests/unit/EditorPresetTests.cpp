// Presets of the user's own: the folder they live in, Save offering it, the box listing them
// under the built-in ones, and the host's program list left as it was.

#include "EditorTestSupport.h"
#include "AudioFiles.h"

#include "engine/UserPresets.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    /** An environment variable set for the scope, as it was again afterwards. */
    struct ScopedVariable
    {
        ScopedVariable (const char* nameToSet, const juce::String& value)
            : name (nameToSet), wasSet (std::getenv (nameToSet) != nullptr), old (juce::SystemStats::getEnvironmentVariable (nameToSet, {}))
        {
            if (value.isEmpty())
                unsetenv (name);
            else
                setenv (name, value.toRawUTF8(), 1);
        }

        ~ScopedVariable()
        {
            if (wasSet)
                setenv (name, old.toRawUTF8(), 1);
            else
                unsetenv (name);
        }

        const char* name;
        bool wasSet;
        juce::String old;
    };

    int itemIndexOf (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                return i;

        return -1;
    }
}

TEST (EditorPresets, TheUsersFolderIsInTheXdgDataFolder)
{
    const TempFolder data;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    struct Case { juce::String xdgDataHome; juce::File expected; };
    const Case cases[] {
        { data.getFolder().getFullPathName(), data.file ("QuORVANE/Presets") },
        { {},                                 home.getChildFile (".local/share/QuORVANE/Presets") },
        { "relative/data",                    home.getChildFile (".local/share/QuORVANE/Presets") },   // ignored, as XDG says
    };

    for (const auto& c : cases)
    {
        const ScopedVariable variable ("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ (quorvane::userPresetFolder(), c.expected) << c.xdgDataHome;
    }
}

TEST (EditorPresets, SavedPresetsAreListedUnderTheBuiltInOnesAndLoad)
{
    const TempFolder data;
    const ScopedVariable variable ("XDG_DATA_HOME", data.getFolder().getFullPathName());
    const auto folder = data.file ("QuORVANE/Presets");

    auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& box = Access::presetBox (editor);
    EXPECT_EQ (box.getNumItems(), 7) << "Default and the six, nothing saved yet";
    EXPECT_FALSE (folder.exists()) << "made only when first needed";

    // Save proposes the folder, and makes it.
    const auto proposed = QuorvaneAudioProcessorEditor::presetSaveLocation();
    EXPECT_EQ (proposed.getParentDirectory(), folder);
    EXPECT_TRUE (folder.isDirectory());

    // Two presets of the user's own, saved with amounts of their own.
    Access::sliders (editor)[0]->setValue (0.11, juce::sendNotificationSync);
    editor.savePresetTo (folder.getChildFile ("Suno vocals 2.xml"));
    Access::sliders (editor)[0]->setValue (0.77, juce::sendNotificationSync);
    editor.savePresetTo (folder.getChildFile ("Suno vocals 10.xml"));

    ASSERT_EQ (box.getNumItems(), 9);
    EXPECT_EQ (box.getItemText (7), "Suno vocals 2") << "sorted as people sort names";
    EXPECT_EQ (box.getItemText (8), "Suno vocals 10");

    // Chosen from the box, a preset of one's own loads and is shown by its name.
    box.setSelectedItemIndex (itemIndexOf (box, "Suno vocals 2"), juce::sendNotificationSync);
    pumpMessages (60);
    EXPECT_FLOAT_EQ (fixture.processor->repairAmount, 0.11f);
    EXPECT_EQ (box.getText(), "Suno vocals 2");

    // "Default" brings the defaults back.
    box.setSelectedItemIndex (itemIndexOf (box, "Default"), juce::sendNotificationSync);
    pumpMessages (60);
    EXPECT_FLOAT_EQ (fixture.processor->repairAmount, 0.5f);
    EXPECT_EQ (box.getText(), "Default");

    // The plug-ins' box lists them as well; the host's programs stay Default and the six.
    auto plugin = EditorFixture (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (Access::presetBox (*plugin.editor).getNumItems(), 9);
    ASSERT_EQ (plugin.processor->getNumPrograms(), 7);
    EXPECT_EQ (plugin.processor->getProgramName (0), "Default");
    EXPECT_EQ (plugin.processor->getProgramName (6), "Best for Vocals");
}

TEST (EditorPresets, TheLongestBuiltInNameClearsTheBoxsArrow)
{
    auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& box = Access::presetBox (*fixture.editor);
    box.setSelectedId (3, juce::dontSendNotification);
    ASSERT_EQ (box.getText(), "Best for Full Track");

    juce::Label* label = nullptr;

    for (auto* child : box.getChildren())
        if (auto* found = dynamic_cast<juce::Label*> (child))
            label = found;

    ASSERT_NE (label, nullptr);
    const auto textArea = label->getBorderSize().subtractedFrom (label->getLocalBounds());
    EXPECT_LE (label->getFont().getStringWidthFloat ("Best for Full Track"), (float) textArea.getWidth())
        << "the text is squeezed against the arrow";
}
