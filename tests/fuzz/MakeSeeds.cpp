// Writes the fuzzers' starting corpora: valid state blobs, presets and short audio files of every
// format the app opens, each in a folder named after its fuzzer.

#include <cstdio>
#include <string>

#include "AudioFixtures.h"
#include "DamagedFiles.h"
#include "TestHelpers.h"

namespace
{
    using quorvane::fixtures::Format;

    // Takes the bytes the processor itself hands to a host, so these seeds begin as well-formed
    // state and the fuzzer mutates from there.
    void writeBlob (QuorvaneAudioProcessor& p, const juce::File& file)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        file.replaceWithData (blob.getData(), blob.getSize());
    }

    /** Settings that reach the corners of the decimal text: defaults, bounds, no clamp, tiny values. */
    void setVariant (QuorvaneAudioProcessor& p, int variant)
    {
        // main() counts the variants from 0 to 3, so a new case also needs a higher loop bound
        // there.
        switch (variant)
        {
            case 0: break;
            case 1: p.isBypassed = true; p.setRepairAmounts (0, 0, 0, 0, 0, 0, 0); break;
            case 2: p.setRepairAmounts (1, 1, 1, 1, 1, 1, 1); break;
            // Leaves the range of 0 to 1 on both sides. 3.0e38 is close to the largest float,
            // about 3.4e38, and 0.123456789 has more digits than a float can hold.
            case 3: p.setRepairAmounts (1.75f, -0.25f, 1.0e-7f, 3.0e38f, 0.01f, 0.99f, 0.123456789f); break;
            default: break;
        }
    }
}

