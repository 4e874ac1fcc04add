#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/SpectrumAnalyser.h"

namespace quorvane { class SpectrumTap; }

/** The before/after spectrum: the source dim, the repaired sound bright with its slow peak hold,
    on a logarithmic frequency axis, and the cut-off of the source's top end marked with its
    frequency (the one the processor's engine reports, else where the source's own spectrum falls
    off a cliff).

    It draws over the box its parent has painted, and draws nothing until it has heard something,
    so the parent's box shows through until then. While it is showing it has the tap listen and
    reads it from its own timer on the message thread, analysing only when new audio came; hidden
    or off screen it has the tap stop and does nothing.
*/
class SpectrumView final : public juce::Component,
                           private juce::Timer
{
public:
    SpectrumView (quorvane::SpectrumTap& tapToRead, std::function<float()> engineCutoff,
                  std::function<bool()> playsDelta);
    ~SpectrumView() override;

    void paint (juce::Graphics&) override;

    void setDarkTheme (bool shouldBeDark);

    /** Reads what the tap holds and analyses it: what the timer does while the view shows. */
    void update();

    /** Whether it has something to draw: once anything but silence was heard. */
    bool hasPicture() const noexcept                  { return analyser.hasHeardSignal(); }

    /** The cut-off the view marks now, in Hz; 0 for none. */
    float getMarkedCutoff() const;

    const SpectrumAnalyser& getAnalyser() const noexcept { return analyser; }

    /** Where a frequency and a level lie in the view. */
    float xForFrequency (float hz) const noexcept;
    float yForLevel (float db) const noexcept;

    static constexpr float topDb = 0.0f, bottomDb = -96.0f;

private:
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;
    void listenWhileShowing();
    bool pictureMoved();
    void lookEvery (int hz);

    juce::Rectangle<float> plotArea() const noexcept;
    juce::Path curvePath (SpectrumAnalyser::Curve, bool peaks, bool closed) const;
    void paintGrid (juce::Graphics&) const;
    void paintLegend (juce::Graphics&) const;
    void paintCutoff (juce::Graphics&, float hz) const;

    quorvane::SpectrumTap& tap;
    std::function<float()> engineCutoff;
    std::function<bool()> playsDelta;
    SpectrumAnalyser analyser;
    std::vector<float> sourceBlock, outputBlock;
    std::vector<float> painted;   // what the picture on screen was drawn from
    bool isDarkTheme = true;
    bool listening = false;
    int quietTicks = 0, steadyFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
