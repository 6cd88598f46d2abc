#pragma once

// The per-sample signal path of one voice (LFO, oscillators, envelope and amplifier, ladder
// filter, output amplitude) and the high-pass stage of the voice bus. Everything that depends
// only on parameters is prepared once per block in VoiceBlockValues.
#include "FastMath.h"
#include "Voice.h"
#include "VoiceMappings.h"

#include <juce_core/juce_core.h>

#include <cmath>

// The vector forms of the templates below are only ever inlined into code compiled for the
// vector width they use (see VoiceLanes.h), so the calling-convention note does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vnx
{

/** Values derived from the parameters once per block and shared by all voices. */
struct VoiceBlockValues
{
    double sampleRate = 48000.0;
    double invSampleRate = 1.0 / 48000.0;
    double incScale = 1.0 / 48000.0;   // phase increment per Hz: 1 / sampleRate times the pitch bend ratio

    // Oscillators
    bool sawOn = true;
    bool pulseOn = false;
    bool pwmFromLfo = false;
    double manualWidth = 0.32;
    double pwmDepth = 0.18;
    double vibratoCents = 0.0;
    double subGain = 0.0;
    double noiseGain = 0.0;
    int rangeIndex = 1;
    double porta = 0.0;

    // Filter
    double cutoffBaseOct = 0.0;
    double envAmountOct = 0.0;
    double lfoAmountOct = 0.0;
    double keyTrack = 0.5;
    double resonanceK = 0.0;
    double maxCutoff = 0.47 * 48000.0;
    double piOverSampleRate = 3.141592653589793 / 48000.0;

    // Output
    double vcaGain = 1.0;
};

/** One trapezoidal one-pole low-pass step; returns the low-pass output. */
inline double onePoleStep (double x, double& state, double coef) noexcept
{
    const double v = (x - state) * coef;
    const double y = v + state;
    state = y + v;
    return y;
}

/** Wraps a phase that has reached 1 back into [0, 1). An increment of a whole cycle or more
    (only possible at very low sample rates with extreme pitch) still lands inside the range. */
inline double wrapPhase (double p) noexcept
{
    if (p >= 1.0)
    {
        p -= 1.0;
        if (p >= 1.0)
            p -= std::floor (p);
    }
    return p;
}

//==============================================================================
/** Advances the voice's LFO by one sample; returns its delayed, faded-in value in [-1, 1]. */
inline double lfoValue (Voice& v, const VoiceBlockValues& b) noexcept
{
    v.timeSinceNoteOn += b.invSampleRate;
    v.lfoPhase = wrapPhase (v.lfoPhase + v.lfoPhaseInc);

    const double tri = 4.0 * std::abs (v.lfoPhase - 0.5) - 1.0;

    if (v.lfoDelayTime >= v.timeSinceNoteOn)
        return 0.0;

    const double fade = std::min (1.0, (v.timeSinceNoteOn - v.lfoDelayTime) / std::max (v.lfoFadeTime, 0.05));
    return fade * tri;
}

/** One sample of the oscillator section: saw, pulse, sub oscillator and the noise share. */
inline double renderOscillators (Voice& v, double lfo, double noise, const VoiceBlockValues& b) noexcept
{
    v.freqCurrent += (v.freqTarget - v.freqCurrent) * v.glideCoef;

    const double ratio = b.vibratoCents > 0.0 ? fastmath::exp2 (b.vibratoCents * lfo * (1.0 / 1200.0)) : 1.0;
    const double width = b.pwmFromLfo ? 0.5 - b.pwmDepth * (0.5 + 0.5 * lfo) : b.manualWidth;

    const double inc = ratio * v.freqCurrent * b.incScale;
    v.phaseInc = inc;
    v.subPhaseInc = 0.5 * inc;

    const double phase = v.phase;
    double mix = 0.0;

    if (b.sawOn)
        mix += (double) (float) ((2.0 * phase - 1.0) - polyBlep (phase, inc));

    if (b.pulseOn && width > 0.002)
    {
        double t2 = 1.0 - width + phase;
        if (t2 >= 1.0)
            t2 -= 1.0;
        const double pulse = (width > phase ? 1.0 : -1.0) + polyBlep (phase, inc) - polyBlep (t2, inc) - (2.0 * width - 1.0);
        mix += (double) (float) pulse;
    }

    double sub = 0.0;
    if (b.subGain > 0.0)
    {
        const double sp = v.subPhase, sinc = v.subPhaseInc;
        double t3 = sp + 0.5;
        if (t3 >= 1.0)
            t3 -= 1.0;
        sub = (double) (float) ((sp < 0.5 ? 1.0 : -1.0) + polyBlep (sp, sinc) - polyBlep (t3, sinc));
    }

    v.phase = wrapPhase (phase + inc);
    v.subPhase = wrapPhase (v.subPhase + v.subPhaseInc);

    return mix + (noise + b.subGain * sub);
}

/** One control step of the envelope (240 per second): linear attack, exponential decay and
    release towards a point just below zero, so that they end in finite time. */
inline void envelopeControlStep (Voice& v) noexcept
{
    constexpr double stepSeconds = 1.0 / kEnvelopeStepsPerSecond;

    switch (v.envStage)
    {
        case envAttack:
            v.envLevel += v.attackStep;
            if (v.envLevel >= 1.0)
            {
                v.envLevel = 1.0;
                v.envStage = envDecay;
            }
            break;

        case envDecay:
            if (v.decayTime != v.decayFactorTime)   // the exp only when the time changed
            {
                v.decayFactorTime = v.decayTime;
                v.decayFactor = std::exp (-stepSeconds / v.decayTime);
            }
            v.envLevel = v.decayFactor * (v.envLevel + v.decayCurve) - v.decayCurve;
            if (v.envLevel <= v.sustainLevel)
            {
                v.envLevel = v.sustainLevel;
                v.envStage = envSustain;
            }
            break;

        case envSustain:
            v.envLevel = v.sustainLevel;
            break;

        case envRelease:
            if (v.releaseTime != v.releaseFactorTime)
            {
                v.releaseFactorTime = v.releaseTime;
                v.releaseFactor = std::exp (-stepSeconds / v.releaseTime);
            }
            v.envLevel = v.releaseFactor * (v.envLevel + v.releaseCurve) - v.releaseCurve;
            if (v.envLevel <= 0.0005)
            {
                v.envLevel = 0.0;
                if (! v.gateMode)
                    v.envStage = envIdle;
            }
            break;

        default:
            v.envLevel = 0.0;
            break;
    }
}

/** Advances the envelope when a control step is due and updates the amplifier level. */
inline void envelopeAndVca (Voice& v) noexcept
{
    if (! std::isfinite (v.vcaLevel))
    {
        v.vcaLevel = 0.0;
        v.envStage = envIdle;
    }
    if (! std::isfinite (v.envLevel))
        v.envLevel = 0.0;

    if (++v.stepCounter >= v.samplesPerStep)
    {
        v.stepCounter = 0;
        envelopeControlStep (v);
    }

    if (! v.gateMode)
    {
        v.vcaLevel = v.envLevel;
        return;
    }

    // GATE mode: the amplifier follows the key with short ramps; the envelope only moves the filter.
    const bool open = v.envStage == envAttack || v.envStage == envDecay || v.envStage == envSustain;
    const double target = open ? 1.0 : 0.0;
    v.vcaLevel += (target - v.vcaLevel) * (target > v.vcaLevel ? v.gateRiseCoef : v.gateFallCoef);

    if (v.envStage == envRelease && v.vcaLevel < 1e-5)
    {
        v.vcaLevel = 0.0;
        v.envLevel = 0.0;
        v.envStage = envIdle;
    }
}

/** Advances the voice's cutoff drift; returns this sample's cutoff in octaves above 5.98 Hz. */
inline double cutoffOctaves (Voice& v, double lfo, const VoiceBlockValues& b, juce::Random& random) noexcept
{
    v.driftCents += (v.driftTargetCents - v.driftCents) * 2e-6;
    if (std::abs (v.driftTargetCents - v.driftCents) < 0.05)
        v.driftTargetCents = (random.nextDouble() - 0.5) * 6.0;

    return (double) (v.note - 60) * (b.keyTrack * (1.0 / 12.0))
         + b.cutoffBaseOct
         + b.envAmountOct * (double) (float) v.envLevel
         + lfo * b.lfoAmountOct
         + (kVoiceCutoffCents[(size_t) v.voiceIndex] + v.driftCents) * (1.0 / 1200.0);
}

/** pi fc / fs for a cutoff in octaves above 5.98 Hz: at most 13 octaves, at least 5 Hz (also
    when the octaves are not finite), at most 0.47 x the sample rate. T is a double or a vector of lanes. */
template <typename T>
inline T cutoffAngleAny (T octaves, const VoiceBlockValues& b) noexcept
{
    // Below -60 octaves the cutoff is far under 5 Hz; the clamp also turns NaN into that floor.
    const T o = fastmath::atLeast (fastmath::lowerOf (octaves, 13.0), -60.0);
    const T fc = fastmath::atLeast ((double) 5.98f * fastmath::exp2InRange (o), 5.0);
    return fastmath::lowerOf (fc, b.maxCutoff) * b.piOverSampleRate;
}

inline double cutoffAngle (double octaves, const VoiceBlockValues& b) noexcept
{
    return cutoffAngleAny (octaves, b);
}

/** g = tan (pi fc / fs) for a cutoff in octaves (exactly tanCutoffAny (cutoffAngleAny (...)))
    and its slope dg / d(octave), which is 0 where a limit holds the cutoff. */
template <typename T>
inline T cutoffGAndSlope (T octaves, const VoiceBlockValues& b, T& slope) noexcept
{
    const T o = fastmath::atLeast (fastmath::lowerOf (octaves, 13.0), -60.0);
    const T raw = (double) 5.98f * fastmath::exp2InRange (o);
    const T fc = fastmath::atLeast (raw, 5.0);
    const T theta = fastmath::lowerOf (fc, b.maxCutoff) * b.piOverSampleRate;
    const T g = fastmath::tanCutoffAny (theta);
    // d tan(theta) / d octave = (1 + g^2) theta ln 2 while fc = 5.98 x 2^octaves.
    const auto free = (o == octaves) & (raw >= 5.0) & (fc <= b.maxCutoff);
    slope = free ? (1.0 + g * g) * theta * 0.6931471805599453 : T {};
    return g;
}

/** Samples between exact cutoff evaluations while nothing but the drift moves the cutoff;
    between them g and the ladder coefficients follow their slopes from the last exact values
    (see VoicePool). The drift moves a cutoff by at most about 1e-8 octaves a sample, so over
    32 samples the slopes' second-order error stays near 1e-13 of g. */
inline constexpr int kCutoffRefreshInterval = 32;

/** Coefficients of one ladder sample for a double or a vector of lanes. They depend on the cutoff only,
    not on the filter state, so they are computed apart from the feedback path. */
template <typename T>
struct LadderCoefficientsOf
{
    T g;                  // tan(pi fc / fs)
    T G;                  // g / (1 + g), the one-pole coefficient
    T feedbackScale;      // 0.9 / (1 + g): the feedback estimate's argument per unit state
    T inputScale;         // 1 / (1 + G^4 k)
    double feedbackGain;  // k / 0.9
};

using LadderCoefficients = LadderCoefficientsOf<double>;

/** The one-pole and feedback coefficients for g = tan (pi fc / fs) and feedback k. */
template <typename T>
inline LadderCoefficientsOf<T> ladderCoefficients (T g, double k) noexcept
{
    const T inv = 1.0 / (1.0 + g);
    const T G = g * inv;
    const T G2 = G * G;
    return { g, G, 0.9 * inv, 1.0 / (1.0 + G2 * G2 * k), k / 0.9 };
}

/** The ladder coefficients for a cutoff in octaves (ladderCoefficients (tanCutoffAny
    (cutoffAngleAny (octaves, b)), k) within a few roundings), with one division where that
    form takes three. With tan = N / C and D = C + N:
    g = N / C, 1 / (1 + g) = C / D, G = N / D, and 1 / (1 + G^4 k) = D^4 / E with
    E = D^4 + k N^4; so all of them are products with q = 1 / (C D E). Over the cutoff range
    C lies in [0.09, 1], N in [0, 1], D in [1, 1.5] and E below 6 for the feedback's k. */
template <typename T>
inline LadderCoefficientsOf<T> cutoffLadderCoefficients (T octaves, const VoiceBlockValues& b, double k) noexcept
{
    T N, C;
    fastmath::tanCutoffParts (cutoffAngleAny (octaves, b), N, C);
    const T D = C + N;
    const T D2 = D * D, N2 = N * N;
    const T D4 = D2 * D2;
    const T E = D4 + (N2 * N2) * k;
    const T CE = C * E;
    const T q = 1.0 / (CE * D);
    const T G = (N * CE) * q;
    return { (N * (D * E)) * q, G, 0.9 * ((C * CE) * q), ((C * D4) * D) * q, k / 0.9 };
}

/** The input stage before single-precision rounding: tanh(1.15 a) / 1.15. */
template <typename T>
inline T saturateRoundedInput (T a) noexcept
{
    return fastmath::tanhAny (a * 1.15) * (1.0 / 1.15);
}

/** The input stage in single precision, for lanes of halved mixes rounded to float:
    tanh(1.15 a) / 1.15 within a few float roundings of the double form above, which only
    ever reached the filter rounded to float. */
template <typename F>
inline F saturateInputFloat (F a) noexcept
{
    return fastmath::tanhInputFloat (a);
}

/** The ladder's input stage: half the oscillator mix, soft-clipped, in single precision. */
inline double saturateInput (double input) noexcept
{
    const float a = (float) (0.5 * input);
    return (double) saturateInputFloat (fastmath::Vec4f { a, 0.0f, 0.0f, 0.0f })[0];
}

/** ladderCoefficients (g, k), bit for bit, and the slopes d/d(octave) of its G, feedbackScale and
    inputScale for the slope gSlope = dg / d(octave): between exact cutoff evaluations the
    coefficients follow them, as g follows its own. */
template <typename T>
inline LadderCoefficientsOf<T> ladderCoefficientsAndSlopes (T g, T gSlope, double k, T& slopeG, T& slopeFeedbackScale, T& slopeInputScale) noexcept
{
    const LadderCoefficientsOf<T> c = ladderCoefficients (g, k);
    // dG = dg / (1 + g)^2; d(0.9 / (1 + g)) = -0.9 dG; d(1 / (1 + G^4 k)) = -inputScale^2 4 k G^3 dG.
    const T inv = c.feedbackScale * (1.0 / 0.9);
    slopeG = inv * inv * gSlope;
    slopeFeedbackScale = -0.9 * slopeG;
    slopeInputScale = -(c.inputScale * c.inputScale) * (4.0 * k) * (c.G * c.G * c.G) * slopeG;
    return c;
}

/** The coefficients octaveStep octaves from an exact evaluation whose coefficients and slopes
    are given (g apart: it follows its own slope). */
template <typename T>
inline LadderCoefficientsOf<T> ladderCoefficientsAlongSlope (T g, T octaveStep, T anchorG, T anchorFeedbackScale, T anchorInputScale,
                                                            T slopeG, T slopeFeedbackScale, T slopeInputScale, double k) noexcept
{
    return { g, anchorG + slopeG * octaveStep, anchorFeedbackScale + slopeFeedbackScale * octaveStep,
             anchorInputScale + slopeInputScale * octaveStep, k / 0.9 };
}

/** The argument of the feedback estimate's saturation, from the four stage states. */
template <typename T>
inline T ladderFeedbackArgument (const LadderCoefficientsOf<T>& c, T s0, T s1, T s2, T s3) noexcept
{
    const T G = c.G;
    const T S = ((G * s0 + s1) * G + s2) * G + s3;
    return S * c.feedbackScale;
}

/** The feedback's saturation for ladderFeedbackArgument: tanh within 1.4e-10 relative
    (tanhFeedbackAny; the filter tests bound what it changes). */
template <typename T>
inline T saturateFeedback (T a) noexcept
{
    return fastmath::tanhFeedbackAny (a);
}

/** The four stages for the saturated input x and the saturated feedback estimate
    t = tanh (ladderFeedbackArgument (...)); returns the fourth stage's output.
    Each stage is the trapezoidal one-pole y = v + s, s' = y + v with v = (in - s) G, written as
    y = G in + (1 - G) s and s' = 2 y - s, so only one multiply-add per stage waits for the
    previous stage. */
template <typename T>
inline T ladderStagesAny (T x, T t, const LadderCoefficientsOf<T>& c, T& s0, T& s1, T& s2, T& s3) noexcept
{
    const T G = c.G;
    const T fb = t * c.feedbackGain;
    const T u = (x - fb) * c.inputScale;

    const T H = 1.0 - G;
    const T y1 = G * u + H * s0;
    const T y2 = G * y1 + H * s1;
    const T y3 = G * y2 + H * s2;
    const T y4 = G * y3 + H * s3;
    s0 = 2.0 * y1 - s0;
    s1 = 2.0 * y2 - s1;
    s2 = 2.0 * y3 - s2;
    s3 = 2.0 * y4 - s3;
    return y4;
}

/** One sample of the ladder core in double precision for the saturated input x and the four
    stage states; returns the fourth stage's output. */
template <typename T>
inline T ladderCoreAny (T x, const LadderCoefficientsOf<T>& c, T& s0, T& s1, T& s2, T& s3) noexcept
{
    return ladderStagesAny (x, fastmath::tanhAny (ladderFeedbackArgument (c, s0, s1, s2, s3)), c, s0, s1, s2, s3);
}

/** Scales the fourth stage's output, rounds it to single precision, and resets the states when
    it is not finite (returning 0). Also records this sample's coefficients on the voice. */
inline double finishLadder (Voice& v, double y4, double g, double k) noexcept
{
    v.ladderG = g;
    v.ladderK = k;
    v.ladderGain = 1.0 + 0.55 * k;

    const double out = (double) (float) (y4 * v.ladderGain);
    if (! std::isfinite (out))
    {
        v.ladderState = { 0.0, 0.0, 0.0, 0.0 };
        return 0.0;
    }
    return out;
}

/** One sample of the ladder core of one voice. */
inline double ladderCore (Voice& v, double x, const LadderCoefficients& c, double k) noexcept
{
    auto& s = v.ladderState;
    const double y4 = ladderCoreAny (x, c, s[0], s[1], s[2], s[3]);
    return finishLadder (v, y4, c.g, k);
}

/** One sample of the voice's four-stage ladder low-pass. */
inline double renderLadder (Voice& v, double input, double lfo, const VoiceBlockValues& b, juce::Random& random) noexcept
{
    const auto c = cutoffLadderCoefficients (cutoffOctaves (v, lfo, b, random), b, b.resonanceK);
    return ladderCore (v, saturateInput (input), c, b.resonanceK);
}

/** Resets the filter when a state went non-finite or ran away (checked once per block); says
    whether it did. */
inline bool checkLadderState (Voice& v) noexcept
{
    // |s| <= 100 is false for a NaN and an infinity too, so one comparison per state covers
    // both faults; the four are combined without branches.
    const auto& s = v.ladderState;
    const bool fine = (std::abs (s[0]) <= 100.0) & (std::abs (s[1]) <= 100.0)
                    & (std::abs (s[2]) <= 100.0) & (std::abs (s[3]) <= 100.0);
    if (! fine)
        v.ladderState = { 0.0, 0.0, 0.0, 0.0 };
    return ! fine;
}

/** The voice's output: the filter output through the smoothed amplifier level.
    voiceGain is the voice's fixed gain, 10^(kVoiceGainDb / 20). */
inline double outputAmplitude (Voice& v, double filterOut, double voiceGain) noexcept
{
    const double level = (double) (float) v.vcaLevel * voiceGain;
    v.ampLevel += (level - v.ampLevel) * 0.05;

    const double out = filterOut * v.ampLevel;
    if (! std::isfinite (out))
    {
        v.ladderState = { 0.0, 0.0, 0.0, 0.0 };
        return 0.0;
    }
    return out;
}

//==============================================================================
/** The fixed four-position stage on the voice bus: 0 low boost, 1 flat, 2 and 3 high-pass. */
struct HighPassStage
{
    double hpState = 0.0;
    double hpCoef = 0.1;
    double shelfState = 0.0;
    double shelfCoef = 0.1;
    int hpfMode = 1;

    // +1.5 dB overall and +8.5 dB more below the 120 Hz corner.
    const double boostOverall = std::pow (10.0, 0.075);
    const double boostLow = std::pow (10.0, 0.425) - 1.0;

    void setHighPass (int position, double sampleRate) noexcept
    {
        hpfMode = position;
        hpCoef = onePoleCoefficient (position == 2 ? 250.0 : 670.0, sampleRate);
        shelfCoef = onePoleCoefficient (120.0, sampleRate);
    }

    double processHighPass (double x) noexcept
    {
        if (hpfMode == 1)
            return x;

        if (hpfMode == 0)
        {
            const double lp = onePoleStep (x, shelfState, shelfCoef);
            return boostOverall * (x + lp * boostLow);
        }

        return x - onePoleStep (x, hpState, hpCoef);
    }
};

} // namespace vnx

#pragma GCC diagnostic pop
