/*
 * Drives the editor on a real display and checks the alert windows it raises: their titles, texts
 * and buttons, and what follows when they are answered. A test typically builds an EditorFixture,
 * triggers a dialog by a click or a direct call, then has theOnlyAlert() run the message loop and
 * pick the window out of JUCE's list of top-level windows. That list is shared by the whole
 * process, so a test has to close what it opened: a leftover alert would make theOnlyAlert()
 * return null in the next one. The EditorTestAccess alias reaches the editor's buttons, panels and
 * file chooser.
 */
#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    // Filters JUCE's global window list down to the alerts. The pointers are not owned and are
    // good only until their windows are deleted, so collect them afresh once the message loop has
    // run.
    std::vector<juce::AlertWindow*> openAlerts()
    {
        std::vector<juce::AlertWindow*> alerts;

        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                alerts.push_back (alert);

        return alerts;
    }

    // Looks at direct children, in child order, and the result is compared in order too: "Export",
    // "Cancel" does not equal "Cancel", "Export".
    juce::StringArray buttonTextsOf (juce::Component& window)
    {
        juce::StringArray texts;

        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());

        return texts;
    }

    /** The one alert on screen, after the message loop has had the chance to show it. */
    juce::AlertWindow* theOnlyAlert()
    {
        pumpMessages (100);
        const auto alerts = openAlerts();
        // Null stands for no alert as well as for two or more, so a leftover window fails the
        // caller's ASSERT_NE just as a missing one does.
        return alerts.size() == 1 ? alerts.front() : nullptr;
    }

    void dismissAll()
    {
        // The loop runs over a copy of the list, so a window leaving JUCE's own list meanwhile
        // does not disturb it. Result 0 is the answer that the export settings dialog takes as
        // "Cancel".
        for (auto* alert : openAlerts())
            alert->exitModalState (0);

        // The windows go away through the message loop; without this a check for an empty list
        // could still find them.
        pumpMessages (100);
    }
}

TEST (EditorDesktop, ExportWithNothingLoadedWarns)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.editor->showExportDialog();

    auto* alert = theOnlyAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Export Error");
    // The description is the title, a full stop and then the message, which is why each expected
    // text in these tests starts with the window's title.
    EXPECT_EQ (alert->getDescription(), "Export Error. Please load an audio file or stem first before exporting.");
    EXPECT_EQ (buttonTextsOf (*alert), juce::StringArray { "OK" });
    // dismissAll() depends on this, as exitModalState() acts on a component that is modal.
    EXPECT_TRUE (alert->isCurrentlyModal());

    dismissAll();
    EXPECT_TRUE (openAlerts().empty());
    // The warning ends the matter: no file dialog may have been opened behind it.
    EXPECT_EQ (Access::fileChooser (*fixture.editor), nullptr);
}

TEST (EditorDesktop, ExportOfASourceGoneSinceLoadingNamesIt)
{
    const auto file = writeTestWav (0.5, 2);
    // The test works on a copy because it renames the file after loading, and because the message
    // has to quote a known name.
    const auto loaded = file->getFile().getSiblingFile ("Bass Stem.wav");
    ASSERT_TRUE (file->getFile().copyFileTo (loaded));

    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.processor->loadAudioFile (loaded);
    // The audio still exists in the same folder, but under another name. The export has to notice
    // that the path it loaded from is gone, and has to name that path, not the new one.
    ASSERT_TRUE (loaded.moveFileTo (loaded.getSiblingFile ("Bass Stem (renamed).wav")));

    click (Access::exportButton (*fixture.editor));
    auto* alert = theOnlyAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Export Error");
    EXPECT_EQ (alert->getDescription(),
               "Export Error. \"Bass Stem.wav\" is no longer in " + loaded.getParentDirectory().getFullPathName()
                   + ": it was moved, renamed or deleted after it was loaded. Load it again to export it.");
    dismissAll();
    // The copy was made by hand, so it is deleted by hand, under the name it has by now.
    loaded.getSiblingFile ("Bass Stem (renamed).wav").deleteFile();
}

