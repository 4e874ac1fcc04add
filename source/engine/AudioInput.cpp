#include "AudioInput.h"

#include <cmath>

namespace quorvane
{

namespace
{
    bool storesPlainFrames (const juce::AudioFormatReader& reader)
    {
        const auto name = reader.getFormatName();
        return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
    }

    juce::String checkClaims (const juce::AudioFormatReader& reader)
    {
        if (reader.numChannels == 0 || reader.numChannels > maxAudioFileChannels)
            return "The file claims " + juce::String (reader.numChannels) + " channels; at most "
                   + juce::String (maxAudioFileChannels) + " can be read.";

        if (! std::isfinite (reader.sampleRate) || reader.sampleRate < minAudioFileRate || reader.sampleRate > maxAudioFileRate)
            return "The file claims a sample rate of " + juce::String (reader.sampleRate) + " Hz; rates from "
                   + juce::String ((int) minAudioFileRate) + " to " + juce::String ((int) maxAudioFileRate)
                   + " Hz can be read.";

        if (reader.lengthInSamples < 0)
            return "The file claims a negative length.";

        return {};
    }
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedAudioFile opened;
    opened.reader.reset (formats.createReaderFor (file));

    if (opened.reader == nullptr)
    {
        opened.failure = "The file could not be opened as audio.";
        return opened;
    }

    opened.failure = checkClaims (*opened.reader);

    if (opened.failure.isNotEmpty())
    {
        opened.reader.reset();
        return opened;
    }

    auto& reader = *opened.reader;
    opened.declaredLength = reader.lengthInSamples;

    const auto fileBytes = file.getSize();

    if (storesPlainFrames (reader))
    {
        // The header is counted as if it were frames too, so a whole file is never cut.
        const auto frameBytes = juce::jmax ((juce::int64) 1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
        reader.lengthInSamples = juce::jmin (reader.lengthInSamples, fileBytes / frameBytes);
    }
    else if (reader.lengthInSamples / maxSamplesPerByte >= juce::jmax ((juce::int64) 1, fileBytes))
    {
        opened.failure = "The file claims " + juce::String (reader.lengthInSamples) + " samples per channel, far more than its "
                         + juce::String (fileBytes) + " bytes can hold.";
        opened.reader.reset();
    }

    return opened;
}

} // namespace quorvane
