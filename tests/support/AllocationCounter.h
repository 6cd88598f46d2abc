#pragma once

// Counts heap allocations made by the calling thread while counting is switched on, so a test
// can show that a code path (processBlock) does not allocate. The tests binary replaces the
// C allocation functions, which also catches operator new: it allocates through malloc.
#include <cstdint>

namespace vnxtest
{

/** Switches counting on or off for the calling thread only. */
void countAllocationsOnThisThread (bool on) noexcept;

/** Allocations the calling thread made while its counting was on, since the thread began. */
int64_t allocationsCountedOnThisThread() noexcept;

} // namespace vnxtest
