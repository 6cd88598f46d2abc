#include "AllocationCounter.h"
#include "BenchSupport.h"

#include <array>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

/** Every effect at full tilt: chorus II, satch, delay mix and feedback, reverb mix. */
void fullEffects (VNXProcessor& p)
{
    vnxbench::setParam (p, "chorus", 2.0f);
    for (const char* id : { "satch", "del_mix", "del_fb", "rev_mix" })
        vnxbench::setParam (p, id, 127.0f);
}

/** Renders 64-sample blocks, counting heap allocations inside processBlock. Before timing, a
    block sixteen times longer than prepared must pass without allocating either. */
void renderCounted (benchmark::State& state, VNXProcessor& p, bool holdChord)
{
    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);

    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    if (holdChord)
        for (int note : { 48, 52, 55, 59, 62, 65 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    juce::AudioBuffer<float> warm (2, kBlock);
    p.processBlock (warm, midi);   // the first block may size the framework's own buffers
    midi.clear();

    juce::AudioBuffer<float> oversized (2, kBlock * 16);
    vnxbench::startCountingAllocations();
    p.processBlock (oversized, midi);
    int64_t allocations = vnxbench::stopCountingAllocations();

    // A second of audio before timing, so the smoothed effect amounts have settled and the
    // tails are up: the timed blocks are the steady state a held chord runs in.
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int b = 0; b < (int) kRate / kBlock; ++b)
    {
        midi.clear();
        p.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        midi.clear();
        vnxbench::startCountingAllocations();
        p.processBlock (buffer, midi);
        allocations += vnxbench::stopCountingAllocations();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                       benchmark::Counter::kIsRate);
    state.counters["heap_allocs"] = (double) allocations;
    if (allocations > 0)
        state.SkipWithError ("processBlock allocated on the heap");
}
} // namespace

// The effects with nothing sounding, through the processor: the chorus, delay and reverb still
// run every sample, and the frame around them is included.
static void BM_FxEffectsOnly_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    fullEffects (p);
    renderCounted (state, p, false);
}
BENCHMARK (BM_FxEffectsOnly_48k_64);

// The whole instrument's worst case: six voices held at full resonance through every effect.
static void BM_FxWorstCasePatch_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    fullEffects (p);
    vnxbench::setParam (p, "key_on", 0.0f);
    vnxbench::setParam (p, "vcf_res", 127.0f);
    renderCounted (state, p, true);
}
BENCHMARK (BM_FxWorstCasePatch_48k_64);

//==============================================================================
// The effects as plain structs, without the processor's block frame: chorus over the block,
// then the chain over the block, on a synthetic bus signal. Args: the stage (0 whole chain,
// 1 chorus only, 2 satch + delay only, 3 reverb only, 4 master only), the block length and
// the builds that may run: 0 the baseline's, 1 the AVX2 builds of the chorus and reverb
// (where the processor has AVX2), 2 the widest (the chorus's AVX-512 build where it runs);
// last the patch: 0 full satch, echo and reverb, 1 the default patch (the echo line runs,
// unheard). The whole chain at 16 and 1024 samples shows what a block costs beyond its samples.
static void BM_FxStages_48k (benchmark::State& state)
{
    const int stage = (int) state.range (0);
    const int n = (int) state.range (1);
    vnx::ChorusState chorus;
    vnx::EffectsChain chain;
    chorus.prepare (48000.0);
    chain.prepare (48000.0, n);
    chorus.setMode (2);
    using TapCode = vnx::ChorusState::TapCode;
    if (state.range (2) == 0)
        chorus.tapCode = TapCode::sse2;
    else if (state.range (2) == 1 && chorus.tapCode == TapCode::avx512)
        chorus.tapCode = TapCode::avx2;
    chain.setAvx2Allowed (state.range (2) != 0);

    auto params = vnx::ParamSnapshot::defaults();
    if (state.range (3) == 0)   // the heavy patch; 1 keeps the default one (no satch, reverb or echo mix)
        for (auto p : { vnx::P::satch, vnx::P::del_mix, vnx::P::del_fb, vnx::P::rev_mix })
            params.values[(size_t) p] = 127.0f;

    // A second of a quiet two-tone bus, read block after block: quiet enough that the master
    // stays in its transparent range, so every block length sees the same signal and work.
    juce::AudioBuffer<float> buffer (2, n);
    std::vector<double> busTable (48000);
    for (size_t s = 0; s < busTable.size(); ++s)
        busTable[s] = 0.04 * std::sin (0.037 * (double) s) + 0.03 * std::sin (0.11 * (double) s);
    size_t offset = 0;
    const double* bus = busTable.data();
    const auto nextBus = [&]
    {
        offset = offset + 2 * (size_t) n <= busTable.size() ? offset + (size_t) n : 0;
        bus = busTable.data() + offset;
    };

    const auto runBlock = [&]
    {
        auto* l = buffer.getWritePointer (0);
        auto* r = buffer.getWritePointer (1);
        if (stage == 0 || stage == 1)
            chorus.processBlock (bus, l, r, n);
        else
            for (int s = 0; s < n; ++s)
                l[s] = r[s] = (float) bus[s];

        if (stage == 0)
            chain.processBlock (buffer, n, params, 120.0);
        else if (stage > 1)
        {
            chain.beginBlock (params, 120.0);
            if (stage == 2) chain.processSatchAndDelay (l, r, n);
            if (stage == 3) chain.processReverb (l, r, n);
            if (stage == 4) chain.processMaster (l, r, n);
        }
        benchmark::DoNotOptimize (l);
        nextBus();
    };

    // A second of audio first, so the smoothed amounts have settled.
    for (int done = 0; done < 48000; done += n)
        runBlock();

    for (auto _ : state)
        runBlock();

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * n / 48000.0,
                                                       benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * n,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_FxStages_48k)
    ->Args ({ 0, 16, 1, 0 })->Args ({ 0, 64, 1, 0 })->Args ({ 0, 1024, 1, 0 })->Args ({ 0, 64, 0, 0 })
    ->Args ({ 1, 64, 1, 0 })->Args ({ 1, 64, 0, 0 })->Args ({ 2, 64, 1, 0 })->Args ({ 2, 64, 0, 0 })
    ->Args ({ 3, 64, 1, 0 })->Args ({ 3, 64, 0, 0 })->Args ({ 4, 64, 1, 0 })
    ->Args ({ 0, 16, 2, 0 })->Args ({ 0, 64, 2, 0 })->Args ({ 0, 1024, 2, 0 })->Args ({ 1, 64, 2, 0 })
    ->Args ({ 0, 16, 2, 1 })->Args ({ 0, 1024, 2, 1 })->Args ({ 1, 16, 2, 1 })->Args ({ 1, 1024, 2, 1 });