TEST (EditorDesktop, ExportSettingsDialogOffersTheFormatsAndCancels)
{
    const auto file = writeTestWav (0.5, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.processor->loadAudioFile (file->getFile());

    // The order matters. The "Export" pass runs second and checks the defaults again, which shows
    // that the choices made in the "Cancel" pass were dropped. The other way round, the second
    // pass would start from the exported choices.
    for (const auto result : { 0, 1 })
    {
        SCOPED_TRACE (result == 1 ? "Export" : "Cancel");
        click (Access::exportButton (*fixture.editor));

        auto* dialog = theOnlyAlert();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), "Export Clean File Settings");
        EXPECT_EQ (dialog->getDescription(), "Export Clean File Settings. Choose export audio format specifications:");
        EXPECT_EQ (buttonTextsOf (*dialog), (juce::StringArray { "Export", "Cancel" }));

        auto* bitDepth = dialog->getComboBoxComponent ("bitDepthBox");
        auto* sampleRate = dialog->getComboBoxComponent ("sampleRateBox");
        ASSERT_NE (bitDepth, nullptr);
        ASSERT_NE (sampleRate, nullptr);
        // These are item ids, which start at 1 here, while getItemText() below takes an index from
        // 0. The source rate is therefore index 2 there and id 3 where it is selected.
        EXPECT_EQ (bitDepth->getSelectedId(), 2);
        EXPECT_EQ (bitDepth->getText(), "24-bit");
        EXPECT_EQ (sampleRate->getSelectedId(), 1);
        EXPECT_EQ (sampleRate->getText(), "44.1 kHz");

        // Reads the boxes back as numbers: "24-bit" has to come out as 24 and "44.1 kHz" as
        // 44100.0.
        const auto defaults = QuorvaneAudioProcessorEditor::readExportSettings (*dialog);
        EXPECT_EQ (defaults.bitDepth, 24);
        EXPECT_EQ (defaults.sampleRate, 44100.0);
        EXPECT_EQ (sampleRate->getItemText (2), "Source rate (44.1 kHz)");
        EXPECT_EQ (dialog->getComboBoxComponent ("formatBox")->getText(), "WAV");

        // Choices made before "Cancel" are forgotten; those of an export are offered again.
        bitDepth->setSelectedId (1, juce::sendNotificationSync);
        // With id 1 for the bit depth, these choices make 16-bit, source rate and FLAC, the three
        // texts that the reopened dialog is checked for after the loop.
        sampleRate->setSelectedId (3, juce::sendNotificationSync);
        dialog->getComboBoxComponent ("formatBox")->setSelectedId (2, juce::sendNotificationSync);

        // The window goes either way; only "Export" goes on to the file dialog.
        dialog->exitModalState (result);
        pumpMessages (100);
        EXPECT_TRUE (openAlerts().empty());
        // Null is expected for result 0 and a chooser for result 1. Since "Cancel" runs first, no
        // chooser from an earlier export can be there to confuse its check.
        EXPECT_EQ (Access::fileChooser (*fixture.editor) != nullptr, result == 1);
    }

    // Nothing has been written at this point, as the export got no further than the file dialog.
    // The choices are thus remembered once "Export" is answered, not once a file exists.
    click (Access::exportButton (*fixture.editor));
    auto* again = theOnlyAlert();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getComboBoxComponent ("bitDepthBox")->getText(), "16-bit");
    EXPECT_EQ (again->getComboBoxComponent ("sampleRateBox")->getText(), "Source rate (44.1 kHz)");
    EXPECT_EQ (again->getComboBoxComponent ("formatBox")->getText(), "FLAC");
    dismissAll();
}

