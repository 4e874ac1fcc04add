// The load dialog as the desktop shows it: what the app asks of it, and that every name it
// answers with loads whole, alone or with others; an answer that names no file is told.

#include "EditorTestSupport.h"
#include "AudioFiles.h"

#include "editor/SystemFileDialog.h"

using namespace quorvane::test;
using quorvane::SystemFileDialog;

namespace
{
    // Names a file system allows and the framework's own dialog reading did not take whole.
    const juce::StringArray awkwardNames {
        "Suno 12:30 take.wav",
        "Say \"hi\" mix.wav",
        "-dash first.wav",
        "it's a 'quote'.wav",
        "a | pipe; and, commas.wav",
        "trailing space .wav",
        "Bjørk – nuit d'été.wav",
    };

    // A mono sine of 4410 samples, a tenth of a second at the 44100 Hz the tests write it with. It
    // peaks at 0.25, well below full scale.
    juce::AudioBuffer<float> shortSine()
    {
        juce::AudioBuffer<float> samples (1, 4410);

        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));

        return samples;
    }

    /** A stand-in for the desktop's dialog on the search path: it answers with the lines of a
        file, joined by the separator it is asked for, and keeps the arguments it was given. */
    struct FakeDialog
    {
        FakeDialog()
            : oldPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
        {
            // The script must carry the name the dialog is looked up by, since it takes the real
            // program's place only by being found first on the search path.
            const auto program = bin.file ("zenity");
            // Arguments are stored one per line, so a test can compare them whole even when they
            // hold spaces. The separator is ":" unless an argument names another. Lines are read
            // with IFS empty and -r, so trailing spaces and backslashes survive: with answer lines
            // "a" and "b " and separator "|" the output is "a|b " and a newline.
            program.replaceWithText ("#!/bin/sh\n"
                                     "printf '%s\\n' \"$@\" > \"" + argsFile().getFullPathName() + "\"\n"
                                     "sep=:\n"
                                     "for a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac; done\n"
                                     "first=1\n"
                                     "while IFS= read -r line; do\n"
                                     "  if [ $first = 1 ]; then printf '%s' \"$line\"; first=0; else printf '%s%s' \"$sep\" \"$line\"; fi\n"
                                     "done < \"" + answerFile().getFullPathName() + "\"\n"
                                     "printf '\\n'\n", false, false, "\n");
            program.setExecutePermission (true);
            // The folder goes in front of the old path, not in place of it, so other programs are
            // still found. The environment belongs to the whole process, so the object has to live
            // until the dialog has been started.
            setenv ("PATH", (bin.getFolder().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }

        // Runs before the members are destroyed, so PATH no longer names the folder by the time
        // bin goes.
        ~FakeDialog()
        {
            setenv ("PATH", oldPath.toRawUTF8(), 1);
        }

        // Sets what the next opening answers, replacing the answer before. The final newline
        // matters, because the script's read loop drops a last line that has none. A file name
        // holding a newline would come out as two answers.
        void willAnswer (const juce::Array<juce::File>& files) const
        {
            juce::StringArray lines;

            for (const auto& file : files)
                lines.add (file.getFullPathName());

            answerFile().replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
        }

        juce::File argsFile() const    { return bin.file ("args"); }
        juce::File answerFile() const  { return bin.file ("answer"); }

        // Declared first, so the folder exists when the constructor's body writes the script into
        // it.
        TempFolder bin;
        juce::String oldPath;
    };

    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& file : files)
            names.add (file.getFileName());

        return names;
    }
}

TEST (EditorFileDialog, AnswersComeBackWholeWhateverTheNames)
{
    juce::Array<juce::File> files;

    for (const auto& name : awkwardNames)
        files.add (juce::File ("/music/" + name));

    // A file directly under the root, the shortest kind of absolute path, next to the longer ones.
    files.add (juce::File ("/x.wav"));

    juce::StringArray paths;

    for (const auto& file : files)
        paths.add (file.getFullPathName());

    // Several answers as the dialog joins them with the separator asked for.
    const auto args = SystemFileDialog::arguments ("zenity", { "T", {}, {}, {}, true });
    // The separator is read from the argument right after "--multiple" rather than spelled out
    // here, so the test follows whatever arguments() asks for. Moving that argument would break
    // this lookup.
    const auto separator = args[args.indexOf ("--multiple") + 1].fromFirstOccurrenceOf ("--separator=", false, false);
    EXPECT_EQ (SystemFileDialog::parseAnswer (paths.joinIntoString (separator) + "\n", true), files);

    for (const auto& file : files)
    {
        // One answer holds no separator, so reading it as several or as one must give the same
        // single file.
        EXPECT_EQ (SystemFileDialog::parseAnswer (file.getFullPathName() + "\n", true), juce::Array<juce::File> { file });
        EXPECT_EQ (SystemFileDialog::parseAnswer (file.getFullPathName() + "\n", false), juce::Array<juce::File> { file });
    }

    // An empty answer and a bare newline both mean that no file was chosen, and neither may turn
    // into a File with an empty path.
    EXPECT_TRUE (SystemFileDialog::parseAnswer ("", true).isEmpty()) << "cancelled";
    EXPECT_TRUE (SystemFileDialog::parseAnswer ("\n", false).isEmpty());
}

