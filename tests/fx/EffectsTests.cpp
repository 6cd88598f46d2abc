#include "fx/Effects.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using vnx::P;

namespace
{
/** An effects chain with its own parameter snapshot, run stage by stage in 64-sample blocks. */
struct FxRig
{
    vnx::EffectsChain chain;
    vnx::ParamSnapshot params = vnx::ParamSnapshot::defaults();
    double bpm = 120.0;
    double rate;

    explicit FxRig (double sampleRate = 48000.0) : rate (sampleRate)
    {
        chain.prepare (rate, 64);
        set (P::del_mix, 0.0f);
        set (P::rev_mix, 0.0f);
        set (P::satch, 0.0f);
    }

    void set (P p, float v) { params.values[(size_t) p] = v; }

    /** Saturation and delay only (no reverb, no master). right may be empty (one channel). */
    void satchDelay (std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 64)
        {
            const int n = (int) std::min<size_t> (64, left.size() - start);
            chain.beginBlock (params, bpm);
            chain.processSatchAndDelay (left.data() + start, right.empty() ? nullptr : right.data() + start, n);
        }
    }

    /** Runs silence long enough for the smoothed amounts to reach their targets. */
    void settle()
    {
        std::vector<float> l ((size_t) (0.3 * rate)), r (l.size());
        satchDelay (l, r);
    }

    /** The whole chain over a stereo or mono buffer, in blocks of blockSize. */
    void full (juce::AudioBuffer<float>& b, int blockSize = 64)
    {
        for (int start = 0; start < b.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, b.getNumSamples() - start);
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), b.getNumChannels(), start, n);
            chain.processBlock (view, n, params, bpm);
        }
    }
};

std::vector<float> impulse (size_t length, float height = 1.0f)
{
    std::vector<float> v (length, 0.0f);
    v[0] = height;
    return v;
}

float peak (const std::vector<float>& v)
{
    float m = 0.0f;
    for (float x : v)
        m = std::max (m, std::abs (x));
    return m;
}
} // namespace

//==============================================================================
TEST (Satch, GainTablesInterpolateBetweenBreakpoints)
{
    const struct { double position, drive, outputGain; } cases[] = {
        { -3.0, 1.0, 1.0 }, { 0.0, 1.0, 1.0 }, { 25.0, 3.5, 0.6 }, { 64.0, 11.6, 0.3384 },
        { 127.0, 22.0, 0.26 }, { 300.0, 22.0, 0.26 },
    };

    for (const auto& tc : cases)
    {
        const auto g = vnx::satchGains (tc.position);
        EXPECT_NEAR (g.drive, tc.drive, 1e-9) << tc.position;
        EXPECT_NEAR (g.outputGain, tc.outputGain, 1e-9) << tc.position;
    }
}

TEST (Satch, FullSatchSquashesAFullScaleSineAndZeroLeavesItAlone)
{
    const struct { float satch; float expectedPeak; bool untouched; } cases[] = {
        { 127.0f, 0.26f, false },
        { 0.0f, 1.0f, true },
    };

    for (const auto& tc : cases)
    {
        FxRig rig;
        rig.set (P::satch, tc.satch);
        rig.settle();

        std::vector<float> sine (4800), l, r;
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / 48000.0);
        l = r = sine;
        rig.satchDelay (l, r);

        EXPECT_NEAR (peak (l), tc.expectedPeak, 1e-3) << tc.satch;
        EXPECT_EQ (l, r);
        if (tc.untouched)
        {
            EXPECT_EQ (l, sine);
        }
    }
}

TEST (Satch, AmountsGlideInOverTenMillisecondsAndSurvivePrepare)
{
    FxRig rig;
    rig.set (P::satch, 127.0f);
    rig.set (P::del_mix, 127.0f);

    std::vector<float> l (480), r (480);
    rig.satchDelay (l, r);
    EXPECT_NEAR (rig.chain.smoothing.satchAmount, 1.0 - std::exp (-1.0), 0.01);
    EXPECT_NEAR (rig.chain.smoothing.delayMix, 1.0 - std::exp (-1.0), 0.01);

    const float before = rig.chain.smoothing.satchAmount;
    rig.chain.prepare (96000.0, 128);
    EXPECT_EQ (rig.chain.smoothing.satchAmount, before);
}

