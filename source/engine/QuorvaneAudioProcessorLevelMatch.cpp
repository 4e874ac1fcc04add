/*
 * In the standalone app, evens out the loudness of repaired and bypassed sound by turning one of
 * them down, never up. updateLevelMatch turns the matcher's figures into two gains, and
 * applyLevelMatch puts the one for the current bypass state on the block.
 */
#include "engine/QuorvaneAudioProcessor.h"

void QuorvaneAudioProcessor::updateLevelMatch()
{
    if (wrapperType != wrapperType_Standalone)
        return;

    levelMatcher.request (loadedFile, loadedFileVersion, getRepairAmounts(), engine);

    // Until the figures for new amounts are in, those of the file's last amounts stand: nearer
    // the truth than none.
    const auto figures = levelMatcher.getLatest();

    if (! figures.isValid())
    {
        repairedGain = 1.0f;
        bypassedGain = 1.0f;
        return;
    }

    const auto difference = figures.difference();
    // For a difference of 6 dB this is about 0.5: repairedGain becomes 0.5 and bypassedGain stays
    // 1. For -6 dB they swap.
    const auto quieter = (float) juce::Decibels::decibelsToGain (-std::abs (difference), -1000.0);
    repairedGain = difference > 0.0 ? quieter : 1.0f;
    bypassedGain = difference < 0.0 ? quieter : 1.0f;
}

double QuorvaneAudioProcessor::getLevelDifference() const
{
    const auto figures = levelMatcher.getLatest();
    return figures.isValid() ? figures.difference() : std::numeric_limits<double>::quiet_NaN();
}

void QuorvaneAudioProcessor::applyLevelMatch (juce::AudioBuffer<float>& buffer, bool bypassed) const noexcept
{
    if (wrapperType != wrapperType_Standalone || ! isLevelMatched)
        return;

    const float gain = bypassed ? bypassedGain : repairedGain;

    if (gain != 1.0f)
        buffer.applyGain (gain);
}
