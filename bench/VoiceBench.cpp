#include "AllocationCounter.h"
#include "BenchSupport.h"

// Voice pool workloads: note routing and allocation under a dense note stream, and the
// six-voice worst case of the per-voice sound.

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 64;
    constexpr int64_t kNoteSpacing = 480;   // a new note every 10 ms

    /** Every 10 ms a new note starts and the note started six notes earlier ends, so six voices
        stay held while notes keep being allocated, stolen and released. */
    template <typename OnNote>
    void denseNotesForBlock (int64_t blockStart, OnNote&& onNote)
    {
        const int64_t first = (blockStart + kNoteSpacing - 1) / kNoteSpacing;
        for (int64_t i = first; i * kNoteSpacing < blockStart + kBlock; ++i)
        {
            const int offset = (int) (i * kNoteSpacing - blockStart);
            if (i >= 6)
                onNote (offset, 40 + (int) ((i - 6) * 7 % 48), false);
            onNote (offset, 40 + (int) (i * 7 % 48), true);
        }
    }

    void setWorstCase (VNXProcessor& p)
    {
        using vnxbench::setParam;
        setParam (p, "key_on", 0.0f);
        setParam (p, "chorus", 0.0f);
        setParam (p, "wave_saw", 1.0f);
        setParam (p, "wave_pulse", 1.0f);
        setParam (p, "pwm_src", 0.0f);
        setParam (p, "dco_pwm", 80.0f);
        setParam (p, "dco_sub", 127.0f);
        setParam (p, "dco_noise", 64.0f);
        setParam (p, "dco_lfo", 40.0f);
        setParam (p, "vcf_res", 127.0f);
        setParam (p, "vcf_env", 60.0f);
        setParam (p, "vcf_lfo", 60.0f);
        setParam (p, "lfo_rate", 80.0f);
        setParam (p, "env_a", 30.0f);
        setParam (p, "env_d", 60.0f);
        setParam (p, "env_s", 40.0f);
    }
}

// Routing, queueing and allocation alone: the pool plays the dense stream without rendering sound.
static void BM_VoiceRouting_DenseNotes_48k_64 (benchmark::State& state)
{
    juce::Random random (1);
    vnx::VoicePool pool (random);
    vnx::NoteQueue queue;
    vnx::BlockEventList events;
    vnx::PlayedNoteLog log;
    auto params = vnx::ParamSnapshot::defaults();
    params.values[(size_t) vnx::P::key_on] = 0.0f;
    pool.prepare (kRate);
    int64_t clock = 0;

    for (auto _ : state)
    {
        denseNotesForBlock (clock, [&] (int offset, int note, bool on)
        {
            if (on)
                queue.queueNoteOn (note, clock + offset, vnx::sourcePlain, 100);
            else
                queue.queueNoteOff (note, clock + offset, vnx::sourcePlain);
        });

        queue.takeDueEvents (clock, kBlock, events);
        pool.beginBlock (params, 120.0);
        log.clear();
        int next = 0;
        for (int s = 0; s < kBlock; ++s)
            while (next < events.count && events.events[(size_t) next].offset <= s)
                pool.dispatchEvent (events.events[(size_t) next++], log);
        pool.endBlock();
        benchmark::DoNotOptimize (log.count);
        clock += kBlock;
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_VoiceRouting_DenseNotes_48k_64);

// The same stream as MIDI through the whole processor, voices sounding with default settings.
// Also counts heap allocations inside processBlock: there must be none.
static void BM_VoiceProcessor_DenseMidi_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    vnxbench::setParam (p, "key_on", 0.0f);
    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t position = 0, allocations = 0;

    auto block = [&] (bool count)
    {
        midi.clear();
        denseNotesForBlock (position, [&] (int offset, int note, bool on)
        {
            midi.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), offset);
        });
        if (count)
            vnxbench::startCountingAllocations();
        p.processBlock (buffer, midi);
        if (count)
            allocations += vnxbench::stopCountingAllocations();
        position += kBlock;
    };

    for (int i = 0; i < 100; ++i)   // warm up: voices sounding, the framework's buffers sized
        block (false);

    for (auto _ : state)
    {
        block (true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate, benchmark::Counter::kIsRate);
    state.counters["heap_allocs"] = (double) allocations;
    if (allocations > 0)
        state.SkipWithError ("processBlock allocated on the heap");
}
BENCHMARK (BM_VoiceProcessor_DenseMidi_48k_64);

