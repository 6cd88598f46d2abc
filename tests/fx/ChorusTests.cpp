#include "fx/Chorus.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include <xmmintrin.h>

using vnx::ChorusState;

namespace
{
/** Index of the largest absolute value in v[from, to). */
int peakIndex (const std::vector<double>& v, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
} // namespace

TEST (Chorus, OffPassesTheBusToBothChannelsAsFloat)
{
    ChorusState c;
    c.prepare (48000.0);
    c.setMode (0);

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.5, 1.5);

    for (int i = 0; i < 5000; ++i)
    {
        const double x = dist (rng);
        double l = 0.0, r = 0.0;
        c.processSample (x, l, r);
        ASSERT_EQ (l, (double) (float) x);
        ASSERT_EQ (r, (double) (float) x);
    }

    EXPECT_EQ (c.lfoPhase, 0.0);   // the LFO stands still while off
}

TEST (Chorus, BufferSizeFollowsTheSampleRate)
{
    const struct { double rate; size_t size; } cases[] = {
        { 22050.0, 512 }, { 44100.0, 1024 }, { 48000.0, 1024 }, { 96000.0, 2048 }, { 192000.0, 4096 },
    };

    for (const auto& tc : cases)
    {
        ChorusState c;
        c.prepare (tc.rate);
        EXPECT_EQ (c.buffer.size(), tc.size) << tc.rate;
        EXPECT_EQ (c.mask, (int) tc.size - 1) << tc.rate;
        EXPECT_TRUE (std::all_of (c.buffer.begin(), c.buffer.end(), [] (float v) { return v == 0.0f; }));
    }
}

TEST (Chorus, CubicReadIsExactOnARampAndWrapsNegativeIndices)
{
    ChorusState c;
    c.prepare (48000.0);
    const int size = (int) c.buffer.size();

    // A ramp that runs straight through the buffer's wrap point: slot j holds j for the
    // lower half and j - size for the upper half.
    for (int j = 0; j < size; ++j)
        c.buffer[(size_t) j] = (float) (j < size / 2 ? j : j - size);
    c.writeIndex = 3;

    // Catmull-Rom reproduces straight lines exactly, so every read lands on the ramp,
    // including those whose four points straddle index 0.
    for (double d : { 0.0, 1.0, 2.5, 3.0, 3.25, 4.75, 10.0, 100.125, 245.0 })
        EXPECT_FLOAT_EQ (c.readCubic (d), (float) (3.0 - d)) << d;
}

TEST (Chorus, TapsReadOppositeEndsOfTheSweep)
{
    // An impulse shows where each tap reads: at phase 0 left 5.1 ms and right 1.5 ms behind,
    // at phase 0.5 the reverse. The 6 kHz filters add well under a millisecond.
    const struct { double phase; double leftMs, rightMs; } cases[] = {
        { 0.0, 5.1, 1.5 },
        { 0.5, 1.5, 5.1 },
    };

    for (const auto& tc : cases)
    {
        ChorusState c;
        c.prepare (48000.0);
        c.setMode (1);
        c.lfoPhase = tc.phase;

        std::vector<double> left (400), right (400);
        for (int i = 0; i < 400; ++i)
            c.processSample (i == 0 ? 1.0 : 0.0, left[(size_t) i], right[(size_t) i]);

        const double msPerSample = 1000.0 / 48000.0;
        EXPECT_NEAR (peakIndex (left, 1, 400) * msPerSample, tc.leftMs, 0.15) << tc.phase;
        EXPECT_NEAR (peakIndex (right, 1, 400) * msPerSample, tc.rightMs, 0.15) << tc.phase;
        EXPECT_GT (left[0], 0.999);   // the dry impulse passes at unity
    }
}

TEST (Chorus, LfoCycleLengthPerMode)
{
    const struct { int mode; int samples; } cases[] = { { 1, 92308 }, { 2, 55814 } };

    for (const auto& tc : cases)
    {
        ChorusState c;
        c.prepare (48000.0);
        c.setMode (tc.mode);

        double l, r;
        int count = 0;
        double previous = c.lfoPhase;
        while (count < 200000)
        {
            c.processSample (0.0, l, r);
            ++count;
            if (c.lfoPhase < previous)
                break;
            previous = c.lfoPhase;
        }

        EXPECT_NEAR (count, tc.samples, 1) << tc.mode;
    }
}

