/*
 * Draws the live spectrum of the source and the output over whatever lies beneath the component. A
 * timer moves waiting samples from the tap into the analyser, and a repaint is asked for when the
 * result differs visibly from what was last drawn. paint then works from the analyser's stored
 * levels and does not touch the tap. Listening to the tap follows whether the component is really
 * on screen, and the timer's rate follows how much is happening: fast while the picture moves,
 * slower when it is steady or nothing plays.
 */
#include "editor/SpectrumView.h"
#include "editor/QuorvanePalette.h"
#include "engine/SpectrumTap.h"

namespace
{
    constexpr int busyHz = 30, steadyHz = 6, quietHz = 4;
    constexpr int readBlock = 2048;

    // Two decimals from 1 kHz, one from 10 kHz: 4321 Hz reads 4.32 kHz and 16012 Hz reads 16.0
    // kHz. Below that whole hertz, so 999.6 still reads 1000 Hz.
    juce::String describeFrequency (float hz)
    {
        if (hz >= 1000.0f)
            return juce::String (hz / 1000.0f, hz >= 10000.0f ? 1 : 2) + " kHz";

        return juce::String (juce::roundToInt (hz)) + " Hz";
    }
}

// The tap is kept by reference and used again in the destructor, so it must outlive the view. Both
// functions may be empty and are tested before each call. The two blocks get their full size here,
// so that reading on the timer allocates nothing for them.
SpectrumView::SpectrumView (quorvane::SpectrumTap& tapToRead, std::function<float()> engineCutoffToUse,
                            std::function<bool()> playsDeltaToUse)
    : tap (tapToRead), engineCutoff (std::move (engineCutoffToUse)), playsDelta (std::move (playsDeltaToUse)),
      sourceBlock ((size_t) readBlock), outputBlock ((size_t) readBlock)
{
    setOpaque (false);
    // The spectrum lies over other parts of the editor, so clicks go through to them.
    setInterceptsMouseClicks (false, false);
    analyser.prepare (tap.getSampleRate());
}

SpectrumView::~SpectrumView()
{
    // Switched off just when this view has it switched on, as listening records.
    if (listening)
        tap.setListening (false);
}

void SpectrumView::setDarkTheme (bool shouldBeDark)
{
    // exchange stores the new theme and returns the old one, so setting the same theme again costs
    // no repaint.
    if (std::exchange (isDarkTheme, shouldBeDark) != shouldBeDark)
        repaint();
}

void SpectrumView::visibilityChanged()       { listenWhileShowing(); }
void SpectrumView::parentHierarchyChanged()  { listenWhileShowing(); }

// Brings the tap and the timer in line with what isShowing says now. It can be called at any time
// and repeatedly: the tap is told of changes alone, and the counters start again with them.
void SpectrumView::listenWhileShowing()
{
    const auto showing = isShowing();

    if (showing != listening)
    {
        listening = showing;
        tap.setListening (showing);

        // What the queue still holds is from before: the picture starts from what plays now.
        if (showing)
            while (tap.read (nullptr, nullptr, readBlock) > 0) {}

        quietTicks = steadyFrames = 0;
    }

    if (showing)
    {
        // A timer that already runs keeps its rate, even the slow one from a hidden window; update
        // speeds it up once samples arrive.
        if (! isTimerRunning())
            startTimerHz (busyHz);
    }
    else if (isVisible() && getParentComponent() != nullptr)
    {
        // A window minimised or covered tells its components nothing: looked at now and then,
        // to listen again once it shows.
        startTimerHz (quietHz);
    }
    else
    {
        stopTimer();
    }
}

void SpectrumView::timerCallback()
{
    // isShowing can change without a callback, so it is compared at each tick. listening is read
    // afresh below, because this call may have changed it.
    if (isShowing() != listening)
        listenWhileShowing();

    if (listening)
        update();
}

