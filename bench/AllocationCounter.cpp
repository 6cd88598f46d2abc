/*
 * Replaces the program's global operator new and delete so that allocations can be counted between
 * a start and a stop call. The replaced forms of new go through allocate(), which adds to one
 * atomic counter while the flag is on. Flag and counter are shared by all threads, so allocations
 * of other threads count too, and a second start discards the first count.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    std::atomic<bool> counting { false };
    std::atomic<int64_t> allocations { 0 };

    void* allocate (std::size_t size)
    {
        if (counting.load (std::memory_order_relaxed))
            allocations.fetch_add (1, std::memory_order_relaxed);

        // malloc may return null for zero bytes, which would pass for exhausted memory here;
        // asking for one byte keeps null meaning failure.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                                 { return allocate (size); }
void* operator new[] (std::size_t size)                               { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept                               { std::free (p); }
void operator delete[] (void* p) noexcept                             { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                  { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                { std::free (p); }

namespace vnxbench
{

void startCountingAllocations() noexcept
{
    // Zeroed before the flag goes on, so the reset cannot wipe out an allocation already counted
    // in this run.
    allocations = 0;
    counting = true;
}

int64_t stopCountingAllocations() noexcept
{
    counting = false;
    return allocations.load();
}

} // namespace vnxbench