TEST (Satch, BlockShaperGivesTheSamplesOfThePerSampleLoop)
{
    // The shaper runs ahead of the delay once the amount has settled; the other rig keeps it
    // in the per-sample loop. The knob moves (gliding and settled stretches, down to off),
    // blocks vary in length, a NaN arrives mid-block, stereo and one channel, both builds of
    // the shaper (the AVX2 one where the processor has it).
    for (const bool avx2 : { false, true })
    for (const bool mono : { false, true })
    {
        if (avx2 && ! vnx::StereoReverb::processorHasAvx2())
            continue;
        FxRig fast, exact;
        fast.chain.setAvx2Allowed (avx2);
        exact.chain.presaturate = false;
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
        const float knobs[] = { 127.0f, 127.0f, 40.0f, 40.0f, 0.0f, 90.0f, 127.0f };

        for (int block = 0; block < 140; ++block)
        {
            for (auto* rig : { &fast, &exact })
            {
                rig->set (P::satch, knobs[(block / 20) % 7]);
                rig->set (P::del_mix, 127.0f);
                rig->set (P::del_fb, 100.0f);
            }
            const int n = block % 9 == 0 ? 1 : 1 + (int) (rng() % 600);
            std::vector<float> l ((size_t) n), r;
            for (auto& v : l)
                v = dist (rng);
            if (block == 70)
                l[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();
            if (! mono)
                for (int i = 0; i < n; ++i)
                    r.push_back (0.5f * l[(size_t) i] + 0.3f);
            auto l2 = l, r2 = r;

            fast.chain.beginBlock (fast.params, fast.bpm);
            fast.chain.processSatchAndDelay (l.data(), mono ? nullptr : r.data(), n);
            exact.chain.beginBlock (exact.params, exact.bpm);
            exact.chain.processSatchAndDelay (l2.data(), mono ? nullptr : r2.data(), n);

            // Bits, so a NaN or a -0 that differs would show.
            ASSERT_EQ (0, std::memcmp (l.data(), l2.data(), sizeof (float) * (size_t) n)) << mono << " " << block;
            if (! mono)   // an empty vector's data() may be null, which memcmp must not get
            {
                ASSERT_EQ (0, std::memcmp (r.data(), r2.data(), sizeof (float) * r.size())) << mono << " " << block;
            }
        }
        EXPECT_EQ (fast.chain.smoothing.satchAmount, exact.chain.smoothing.satchAmount);
    }
}

//==============================================================================
TEST (Delay, LengthFromKnobSyncTempoAndLimits)
{
    const struct { bool sync; float time; double bpm; double rate; float samples; } cases[] = {
        { true,   64.0f, 120.0,  48000.0,  12000.0f },   // 1/2 beat = 0.25 s
        { true,    0.0f, 120.0,  48000.0,   3000.0f },   // 1/8 beat
        { true,  127.0f, 120.0,  48000.0,  91200.0f },   // 4 beats = 2 s, limited to 1.9 s
        { true,   64.0f,   5.0,  48000.0,  72000.0f },   // tempo floor of 20 BPM
        { false,   0.0f, 120.0,  48000.0,    960.0f },   // 20 ms
        { false, 127.0f, 120.0,  48000.0,  44160.0f },   // 0.92 s
        { false, 127.0f, 120.0, 192000.0, 176640.0f },
        { true,  127.0f, 120.0, 192000.0, 192000.0f },   // the line's capacity
    };

    for (const auto& tc : cases)
    {
        const double seconds = vnx::delayLengthSeconds (tc.time, tc.sync, tc.bpm);
        EXPECT_NEAR (vnx::delayLengthSamples (seconds, tc.rate, vnx::EffectsChain::delayCapacity), tc.samples, 0.01)
            << tc.sync << " " << tc.time << " " << tc.bpm << " " << tc.rate;
    }

    EXPECT_EQ (vnx::delayLengthSamples (0.0, 48000.0, 192000), 1.0f);
}

TEST (Delay, EchoesArriveAtTheLengthAndFallByFeedback)
{
    FxRig rig;
    rig.set (P::sync, 0.0f);
    rig.set (P::del_time, 0.0f);     // 20 ms = 960 samples
    rig.set (P::del_fb, 127.0f);     // 0.85 per repeat
    rig.set (P::del_mix, 127.0f);
    rig.settle();

    auto l = impulse (960 * 4 + 10), r = l;
    rig.satchDelay (l, r);

    // Full mix: the dry impulse loses half the mono input, each echo follows 960 samples on.
    EXPECT_NEAR (l[0], 0.5f, 1e-4);
    for (size_t repeat = 1; repeat <= 4; ++repeat)
    {
        const size_t at = 960 * repeat;
        EXPECT_NEAR (std::abs (l[at - 1]) + std::abs (l[at + 1]), 0.0f, 1e-4) << repeat;
        EXPECT_NEAR (l[at], std::pow (0.85, (double) repeat - 1.0), 1e-3) << repeat;
        if (repeat > 1)
        {
            EXPECT_NEAR (20.0 * std::log10 (l[at] / l[at - 960]), -1.41, 0.01);
        }
    }
    EXPECT_EQ (l, r);
}

TEST (Delay, OneChannelFeedsTheSignalItselfIntoTheLine)
{
    // Stereo takes the mid signal; one channel uses x for both sides, so a one-channel
    // impulse echoes like a stereo impulse on both channels, not like one on the left only.
    struct Case { bool mono; float right; float echo; };
    for (const auto& tc : { Case { true, 0.0f, 1.0f }, Case { false, 1.0f, 1.0f }, Case { false, 0.0f, 0.5f } })
    {
        FxRig rig;
        rig.set (P::sync, 0.0f);
        rig.set (P::del_time, 0.0f);
        rig.set (P::del_fb, 0.0f);
        rig.set (P::del_mix, 127.0f);
        rig.settle();

        auto l = impulse (1000);
        std::vector<float> r;
        if (! tc.mono)
            r = impulse (1000, tc.right);
        rig.satchDelay (l, r);

        EXPECT_NEAR (l[960], tc.echo, 1e-4) << tc.mono << tc.right;
    }
}

// The echo line must give what the framework's linear-interpolating delay line gives, used the
// same way (pop, then push the input plus feedback): whole, fractional, minimum, zero, maximum
// and over-long delays, a wrap of the whole memory, and a reset midway.
TEST (Delay, EchoLineMatchesTheFrameworkDelayLineSampleForSample)
{
    constexpr int capacity = 1000;
    vnx::EchoLine ours;
    ours.setMaximumDelayInSamples (capacity);
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> theirs { capacity };
    theirs.prepare ({ 48000.0, 64, 1 });

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const float delays[] = { 1.0f, 17.25f, 999.9f, 1000.0f, 0.0f, 2500.0f, 63.7f, 1.5f, 480.0f };
    int step = 0;

    for (float delay : delays)
    {
        ours.setDelay (delay);
        theirs.setDelay (juce::jlimit (0.0f, (float) capacity, delay));
        for (int i = 0; i < 1500; ++i, ++step)
        {
            const float a = ours.pop(), b = theirs.popSample (0);
            ASSERT_EQ (a, b) << "delay " << delay << " sample " << i;
            const float in = noise (rng) + 0.8f * a;
            ours.push (in);
            theirs.pushSample (0, in);
        }
        if (delay == 0.0f)
        {
            ours.reset();
            theirs.reset();
        }
    }
}

TEST (Delay, NonFiniteInputIsSilencedAndClearsTheLine)
{
    for (float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        FxRig rig;
        rig.set (P::sync, 0.0f);
        rig.set (P::del_time, 0.0f);
        rig.set (P::del_fb, 100.0f);
        rig.set (P::del_mix, 127.0f);
        rig.settle();

        // An echo waits in the line when the bad sample arrives; after it nothing is left.
        auto l = impulse (3000), r = l;
        l[100] = bad;
        rig.satchDelay (l, r);

        EXPECT_EQ (l[100], 0.0f);
        EXPECT_EQ (r[100], 0.0f);
        EXPECT_EQ (peak (std::vector<float> (l.begin() + 101, l.end())), 0.0f) << bad;
        EXPECT_EQ (peak (std::vector<float> (r.begin() + 101, r.end())), 0.0f) << bad;
    }
}

TEST (Delay, VectorRunsGiveTheSamplesOfThePerSampleLoop)
{
    // The settled delay runs four samples at a time, or eight in the AVX2 build; the other
    // chain keeps every sample in the combined loop. Both run the whole chain with silence skipping on, and the count of
    // zeros in the line (which decides the skipping) must agree too. The knobs move (gliding
    // and settled stretches, fractional lengths), the line wraps during sound (more than four
    // seconds), a NaN and an infinity arrive, the input pauses long enough for the line to
    // empty, blocks vary in length; stereo and one channel; at 100 Hz the shortest line is two
    // samples, too short for four at a time, and at 250 Hz they are five and six samples, long
    // enough for four at a time but not for eight.
    struct Case { int channels; double rate; float satch; };
    const Case cases[] = { { 2, 48000.0, 0.0f }, { 1, 48000.0, 0.0f }, { 2, 48000.0, 90.0f }, { 2, 100.0, 0.0f }, { 2, 250.0, 0.0f } };

    for (const bool avx2 : { false, true })
    for (const auto& c : cases)
    {
        if (avx2 && ! vnx::StereoReverb::processorHasAvx2())
            continue;
        FxRig fast (c.rate), exact (c.rate);
        fast.chain.setAvx2Allowed (avx2);
        exact.chain.vectorDelay = false;
        std::mt19937 rng (23);
        std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
        const int total = (int) (13.0 * c.rate);
        juce::AudioBuffer<float> input (c.channels, total);
        input.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                if (i < (int) (5.0 * c.rate) || i > (int) (11.0 * c.rate))   // 6 s of silence between
                    input.setSample (ch, i, noise (rng));
        input.setSample (0, (int) (1.3 * c.rate), std::numeric_limits<float>::quiet_NaN());
        input.setSample (c.channels - 1, (int) (2.1 * c.rate) + 3, INFINITY);
        juce::AudioBuffer<float> a (input), b (input);
        const int longest = std::max (8, (int) (c.rate / 70.0));

        for (int start = 0, block = 0; start < total; ++block)
        {
            const int n = std::min (total - start, block % 7 == 0 ? 1 + (int) (rng() % 5) : 1 + (int) (rng() % (unsigned) longest));
            const double seconds = start / c.rate;
            for (auto* rig : { &fast, &exact })
            {
                rig->set (P::satch, c.satch);
                rig->set (P::sync, 0.0f);
                rig->set (P::del_time, seconds < 1.5 ? 0.0f : (seconds < 3.0 ? 1.0f : (seconds < 5.5 ? 120.0f : 33.0f)));
                rig->set (P::del_fb, seconds < 4.0 ? 127.0f : (seconds < 12.0 ? 0.0f : 60.0f));
                rig->set (P::del_mix, seconds < 2.0 ? 127.0f : 80.0f);
            }
            juce::AudioBuffer<float> va (a.getArrayOfWritePointers(), c.channels, start, n);
            juce::AudioBuffer<float> vb (b.getArrayOfWritePointers(), c.channels, start, n);
            fast.chain.processBlock (va, n, fast.params, fast.bpm);
            exact.chain.processBlock (vb, n, exact.params, exact.bpm);
            ASSERT_EQ (fast.chain.zerosInLine(), exact.chain.zerosInLine()) << "avx2 " << avx2 << " rate " << c.rate << " sample " << start;
            start += n;
        }

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)), 0)
                    << "avx2 " << avx2 << " channels " << c.channels << " rate " << c.rate << " satch " << c.satch << " sample " << i;

        // Never any feedback: a block of sound ending in z silent samples leaves z zeros counted.
        FxRig fastDry (c.rate), exactDry (c.rate);
        fastDry.chain.setAvx2Allowed (avx2);
        exactDry.chain.vectorDelay = false;
        for (int z = 0; z <= 9; ++z)
        {
            std::vector<float> l (40);
            for (size_t i = 0; i + (size_t) z < l.size(); ++i)
                l[i] = noise (rng);
            for (auto* rig : { &fastDry, &exactDry })
            {
                rig->set (P::del_fb, 0.0f);
                auto copy = l;
                rig->chain.beginBlock (rig->params, rig->bpm);
                rig->chain.processSatchAndDelay (copy.data(), nullptr, (int) copy.size());
                EXPECT_EQ (rig->chain.zerosInLine(), z) << "avx2 " << avx2 << " rate " << c.rate;
            }
        }
    }

    // The line's position steps back from its size - 1; after a first block of 2 samples,
    // 64-sample blocks put a four- and an eight-sample step exactly where it reaches 0.
    for (const bool avx2 : { false, true })
    {
        FxRig fast, exact;
        fast.chain.setAvx2Allowed (avx2);
        exact.chain.vectorDelay = false;
        std::mt19937 rng (29);
        std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
        for (auto* rig : { &fast, &exact })
        {
            rig->set (P::sync, 0.0f);
            rig->set (P::del_time, 0.0f);   // 960 samples: what is written at the wrap is heard soon after
            rig->set (P::del_fb, 0.0f);
            rig->set (P::del_mix, 127.0f);
        }
        const int total = vnx::EffectsChain::delayCapacity + 3000;
        std::vector<float> l ((size_t) total), r ((size_t) total);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = noise (rng);
            r[i] = noise (rng);
        }
        auto l2 = l, r2 = r;
        for (int start = 0; start < total;)
        {
            const int n = std::min (total - start, start == 0 ? 2 : 64);
            fast.chain.beginBlock (fast.params, fast.bpm);
            fast.chain.processSatchAndDelay (l.data() + start, r.data() + start, n);
            exact.chain.beginBlock (exact.params, exact.bpm);
            exact.chain.processSatchAndDelay (l2.data() + start, r2.data() + start, n);
            start += n;
        }
        ASSERT_EQ (0, std::memcmp (l.data(), l2.data(), sizeof (float) * l.size())) << avx2;
        ASSERT_EQ (0, std::memcmp (r.data(), r2.data(), sizeof (float) * r.size())) << avx2;
    }
}

