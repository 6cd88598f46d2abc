#pragma once

// Counts the calls that can block or touch files (mutex locks, condition waits, file opens)
// made by the calling thread while counting is switched on, so a test can show that a code
// path (processBlock) takes no lock and opens no file. The tests binary defines these C
// functions itself and forwards them to the C library, so every call from the binary's own
// code, the framework included, passes through the count.
#include <cstdint>

namespace vnxtest
{

/** Switches counting on or off for the calling thread only. */
void countBlockingCallsOnThisThread (bool on) noexcept;

/** Calls the calling thread made while its counting was on, since the thread began. */
int64_t blockingCallsCountedOnThisThread() noexcept;

/** The name of the function of the last counted call on this thread, or "". */
const char* lastBlockingCallOnThisThread() noexcept;

} // namespace vnxtest
