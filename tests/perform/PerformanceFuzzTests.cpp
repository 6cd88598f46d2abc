// Thousands of random performances, each checked for the note-pairing guarantee. The seed is
// fixed so a failure repeats; VNX_FUZZ_SEED and VNX_FUZZ_RUNS pick others.
#include "PerformanceFuzz.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (PerformanceFuzz, EveryNoteEndsAndNothingSoundsOnceEverythingIsReleased)
{
    const char* seedText = std::getenv ("VNX_FUZZ_SEED");
    const char* runsText = std::getenv ("VNX_FUZZ_RUNS");
    const uint64_t seed = seedText != nullptr ? std::strtoull (seedText, nullptr, 10) : 20261221;
    const int64_t runs = runsText != nullptr ? std::strtoll (runsText, nullptr, 10) : 2000;

    int64_t played = 0;
    const auto failure = vnxfuzz::run (seed, runs, played);
    EXPECT_TRUE (failure.empty()) << "seeds from " << seed << "\n" << failure;
    EXPECT_EQ (played, runs);
}