//==============================================================================
TEST (Reverb, ZeroMixLeavesSignalAndReverbStateUntouched)
{
    // Two chains hear the same impulse with the reverb on. B continues at once with silence;
    // A first runs two seconds with the mix at 0, which must neither change the signal nor
    // move the reverb's tail on, so A's tail on resumption equals B's.
    FxRig a, b;
    for (auto* rig : { &a, &b })
    {
        rig->set (P::del_fb, 0.0f);
        rig->set (P::rev_mix, 127.0f);
        rig->set (P::master, 127.0f);
        juce::AudioBuffer<float> buf (2, 2048);
        buf.clear();
        buf.setSample (0, 0, 0.5f);
        buf.setSample (1, 0, 0.5f);
        rig->full (buf);
    }

    a.set (P::rev_mix, 0.0f);
    juce::AudioBuffer<float> dry (2, 96000);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int i = 0; i < dry.getNumSamples(); ++i)
        dry.setSample (0, i, dist (rng)), dry.setSample (1, i, dist (rng));
    juce::AudioBuffer<float> bypassed (dry);
    for (int start = 0; start < bypassed.getNumSamples(); start += 64)
    {
        a.chain.beginBlock (a.params, a.bpm);
        a.chain.processReverb (bypassed.getWritePointer (0, start), bypassed.getWritePointer (1, start), 64);
        EXPECT_FALSE (a.chain.reverbActive);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < dry.getNumSamples(); ++i)
            ASSERT_EQ (bypassed.getSample (c, i), dry.getSample (c, i));

    a.set (P::rev_mix, 127.0f);
    juce::AudioBuffer<float> tailA (2, 4096), tailB (2, 4096);
    tailA.clear();
    tailB.clear();
    a.full (tailA);
    b.full (tailB);

    EXPECT_GT (tailB.getMagnitude (0, 4096), 1e-3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (tailA.getSample (c, i), tailB.getSample (c, i)) << c << " " << i;
}

