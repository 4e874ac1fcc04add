#include "engine/dsp/studio/StudioLayout.h"

#include <algorithm>
#include <cmath>

namespace quorvane::studio
{

StudioLayout StudioLayout::forRate (double sampleRate) noexcept
{
    StudioLayout layout;
    layout.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    // Powers of two around 256 at 44.1 kHz: 128 at 22.05 and 24 kHz, 512 at 88.2 and 96 kHz.
    const auto octaves = (int) std::lround (std::log2 (layout.sampleRate / 44100.0));
    layout.hopSize = std::clamp (256 << std::max (0, octaves) >> std::max (0, -octaves), 32, 2048);
    layout.fftSize = 4 * layout.hopSize;
    layout.numBins = layout.fftSize / 2 + 1;
    return layout;
}

} // namespace quorvane::studio