void SpectrumView::update()
{
    // Has to come before the push: prepare clears the history, and samples of two rates must not
    // share one frame.
    if (tap.getSampleRate() != analyser.getSampleRate())
        analyser.prepare (tap.getSampleRate());

    int total = 0;

    // Empties the queue before a single analysis. After a slow tick more may be waiting than one
    // frame holds, and then just the newest 4096 samples count.
    for (;;)
    {
        const auto count = tap.read (sourceBlock.data(), outputBlock.data(), readBlock);

        if (count == 0)
            break;

        analyser.push (sourceBlock.data(), outputBlock.data(), count);
        total += count;
    }

    // Nothing plays: look less often, and leave the picture as it was.
    if (total == 0)
    {
        // Thirty empty ticks are about a second at the busy rate, but five seconds at the steady
        // one.
        if (++quietTicks >= busyHz)
            lookEvery (quietHz);

        return;
    }

    quietTicks = 0;
    // Taken before analyse, which can be what makes the first picture; the comparison below relies
    // on that.
    const auto hadPicture = hasPicture();

    // pictureMoved comes last because it has a side effect: it replaces painted when it returns
    // true. It is skipped when no new samples were analysed or when the picture has just appeared.
    if (analyser.analyse() && (hadPicture != hasPicture() || pictureMoved()))
    {
        repaint();
        steadyFrames = 0;
    }
    else
    {
        ++steadyFrames;
    }

    // A picture that has not moved for a second (a steady hum, what the repair adds to silence)
    // is analysed a few times a second only, until it moves again.
    lookEvery (steadyFrames >= busyHz ? steadyHz : busyHz);
}

void SpectrumView::lookEvery (int hz)
{
    // Restarting a timer begins its interval anew, so it is left alone if the rate is already
    // right. The interval is in whole milliseconds, 33 for 30 Hz, hence the same integer division
    // here. A stopped timer stays stopped.
    if (isTimerRunning() && getTimerInterval() != 1000 / hz)
        startTimerHz (hz);
}

bool SpectrumView::pictureMoved()
{
    // A steady sound gives a steady picture: it is drawn again only once something on it would
    // move by a third of a pixel or so (a pixel is about 0.9 dB).
    using Curve = SpectrumAnalyser::Curve;
    const auto numPoints = (size_t) analyser.getNumPoints();
    std::vector<float> now;
    now.reserve (numPoints * 3 + 1);

    for (int i = 0; i < (int) numPoints; ++i)
    {
        // The three values per point that paint draws; the source's peaks are not drawn and so not
        // compared.
        now.push_back (analyser.getLevel (Curve::source, i));
        now.push_back (analyser.getLevel (Curve::output, i));
        now.push_back (analyser.getPeak (Curve::output, i));
    }

    now.push_back (getMarkedCutoff());

    // The sizes are compared first, as equal and back need them to match; they differ on the first
    // call and when the number of points changes. The cut-off, the last entry, must match exactly,
    // since its label shows it in figures.
    const auto moved = now.size() != painted.size()
                    || ! std::equal (now.begin(), now.end(), painted.begin(), [] (float a, float b) { return std::abs (a - b) < 0.3f; })
                    || now.back() != painted.back();

    // Kept just when something moved, so the comparison is with the last accepted picture and not
    // the last frame. A slow drift thus adds up: at 0.1 dB a frame it shows after three or four.
    if (moved)
        painted = std::move (now);

    return moved;
}

// The engine's cut-off goes first; the analyser's own estimate stands in when there is no function
// or it reports 0. The result can still be 0, which means no mark.
float SpectrumView::getMarkedCutoff() const
{
    if (const auto reported = engineCutoff != nullptr ? engineCutoff() : 0.0f; reported > 0.0f)
        return reported;

    return analyser.getSourceCutoff();
}

//==============================================================================
juce::Rectangle<float> SpectrumView::plotArea() const noexcept
{
    return getLocalBounds().toFloat().reduced (2.0f);
}