TEST (Reverb, OneChannelRunsInMono)
{
    FxRig rig;
    rig.set (P::rev_mix, 127.0f);
    juce::AudioBuffer<float> buf (1, 9600);
    buf.clear();
    buf.setSample (0, 0, 1.0f);
    rig.full (buf);

    EXPECT_TRUE (rig.chain.reverbActive);
    EXPECT_GT (buf.getMagnitude (0, 4800, 4800), 1e-3f);   // a tail, on the only channel
}

//==============================================================================
TEST (Master, GainMappingAndSoftLimiter)
{
    EXPECT_NEAR (vnx::masterGain (0.0f), std::pow (10.0, -1.5), 1e-12);
    EXPECT_NEAR (vnx::masterGain (100.0f), 0.48, 0.01);
    EXPECT_DOUBLE_EQ (vnx::masterGain (127.0f), 1.0);

    const auto unity = (float) vnx::masterGain (127.0f);
    const struct { float in, out; } cases[] = {
        { 1.0f, 1.0816f },                 // 0.8 + tanh (0.875) / 2.5
        { -1.0f, -1.0816f },
        { 0.6f, 0.69f },                   // below 0.8 after gain: transparent
        { 0.8f / 1.15f, 0.8f },
        { 1e30f, 1.2f },
        { std::nanf (""), 0.0f },
        { INFINITY, 0.0f },
        { -INFINITY, 0.0f },
    };
    for (const auto& tc : cases)
        EXPECT_NEAR (vnx::masterSample (tc.in, unity), tc.out, 1e-4) << tc.in;

    for (float x = -1e4f; x < 1e4f; x += 0.37f)
        ASSERT_LE (std::abs (vnx::masterSample (x, unity)), 1.2f) << x;
}

