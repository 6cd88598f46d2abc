// The pure knob mappings, fixed tables and fast math of the voice.
#include "voice/FastMath.h"
#include "voice/VoiceDsp.h"
#include "voice/VoiceMappings.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

using namespace vnx;

namespace
{
    double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }
}

TEST (VoiceMappings, KnobMappingsHitTheirExamples)
{
    struct Case { const char* what; std::function<double (double)> map; double knob; double expected; double tolerance; };
    const Case cases[] = {
        { "attack 0 ms",            attackTimeMs,       0,   13.0,    1e-4 },
        { "attack 10 ms",           attackTimeMs,       10,  55.3,    0.05 },
        { "attack 127 ms",          attackTimeMs,       127, 3183.0,  1e-3 },
        { "decay 0 ms",             decayReleaseTimeMs, 0,   68.0,    1e-4 },
        { "decay 60 ms",            decayReleaseTimeMs, 60,  933.0,   0.5 },
        { "release 40 ms",          decayReleaseTimeMs, 40,  296.0,   0.5 },
        { "release 127 ms",         decayReleaseTimeMs, 127, 18990.0, 1e-2 },
        { "decay 60 curve",         decayReleaseCurve,  60,  0.04,    1e-6 },
        { "release 40 curve",       decayReleaseCurve,  40,  0.02,    1e-6 },
        { "curve dips at 80",       decayReleaseCurve,  80,  0.035,   1e-6 },
        { "curve 127",              decayReleaseCurve,  127, 0.3,     1e-6 },
        { "lfo rate 0 Hz",          lfoRateHz,          0,   0.1,     1e-9 },
        { "lfo rate 1 Hz",          lfoRateHz,          1,   0.0564,  2e-4 },
        { "lfo rate 40 Hz",         lfoRateHz,          40,  2.78,    5e-3 },
        { "lfo rate 127 Hz",        lfoRateHz,          127, 29.51,   1e-4 },
        { "lfo delay 0 s",          lfoDelaySeconds,    0,   0.0,     0.0 },
        { "lfo delay 1 s",          lfoDelaySeconds,    1,   0.02,    1e-7 },
        { "lfo delay 48 s",         lfoDelaySeconds,    48,  0.0775,  5e-4 },
        { "lfo fade 0 s",           lfoFadeSeconds,     0,   0.4,     1e-7 },
        { "lfo fade 48 s",          lfoFadeSeconds,     48,  0.65,    1e-6 },
        { "vca level 127 dB",       [] (double x) { return 20 * std::log10 (vcaLevelGain (x)); }, 127, 0.0,   1e-6 },
        { "vca level 0 dB",         [] (double x) { return 20 * std::log10 (vcaLevelGain (x)); }, 0,   -24.0, 1e-6 },
        { "vca level 100 dB",       [] (double x) { return 20 * std::log10 (vcaLevelGain (x)); }, 100, -5.1,  0.01 },
        { "vibrato 0 cents",        vibratoCents,       0,   0.0,     0.0 },
        { "vibrato 10 cents",       vibratoCents,       10,  19.0,    0.0 },
        { "vibrato 64 cents",       vibratoCents,       64,  90.0,    1e-9 },
        { "vibrato 127 cents",      vibratoCents,       127, 375.0,   0.0 },
        { "pwm 0 width",            manualPulseWidth,   0,   0.5,     0.0 },
        { "pwm 111 width",          manualPulseWidth,   111, 0.0005,  1e-6 },
        { "sub 11 gain",            subOscillatorGain,  11,  0.0,     0.0 },
        { "sub 127 gain",           subOscillatorGain,  127, 1.2274,  1e-4 },
        { "glide 127 tau s",        [] (double p) { return -1.0 / (48000.0 * std::log (1.0 - glideCoefficient (p, 48000.0))); }, 127, 3.0, 1e-6 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.map (c.knob), c.expected, c.tolerance) << c.what;

    // Tempo-locked LFO: 64 at 120 BPM is half a beat per cycle; 0 one cycle per four beats.
    EXPECT_DOUBLE_EQ (syncedLfoRateHz (64, 120.0), 4.0);
    EXPECT_DOUBLE_EQ (syncedLfoRateHz (0, 120.0), 0.5);
    EXPECT_DOUBLE_EQ (syncedLfoRateHz (127, 120.0), 16.0);
    EXPECT_DOUBLE_EQ (syncedLfoRateHz (64, 5.0), syncedLfoRateHz (64, 20.0));   // slowest tempo 20 BPM

    // Envelope step lengths and the attack of 0 taking four steps.
    EXPECT_EQ (samplesPerEnvelopeStep (48000.0), 200);
    EXPECT_EQ (samplesPerEnvelopeStep (44100.0), 184);
    EXPECT_EQ (samplesPerEnvelopeStep (96000.0), 400);
    EXPECT_NEAR (1.0 / attackStepFor (attackTimeMs (0)), 3.12, 1e-9);
}

TEST (VoiceMappings, PitchTableAndFootage)
{
    EXPECT_DOUBLE_EQ (noteFrequency (69, 1), 440.0);
    EXPECT_NEAR (cents (noteFrequency (60, 1), 440.0 * std::exp2 (-9.0 / 12.0)), -2.49, 1e-5);
    EXPECT_NEAR (cents (noteFrequency (30, 1), 440.0 * std::exp2 (-39.0 / 12.0)), 0.27, 1e-5);
    EXPECT_NEAR (cents (noteFrequency (120, 1), 440.0 * std::exp2 (51.0 / 12.0)), -1.11, 1e-5);
    EXPECT_DOUBLE_EQ (noteFrequency (57, 0), 0.5 * noteFrequency (57, 1));
    EXPECT_DOUBLE_EQ (noteFrequency (57, 2), 2.0 * noteFrequency (57, 1));
}

TEST (VoiceMappings, ResonanceAndCutoffExamples)
{
    struct Res { int knob; double k; double tolerance; };
    for (const auto& c : { Res { 0, 0.334, 1e-3 }, Res { 20, 1.240, 1e-3 }, Res { 64, 2.487, 1e-3 }, Res { 90, 3.098, 1e-3 },
                           Res { 120, 3.763, 1e-3 }, Res { 121, 3.763, 1e-3 }, Res { 122, 3.98, 1e-12 },
                           Res { 123, 3.992, 1e-12 }, Res { 124, 4.004, 1e-12 }, Res { 127, 4.04, 1e-12 } })
    {
        EXPECT_NEAR (resonanceToFeedback (c.knob), c.k, c.tolerance) << c.knob;
        EXPECT_EQ (resonanceFeedbackTable()[(size_t) c.knob], resonanceToFeedback (c.knob)) << c.knob;
    }

    // Cutoff at note 60 with no envelope, LFO or offsets.
    struct Cut { int knob; double hz; };
    for (const auto& c : { Cut { 0, 5.98 }, Cut { 30, 58.8 }, Cut { 64, 783.0 }, Cut { 90, 5678.0 }, Cut { 100, 12162.0 }, Cut { 127, 48988.0 } })
        EXPECT_NEAR (cutoffFromOctaves (cutoffBaseOctaves (c.knob)) / c.hz, 1.0, 1e-3) << c.knob;

    VoiceBlockValues b;
    b.piOverSampleRate = 3.141592653589793 / 48000.0;
    b.maxCutoff = 0.47 * 48000.0;
    EXPECT_DOUBLE_EQ (cutoffAngle (13.0, b), 0.47 * 3.141592653589793);
    EXPECT_DOUBLE_EQ (cutoffAngle (std::nan (""), b), 5.0 * b.piOverSampleRate);
    EXPECT_DOUBLE_EQ (cutoffAngle (-50.0, b), 5.0 * b.piOverSampleRate);
}

TEST (VoiceMappings, FastMathStaysFarBelowSinglePrecisionRounding)
{
    // The voice rounds its outputs to single precision (relative step 6e-8); the approximations
    // must stay two orders of magnitude below that.
    constexpr double bound = 1e-10;
    double worstTanh = 0, worstExp2 = 0, worstTan = 0;

    for (int i = -200000; i <= 200000; ++i)
    {
        const double x = i * 1e-4;   // -20 .. 20
        if (x != 0.0)
            worstTanh = std::max (worstTanh, std::abs (fastmath::tanh (x) / std::tanh (x) - 1.0));
        const double e = i * 7e-5;   // -14 .. 14 octaves, beyond the cutoff and vibrato ranges
        worstExp2 = std::max (worstExp2, std::abs (fastmath::exp2 (e) / std::exp2 (e) - 1.0));
    }
    for (double x : { 1e-300, 1e-12, 1e-6 })
        worstTanh = std::max (worstTanh, std::abs (fastmath::tanh (x) / std::tanh (x) - 1.0));

    for (int i = 1; i <= 100000; ++i)
    {
        const double x = 0.47 * 3.141592653589793 * i / 100000.0;
        worstTan = std::max (worstTan, std::abs (fastmath::tanCutoff (x) / std::tan (x) - 1.0));
    }

    EXPECT_LT (worstTanh, bound);
    EXPECT_LT (worstExp2, bound);
    EXPECT_LT (worstTan, bound);
    EXPECT_EQ (fastmath::tanh (1e6), 1.0);
    EXPECT_EQ (fastmath::tanh (-1e6), -1.0);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::nan (""))));
    EXPECT_TRUE (std::isnan (fastmath::exp2 (std::nan (""))));
}