int main (int argc, char** argv)
{
    // Exit code 2 means a wrong call, while 1 further down means that a seed could not be made.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    // Declared before any processor is created, so JUCE is running for as long as they exist.
    juce::ScopedJuceInitialiser_GUI juce;
    // getChildFile() takes an absolute path as it stands and resolves a relative one against the
    // working directory.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (int variant = 0; variant < 4; ++variant)
    {
        // A new processor for each variant, so that no setting carries over; variant 0 relies on
        // that to be the plain defaults.
        auto p = quorvane::test::makePluginProcessor();
        setVariant (*p, variant);
        const auto stateFolder = root.getChildFile ("state");
        const auto presetFolder = root.getChildFile ("preset");
        stateFolder.createDirectory();
        presetFolder.createDirectory();
        writeBlob (*p, stateFolder.getChildFile ("state-" + juce::String (variant)));
        p->savePreset (presetFolder.getChildFile ("preset-" + juce::String (variant) + ".xml"));
    }

    {
        // What the parser must never be handed: a DOCTYPE whose entities nest, a DOCTYPE alone,
        // deep nesting, plain or hidden from a walk of the markup behind an entity's name, and
        // amounts that are no finite number.
        const std::string hostile[] = {
            "<!DOCTYPE q [<!ENTITY a \"&xa;\">]><TAG repairAmount=\"&a;\"/>",
            "<!DOCTYPE q [<!ENTITY a \"&xb;&xb;&xb;&xb;\"><!ENTITY b \"&xxxxc;\"><!ENTITY c \"0.5\">]><TAG repairAmount=\"&a;\"/>",
            "<!DOCTYPE TAG><TAG repairAmount=\"0.75\"/>",
            "<TAG repairAmount=\"0.75\"><a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a></TAG>",
            "<TAG repairAmount=\"0.9\">&<!--;<a><a><a><a><a><a><a><a><a><a>--></a></a></a></a></a></a></a></a></a></a></TAG>",
            "<TAG repairAmount=\"nan\" hfAirSynth=\"inf\" roomCoupling=\"1e999\"/>",
        };

        int n = 0;

        for (const auto& text : hostile)
        {
            // Puts in the root name of the preset or the state format. Each occurrence is
            // replaced, so the DOCTYPE, the opening tag and the closing tag still agree.
            auto withTag = [&text] (const char* tag) { return juce::String (text).replace ("TAG", tag).toStdString(); };

            const auto preset = withTag ("QUORVANE_PRESET");
            root.getChildFile ("preset").getChildFile ("hostile-" + juce::String (n) + ".xml").replaceWithData (preset.data(), preset.size());

            const auto state = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + withTag ("QUORVANE_STATE");
            juce::MemoryOutputStream blob;
            // Lays out the state blob by hand, since these texts are not what an XML writer would
            // produce: two little-endian 32-bit integers, the text and a zero byte. The second
            // integer counts the text with its zero, so 100 bytes of text give 101 and a blob of
            // 109 bytes.
            blob.writeInt (0x21324356);
            blob.writeInt ((int) state.size() + 1);
            blob.write (state.data(), state.size());
            blob.writeByte (0);
            // n goes up only here, after both files are named, so the preset and the state with
            // the same number come from the same text.
            root.getChildFile ("state").getChildFile ("hostile-" + juce::String (n++)).replaceWithData (blob.getData(), blob.getDataSize());
        }
    }

    {
        // Command lines, their arguments separated by zero bytes as in argv.
        const auto folder = root.getChildFile ("render_options");
        folder.createDirectory();
        using namespace std::string_literals;
        // The s suffix keeps the full length of each literal; as a plain C string it would end at
        // the first zero byte. Where a digit follows a zero byte the literal is split, because
        // \016 would be read as one octal character instead of a zero and "16".
        const std::string commandLines[] = {
            "--preset\0vocals\0in.wav"s,
            "--set\0repairAmount=0.7\0--bit-depth\0" "16\0-o\0out.wav\0in.wav"s,
            "--preset-file\0preset.xml\0a.wav\0b.flac\0--out-dir\0done"s,
            "--rate=source\0--bypass\0-j\0" "3\0--force\0-q\0x.mp3"s,
            "--preset-file=broken.xml\0--\0-x.wav"s,
            "--help"s,
            "--resampler\0high\0--rate\0" "96000\0--dither\0tpdf\0--bit-depth\0" "16\0in.wav"s,
            "--format=flac\0--report\0-\0--out-dir\0done\0a.wav\0b.mp3"s,
            "-o\0out.flac\0--report=r.json\0--rate=8000\0in.ogg"s,
            "--set\0phaseAlignment=1\0--set=tapeSaturation=0\0--set\0stereoDrift=0.5\0in.wav"s,
            "--set\0transientRestore=100\0--set\0hfAirSynth=-0.001\0in.wav"s,
            "--rate\0" "88201\0--format\0flac\0in.wav"s,
            "--engine\0studio\0--preset\0drums\0in.wav"s,
        };

        int n = 0;
        // size() includes the zero bytes between the arguments, so the whole line is written. No
        // zero follows the last argument.
        for (const auto& line : commandLines)
            folder.getChildFile ("args-" + juce::String (n++)).replaceWithData (line.data(), line.size());
    }

    // frames counts samples per channel: the six-channel wav has 100 frames of 16 bits, which is
    // 100 x 6 x 2 = 1200 bytes of audio. Short files keep the inputs small, and a fuzzer gets
    // through more of them.
    struct AudioSeed { Format format; int channels, frames; double rate; int bits; };
    const AudioSeed seeds[] = {
        { Format::wav, 1, 600, 44100.0, 16 }, { Format::wav, 2, 500, 48000.0, 24 },
        { Format::wav, 2, 300, 22050.0, 32 }, { Format::wav, 6, 100, 44100.0, 16 },
        { Format::wav, 1, 400, 8000.0, 8 },
        { Format::aiff, 1, 600, 44100.0, 16 }, { Format::aiff, 2, 400, 48000.0, 24 },
        { Format::aiff, 2, 300, 96000.0, 8 },
        { Format::flac, 1, 1500, 44100.0, 16 }, { Format::flac, 2, 1000, 48000.0, 24 },
        { Format::ogg, 1, 3000, 44100.0, 32 }, { Format::ogg, 2, 2000, 48000.0, 32 },
        { Format::mp3, 1, 3000, 44100.0, 16 }, { Format::mp3, 2, 2500, 48000.0, 16 },
        { Format::m4a, 1, 3000, 44100.0, 16 }, { Format::m4a, 2, 2500, 48000.0, 16 },
        { Format::opus, 1, 3000, 48000.0, 16 }, { Format::opus, 2, 2500, 44100.0, 16 },
    };

    int index = 0;

    for (const auto& seed : seeds)
    {
        const auto extension = quorvane::fixtures::extensionOf (seed.format);
        // The folder is named after the extension because AudioFileFuzzer is built once per
        // extension, each with its own corpus.
        const auto folder = root.getChildFile (extension);
        folder.createDirectory();
        const auto file = folder.getChildFile ("seed-" + juce::String (index++) + "." + extension);
        // index was already raised when the file was named, so seed-0 is written with 1 as its
        // last argument. It runs on across the formats, which gives each seed its own number.
        const auto problem = quorvane::fixtures::writeAudioFile (seed.format, file, seed.channels, seed.frames,
                                                                 seed.rate, seed.bits, (unsigned) index);
        // Stops at the first failure, so that a build step notices an incomplete corpus instead of
        // fuzzing from it.
        if (problem.isNotEmpty())
        {
            std::fprintf (stderr, "%s: %s\n", file.getFullPathName().toRawUTF8(), problem.toRawUTF8());
            return 1;
        }
    }

    // The m4a fuzzer's bytes reach FFmpeg's probe whatever they hold, so its corpus starts from
    // the other forms that only FFmpeg reads too.
    struct FfmpegSeed { const char* name; juce::StringArray options; };
    // -codec:a picks how the samples are coded; -f, given for w64, names the container outright.
    const FfmpegSeed ffmpegSeeds[] = {
        { "alac.m4a", { "-codec:a", "alac" } },
        { "float64.wav", { "-codec:a", "pcm_f64le" } },
        { "pcm24.w64", { "-codec:a", "pcm_s24le", "-f", "w64" } },
    };

    for (const auto& seed : ffmpegSeeds)
    {
        // The folder decides which fuzzer gets a seed, so the .wav and .w64 files belong here too,
        // whatever their extension.
        const auto folder = root.getChildFile ("m4a");
        folder.createDirectory();
        const auto file = folder.getChildFile (juce::String ("seed-") + seed.name);
        const auto problem = quorvane::fixtures::encodeWithFfmpeg (file, quorvane::fixtures::makeSignal (2, 700, 44100.0),
                                                                   44100.0, seed.options);
        if (problem.isNotEmpty())
        {
            std::fprintf (stderr, "%s: %s\n", file.getFullPathName().toRawUTF8(), problem.toRawUTF8());
            return 1;
        }
    }

    // Texts that name other files, under the names of the formats only FFmpeg reads: what the
    // demuxer limits keep from reaching anything but the bytes given.
    for (const auto* extension : { "m4a", "opus" })
    {
        const auto folder = root.getChildFile (extension);
        folder.createDirectory();

        // Each text is written once per extension, and its name takes the place of the number, so
        // these files do not overwrite the numbered seeds.
        for (const auto& [name, text] : quorvane::damaged::nestedOpenTexts())
            folder.getChildFile ("seed-" + name + "." + extension).replaceWithText (text);
    }

    return 0;
}
