#pragma once

namespace quorvane::test
{

/** The seven amounts as every host must see them, written out here on their own, apart from the
    processor's table, so that a change there shows: the IDs are the state's attribute names and
    never change, the names are what hosts list, in the member order. */
struct HostAmountRow
{
    const char* id;
    const char* name;
    float defaultValue;
};

inline constexpr HostAmountRow hostAmountRows[] {
    { "repairAmount",     "PHASE ALIGNMENT",   0.5f },
    { "transientRestore", "TRANSIENT RESTORE", 0.3f },
    { "bleedCleanup",     "BLEED CLEANUP",     0.4f },
    { "stereoMicroDrift", "STEREO DRIFT",      0.2f },
    { "hfAirSynth",       "HF AIR SYNTH",      0.3f },
    { "tapeNonLinearity", "TAPE SATURATION",   0.2f },
    { "roomCoupling",     "ROOM COUPLING",     0.2f },
};

} // namespace quorvane::test