TEST (EditorDesktop, ExportDialogOffersTheLastSettingsTheSourceRateAndNoFloatFlac)
{
    QuorvaneAudioProcessorEditor::ExportSettings last;
    last.bitDepth = 32;
    last.sampleRate = 48000.0;
    // Builds the window straight from settings and a source rate, without an editor. The test owns
    // it, so there is no dismissAll() at the end.
    const auto window = QuorvaneAudioProcessorEditor::createExportSettingsWindow (last, 22050.0);

    auto* bitDepth = window->getComboBoxComponent ("bitDepthBox");
    auto* sampleRate = window->getComboBoxComponent ("sampleRateBox");
    auto* format = window->getComboBoxComponent ("formatBox");
    ASSERT_NE (format, nullptr);
    EXPECT_EQ (bitDepth->getText(), "32-bit Float");
    EXPECT_EQ (sampleRate->getText(), "48 kHz");
    // The label is made from the rate passed in, without trailing zeros: 22050.0 gives "22.05 kHz"
    // and 96000.0 further down gives "96 kHz".
    EXPECT_EQ (sampleRate->getItemText (2), "Source rate (22.05 kHz)");
    EXPECT_EQ (format->getText(), "WAV");

    // Choosing FLAC takes the float choice away, and gives it back with WAV.
    format->setSelectedId (2, juce::sendNotificationSync);
    // The box stood on "32-bit Float", id 3. FLAC disables that item, so the selection has to fall
    // back to 24-bit. The synchronous notification makes the change handler run before this line
    // reads the box.
    EXPECT_EQ (bitDepth->getText(), "24-bit");
    EXPECT_FALSE (bitDepth->isItemEnabled (3));
    format->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (bitDepth->isItemEnabled (3));

    // keepSourceRate wins over the stored rate: sampleRate is still 48000.0 here, yet the box has
    // to show the source rate.
    last.keepSourceRate = true;
    last.flac = true;
    last.bitDepth = 16;
    const auto again = QuorvaneAudioProcessorEditor::createExportSettingsWindow (last, 96000.0);
    EXPECT_EQ (again->getComboBoxComponent ("sampleRateBox")->getText(), "Source rate (96 kHz)");
    EXPECT_EQ (again->getComboBoxComponent ("formatBox")->getText(), "FLAC");
    EXPECT_EQ (again->getComboBoxComponent ("bitDepthBox")->getText(), "16-bit");
    EXPECT_FALSE (again->getComboBoxComponent ("bitDepthBox")->isItemEnabled (3));
}

TEST (EditorDesktop, FailedExportSaysTheFileWasNotWrittenAndWhy)
{
    const auto file = writeTestWav (0.5, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.processor->loadAudioFile (file->getFile());

    // On Linux nobody can create folders under /proc, not even root, so the write fails whichever
    // user runs the tests.
    const auto unwritable = juce::File ("/proc/quorvane/no_such_folder/out.wav");
    fixture.editor->exportTo (unwritable, {});
    // exportTo() returns while the export is still going on, so its outcome can be checked only
    // after this wait.
    ASSERT_TRUE (pumpUntil ([&] { return ! fixture.editor->isExporting(); }));

    auto* alert = theOnlyAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Export Failed");
    EXPECT_TRUE (alert->getDescription().startsWith ("Export Failed. The file was not written: "));
    // The wording of the reason is left open, but there has to be one: the text must be longer
    // than its fixed beginning.
    EXPECT_GT (alert->getDescription().length(), juce::String ("Export Failed. The file was not written: ").length());
    EXPECT_FALSE (unwritable.exists());
    dismissAll();

    // A cancelled save dialog exports nothing and says nothing.
    fixture.editor->exportTo (juce::File(), {});
    pumpMessages (100);
    EXPECT_FALSE (fixture.editor->isExporting());
    EXPECT_TRUE (openAlerts().empty());
}

TEST (EditorDesktop, SuccessfulExportWritesTheFileAndSaysWhereWithoutAnAlert)
{
    const auto file = writeTestWav (0.5, 2);
    const juce::TemporaryFile destination (".wav");
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.processor->loadAudioFile (file->getFile());

    QuorvaneAudioProcessorEditor::ExportSettings settings;
    settings.bitDepth = 16;
    settings.sampleRate = 48000.0;
    fixture.editor->exportTo (destination.getFile(), settings);
    // Checked before any message is pumped: the button has to be off by the time exportTo()
    // returns, so that a click cannot start a second export during the first.
    EXPECT_FALSE (Access::exportButton (*fixture.editor).isEnabled());
    ASSERT_TRUE (pumpUntil ([&] { return ! fixture.editor->isExporting(); }));
    // Gives a late alert the time to appear, without which the empty list below would prove
    // little.
    pumpMessages (100);

    EXPECT_TRUE (openAlerts().empty());
    EXPECT_TRUE (Access::exportButton (*fixture.editor).isEnabled());
    EXPECT_EQ (Access::exportPanel (*fixture.editor).getText(), "Saved to " + destination.getFile().getFullPathName());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Reads the file back instead of relying on the panel's text. 16 bits and 48000.0 both differ
    // from the defaults of 24 and 44100.0, so settings lost on the way would show.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (destination.getFile()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
}

TEST (EditorDesktop, LogoOpensTheAboutBox)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    click (Access::logoButton (*fixture.editor));

    auto* about = theOnlyAlert();
    ASSERT_NE (about, nullptr);
    EXPECT_EQ (about->getName(), "About Quorvane");
    EXPECT_EQ (about->getDescription(),
               "About Quorvane. Quorvane AI & Stem Audio Repair Engine\n\n\nVersion: 1.0\n\n"
               "Features Phase Alignment, Transient Restoration, Bleed Cleanup, and the Anti-AI Fingerprint Engine.");
    EXPECT_EQ (buttonTextsOf (*about), juce::StringArray { "OK" });

    // Presses the button as a user would, where dismissAll() ends the modal state directly. The
    // click arrives through the message loop, hence the pumping after it.
    about->triggerButtonClick ("OK");
    pumpMessages (100);
    EXPECT_TRUE (openAlerts().empty());
}