//==============================================================================
TEST (EffectsChain, NoSettingRateOrInputLetsNonFiniteOrOverRangeThrough)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> knob (0.0f, 127.0f);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const float specials[] = { std::nanf (""), INFINITY, -INFINITY, 3e38f, -3e38f, 1e20f };
    const P knobs[] = { P::satch, P::del_time, P::del_fb, P::del_mix, P::rev_time, P::rev_size, P::rev_mix, P::master };

    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        for (int channels : { 1, 2 })
        {
            FxRig rig (rate);
            // Blocks of every size, up to many times the prepared 64.
            for (int block : { 1, 64, 700, 5000 })
            {
                for (P p : knobs)
                    rig.set (p, knob (rng));
                if (block == 700)   // a host that sends garbage for one block
                    rig.set (knobs[rng() % 8], unit (rng) > 0.5f ? std::nanf ("") : INFINITY);
                rig.set (P::sync, unit (rng) > 0.5f ? 1.0f : 0.0f);
                rig.bpm = unit (rng) > 0.8f ? 0.0 : 300.0 * unit (rng);

                juce::AudioBuffer<float> buf (channels, block * 3);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < buf.getNumSamples(); ++i)
                        buf.setSample (c, i, unit (rng) > 0.97f ? specials[rng() % 6] : 4.0f * (unit (rng) - 0.5f));

                rig.full (buf, block);
                const auto& sm = rig.chain.smoothing;
                ASSERT_TRUE (std::isfinite (sm.satchAmount) && std::isfinite (sm.delayMix) && std::isfinite (sm.delayFeedback));

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < buf.getNumSamples(); ++i)
                    {
                        const float v = buf.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (v)) << rate << " " << channels << " " << block << " " << i;
                        ASSERT_LE (std::abs (v), 1.2f);
                    }
            }
        }
    }
}

