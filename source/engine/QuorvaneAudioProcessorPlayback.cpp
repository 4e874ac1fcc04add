#include "QuorvaneAudioProcessor.h"

void QuorvaneAudioProcessor::loadAudioFile (const juce::File& file)
{
    // The export reads the latest file asked for, even one that cannot be opened.
    loadedFile = file;

    auto* reader = formatManager.createReaderFor (file);

    if (reader == nullptr)
        return;

    const auto fileSampleRate = reader->sampleRate;
    auto newSource = std::make_unique<juce::AudioFormatReaderSource> (reader, true);

    // No read-ahead: the audio thread reads the file itself, block by block.
    transportSource.setSource (newSource.get(), 0, nullptr, fileSampleRate, 2);
    transportSource.start();

    // Only now is the old source out of the transport's hands, so it can go.
    readerSource = std::move (newSource);

    thumbnail.setSource (new juce::FileInputSource (file, false));
}
