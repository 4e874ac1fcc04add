#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "engine/dsp/RepairChain.h"

namespace quorvane::analysis
{

/** One thing the analysis looked for: whether it was found, its figure and how sure it is. */
struct Finding
{
    bool found = false;
    double value = 0.0;        // in the unit the finding names
    double confidence = 0.0;   // 0 to 1
};

/** What an analysis found in a piece of audio, and the Studio amounts that repair it. */
struct Findings
{
    Finding cutoff;          // Hz: the top end falls off a cliff above it
    Finding bleed;           // dB: the level of the bleed under the stem's own (negative)
    Finding smear;           // ms: how long before their peaks the attacks begin to rise
    Finding imageWander;     // dB: the spread over time of the level difference between the channels
    Finding delay;           // samples: how much later the second channel is than the first (negative: earlier)
    juce::int64 clippedSamples = 0;   // samples in flat runs at the file's peak
    double dcOffset = 0.0;   // the largest channel mean, as a fraction of full scale
    bool largeDcOffset = false;

    double sampleRate = 0.0;
    juce::int64 framesAnalysed = 0;
    bool silent = true;      // nothing above the noise floor of 16-bit audio

    /** The seven amounts: each 0 unless its finding calls for it, scaled by its strength. Tape
        saturation and the room repair no artefact and stay 0. */
    RepairAmounts proposal { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    bool isClean() const noexcept;

    /** One plain line per finding, with its figure ("Top end cut at 16.0 kHz"); "Nothing to
        repair" alone when nothing was found. */
    juce::StringArray describe() const;

    /** The findings and the proposal as the renderer's --suggest prints them: figures by name,
        null where a figure does not exist (nothing found), each finding's confidence, the plain
        lines, and the proposal's engine and amounts by the renderer's --set names. */
    juce::var toVar() const;
};

/** Measures the artefacts the Studio engine repairs, from audio handed over in pieces of any size.

    Works on the first two channels (one channel: what needs two is not looked for). Allocates
    as it goes: never on the audio thread. The same audio in any pieces gives the same findings.
*/
class Analyser final
{
public:
    Analyser (double sampleRate, int numChannels);
    ~Analyser();

    Analyser (const Analyser&) = delete;
    Analyser& operator= (const Analyser&) = delete;

    void add (const float* const* channels, int numFrames);

    /** The findings of everything added so far. */
    Findings finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace quorvane::analysis
