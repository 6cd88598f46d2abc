#pragma once

// Shared helpers for benchmarks: render through a real processor and report the real-time
// factor (seconds of audio rendered per CPU second) as a counter.
#include "support/ProcessorInternals.h"

#include <benchmark/benchmark.h>
#include <functional>

namespace vnxbench
{

inline void setParam (VNXProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

/** Renders blocks of blockSize samples at rate; beforeBlock may add MIDI for the block that
    starts at the given sample. Reports "realtime_x" = audio seconds per CPU second. */
inline void renderLoop (benchmark::State& state, VNXProcessor& p, double rate, int blockSize,
                        const std::function<void (juce::MidiBuffer&, int64_t)>& beforeBlock = {})
{
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t position = 0;

    for (auto _ : state)
    {
        midi.clear();
        if (beforeBlock)
            beforeBlock (midi, position);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position += blockSize;
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                       benchmark::Counter::kIsRate);
}

} // namespace vnxbench
