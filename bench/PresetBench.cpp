// State and presets: what a host waits for when it loads the plug-in.
#include "BenchSupport.h"

namespace
{
void ensureFactoryInstalled()
{
    VNXProcessor installer;   // installs the library on first use, then finds the marker
}
} // namespace

// A host creating an instance once the factory library is on disk (target: under 30 ms).
static void BM_ConstructProcessor_FactoryInstalled (benchmark::State& state)
{
    ensureFactoryInstalled();
    for (auto _ : state)
    {
        auto p = std::make_unique<VNXProcessor>();
        benchmark::DoNotOptimize (p.get());
    }
}
BENCHMARK (BM_ConstructProcessor_FactoryInstalled)->Unit (benchmark::kMillisecond);

// A VST3 host reading all 128 program names on load; every name scans the folder
// (target: under 100 ms for the 128).
static void BM_ProgramNames_128 (benchmark::State& state)
{
    ensureFactoryInstalled();
    VNXProcessor p;
    for (auto _ : state)
        for (int i = 0; i < p.getNumPrograms(); ++i)
            benchmark::DoNotOptimize (p.getProgramName (i));
}
BENCHMARK (BM_ProgramNames_128)->Unit (benchmark::kMillisecond);

// The first start: unpacking the 299 factory presets.
static void BM_InstallFactoryLibrary (benchmark::State& state)
{
    ensureFactoryInstalled();
    VNXProcessor p;
    const auto folder = vnx::getUserPresetFolder();
    for (auto _ : state)
    {
        state.PauseTiming();
        folder.deleteRecursively();
        state.ResumeTiming();
        p.installFactoryPresets();
    }
}
BENCHMARK (BM_InstallFactoryLibrary)->Unit (benchmark::kMillisecond);
