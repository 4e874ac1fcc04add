#pragma once

#include <iterator>
#include <string>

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

inline constexpr size_t numAmountNames = std::size (amountNames);

/** The names for a message that lists them: "phaseAlignment (or repairAmount), ... and
    roomCoupling". */
inline std::string amountNamesInWords()
{
    std::string words;

    for (size_t i = 0; i < numAmountNames; ++i)
    {
        const std::string shown = amountNames[i].shown, member = amountNames[i].member;
        words += (i == 0 ? "" : i + 1 == numAmountNames ? " and " : ", ") + shown
               + (member != shown ? " (or " + member + ")" : "");
    }

    return words;
}

} // namespace quorvane
