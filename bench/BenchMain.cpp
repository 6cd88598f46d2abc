#include "BenchSupport.h"

// The idle instrument: the cost of the block frame with nothing sounding.
static void BM_IdleFrame_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    vnxbench::renderLoop (state, p, 48000.0, 64);
}
BENCHMARK (BM_IdleFrame_48k_64);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