TEST (EffectsChain, ReverbRecoversAfterAnOverflow)
{
    // Finite but enormous input overflows the reverb's combs; the master writes silence and
    // clears the reverb so that later, normal input is heard with its reverb again.
    FxRig rig;
    rig.set (P::rev_mix, 127.0f);
    rig.set (P::rev_size, 127.0f);
    rig.set (P::rev_time, 127.0f);
    rig.set (P::master, 127.0f);

    juce::AudioBuffer<float> loud (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (loud.getWritePointer (c), 1.6e38f, loud.getNumSamples());
    rig.full (loud);
    EXPECT_TRUE (vnxtest::allFinite (loud));

    juce::AudioBuffer<float> normal (2, 9600);
    for (int i = 0; i < 9600; ++i)
        for (int c = 0; c < 2; ++c)
            normal.setSample (c, i, 0.3f * (float) std::sin (0.05 * i));
    rig.full (normal);

    const auto tail = normal.getMagnitude (4800, 4800);
    EXPECT_GT (tail, 0.05f);
    EXPECT_LE (tail, 1.2f);
}

TEST (Reverb, MatchesTheFrameworkReverbSampleForSample)
{
    // The chain's reverb stands in for the framework's: same rings, same parameter meaning,
    // same smoothing. Parameters move mid-stream, block lengths vary, and long silences let the
    // tail die out (denormals flushed, as on the audio thread). Both builds of the rings' code
    // are held to it, the AVX2 one where the processor has it.
    juce::ScopedNoDenormals noDenormals;
    for (const bool avx2 : { false, true })
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        if (avx2 && ! vnx::StereoReverb::processorHasAvx2())
            continue;
        juce::Reverb reference;
        vnx::StereoReverb ours;
        ours.useAvx2 = avx2;
        reference.setSampleRate (rate);
        ours.setSampleRate (rate);

        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (int block = 0; block < 200; ++block)
        {
            if (block % 40 == 0)
            {
                juce::Reverb::Parameters p;
                p.roomSize = unit (rng);
                p.damping = unit (rng);
                p.wetLevel = unit (rng);
                p.dryLevel = unit (rng);
                p.width = block == 80 ? 0.3f : 1.0f;
                p.freezeMode = block == 120 ? 1.0f : 0.0f;
                reference.setParameters (p);
                ours.setParameters (p);
            }

            // Long silences let the tail die to exact zeros, after which silent runs skip the rings.
            const bool silent = (block >= 20 && block < 35) || (block >= 160 && block < 190);
            const int n = silent ? 4000 : 1 + (int) (rng() % 300);
            std::vector<float> l1 ((size_t) n), r1 ((size_t) n);
            for (int i = 0; i < n; ++i)
                l1[(size_t) i] = silent ? 0.0f : dist (rng), r1[(size_t) i] = silent ? 0.0f : dist (rng);
            auto l2 = l1, r2 = r1, m1 = l1, m2 = l1;

            reference.processStereo (l1.data(), r1.data(), n);
            ours.processStereo (l2.data(), r2.data(), n);
            ASSERT_EQ (l1, l2) << avx2 << " " << rate << " " << block;
            ASSERT_EQ (r1, r2) << avx2 << " " << rate << " " << block;

            if (block == 150)
            {
                reference.reset();
                ours.reset();
            }
        }

        // The mono path uses the left rings.
        juce::Reverb monoReference;
        vnx::StereoReverb monoOurs;
        monoOurs.useAvx2 = avx2;
        monoReference.setSampleRate (rate);
        monoOurs.setSampleRate (rate);
        std::vector<float> a (20000), b;
        for (auto& v : a)
            v = dist (rng);
        b = a;
        monoReference.processMono (a.data(), (int) a.size());
        monoOurs.processMono (b.data(), (int) b.size());
        EXPECT_EQ (a, b) << rate;
    }
}