// Equal ratios take equal widths: from 20 Hz to about 19.9 kHz, 200 Hz lies a third of the way
// across. The limit at 1 Hz keeps the logarithm finite, but a frequency outside the points' range
// still lands outside the plot.
float SpectrumView::xForFrequency (float hz) const noexcept
{
    const auto area = plotArea();
    const auto low = analyser.getLowestFrequency(), high = analyser.getHighestFrequency();
    const auto proportion = std::log (juce::jmax (hz, 1.0f) / low) / std::log (high / low);
    return area.getX() + proportion * area.getWidth();
}

// Levels beyond the range are held at its edges, so that a curve runs along the border instead of
// leaving the plot.
float SpectrumView::yForLevel (float db) const noexcept
{
    const auto area = plotArea();
    const auto proportion = (topDb - juce::jlimit (bottomDb, topDb, db)) / (topDb - bottomDb);
    return area.getY() + proportion * area.getHeight();
}

// A closed path starts and ends on the bottom edge and is meant for filling; stroked, it would
// show its sides and base as lines, so strokes use the open one.
juce::Path SpectrumView::curvePath (SpectrumAnalyser::Curve curve, bool peaks, bool closed) const
{
    juce::Path path;
    const auto bottom = plotArea().getBottom();

    for (int i = 0; i < analyser.getNumPoints(); ++i)
    {
        const auto x = xForFrequency (analyser.getFrequency (i));
        const auto y = yForLevel (peaks ? analyser.getPeak (curve, i) : analyser.getLevel (curve, i));

        if (i == 0)
        {
            if (closed)
            {
                path.startNewSubPath (x, bottom);
                path.lineTo (x, y);
            }
            else
            {
                path.startNewSubPath (x, y);
            }
        }
        else
        {
            path.lineTo (x, y);
        }
    }

    // Without points the path is empty and there is no highest frequency to ask for.
    if (closed && ! path.isEmpty())
    {
        path.lineTo (xForFrequency (analyser.getHighestFrequency()), bottom);
        path.closeSubPath();
    }

    return path;
}

void SpectrumView::paintGrid (juce::Graphics& g) const
{
    const auto area = plotArea();
    const auto line = isDarkTheme ? juce::Colours::white.withAlpha (0.07f) : juce::Colours::black.withAlpha (0.08f);
    const auto text = QuorvanePalette::mutedText (isDarkTheme).withAlpha (isDarkTheme ? 0.75f : 1.0f);

    g.setFont (juce::Font (9.0f));

    for (const auto db : { -24.0f, -48.0f, -72.0f })
    {
        const auto y = yForLevel (db);
        g.setColour (line);
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
        g.setColour (text);
        // Below its line: above the first one the box's upper left has the switch between
        // waveform and spectrum, and its right end the cut-off's mark.
        g.drawText (juce::String (juce::roundToInt (db)) + " dB", juce::Rectangle<float> (area.getX() + 3.0f, y + 1.0f, 50.0f, 10.0f),
                    juce::Justification::centredLeft, false);
    }

    const std::pair<float, const char*> marks[] { { 50.0f, "50" }, { 100.0f, "100" }, { 200.0f, "200" }, { 500.0f, "500" },
                                                  { 1000.0f, "1k" }, { 2000.0f, "2k" }, { 5000.0f, "5k" },
                                                  { 10000.0f, "10k" }, { 20000.0f, "20k" } };

    for (const auto& [hz, label] : marks)
    {
        // Past the last point the mark would fall to the right of the plot.
        if (hz > analyser.getHighestFrequency())
            continue;

        const auto x = xForFrequency (hz);
        g.setColour (line);
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (text);
        g.drawText (label, juce::Rectangle<float> (x + 2.0f, area.getBottom() - 11.0f, 30.0f, 10.0f),
                    juce::Justification::centredLeft, false);
    }
}