// The voice section alone. The worst case: six held voices with saw, pulse, sub and noise, resonance at
// self-oscillation, envelope and LFO moving pitch, pulse width and cutoff. The pool renders
// each block directly, as the processor's sample loop does, with the lanes this processor
// would use (all six voices in one register with AVX-512, four per register with AVX2) or with
// narrower lanes: at most laneWidth voices per register.
static void voiceSection (benchmark::State& state, int laneWidth, bool worstCase)
{
    VNXProcessor p;
    if (worstCase)
        setWorstCase (p);
    else
        vnxbench::setParam (p, "key_on", 0.0f);
    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < 6; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * i, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);

    auto& pool = VNXTestAccess::voices (p);
    if (laneWidth > vnx::VoicePool::widestLaneWidth())
        return state.SkipWithError ("this processor lacks these lanes");
    pool.laneWidth = laneWidth;
    const auto params = VNXTestAccess::blockParams (p);
    std::array<double, kBlock> bus {};
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        pool.beginBlock (params, 120.0);
        pool.renderBlock (bus.data(), kBlock);
        pool.endBlock();
        benchmark::DoNotOptimize (bus.data());
        benchmark::ClobberMemory();
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate, benchmark::Counter::kIsRate);
}

static void BM_VoiceSection_SixVoicesWorstCase_48k_64 (benchmark::State& state)        { voiceSection (state, vnx::VoicePool::widestLaneWidth(), true); }
static void BM_VoiceSection_SixVoicesWorstCase_Avx2_48k_64 (benchmark::State& state)   { voiceSection (state, 4, true); }
static void BM_VoiceSection_SixVoicesWorstCase_Sse2_48k_64 (benchmark::State& state)   { voiceSection (state, 2, true); }
BENCHMARK (BM_VoiceSection_SixVoicesWorstCase_48k_64);
BENCHMARK (BM_VoiceSection_SixVoicesWorstCase_Avx2_48k_64);
BENCHMARK (BM_VoiceSection_SixVoicesWorstCase_Sse2_48k_64);

// The default patch (key mode off) with the six-note chord held: the cutoffs only drift, so
// they are evaluated exactly every few samples and follow their slopes in between.
static void BM_VoiceSection_SixVoicesHeld_48k_64 (benchmark::State& state)        { voiceSection (state, vnx::VoicePool::widestLaneWidth(), false); }
static void BM_VoiceSection_SixVoicesHeld_Avx2_48k_64 (benchmark::State& state)   { voiceSection (state, 4, false); }
static void BM_VoiceSection_SixVoicesHeld_Sse2_48k_64 (benchmark::State& state)   { voiceSection (state, 2, false); }
BENCHMARK (BM_VoiceSection_SixVoicesHeld_48k_64);
BENCHMARK (BM_VoiceSection_SixVoicesHeld_Avx2_48k_64);
BENCHMARK (BM_VoiceSection_SixVoicesHeld_Sse2_48k_64);

// The same worst case through the whole processor block.
static void BM_VoiceProcessor_SixVoicesWorstCase_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    setWorstCase (p);
    bool started = false;
    vnxbench::renderLoop (state, p, kRate, kBlock, [&started] (juce::MidiBuffer& midi, int64_t)
    {
        if (! std::exchange (started, true))
            for (int i = 0; i < 6; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * i, (juce::uint8) 100), 0);
    });
}
BENCHMARK (BM_VoiceProcessor_SixVoicesWorstCase_48k_64);
