// The performance fuzz test's long run: a million random performances by default, each checked
// for the note-pairing guarantee; prints progress, and the seed and shrunk event list of the
// first failure. Several processes with different seeds share the work on several cores.
#include "perform/PerformanceFuzz.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    uint64_t seed = 1;
    int64_t runs = 1000000;
    double minutes = 0.0;     // 0: no time limit

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--runs")         runs = std::strtoll (argv[i + 1], nullptr, 10);
        else if (option == "--seed")    seed = std::strtoull (argv[i + 1], nullptr, 10);
        else if (option == "--minutes") minutes = std::strtod (argv[i + 1], nullptr);
        else
        {
            std::fprintf (stderr, "usage: vornex-perform-fuzz [--runs N] [--seed S] [--minutes M]\n");
            return 2;
        }
    }

    // The processor installs its factory presets into the home folder: use a private one.
    std::string home = "/tmp/vornex-perform-fuzz-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 1;
    setenv ("HOME", home.c_str(), 1);
    setenv ("DISPLAY", ":vornex-headless", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [start] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };

        int64_t done = 0;
        std::string failure;
        constexpr int64_t chunk = 10000;

        while (done < runs && failure.empty() && (minutes <= 0.0 || elapsed() < minutes * 60.0))
        {
            int64_t played = 0;
            failure = vnxfuzz::run (seed + (uint64_t) done, std::min (chunk, runs - done), played);
            done += played;
            std::printf ("%lld performances from seed %llu, %.1f s\n", (long long) done, (unsigned long long) seed, elapsed());
            std::fflush (stdout);
        }

        if (! failure.empty())
        {
            std::printf ("FAILED\n%s", failure.c_str());
            result = 1;
        }
        else
        {
            std::printf ("passed: %lld performances in %.1f s\n", (long long) done, elapsed());
        }
    }

    juce::File (home).deleteRecursively();
    return result;
}
