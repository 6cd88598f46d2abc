/*
 * Turns knob positions, note numbers and the host tempo into the frequencies, times, gains and
 * filter coefficients a synth voice runs on. Table-based mappings mostly pass their input through
 * knobValue and then read a breakpoint table with geometric or linear; the rest are closed
 * formulas. Resonance is the exception: resonanceToFeedback searches numerically for the feedback
 * that gives a wanted peak height, and resonanceFeedbackTable keeps its results for whole knob
 * values. Cutoff takes three steps, from knob to octaves, octaves to Hz, and Hz to a one-pole
 * coefficient. Apart from the two tables built on first use, nothing here holds state.
 */
#include "VoiceMappings.h"

#include <algorithm>
#include <cmath>

namespace vnx
{

namespace
{
    constexpr double pi = 3.141592653589793238462643383279502884;

    // Interpolation between breakpoints, in single precision: mix (a, b, t) blends two
    // neighbouring values with t in 0..1. Below the first breakpoint the caller decides; at
    // and above the last one the last value holds.
    template <size_t N, typename Mix>
    float interpolate (const std::array<Breakpoint, N>& table, float x, Mix mix) noexcept
    {
        // Beyond this test x lies above the first breakpoint, so t in the loop is positive.
        // Breakpoints must rise strictly in x, or b.x - a.x could be 0. A NaN would fail every
        // comparison and get the last value.
        if (x <= table[0].x)
            return table[0].value;

        for (size_t i = 1; i < N; ++i)
        {
            const auto& a = table[i - 1];
            const auto& b = table[i];
            if (x <= b.x)
                return mix (a.value, b.value, (x - a.x) / (b.x - a.x));
        }

        return table[N - 1].value;
    }

    template <size_t N>
    float geometric (const std::array<Breakpoint, N>& table, float x) noexcept
    {
        // Equal knob steps multiply by equal ratios, so table values must be nonzero and share a
        // sign. An attack knob of 8 gives 13 * (132 / 13)^0.5, about 41 ms, where a straight line
        // would give 72.5.
        return interpolate (table, x, [] (float a, float b, float t) { return a * std::pow (b / a, t); });
    }

    template <size_t N>
    float linear (const std::array<Breakpoint, N>& table, float x) noexcept
    {
        return interpolate (table, x, [] (float a, float b, float t) { return a + t * (b - a); });
    }

    constexpr std::array<Breakpoint, 9> kAttackMs {{
        { 0, 13 }, { 16, 132 }, { 32, 266 }, { 48, 388 }, { 64, 522 }, { 80, 809 }, { 96, 1309 }, { 112, 2158 }, { 127, 3183 }
    }};

    constexpr std::array<Breakpoint, 8> kDecayReleaseMs {{
        { 16, 68 }, { 32, 142 }, { 48, 616 }, { 64, 1072 }, { 80, 1464 }, { 96, 2181 }, { 112, 4591 }, { 127, 18990 }
    }};

    constexpr std::array<Breakpoint, 8> kDecayReleaseCurve {{
        { 16, 0.01f }, { 32, 0.015f }, { 48, 0.025f }, { 64, 0.045f }, { 80, 0.035f }, { 96, 0.045f }, { 112, 0.105f }, { 127, 0.3f }
    }};

    constexpr std::array<Breakpoint, 5> kLfoRateHz {{
        { 0, 0.05f }, { 32, 2.36f }, { 64, 4.54f }, { 96, 8.44f }, { 127, 29.51f }
    }};

    constexpr std::array<Breakpoint, 3> kLfoDelaySeconds {{ { 32, 0.02f }, { 64, 0.3f }, { 127, 3.0f } }};
    constexpr std::array<Breakpoint, 3> kLfoFadeSeconds  {{ { 32, 0.4f }, { 64, 0.9f }, { 127, 0.9f } }};

    constexpr std::array<Breakpoint, 5> kVibratoCents {{ { 16, 19 }, { 32, 43 }, { 64, 90 }, { 96, 188 }, { 127, 375 } }};

    // Tempo-locked lengths in beats, shortest first (shared with the delay's sync table).
    constexpr std::array<double, 11> kDelaySyncBeats {
        1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0, 1.0 / 2.0, 2.0 / 3.0, 3.0 / 4.0, 1.0, 2.0, 4.0
    };