TEST (VoiceMappings, SinglePrecisionSaturationsStayWithinAFewFloatRoundings)
{
    // The filter's input saturation runs in single precision, its feedback saturation in a
    // short rational form: against tanh in double each stays within a few float roundings
    // (relative 6e-8 each) everywhere, from tiny arguments through the transition to the
    // saturated ends, keeps the sign, reaches its limit exactly, and keeps NaN a NaN. The
    // input stage is tanh (1.15 a) / 1.15.
    using fastmath::Vec2;
    using fastmath::Vec4f;
    struct Stage { const char* what; double scale; Vec4f (*fn) (Vec4f); };
    const Stage stages[] = {
        { "input", 1.15, [] (Vec4f a) { return saturateInputFloat (a); } },
        { "feedback", 1.0, [] (Vec4f a)
          {
              // In double, as the lanes run it; the arguments of the table are floats.
              const Vec2 lo = saturateFeedback (Vec2 { a[0], a[1] }), hi = saturateFeedback (Vec2 { a[2], a[3] });
              return Vec4f { (float) lo[0], (float) lo[1], (float) hi[0], (float) hi[1] };
          } },
    };

    for (const auto& st : stages)
    {
        double worst = 0.0;
        for (int i = -100000; i <= 100000; i += 4)
        {
            const Vec4f a { i * 1.2e-4f, (i + 1) * 1.2e-4f, (i + 2) * 1.2e-4f, (i + 3) * 1.2e-4f };   // -12 .. 12
            const Vec4f y = st.fn (a);
            for (int lane = 0; lane < 4; ++lane)
                if (a[lane] != 0.0f)
                    worst = std::max (worst, std::abs (y[lane] * st.scale / std::tanh (st.scale * a[lane]) - 1.0));
        }
        const Vec4f tiny = st.fn (Vec4f { 1e-30f, -1e-12f, 3e-6f, 0.0f });
        for (int lane = 0; lane < 3; ++lane)
        {
            const double x = (double) Vec4f { 1e-30f, -1e-12f, 3e-6f, 0.0f }[lane];
            worst = std::max (worst, std::abs (tiny[lane] * st.scale / std::tanh (st.scale * x) - 1.0));
        }
        EXPECT_LT (worst, 4e-7) << st.what;
        EXPECT_EQ (tiny[3], 0.0f) << st.what;

        const float top = (float) (1.0 / st.scale);
        const Vec4f ends = st.fn (Vec4f { 40.0f, -40.0f, 1e30f, std::nanf ("") });
        EXPECT_EQ (ends[0], top) << st.what;
        EXPECT_EQ (ends[1], -top) << st.what;
        EXPECT_EQ (ends[2], top) << st.what;
        EXPECT_TRUE (std::isnan (ends[3])) << st.what;
    }
}

