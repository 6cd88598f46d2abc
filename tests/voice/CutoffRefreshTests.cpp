// The fast voice path (cutoffs evaluated exactly only where they can jump and along their slope
// in between, the filter's two saturations in single precision, fused multiply-adds in the AVX2
// and AVX-512 lanes) against the exact one (every cutoff exact, everything in double, in the
// baseline's lanes with separate roundings): the voice bus must stay within -100 dBFS of it on
// every sample, over four seconds, long enough for a self-oscillating filter's phase to drift.
#include "voice/VoicePool.h"

#include <gtest/gtest.h>
#include <cmath>

TEST (CutoffRefresh, StaysBelowMinus100DbfsOfTheExactPath)
{
    using P = vnx::P;
    struct Case { const char* what; float resonance; bool sweep; int blockSize; };
    const Case cases[] = {
        { "sustained chord", 20.0f, false, 64 },
        { "filter sweep", 60.0f, true, 64 },
        { "resonance 127", 127.0f, false, 512 },
    };

    for (const int width : { 2, 4, 8 })
    for (const auto& c : cases)
    {
        if (width > vnx::VoicePool::widestLaneWidth())
            continue;

        juce::Random randomA (9), randomB (9);
        vnx::VoicePool exact (randomA), fast (randomB);
        exact.exactVoices = true;
        exact.prepare (48000.0);
        fast.prepare (48000.0);
        exact.laneWidth = 2;
        fast.laneWidth = width;

        auto params = vnx::ParamSnapshot::defaults();
        params.values[(size_t) P::vcf_res] = c.resonance;
        vnx::PlayedNoteLog log;
        std::vector<double> a ((size_t) c.blockSize), b ((size_t) c.blockSize);
        double largest = 0.0, peak = 0.0;
        const int blocks = (int) (4.0 * 48000.0) / c.blockSize;

        for (int block = 0; block < blocks; ++block)
        {
            if (c.sweep)   // the knob from closed to open over the four seconds
                params.values[(size_t) P::vcf_freq] = 127.0f * (float) block / (float) blocks;

            for (auto* pool : { &exact, &fast })
            {
                pool->beginBlock (params, 120.0);
                if (block == 0)
                    for (const int note : { 48, 55, 60, 64, 67, 72 })
                        pool->dispatchEvent ({ 0, note, true, vnx::sourcePlain, 100 }, log);
            }
            exact.renderBlock (a.data(), c.blockSize);
            fast.renderBlock (b.data(), c.blockSize);
            exact.endBlock();
            fast.endBlock();

            for (size_t i = 0; i < a.size(); ++i)
            {
                largest = std::max (largest, std::abs (a[i] - b[i]));
                peak = std::max (peak, std::abs (a[i]));
            }
        }

        EXPECT_GT (peak, 0.05) << c.what;   // the voices really sound
        EXPECT_LT (20.0 * std::log10 (largest + 1e-300), -100.0) << c.what << " (" << width << " lanes)" << ": largest difference " << largest;
    }
}
