#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the editor's knobs and linear sliders in the current theme and holds the theme's
    slider text-box colours. Everything else is left to LookAndFeel_V4.
*/
class QuorvaneLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    QuorvaneLookAndFeel();

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    /** Writes the text-box and label colours of the current theme. Sliders copy the text-box
        colours into their text boxes, so they must be told afterwards.
    */
    void applyThemeColours();

    /** The knob's drop shadow under a body circle: the same pixels as juce::DropShadow draws,
        but the blurred mask is kept, since the knobs repaint 30 times a second at one size.
    */
    void drawKnobShadow (juce::Graphics&, juce::Rectangle<float> body);

    bool isDarkTheme = true;

private:
    struct ShadowMask
    {
        juce::Rectangle<float> body;
        juce::Rectangle<int> area;
        juce::Image mask;
    };

    std::vector<ShadowMask> shadowMasks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneLookAndFeel)
};