TEST (VoiceMappings, LadderCoefficientsFollowTheirSlopesBetweenExactCutoffs)
{
    // Between exact cutoff evaluations the ladder coefficients move along their slopes: the
    // exact coefficients come out unchanged, and a step along the slopes lands on the exact
    // coefficients of the stepped cutoff to second order, across the cutoff range, at the
    // resonance extremes, and at the limits where the cutoff is held (slope 0).
    using fastmath::Vec2;
    VoiceBlockValues b;
    const double octaves[] = { -3.0, 0.5, 4.0, 8.0, 11.5, 12.3, 13.5 };
    const double ks[] = { 0.0, 1.7, 4.04 };

    for (const double k : ks)
    for (const double o : octaves)
    {
        Vec2 slope, sG, sF, sI;
        const Vec2 g = cutoffGAndSlope (Vec2 { o, o }, b, slope);
        const auto c = ladderCoefficientsAndSlopes (g, slope, k, sG, sF, sI);
        const auto plain = ladderCoefficients (g, k);
        ASSERT_EQ (c.G[0], plain.G[0]);
        ASSERT_EQ (c.feedbackScale[0], plain.feedbackScale[0]);
        ASSERT_EQ (c.inputScale[0], plain.inputScale[0]);

        for (const double h : { 1e-4, -1e-4 })
        {
            Vec2 unused;
            const Vec2 step { h, h };
            const Vec2 gStep = cutoffGAndSlope (Vec2 { o + h, o + h }, b, unused);
            const auto exact = ladderCoefficients (gStep, k);
            const auto along = ladderCoefficientsAlongSlope (g + slope * step, step, c.G, c.feedbackScale, c.inputScale, sG, sF, sI, k);
            // A wrong slope errs by about h times the coefficient; a right one by about h^2.
            EXPECT_NEAR (along.G[0], exact.G[0], 1e-7 * std::abs (exact.G[0]) + 1e-15) << o << " " << k;
            EXPECT_NEAR (along.feedbackScale[0], exact.feedbackScale[0], 1e-7 * exact.feedbackScale[0]) << o << " " << k;
            EXPECT_NEAR (along.inputScale[0], exact.inputScale[0], 1e-7 * exact.inputScale[0]) << o << " " << k;
        }
    }
}