    float knobValue (double x) noexcept
    {
        // A NaN or infinite knob counts as 0, so it reads the low end of a table.
        return std::isfinite (x) ? (float) x : 0.0f;
    }
}

//==============================================================================
double noteFrequency (int note, int rangeIndex) noexcept
{
    // Only the tuning lookup is clamped; notes outside 36..96 borrow the nearest end's offset but
    // keep their own pitch.
    const int index = std::clamp (note - 36, 0, 60);
    const double semitones = (double) (note - 69) + (double) kNoteTuningCents[(size_t) index] / 100.0;
    const double rangeFactor = std::exp2 ((double) std::clamp (rangeIndex, 0, 2) - 1.0);
    return 440.0 * std::exp2 (semitones / 12.0) * rangeFactor;
}

double glideCoefficient (double porta, double sampleRate) noexcept
{
    // The time constant runs from 0.02 s at 0 to 3 s at 127, so even a knob at 0 glides briefly.
    const double tau = 0.02 * std::pow (150.0, porta / 127.0);
    return 1.0 - std::exp (-1.0 / (tau * sampleRate));
}

double vibratoCents (double dcoLfo) noexcept
{
    // Written as a negated test so that NaN also gives no vibrato.
    if (! (dcoLfo >= 1.0))
        return 0.0;
    if (dcoLfo <= 16.0)
        return 19.0;
    if (dcoLfo >= 127.0)
        return 375.0;

    for (size_t i = 1; i < kVibratoCents.size(); ++i)
    {
        const double a = kVibratoCents[i - 1].x, b = kVibratoCents[i].x;
        if (dcoLfo <= b)
        {
            const double va = kVibratoCents[i - 1].value, vb = kVibratoCents[i].value;
            return va * std::pow (vb / va, (dcoLfo - a) / (b - a));
        }
    }
    return 375.0;
}

double manualPulseWidth (double dcoPwm) noexcept
{
    // Reaches 0 at a knob value of about 111 and would go negative above it without the floor.
    return std::max (0.0, 0.5 - (double) 0.0045f * dcoPwm);
}

double subOscillatorGain (double dcoSub) noexcept
{
    if (! (dcoSub > 11.0))
        return 0.0;
    return (dcoSub - 11.0) / 116.0 * 0.5 * std::pow (10.0, (double) 0.39f);
}

//==============================================================================
double attackTimeMs (double envA) noexcept
{
    return geometric (kAttackMs, knobValue (envA));
}

double decayReleaseTimeMs (double knob) noexcept
{
    return geometric (kDecayReleaseMs, knobValue (knob));
}

double decayReleaseCurve (double knob) noexcept
{
    return linear (kDecayReleaseCurve, knobValue (knob));
}

double lfoRateHz (double lfoRate) noexcept
{
    const float x = knobValue (lfoRate);
    // A knob at 0 bypasses the table, whose first entry is 0.05 Hz.
    return x <= 0.0f ? 0.1 : (double) geometric (kLfoRateHz, x);
}

double syncedLfoRateHz (double lfoRate, double hostBpm) noexcept
{
    const double bpm = std::isfinite (hostBpm) ? std::max (hostBpm, 20.0) : 120.0;
    const double steps = std::round ((double) knobValue (lfoRate) / 127.0 * 10.0);   // halves away from zero
    // The index runs backwards: at 120 bpm, knob 0 picks 4 beats (0.5 Hz), 64 rounds to step 5 and
    // half a beat (4 Hz), and 127 picks an eighth of a beat (16 Hz).
    const int index = 10 - (int) std::clamp (steps, 0.0, 10.0);
    return bpm / (kDelaySyncBeats[(size_t) index] * 60.0);
}

double lfoDelaySeconds (double lfoDelay) noexcept
{
    const float x = knobValue (lfoDelay);
    return x < 1.0f ? 0.0 : (double) geometric (kLfoDelaySeconds, x);
}

double lfoFadeSeconds (double lfoDelay) noexcept
{
    return linear (kLfoFadeSeconds, knobValue (lfoDelay));
}

double attackStepFor (double attackMs) noexcept
{
    // The 1 ms floor prevents division by zero. An attack of 1000 ms gives 1/240 per step.
    return 1.0 / (std::max (attackMs, 1.0) * 0.001 * kEnvelopeStepsPerSecond);
}

int samplesPerEnvelopeStep (double sampleRate) noexcept
{
    // 44100 Hz gives 183.75, rounded to 184; the minimum of 1 keeps very low rates from yielding a
    // zero-length step.
    return std::max (1, (int) std::lround (sampleRate / kEnvelopeStepsPerSecond));
}

double vcaLevelGain (double vcaLevel) noexcept
{
    const float scaled = knobValue (vcaLevel) * 24.0f;
    return std::pow (10.0, ((double) scaled / 127.0 - 24.0) / 20.0);
}

//==============================================================================
double resonanceToFeedback (double r) noexcept
{
    // Peak height asked of the knob position, relative to the 1.2 dB of the lowest setting.
    double peak;
    if (! (r > 0.0))
        peak = kResonancePeakDb[0];
    else if (r >= 120.0)
        peak = kResonancePeakDb[15];
    else
    {
        // Capping i at 14 keeps i + 1 inside the table. For r = 20, i is 2 and frac 0.5, so the
        // peak is halfway between 3.2 and 6.2, 4.7 dB.
        const int i = std::min (14, (int) (r / 8.0));
        const double frac = (r - 8.0 * i) / 8.0;
        peak = (double) kResonancePeakDb[(size_t) i] + frac * ((double) kResonancePeakDb[(size_t) i + 1] - (double) kResonancePeakDb[(size_t) i]);
    }
    // Up to r = 8 the target is 0 dB, which the search meets near k = 1/3, where a peak first
    // rises above DC, not at k = 0.
    const double target = peak - 1.2;

    // Past this point the loop gain passes one and the filter oscillates by itself.
    if (r >= 122.0)
        return 3.98 + 0.06 * std::min ((r - 122.0) / 5.0, 1.0);

    // Peak of |1 / ((1 + iw)^4 + k)| over 400 log-spaced frequencies, relative to DC.
    static const auto frequencies = []
    {
        std::array<double, 400> w {};
        for (int j = 0; j < 400; ++j)
            w[(size_t) j] = std::pow (10.0, 3.0 * j / 399.0 - 1.5);
        return w;
    }();

    auto peakOverDc = [] (double k)
    {
        const double dcDb = 20.0 * std::log10 (1.0 / (1.0 + k));
        double peakDb = -200.0;
        for (const double w : frequencies)
        {
            const double w2 = w * w;
            // Real and imaginary parts of (1 + iw)^4 + k, with w relative to the corner frequency.
            const double re = 1.0 - 6.0 * w2 + w2 * w2 + k;
            const double im = 4.0 * w * (1.0 - w2);
            peakDb = std::max (peakDb, 20.0 * std::log10 (1.0 / std::sqrt (re * re + im * im)));
        }
        return peakDb - dcDb;
    };

    // Bisection relies on the peak growing with k. The upper bound stays below 4, where the
    // denominator vanishes at w = 1; 30 halvings narrow the interval to about 4e-9.
    double lo = 0.0, hi = 3.98;
    for (int step = 0; step < 30; ++step)
    {
        const double k = (lo + hi) / 2.0;
        if (peakOverDc (k) < target)
            lo = k;
        else
            hi = k;
    }
    return (lo + hi) / 2.0;
}

const std::array<double, 128>& resonanceFeedbackTable() noexcept
{
    // The first call runs 122 searches of 30 steps over 400 frequencies, so make it before audio
    // starts. Later calls return the same array.
    static const auto table = []
    {
        std::array<double, 128> t {};
        for (int r = 0; r < 128; ++r)
            t[(size_t) r] = resonanceToFeedback ((double) r);
        return t;
    }();
    return table;
}

double cutoffBaseOctaves (double vcfFreq) noexcept
{
    return (double) (knobValue (vcfFreq) * 0.1099f);
}

double cutoffFromOctaves (double octaves) noexcept
{
    // The cap also stops exp2 from overflowing; a NaN offset passes through min and ends at 5 Hz
    // below.
    const double fc = (double) 5.98f * std::exp2 (std::min (octaves, 13.0));
    return (std::isfinite (fc) && fc >= 5.0) ? fc : 5.0;
}

double onePoleCoefficient (double frequency, double sampleRate) noexcept
{
    // The 0.45 cap keeps the tangent's argument below its pole at pi / 2, so G stays under about
    // 0.86.
    const double g = std::tan (pi * std::min (0.45 * sampleRate, frequency) / sampleRate);
    return g / (1.0 + g);
}

} // namespace vnx
