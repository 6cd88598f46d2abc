#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "perform/ChordBuilder.h"

// A fast chord performance: a new chord every 50 ms with a modifier key pressed halfway
// through each chord (revoicing), strum 3 synced at 120 BPM. Measured once through the chord
// engine and once with the same notes played as plain notes, so the difference is the
// engine's share of the block. A third run adds the arpeggio and strum plate sweeps.
// Allocations inside processBlock are counted in each.

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 128;
    constexpr int64_t kChordLength = 2400;                      // 50 ms
    constexpr int kChordKeys[] = { 62, 65, 67, 69, 72, 74, 60, 64 };
    constexpr int kModifierBits[] = { 2, 4, 1, 7, 5, 3, 0 };     // 7, 9, 6, MIN, MAJ, 11, BASS
    constexpr int kChords = 56;                                 // both cycles line up after 56 chords
    constexpr int64_t kPeriod = kChords * kChordLength;

    struct Event { int64_t time; int note; bool on; };

    /** The MIDI of one period: chord keys and modifier keys for the engine, or the chords'
        notes as plain notes (strummed the same way) without it. */
    std::vector<Event> performance (bool throughEngine)
    {
        std::vector<Event> events;
        vnx::ChordSettings settings;   // the defaults: D minor, spread 2, invert 1

        for (int i = 0; i < kChords; ++i)
        {
            const int64_t t = i * kChordLength;
            const int key = kChordKeys[i % 8];
            const int modifier = 48 + kModifierBits[i % 7];

            if (throughEngine)
            {
                events.push_back ({ t, key, true });
                events.push_back ({ t + kChordLength / 2, modifier, true });
                events.push_back ({ t + kChordLength - 1, modifier, false });
                events.push_back ({ t + kChordLength - 1, key, false });
            }
            else
            {
                settings.modifiers = 0;
                const auto chord = vnx::buildChord (key, settings);
                for (int n = 0; n < chord.notes.size(); ++n)
                {
                    const int64_t on = t + 2000 * n;   // the synced strum gap at 120 BPM
                    if (on < t + kChordLength - 1)
                    {
                        events.push_back ({ on, chord.notes[n], true });
                        events.push_back ({ t + kChordLength - 1, chord.notes[n], false });
                    }
                }
            }
        }

        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
        return events;
    }

    void runPerformance (benchmark::State& state, bool throughEngine, bool arpAndPlate = false)
    {
        VNXProcessor p;
        vnxbench::setParam (p, "key_on", throughEngine ? 1.0f : 0.0f);
        vnxbench::setParam (p, "arp", arpAndPlate ? 1.0f : 0.0f);
        vnxbench::setParam (p, "strum", 3.0f);
        vnxbench::setParam (p, "sync", 1.0f);
        p.setRateAndBufferSizeDetails (kRate, kBlock);
        p.prepareToPlay (kRate, kBlock);

        const auto events = performance (throughEngine);
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        int64_t position = 0;
        size_t next = 0;
        int64_t allocations = 0;

        auto fillMidi = [&]
        {
            midi.clear();
            const int64_t local = position % kPeriod;
            if (local == 0)
                next = 0;
            if (arpAndPlate && local % 1280 == 0)   // a plate sweep step every 26.7 ms
                p.pushPlateGesture ((int) (local / 1280 % 13) - 1);
            while (next < events.size() && events[next].time < local + kBlock)
            {
                const auto& e = events[next++];
                const int offset = (int) (e.time - local);
                midi.addEvent (e.on ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) 100)
                                    : juce::MidiMessage::noteOff (1, e.note), offset);
            }
        };

        // One period to warm up: the first pass may size the framework's own buffers.
        for (; position < kPeriod; position += kBlock)
        {
            fillMidi();
            p.processBlock (buffer, midi);
        }

        for (auto _ : state)
        {
            fillMidi();
            vnxbench::startCountingAllocations();
            p.processBlock (buffer, midi);
            allocations += vnxbench::stopCountingAllocations();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            position += kBlock;
        }

        state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                           benchmark::Counter::kIsRate);
        state.counters["heap_allocs"] = (double) allocations;
        if (allocations > 0)
            state.SkipWithError ("processBlock allocated on the heap");
    }
}

static void BM_PerformFastChords_Engine_48k_128 (benchmark::State& state)     { runPerformance (state, true); }
static void BM_PerformFastChords_PlainNotes_48k_128 (benchmark::State& state) { runPerformance (state, false); }
static void BM_PerformArpAndPlate_48k_128 (benchmark::State& state)      { runPerformance (state, true, true); }
BENCHMARK (BM_PerformFastChords_Engine_48k_128);
BENCHMARK (BM_PerformArpAndPlate_48k_128);
BENCHMARK (BM_PerformFastChords_PlainNotes_48k_128);

// The chord builder alone: one chord with extensions and spread, as the router builds it.
static void BM_PerformBuildChord (benchmark::State& state)
{
    vnx::ChordSettings s;
    s.modifiers = (1u << 2) | (1u << 4) | (1u << 0);
    int key = 60;
    for (auto _ : state)
    {
        auto r = vnx::buildChord (key, s);
        benchmark::DoNotOptimize (r);
        key = key == 84 ? 60 : key + 1;
    }
}
BENCHMARK (BM_PerformBuildChord);
