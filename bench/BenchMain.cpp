#include "BenchSupport.h"

#include <cstdlib>
#include <string>

// The idle instrument: the cost of the block frame with nothing sounding.
static void BM_IdleFrame_48k_64 (benchmark::State& state)
{
    VNXProcessor p;
    vnxbench::renderLoop (state, p, 48000.0, 64);
}
BENCHMARK (BM_IdleFrame_48k_64);

int main (int argc, char** argv)
{
    // A private HOME, as for the tests: the instrument installs its presets into Documents.
    std::string home = "/tmp/vornex-bench-home-XXXXXX";
    if (mkdtemp (home.data()) != nullptr)
    {
        setenv ("HOME", home.c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::File (home).deleteRecursively();
    return 0;
}