TEST (Chorus, ConstantInputSettlesAtDryPlusWetGain)
{
    for (int mode : { 1, 2 })
    {
        ChorusState c;
        c.prepare (48000.0);
        c.setMode (mode);

        double l = 0.0, r = 0.0;
        for (int i = 0; i < 4800; ++i)
            c.processSample (1.0, l, r);

        EXPECT_NEAR (l, 1.0 + std::pow (10.0, 0.075), 1e-5) << mode;
        EXPECT_NEAR (r, 2.18850, 1e-4) << mode;
    }
}

TEST (Chorus, NonFiniteBusSampleDoesNotPoisonTheChorus)
{
    ChorusState c;
    c.prepare (48000.0);
    c.setMode (2);

    double l = 0.0, r = 0.0;
    for (double bad : { std::nan (""), (double) INFINITY, (double) -INFINITY, 1e300 })
        c.processSample (bad, l, r);

    for (int i = 0; i < 1000; ++i)
    {
        c.processSample (0.25, l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
    EXPECT_NEAR (l, 0.25 * 2.1885, 1e-3);
}

namespace
{
/** The builds of the chorus's taps this processor can run. */
std::vector<vnx::ChorusState::TapCode> tapCodesHere()
{
    using Code = vnx::ChorusState::TapCode;
    std::vector<Code> codes { Code::sse2 };
    if (vnx::ChorusState::processorHasAvx2())
        codes.push_back (Code::avx2);
    if (vnx::ChorusState::fastestTapCode() == Code::avx512)
        codes.push_back (Code::avx512);
    return codes;
}
}

// The block path is the one the processor runs; the per-sample path is the plain reference.
// Both must give the same bits in every mode, over mode switches, odd run lengths, buffer
// wraps, a mono output and broken bus samples, at two rates.
TEST (Chorus, BlockPathMatchesPerSampleReferenceBitForBit)
{
    // Every build of the taps' code the processor runs.
    // The LFO starts from 0, below a power of two and below its wrap.
    for (const auto code : tapCodesHere())
    for (double rate : { 48000.0, 44100.0, 500.0 })   // at 500 Hz a tap reaches the next sample to be written
    for (const double startPhase : { 0.0, 0.49999, 0.99995 })
    {
        const int build = (int) code;   // names the build in the messages: 0 SSE2, 1 AVX2, 2 AVX-512
        vnx::ChorusState a, b;
        a.tapCode = code;
        a.prepare (rate);
        b.prepare (rate);
        a.lfoPhase = b.lfoPhase = startPhase;

        std::mt19937 rng (7);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::vector<double> bus (300);
        std::vector<float> l (300), r (300);
        const int runs[] = { 64, 1, 37, 300, 5, 128, 250, 64 };

        for (int pass = 0; pass < 24; ++pass)
        {
            const int mode = pass % 3 == 0 ? (pass / 3) % 3 : 2 - pass % 2;
            a.setMode (mode);
            b.setMode (mode);
            const int n = runs[pass % 8];
            for (int i = 0; i < n; ++i)
                bus[(size_t) i] = noise (rng);
            if (pass == 9)
                bus[3] = std::numeric_limits<double>::quiet_NaN();

            const bool mono = pass % 5 == 4;
            a.processBlock (bus.data(), l.data(), mono ? nullptr : r.data(), n);
            for (int i = 0; i < n; ++i)
            {
                double el, er;
                b.processSample (bus[(size_t) i], el, er);
                ASSERT_EQ (l[(size_t) i], (float) el) << build << " rate " << rate << " pass " << pass << " sample " << i;
                if (! mono)
                {
                    ASSERT_EQ (r[(size_t) i], (float) er) << build << " rate " << rate << " pass " << pass << " sample " << i;
                }
            }
        }
        EXPECT_EQ (a.lfoPhase, b.lfoPhase);
        EXPECT_EQ (a.writeIndex, b.writeIndex);
    }
}

TEST (Chorus, SilentStretchesMatchThePerSampleReferenceBitForBit)
{
    // A silent bus into a chorus whose buffer and filters have gone quiet takes a shortcut that
    // only writes the buffer and moves the LFO. Sound, silence long enough for the filters to
    // reach zero (denormals flushed, as on the audio thread), single -0 or tiny samples
    // anywhere in otherwise silent blocks, then sound again: every sample, the LFO phase and the
    // write index equal the per-sample reference, in both builds.
    const auto savedCsr = _mm_getcsr();
    _mm_setcsr (savedCsr | 0x8040);   // flush to zero, denormals are zero

    for (const auto code : tapCodesHere())
    for (const int mode : { 1, 2 })
    {
        vnx::ChorusState a, b;
        a.tapCode = code;
        a.prepare (48000.0);
        b.prepare (48000.0);
        a.setMode (mode);
        b.setMode (mode);

        std::mt19937 rng (3);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::vector<double> bus (64);
        std::vector<float> l (64), r (64);
        bool filtersReachedZero = false;

        for (int blockIndex = 0; blockIndex < 200; ++blockIndex)
        {
            const bool sounding = blockIndex < 10 || (blockIndex >= 150 && blockIndex < 153) || blockIndex == 190;
            const int n = 1 + (blockIndex * 13) % 64;
            for (int i = 0; i < n; ++i)
                bus[(size_t) i] = sounding && i < n / 2 ? noise (rng) : 0.0;
            if (blockIndex >= 160 && blockIndex < 190 && blockIndex % 3 == 0)
                bus[(size_t) ((blockIndex * 7) % n)] = blockIndex % 2 == 0 ? -0.0 : 1e-30;

            const bool mono = blockIndex % 7 == 3;
            a.processBlock (bus.data(), l.data(), mono ? nullptr : r.data(), n);
            for (int i = 0; i < n; ++i)
            {
                double el, er;
                b.processSample (bus[(size_t) i], el, er);
                ASSERT_EQ (l[(size_t) i], (float) el) << "mode " << mode << " block " << blockIndex << " sample " << i;
                if (! mono)
                {
                    ASSERT_EQ (r[(size_t) i], (float) er) << "mode " << mode << " block " << blockIndex << " sample " << i;
                }
            }
            ASSERT_EQ (a.lfoPhase, b.lfoPhase);
            ASSERT_EQ (a.writeIndex, b.writeIndex);
            filtersReachedZero = filtersReachedZero || std::all_of (a.filters.begin(), a.filters.end(), [] (const auto& f) { return f.state == 0.0; });
        }
        EXPECT_TRUE (filtersReachedZero);
        EXPECT_EQ (a.buffer, b.buffer);
    }
    _mm_setcsr (savedCsr);
}

TEST (Chorus, LongSilenceMovesTheLfoExactlyAsSampleBySample)
{
    // A silent run moves the LFO by a whole run at once where that is exact. Over seconds of
    // silence the phase passes every binade from 2^-10 up, wraps and starts again, at every
    // rate and in both modes, in runs of every length; after each run it must hold the very
    // bits the per-sample reference reaches.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int mode : { 1, 2 })
            for (const double startPhase : { 0.0, 0.9999 })
            {
                vnx::ChorusState a, b;
                for (auto* c : { &a, &b })
                {
                    c->prepare (rate);
                    c->setMode (mode);
                    c->lfoPhase = startPhase;
                }
                std::mt19937 rng (5);
                std::vector<double> bus (1024, 0.0);
                std::vector<float> l (1024), r (1024);
                int wraps = 0;

                for (int done = 0; done < (int) (2.5 * rate);)
                {
                    const int n = 1 + (int) (rng() % 1024);
                    const double before = a.lfoPhase;
                    a.processBlock (bus.data(), l.data(), r.data(), n);
                    for (int i = 0; i < n; ++i)
                    {
                        double el, er;
                        b.processSample (0.0, el, er);
                    }
                    ASSERT_EQ (a.lfoPhase, b.lfoPhase) << "rate " << rate << " mode " << mode << " sample " << done;
                    ASSERT_EQ (l[(size_t) n - 1], 0.0f);
                    wraps += a.lfoPhase < before ? 1 : 0;
                    done += n;
                }
                EXPECT_GE (wraps, 1) << rate << " " << mode;
                EXPECT_EQ (a.writeIndex, b.writeIndex);
            }
}