TEST (VoiceMappings, HighPassPositions)
{
    // Flat is bit-identical; the boost has +10 dB at DC; position 3 removes DC.
    HighPassStage flat, boost, high;
    flat.setHighPass (1, 48000.0);
    boost.setHighPass (0, 48000.0);
    high.setHighPass (3, 48000.0);

    double lastBoost = 0, lastHigh = 1;
    for (int i = 0; i < 48000; ++i)
    {
        const double x = std::sin (i * 0.37) * 0.3 + 0.1;
        EXPECT_EQ (flat.processHighPass (x), x);
        lastBoost = boost.processHighPass (1.0);
        lastHigh = high.processHighPass (1.0);
    }
    EXPECT_NEAR (20 * std::log10 (lastBoost), 10.0, 1e-6);
    EXPECT_NEAR (lastHigh, 0.0, 1e-9);

    // Steady-state gain in dB for a sine at f Hz through a fresh stage at position.
    auto sineGainDb = [] (int position, double f)
    {
        HighPassStage stage;
        stage.setHighPass (position, 48000.0);
        double in = 0, out = 0;
        for (int i = 0; i < 96000; ++i)
        {
            const double x = std::sin (2 * 3.141592653589793 * f * i / 48000.0);
            const double y = stage.processHighPass (x);
            if (i >= 48000)
            {
                in += x * x;
                out += y * y;
            }
        }
        return 10 * std::log10 (out / in);
    };
    EXPECT_NEAR (sineGainDb (0, 50.0), 9.4, 0.2);
    EXPECT_NEAR (sineGainDb (0, 5000.0), 1.5, 0.1);
    EXPECT_LT (sineGainDb (3, 100.0), -15.0);
    EXPECT_LT (sineGainDb (2, 100.0), -7.0);
    EXPECT_GT (sineGainDb (2, 100.0), sineGainDb (3, 100.0));
}

TEST (VoiceMappings, PairedFilterPathMatchesTheSingleVoicePathBitForBit)
{
    // The pool runs the filters of two voices in one register; each lane must compute exactly
    // what a single voice computes.
    using fastmath::Vec2;
    juce::Random random (3);
    VoiceBlockValues b;
    double s[2][4] {}, t[2][4] {};

    for (int i = 0; i < 5000; ++i)
    {
        const double oct[2] = { random.nextDouble() * 16.0 - 2.0, i % 97 == 0 ? std::nan ("") : random.nextDouble() * 14.0 };
        const double in[2] = { random.nextDouble() * 8.0 - 4.0, random.nextDouble() * 2.0 - 1.0 };
        const double k = 4.04 * random.nextDouble();

        const Vec2 g = fastmath::tanCutoffAny (cutoffAngleAny (Vec2 { oct[0], oct[1] }, b));
        const Vec2 x = saturateRoundedInput (Vec2 { in[0], in[1] });
        Vec2 s0 { s[0][0], s[1][0] }, s1 { s[0][1], s[1][1] }, s2 { s[0][2], s[1][2] }, s3 { s[0][3], s[1][3] };
        const Vec2 y = ladderCoreAny (x, ladderCoefficients (g, k), s0, s1, s2, s3);

        for (int lane = 0; lane < 2; ++lane)
        {
            const double gl = fastmath::tanCutoff (cutoffAngle (oct[lane], b));
            const double xl = saturateRoundedInput (in[lane]);
            const double yl = ladderCoreAny (xl, ladderCoefficients (gl, k), t[lane][0], t[lane][1], t[lane][2], t[lane][3]);
            ASSERT_EQ (g[lane], gl) << i;
            ASSERT_EQ (x[lane], xl) << i;
            ASSERT_EQ (y[lane], yl) << i;
        }
        s[0][0] = s0[0]; s[1][0] = s0[1]; s[0][1] = s1[0]; s[1][1] = s1[1];
        s[0][2] = s2[0]; s[1][2] = s2[1]; s[0][3] = s3[0]; s[1][3] = s3[1];
    }
}
