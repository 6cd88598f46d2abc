#pragma once

// Counts the calls into the maths library's exponential, logarithmic, power and trigonometric
// functions made by the calling thread while counting is on, so a test can show that a code
// path (a block with no knob moving) makes none. The tests binary defines these functions
// itself and forwards them to the library.
#include <cstdint>

namespace vnxtest
{

/** Switches counting on or off for the calling thread only. */
void countLibmCallsOnThisThread (bool on) noexcept;

/** Calls the calling thread made while its counting was on, since the thread began. */
int64_t libmCallsCountedOnThisThread() noexcept;

/** Whether this build counts at all (not under sanitizers, which replace these functions). */
bool libmCallsCanBeCounted() noexcept;

/** The name of the last counted function on this thread, or "". */
const char* lastLibmCallOnThisThread() noexcept;

} // namespace vnxtest