TEST (EffectsChain, SilentBlocksMatchTheFullPassesBitForBit)
{
    // Once the input is silent, the amounts have settled and the line holds only zeros, the
    // chain skips its passes; a chain that never skips must give the same samples through
    // sound, the echoes dying out, long silence and sound again, stereo and mono, with and
    // without the reverb, at any block size.
    struct Case { int channels; float reverbMix; float satch; int blockSize; };
    const Case cases[] = { { 2, 0.0f, 0.0f, 64 }, { 2, 90.0f, 0.0f, 17 }, { 1, 0.0f, 0.0f, 512 }, { 2, 0.0f, 60.0f, 64 } };

    for (const auto& c : cases)
    {
        FxRig skipping, full;
        full.chain.skipSilence = false;
        for (auto* rig : { &skipping, &full })
        {
            rig->set (P::del_time, 20.0f);
            rig->set (P::del_fb, 0.0f);
            rig->set (P::del_mix, 127.0f);
            rig->set (P::rev_mix, c.reverbMix);
            rig->set (P::satch, c.satch);
        }

        std::mt19937 gen (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        // The line is four seconds long: silence from 0.1 s to 5.5 s lets it fill with zeros.
        juce::AudioBuffer<float> input (c.channels, (int) (6.0 * 48000.0));
        input.clear();
        for (const int start : { 0, (int) (5.5 * 48000.0) })
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = start; i < start + 4800; ++i)
                    input.setSample (ch, i, noise (gen));
        // A stretch of -0 inside the long silence: a skipped block must still give +0 for it.
        for (int i = 5 * 48000; i < 5 * 48000 + 1000; ++i)
            input.setSample (0, i, -0.0f);

        juce::AudioBuffer<float> a (input), b (input);
        skipping.full (a, c.blockSize);
        full.full (b, c.blockSize);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)), 0)
                    << "channels " << c.channels << " reverb " << c.reverbMix << " satch " << c.satch << " sample " << i;
    }
}

