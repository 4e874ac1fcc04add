#pragma once

#include "engine/render/ExportRenderer.h"

namespace quorvane
{

/** Renders a file as ExportRenderer::render does, then applies the finishing options: the
    band-limited resampler in place of the app's interpolation, dither, and the measurement of
    the source and of the samples as written. Options that change nothing leave the render to
    ExportRenderer::render alone, so its bytes stay the app's. */
ExportRenderer::Outcome renderFinished (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                                        double targetRate, const ExportOptions& options);

} // namespace quorvane
