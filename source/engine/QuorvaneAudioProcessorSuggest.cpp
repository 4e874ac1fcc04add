#include "engine/QuorvaneAudioProcessor.h"

std::unique_ptr<quorvane::BackgroundAnalysis> QuorvaneAudioProcessor::startAnalysis()
{
    return std::make_unique<quorvane::BackgroundAnalysis> (formatManager, loadedFile);
}

void QuorvaneAudioProcessor::applySuggestionByUser (const quorvane::RepairAmounts& amounts)
{
    const float values[numAmounts] = { amounts.repairAmount, amounts.transientRestore, amounts.bleedCleanup,
                                       amounts.stereoMicroDrift, amounts.hfAirSynth, amounts.tapeNonLinearity,
                                       amounts.roomCoupling };

    // One change of the user's around them all, so the app's undo takes back the whole of it.
    beginUserChange();

    // The engine first: the amounts are proposed for what they do there.
    setEngineByUser (quorvane::Engine::studio);

    for (int i = 0; i < numAmounts; ++i)
    {
        beginAmountChange (i);
        setAmountByUser (i, values[i]);
        endAmountChange (i);
    }

    endUserChange();
}