void SpectrumView::paintLegend (juce::Graphics& g) const
{
    const auto delta = playsDelta != nullptr && playsDelta();
    const auto area = plotArea();
    const juce::Font font (10.0f, juce::Font::bold);
    // paint picks the output curve's colour by the same choice, so a change here belongs there
    // too.
    const auto bright = delta ? QuorvanePalette::pinkAccent
                              : (isDarkTheme ? QuorvanePalette::waveformGreen : juce::Colour (0xff0a8f66));
    const auto dim = isDarkTheme ? juce::Colours::white.withAlpha (0.35f) : juce::Colours::black.withAlpha (0.35f);

    const std::pair<juce::String, juce::Colour> entries[] { { "source", dim }, { delta ? "delta" : "repaired", bright } };
    auto right = area.getRight() - 4.0f;

    // Laid out from the right edge leftwards, so the last entry goes first and the source ends up
    // on its left.
    for (int i = 1; i >= 0; --i)
    {
        const auto& [text, colour] = entries[i];
        const auto width = (float) font.getStringWidth (text);
        g.setColour (QuorvanePalette::mutedText (isDarkTheme));
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (right - width, area.getY() + 2.0f, width, 12.0f), juce::Justification::centredRight, false);
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (right - width - 14.0f, area.getY() + 7.0f, 10.0f, 2.0f));
        // The 24 pixels are 14 for the colour stroke with its gap and 10 between the entries: a
        // text 45 wide moves the next one 69 to the left.
        right -= width + 24.0f;
    }
}

void SpectrumView::paintCutoff (juce::Graphics& g, float hz) const
{
    const auto area = plotArea();
    const auto x = xForFrequency (hz);

    // A cut-off outside the range of the points has no place on the axis.
    if (x < area.getX() || x > area.getRight())
        return;

    const auto colour = isDarkTheme ? QuorvanePalette::pinkAccent : juce::Colour (0xffc2188f);
    const float dashes[] { 4.0f, 3.0f };
    g.setColour (colour);
    // Starts 16 pixels down, below the row of the legend.
    g.drawDashedLine ({ x, area.getY() + 16.0f, x, area.getBottom() }, dashes, 2, 1.2f);

    const auto text = "cut-off " + describeFrequency (hz);
    const juce::Font font (10.0f, juce::Font::bold);
    const auto width = (float) font.getStringWidth (text) + 6.0f;
    // The label stands right of the line unless it would pass the edge. With the edge at 400, a
    // width of 80 and x = 330, 414 is too far, so it starts at 247 and ends 3 pixels before the
    // line.
    const auto left = x + width + 4.0f > area.getRight() ? x - width - 3.0f : x + 3.0f;
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (left, area.getY() + 16.0f, width, 12.0f), juce::Justification::centred, false);
}

void SpectrumView::paint (juce::Graphics& g)
{
    // Returns before saveState, so that the save and restore below stay paired.
    if (! hasPicture())
        return;

    g.saveState();
    g.reduceClipRegion (plotArea().toNearestInt());

    paintGrid (g);

    using Curve = SpectrumAnalyser::Curve;
    const auto delta = playsDelta != nullptr && playsDelta();

    // Drawn from back to front: the source's fill and line, the output's peaks, then its level, so
    // the curve that matters most is not covered by the others. The mark and the legend come last
    // to stay readable.
    g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.09f) : juce::Colours::black.withAlpha (0.07f));
    g.fillPath (curvePath (Curve::source, false, true));
    g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.3f) : juce::Colours::black.withAlpha (0.3f));
    g.strokePath (curvePath (Curve::source, false, false), juce::PathStrokeType (1.0f));

    g.setColour ((isDarkTheme ? QuorvanePalette::amberAccent : juce::Colour (0xffd98200)).withAlpha (0.6f));
    g.strokePath (curvePath (Curve::output, true, false), juce::PathStrokeType (1.0f));

    g.setColour (delta ? QuorvanePalette::pinkAccent : (isDarkTheme ? QuorvanePalette::waveformGreen : juce::Colour (0xff0a8f66)));
    g.strokePath (curvePath (Curve::output, false, false), juce::PathStrokeType (1.6f, juce::PathStrokeType::curved));

    if (const auto cutoff = getMarkedCutoff(); cutoff > 0.0f)
        paintCutoff (g, cutoff);

    paintLegend (g);
    g.restoreState();
}
