#pragma once

// Counts calls of the global operator new in the benchmark binary while counting is switched
// on, so a benchmark can show that a code path does not allocate.
#include <cstdint>

namespace vnxbench
{

/** Starts counting from zero. */
void startCountingAllocations() noexcept;

/** Stops counting and returns the number of allocations since the start. */
int64_t stopCountingAllocations() noexcept;

} // namespace vnxbench
