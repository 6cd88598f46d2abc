// The renderer feeding one block's events: the ratio of 4096 to 1024 events in one run shows
// whether the cost grows linearly (about 4) or with the square (about 16).
#include "BenchSupport.h"
#include "shells/render/RenderCli.h"

namespace
{
template <typename Add>
void feedBlock (benchmark::State& state, Add&& add)
{
    const int n = (int) state.range (0);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        midi.clear();
        add (midi, n);
        benchmark::DoNotOptimize (midi.data.begin());
    }
    state.SetComplexityN (n);
}
} // namespace

static void BM_RenderFeed_Appender (benchmark::State& state)
{
    feedBlock (state, [] (juce::MidiBuffer& midi, int n)
    {
        vnx::render::MidiAppender feed (midi);
        for (int i = 0; i < n; ++i)
            feed.add (juce::MidiMessage::noteOn (1, i & 127, (juce::uint8) 100), 0);
    });
}
BENCHMARK (BM_RenderFeed_Appender)->RangeMultiplier (4)->Range (1024, 4096)->Complexity();

// the framework's own insert, for comparison
static void BM_RenderFeed_AddEvent (benchmark::State& state)
{
    feedBlock (state, [] (juce::MidiBuffer& midi, int n)
    {
        for (int i = 0; i < n; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, i & 127, (juce::uint8) 100), 0);
    });
}
BENCHMARK (BM_RenderFeed_AddEvent)->RangeMultiplier (4)->Range (1024, 4096)->Complexity();