TEST (EditorFileDialog, OffersAudioFilesCaptionedFromTheFolderLastUsed)
{
    const FakeDialog dialog;
    const TempFolder music;
    const auto song = music.file ("song.wav");
    writeWav (song, shortSine(), 44100.0, 16);

    auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;

    // The first opening only serves to get song.wav loaded, so that the second has a last used
    // folder to start from.
    dialog.willAnswer ({ song });
    editor.openLoadAudioDialog();
    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == song; }));

    editor.openLoadAudioDialog();
    ASSERT_TRUE (pumpUntil ([&] { return dialog.argsFile().existsAsFile(); }));
    // The first opening left its arguments in the same file, so the file's existence alone doesn't
    // show that the second has run. The pump gives that run time to write its own.
    pumpMessages (300);

    const auto args = juce::StringArray::fromLines (dialog.argsFile().loadFileAsString());
    EXPECT_TRUE (args.contains ("--title=Select AI Track or Stem...")) << args.joinIntoString (" ").toStdString();
    EXPECT_TRUE (args.contains ("--filename=" + music.getFolder().getFullPathName() + "/")) << "opens in the folder last chosen from";

    bool captioned = false;

    // Dialog patterns are matched with regard to case, so each letter is offered both ways:
    // "*.[wW][aA][vV]" takes song.wav and SONG.WAV alike.
    for (const auto& arg : args)
        captioned = captioned || (arg.startsWith ("--file-filter=Audio files | ") && arg.contains ("*.[wW][aA][vV]"));

    EXPECT_TRUE (captioned) << args.joinIntoString (" ").toStdString();
}

TEST (EditorFileDialog, EveryNameLoadsAloneAndTogether)
{
    const FakeDialog dialog;
    const TempFolder music;
    juce::Array<juce::File> files;

    for (const auto& name : awkwardNames)
    {
        files.add (music.file (name));
        writeWav (files.getLast(), shortSine(), 44100.0, 16);
    }

    for (const auto& file : files)
    {
        // A new editor for each name, so neither loadedFile nor the last notice can be left over
        // from the name before.
        auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
        dialog.willAnswer ({ file });
        fixture.editor->openLoadAudioDialog();

        EXPECT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == file; })) << file.getFileName();
        EXPECT_EQ (fixture.editor->getLastNotice(), juce::String()) << file.getFileName();
    }

    auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    dialog.willAnswer (files);
    fixture.editor->openLoadAudioDialog();
    ASSERT_TRUE (pumpUntil ([&] { return fixture.editor->getBatchPanel() != nullptr; }));

    // Both lists are sorted before they are compared, so the test fixes which files the panel
    // offers but not their order.
    auto expected = namesOf (files);
    auto offered = namesOf (fixture.editor->getBatchPanel()->getFiles());
    expected.sort (true);
    offered.sort (true);
    EXPECT_EQ (offered, expected);
    EXPECT_TRUE (pumpUntil ([&] { return files.contains (fixture.processor->loadedFile); })) << "one of them plays";
}

TEST (EditorFileDialog, AnAnswerNamingNoFileIsTold)
{
    const FakeDialog dialog;
    const TempFolder music;
    const auto real = music.file ("real.wav");
    writeWav (real, shortSine(), 44100.0, 16);
    // Never written to disk. It is one letter short of an awkward name and keeps the colon, so the
    // notice must also show the path unsplit.
    const auto typo = music.file ("Suno 12:30 tak.wav");

    // An empty File in loads means that nothing in the answer can be loaded, and the check for a
    // loaded file is then passed over.
    struct Case { juce::Array<juce::File> answer; juce::File loads; };
    const Case cases[] {
        { { typo }, {} },
        { { real, typo }, real },
    };

    for (const auto& c : cases)
    {
        auto fixture = EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
        dialog.willAnswer (c.answer);
        fixture.editor->openLoadAudioDialog();

        ASSERT_TRUE (pumpUntil ([&] { return fixture.editor->getLastNotice().isNotEmpty(); })) << "nothing said";
        EXPECT_TRUE (fixture.editor->getLastNotice().contains (typo.getFullPathName()));
        EXPECT_TRUE (fixture.editor->getLastNotice().contains ("does not exist")) << fixture.editor->getLastNotice();

        if (c.loads != juce::File())
        {
            EXPECT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == c.loads; })) << "the rest still loads";
        }
    }
}
