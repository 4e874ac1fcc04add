/*
 * Turns floats into raw bits and back, which tells 0.0f from -0.0f.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace quorvane::test
{

inline std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    // Reading through a cast pointer instead would break strict aliasing.
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

inline float fromBits (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

} // namespace quorvane::test
