#pragma once

#include <memory>
#include <vector>

namespace juce::dsp { class FFT; }

/** The numbers behind the spectrum view: the source and the output, each as a level in dB per
    sixth of an octave at points a twenty-fourth of an octave apart from 20 Hz up (to 20 kHz at 44.1
    and 48 kHz, to the Nyquist frequency at other rates), smoothed over about a tenth of a second,
    with a slow peak hold; and where the source's long-term spectrum falls off a cliff, if it does.

    0 dB is a full-scale sine. Samples go in with push, in step for the two; analyse looks at the
    newest 4096 of them (a Hann window) when new ones came. Everything runs on the caller's thread,
    which must not be the audio thread (the FFT allocates nothing, but analysing takes time).
*/
class SpectrumAnalyser final
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;

    /** The lowest level shown and kept: anything quieter reads as this. */
    static constexpr float floorDb = -120.0f;

    enum class Curve { source, output };

    SpectrumAnalyser();
    ~SpectrumAnalyser();

    /** Sets the rate and the points that follow from it; forgets everything heard. */
    void prepare (double sampleRate);
    void reset();

    double getSampleRate() const noexcept                { return rate; }

    /** Appends samples, numSamples of each; either array may be null for silence. */
    void push (const float* source, const float* output, int numSamples);

    /** Analyses the newest samples if any came since the last time; true when it did. */
    bool analyse();

    int getNumPoints() const noexcept                    { return (int) frequencies.size(); }
    float getFrequency (int point) const noexcept        { return frequencies[(size_t) point]; }
    float getLowestFrequency() const noexcept            { return frequencies.front(); }
    float getHighestFrequency() const noexcept           { return frequencies.back(); }

    float getLevel (Curve, int point) const noexcept;
    float getPeak (Curve, int point) const noexcept;

    /** The point of the highest smoothed level of the curve, as a frequency; 0 before anything
        but silence was heard. */
    float getLoudestFrequency (Curve) const noexcept;

    /** Where the source's spectrum, averaged over the last seconds, drops by 30 dB or more within a
        twelfth of an octave and stays down: the cut-off of band-limited material, in Hz. 0 when
        there is no such edge between 2 kHz and the top. */
    float getSourceCutoff() const noexcept               { return sourceCutoff; }

    /** True once anything but silence was analysed. */
    bool hasHeardSignal() const noexcept                 { return heardSignal; }

private:
    struct CurveState
    {
        std::vector<float> history;            // the newest fftSize samples, a ring
        std::vector<float> binPower;           // of the last frame
        std::vector<float> smoothedPower;      // per point
        std::vector<float> level, peak, peakAge;
    };

    void analyseCurve (CurveState&, int elapsed);
    void updateSourceAverage (int elapsed);
    void findSourceCutoff();
    float bandPower (const std::vector<float>& cumulative, const std::vector<float>& power, float lowBin, float highBin) const;

    double rate = 44100.0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, work, cumulative;
    std::vector<float> frequencies, lowBins, highBins;

    CurveState source, output;
    std::vector<float> averagePower;            // the source per bin, over seconds
    int framesAveraged = 0;

    int writePosition = 0;
    int samplesSinceFrame = 0;
    bool heardSignal = false;
    float sourceCutoff = 0.0f;
};