TEST (Master, BlockPassMatchesTheSampleRuleOnEveryKindOfBlock)
{
    // Samples inside the limiter's transparent range take a plain gain, several at a time; a
    // sample over the range, infinite or NaN sends its group through the per-sample rule, as
    // do the last few samples of a block, and the groups after it go on several at a time.
    // Every sample must be what masterSample gives, in both builds, at lengths that leave
    // every kind of remainder.
    struct Case { const char* what; float special; float early; float level; };
    const Case cases[] = { { "in range", 0.1f, 0.1f, 0.6f }, { "one over", 3.0f, 0.1f, 0.6f },
                           { "NaN", std::nanf (""), 0.1f, 0.6f }, { "infinite", -INFINITY, 0.1f, 0.6f },
                           { "over, in range, over again", -2.5f, 3.0f, 0.6f },
                           { "loud: over and inside the range at random", 0.1f, -0.1f, 3.0f } };

    for (const bool avx2 : { true, false })
        for (const int length : { 64, 16, 15, 13, 12, 9, 3, 1 })
            for (const bool stereo : { true, false })
                for (const auto& c : cases)
                {
                    FxRig rig;
                    rig.chain.setAvx2Allowed (avx2);
                    rig.set (P::master, 100.0f);
                    rig.chain.beginBlock (rig.params, 120.0);
                    const float gain = (float) vnx::masterGain (100.0f);

                    std::vector<float> block ((size_t) length);
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = c.level * std::sin (0.3f * (float) i);
                    block[(size_t) (length / 5)] = c.early;
                    block[(size_t) (length * 3 / 5)] = c.special;
                    auto expected = block, right = block;
                    std::reverse (right.begin(), right.end());
                    auto expectedRight = right;
                    for (auto* v : { &expected, &expectedRight })
                        for (auto& x : *v)
                            x = vnx::masterSample (x, gain);

                    rig.chain.processMaster (block.data(), stereo ? right.data() : nullptr, length);
                    for (size_t i = 0; i < block.size(); ++i)
                    {
                        ASSERT_EQ (std::memcmp (&block[i], &expected[i], sizeof (float)), 0)
                            << c.what << " length " << length << " avx2 " << avx2 << " sample " << i;
                        if (stereo)
                        {
                            ASSERT_EQ (std::memcmp (&right[i], &expectedRight[i], sizeof (float)), 0)
                                << c.what << " length " << length << " avx2 " << avx2 << " right sample " << i;
                        }
                    }
                }
}

TEST (EffectsChain, MasterInTheDelayStepsGivesTheSamplesOfItsOwnPass)
{
    // Without the reverb the delay's eight-sample steps apply the master as they store, up to
    // the first eight with a product outside the limiter's transparent range. A chain whose
    // master always runs its own pass must give the same bits: through quiet and loud stretches
    // (the limiter working from any sample of a block on), a NaN, the line wrapping around its
    // end, stereo and mono, the SSE2 build, and with the reverb on (no fusing there).
    struct Case { int channels; float reverbMix; int blockSize; bool avx2; };
    const Case cases[] = { { 2, 0.0f, 16, true }, { 2, 0.0f, 37, true }, { 1, 0.0f, 64, true },
                           { 2, 0.0f, 1024, true }, { 2, 0.0f, 16, false }, { 2, 60.0f, 16, true } };

    for (const auto& c : cases)
    {
        FxRig fused, separate;
        separate.chain.fuseMaster = false;
        for (auto* rig : { &fused, &separate })
        {
            rig->chain.setAvx2Allowed (c.avx2);
            rig->set (P::del_time, 40.0f);
            rig->set (P::del_fb, 80.0f);
            rig->set (P::del_mix, 90.0f);
            rig->set (P::rev_mix, c.reverbMix);
        }

        // Past the line's length, so its places wrap; loud every other half second.
        const int total = vnx::EffectsChain::delayCapacity + 20000;
        std::mt19937 gen (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        juce::AudioBuffer<float> input (c.channels, total);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                input.setSample (ch, i, ((i / 24000) % 2 == 0 ? 0.3f : 2.5f) * noise (gen));
        input.setSample (0, 100003, std::numeric_limits<float>::quiet_NaN());

        juce::AudioBuffer<float> a (input), b (input);
        fused.full (a, c.blockSize);
        separate.full (b, c.blockSize);

        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) total), 0)
                << "channels " << c.channels << " reverb " << c.reverbMix << " block " << c.blockSize << " avx2 " << c.avx2;
    }
}
