#pragma once

#include "engine/dsp/RepairChain.h"

namespace quorvane
{

/** Each amount by the name the app shows (as a command line or a script types it) and by the
    processor's own member name, in the member order. */
struct AmountName
{
    const char* shown;
    const char* member;
    float RepairAmounts::* field;
};

inline constexpr AmountName amountNames[] = {
    { "phaseAlignment",   "repairAmount",     &RepairAmounts::repairAmount },
    { "transientRestore", "transientRestore", &RepairAmounts::transientRestore },
    { "bleedCleanup",     "bleedCleanup",     &RepairAmounts::bleedCleanup },
    { "stereoDrift",      "stereoMicroDrift", &RepairAmounts::stereoMicroDrift },
    { "hfAirSynth",       "hfAirSynth",       &RepairAmounts::hfAirSynth },
    { "tapeSaturation",   "tapeNonLinearity", &RepairAmounts::tapeNonLinearity },
    { "roomCoupling",     "roomCoupling",     &RepairAmounts::roomCoupling },
};

} // namespace quorvane