TEST (EditorDesktop, DialogsOutliveAClosedEditorSafely)
{
    const auto file = writeTestWav (0.5, 2);
    auto fixture = std::make_unique<EditorFixture> (juce::AudioProcessor::wrapperType_Standalone);
    fixture->processor->loadAudioFile (file->getFile());
    fixture->editor->showExportDialog();
    fixture->editor->showAboutBox();
    pumpMessages (100);
    // Neither call above blocks, so both dialogs are open at once. theOnlyAlert() would return
    // null for two, so the list is counted directly.
    ASSERT_EQ (openAlerts().size(), 2u);

    // Destroys the editor under its two open dialogs. They are then answered with 1, which for the
    // settings dialog means "Export", the answer that would otherwise go on to the file dialog.
    fixture.reset();

    // Answering the dialogs after the editor has gone only closes them.
    for (auto* alert : openAlerts())
        alert->exitModalState (1);

    pumpMessages (100);
    EXPECT_TRUE (openAlerts().empty());
}

TEST (EditorDesktop, TheExportSettingsDialogFollowsTheTheme)
{
    const auto file = writeTestWav (0.5, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.processor->loadAudioFile (file->getFile());

    for (const auto light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");

        // The fixture is shared by both passes and its editor starts dark, so one click in the
        // second pass is enough.
        if (light)
            click (Access::themeToggle (*fixture.editor));

        click (Access::exportButton (*fixture.editor));
        auto* dialog = theOnlyAlert();
        ASSERT_NE (dialog, nullptr);
        auto* box = dialog->getComboBoxComponent ("bitDepthBox");
        ASSERT_NE (box, nullptr);

        // The window, its text and the boxes in it, as the framework draws them.
        for (const auto colour : { dialog->findColour (juce::AlertWindow::backgroundColourId),
                                   box->findColour (juce::ComboBox::backgroundColourId) })
            EXPECT_EQ (colour.getPerceivedBrightness() > 0.6f, light) << colour.toDisplayString (true);

        // Text goes the opposite way from its background. In the light theme the backgrounds must
        // be above 0.6 and the text below 0.4; in the dark one the backgrounds may reach 0.6 at
        // most and the text must be at least 0.4.
        EXPECT_EQ (dialog->findColour (juce::AlertWindow::textColourId).getPerceivedBrightness() < 0.4f, light);
        dismissAll();
    }

    // A dialog left open outlives the editor, its look-and-feel with it.
    click (Access::exportButton (*fixture.editor));
    // Also pumps the message loop, so the dialog is really open before the editor is destroyed.
    ASSERT_NE (theOnlyAlert(), nullptr);
    fixture.editor.reset();
    dismissAll();
    EXPECT_TRUE (openAlerts().empty());
}

TEST (EditorDesktop, AnOpenDialogAnswerNamingNoFileIsToldInAWindow)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    fixture.editor->addToDesktop (0);
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Suno 12:30 tak.wav");
    ASSERT_FALSE (missing.exists());

    // Stands in for the file dialog by handing over its answer directly. The path has spaces and a
    // colon in it and has to turn up in the message unchanged.
    fixture.editor->audioDialogAnswered ({ missing });
    auto* alert = theOnlyAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Load Failed");
    EXPECT_TRUE (alert->getDescription().contains (missing.getFullPathName() + " does not exist.")) << alert->getDescription();
    dismissAll();
    fixture.editor->removeFromDesktop();
}
