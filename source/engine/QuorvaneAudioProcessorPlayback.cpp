#include "QuorvaneAudioProcessor.h"
#include "AudioInput.h"

void QuorvaneAudioProcessor::loadAudioFile (const juce::File& file)
{
    // The export reads the latest file asked for, even one that cannot be opened.
    loadedFile = file;

    auto opened = quorvane::openAudioFile (formatManager, file);

    if (opened.reader == nullptr)
        return;

    // The waveform summary reads through a checked reader of its own too: left to open the file
    // itself, JUCE would trust a damaged header there.
    auto summaryReader = quorvane::openAudioFile (formatManager, file).reader;

    const auto fileSampleRate = opened.reader->sampleRate;
    auto newSource = std::make_unique<juce::AudioFormatReaderSource> (opened.reader.release(), true);

    // No read-ahead: the audio thread reads the file itself, block by block.
    transportSource.setSource (newSource.get(), 0, nullptr, fileSampleRate, 2);
    transportSource.start();

    // Only now is the old source out of the transport's hands, so it can go.
    readerSource = std::move (newSource);

    // Under the key a FileInputSource gives the path, so the cache is shared with one.
    if (summaryReader != nullptr)
        thumbnail.setReader (summaryReader.release(), juce::FileInputSource (file, false).hashCode());
    else
        thumbnail.clear();
}
