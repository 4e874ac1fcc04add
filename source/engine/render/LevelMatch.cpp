#include "engine/render/LevelMatch.h"
#include "engine/render/LoudnessMeter.h"
#include "engine/input/AudioInput.h"
#include "engine/dsp/studio/StudioEngine.h"

#include <cstring>
#include <vector>

namespace quorvane
{

bool measureLoudnessPair (juce::AudioFormatReader& reader, const RepairAmounts& amounts,
                          const std::atomic<bool>& stop, LoudnessPair& result, Engine engine)
{
    // What plays, read as playback reads it: the first two channels, a mono file's one on both.
    constexpr int numChannels = 2;
    const auto length = reader.lengthInSamples;

    if (reader.numChannels == 0 || length > std::numeric_limits<int>::max())
        return false;

    LoudnessMeter sourceMeter (numChannels, reader.sampleRate, LoudnessMeter::Scope::integratedOnly);
    LoudnessMeter repairedMeter (numChannels, reader.sampleRate, LoudnessMeter::Scope::integratedOnly);

    if (! sourceMeter.isValid() || ! repairedMeter.isValid())
        return false;

    constexpr int pieceSize = 32768;
    juce::AudioBuffer<float> piece (numChannels, pieceSize);
    std::vector<float> previousOutputs ((size_t) numChannels, 0.0f);
    RepairChain chain;

    // The Studio engine's output, as the export writes it: its first latency samples dropped, and
    // as many more taken after the file's end by feeding it zeros.
    std::unique_ptr<studio::StudioEngine> studioEngine;
    juce::int64 toDrop = 0, tail = 0;
    std::vector<const float*> kept ((size_t) numChannels);

    if (engine == Engine::studio)
    {
        studioEngine = std::make_unique<studio::StudioEngine>();
        studioEngine->prepare (reader.sampleRate, numChannels);
        toDrop = tail = studioEngine->getLatencySamples();
    }

    auto runStudio = [&] (int numSamples)
    {
        const juce::ScopedNoDenormals noDenormals;
        studioEngine->process (piece.getArrayOfWritePointers(), numChannels, numSamples, amounts, false);

        const auto dropped = (int) juce::jmin ((juce::int64) numSamples, toDrop);
        toDrop -= dropped;

        for (int c = 0; c < numChannels; ++c)
            kept[(size_t) c] = piece.getReadPointer (c) + dropped;

        if (numSamples > dropped)
            repairedMeter.add (kept.data(), numSamples - dropped);
    };

    for (juce::int64 position = 0; position < length; position += pieceSize)
    {
        if (stop.load (std::memory_order_relaxed))
            return false;

        const auto numSamples = (int) juce::jmin ((juce::int64) pieceSize, length - position);

        if (! reader.read (&piece, 0, numSamples, position, true, true))
            return false;

        sourceMeter.add (piece.getArrayOfReadPointers(), numSamples);

        if (studioEngine != nullptr)
        {
            runStudio (numSamples);
            continue;
        }

        chain.process (piece.getArrayOfWritePointers(), numChannels, numSamples, amounts, (int) position,
                       previousOutputs.data());
        repairedMeter.add (piece.getArrayOfReadPointers(), numSamples);
    }

    // The last samples of the file come out of the engine only behind its latency.
    for (juce::int64 fed = 0; studioEngine != nullptr && fed < tail; fed += pieceSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) pieceSize, tail - fed);
        piece.clear();
        runStudio (numSamples);
    }

    sourceMeter.finish();
    repairedMeter.finish();
    result.source = sourceMeter.getIntegratedLoudness();
    result.repaired = repairedMeter.getIntegratedLoudness();
    return true;
}

//==============================================================================
LevelMatcher::LevelMatcher (juce::AudioFormatManager& formatsToUse)
    : juce::Thread ("Quorvane level match"), formats (formatsToUse)
{
}

LevelMatcher::~LevelMatcher()
{
    {
        // Under the lock, as the thread takes a request: it either sees the exit before it
        // clears the flag, or the flag is set again after, and the measurement ends at once.
        const std::lock_guard<std::mutex> guard (lock);
        signalThreadShouldExit();
        superseded = true;
    }

    wake.signal();
    stopThread (-1);
}

void LevelMatcher::request (const juce::File& file, juce::int64 versionKey, const RepairAmounts& amounts, Engine engine)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        const auto sameAmounts = std::memcmp (&amounts, &requestedAmounts, sizeof (RepairAmounts)) == 0;
        const auto sameContent = file == requestedFile && versionKey == requestedVersion;

        if (requestNumber > 0 && sameContent && sameAmounts && engine == requestedEngine)
            return;

        if (! sameContent)
            latest = {};

        requestedFile = file;
        requestedVersion = versionKey;
        requestedAmounts = amounts;
        requestedEngine = engine;
        ++requestNumber;

        // Under the lock: the measuring thread clears it as it takes a request, and must never
        // clear it after this one has been asked for, nor see it set for the one it takes.
        measuring = file != juce::File();
        superseded = true;
    }

    // Started on the first request, so that a plug-in, which never asks, never has the thread.
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::background);

    wake.signal();
}

LoudnessPair LevelMatcher::getLatest() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return latest;
}

void LevelMatcher::run()
{
    juce::uint64 measured = 0;

    while (! threadShouldExit())
    {
        juce::File file;
        juce::int64 version = 0;
        RepairAmounts amounts;
        Engine engine = Engine::classic;
        juce::uint64 number = 0;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (threadShouldExit())
                break;

            file = requestedFile;
            version = requestedVersion;
            amounts = requestedAmounts;
            engine = requestedEngine;
            number = requestNumber;
            superseded = false;
        }

        if (number == measured)
        {
            wake.wait (-1);
            continue;
        }

        measured = number;
        LoudnessPair figures;
        bool done = false;

        // Written anew since it was loaded, the file no longer holds what plays: no figure.
        if (file != juce::File())
            if (auto opened = openAudioFile (formats, file); opened.reader != nullptr && opened.versionKey == version)
                done = measureLoudnessPair (*opened.reader, amounts, superseded, figures, engine);

        const std::lock_guard<std::mutex> guard (lock);

        // A newer request has taken this one's place: its own pass tells its figures.
        if (number != requestNumber)
            continue;

        if (done)
            latest = figures;

        measuring = false;
    }
}

} // namespace quorvane
