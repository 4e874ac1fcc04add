#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/dsp/RepairChain.h"
#include "engine/dsp/RepairEngine.h"

namespace quorvane
{

/** The integrated loudness (EBU R128, LUFS) of a file as it plays and as the export's repair
    leaves that, at the file's own rate. Minus infinity for silence; NaN when unmeasured. */
struct LoudnessPair
{
    double source = std::numeric_limits<double>::quiet_NaN();
    double repaired = std::numeric_limits<double>::quiet_NaN();

    bool isValid() const noexcept   { return std::isfinite (source) && std::isfinite (repaired); }

    /** Repaired minus source, in LU (dB). */
    double difference() const noexcept  { return repaired - source; }
};

/** Measures both loudnesses over the whole of the reader, the engine running over it as the
    export runs it: the chain with one sample index from the file's start, or the Studio engine
    from its start with its latency removed. Only what the app plays is measured: two channels,
    read as playback reads them (a mono file's one on both, the first two of a file with more).
    Answers false, with nothing measured, when the read fails or stop turns true on the way. */
bool measureLoudnessPair (juce::AudioFormatReader& reader, const RepairAmounts& amounts,
                          const std::atomic<bool>& stop, LoudnessPair& result,
                          Engine engine = Engine::classic);

/** Keeps the loudness of the loaded file and of its repair measured for the current amounts, on a
    low-priority thread of its own: each request replaces the one before, and a measurement under
    way for an older request is dropped. The figures are read from any thread. */
class LevelMatcher final : private juce::Thread
{
public:
    explicit LevelMatcher (juce::AudioFormatManager& formats);
    ~LevelMatcher() override;

    /** Measures this file with these amounts and this engine, unless that is what was asked
        last. The file is known by its content's version (OpenedAudioFile::versionKey as it was
        loaded), not by its name alone: a file written anew under the same name and loaded again
        is measured again, and one that no longer holds what was loaded is not measured. An empty
        file forgets the figures. Message thread. */
    void request (const juce::File& file, juce::int64 versionKey, const RepairAmounts& amounts,
                  Engine engine = Engine::classic);

    /** True from a request until its figures are there (or it proved unmeasurable). */
    bool isMeasuring() const noexcept   { return measuring.load(); }

    /** The figures of the latest finished measurement of the requested file, which may be for
        earlier amounts while a new measurement runs; invalid while there is none. */
    LoudnessPair getLatest() const;

private:
    void run() override;

    juce::AudioFormatManager& formats;

    mutable std::mutex lock;    // guards the request and the result, never taken by the audio thread
    juce::File requestedFile;
    juce::int64 requestedVersion = 0;
    RepairAmounts requestedAmounts;
    Engine requestedEngine = Engine::classic;
    juce::uint64 requestNumber = 0;
    LoudnessPair latest;

    std::atomic<bool> measuring { false }, superseded { false };
    juce::WaitableEvent wake;
};

} // namespace quorvane
