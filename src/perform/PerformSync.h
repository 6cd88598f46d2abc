#pragma once

// The two lock-free hand-overs of the performance engine, kept free of framework code so that
// the ThreadSanitizer test can compile them on their own.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace vnx
{

/** Strum plate gestures from the editor to the audio thread: a single-writer, single-reader
    ring of 64 entries. An entry >= 0 is the zone pressed or entered, a negative entry a
    release. The writer fills the slot, then publishes the write counter; the reader owns the
    read counter. The writer never waits: if it laps the reader, the oldest unread gestures
    are lost. Each slot carries the sequence number it was written for, so a slot overwritten
    while the reader is on its way is recognised and skipped instead of being read out of order. */
class PlateQueue
{
public:
    static constexpr uint32_t size = 64;

    /** Writer side (message thread). */
    void push (int entry) noexcept
    {
        const auto w = writeCounter.load (std::memory_order_relaxed);
        slots[w % size].store (pack (w, entry), std::memory_order_release);
        writeCounter.store (w + 1, std::memory_order_release);
    }

    /** Reader side (audio thread): calls handle (entry) for every unread entry, oldest first. */
    template <typename Handler>
    void drain (Handler&& handle) noexcept
    {
        const auto w = writeCounter.load (std::memory_order_acquire);
        if (w - readCounter > size)
            readCounter = w - size;

        for (; readCounter != w; ++readCounter)
        {
            const auto slot = slots[readCounter % size].load (std::memory_order_acquire);
            if ((uint32_t) (slot >> 32) == readCounter)
                handle ((int) (int32_t) (uint32_t) slot);
        }
    }

private:
    static uint64_t pack (uint32_t sequence, int entry) noexcept
    {
        return ((uint64_t) sequence << 32) | (uint64_t) (uint32_t) entry;
    }

    std::array<std::atomic<uint64_t>, size> slots {};
    std::atomic<uint32_t> writeCounter { 0 };
    uint32_t readCounter = 0;
};

/** The display record's spin lock: 0 free, 1 taken. The audio thread holds it only while
    copying one chord; a waiter spins 20 times, then yields between further tries. */
struct DisplaySpinLock
{
    std::atomic<int> flag { 0 };

    void lock() noexcept
    {
        for (int tries = 0;; ++tries)
        {
            int expected = 0;
            if (flag.compare_exchange_weak (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            if (tries >= 20)
                std::this_thread::yield();
        }
    }

    void unlock() noexcept { flag.store (0, std::memory_order_release); }
};

struct ScopedDisplayLock
{
    explicit ScopedDisplayLock (DisplaySpinLock& l) noexcept : lock (l) { lock.lock(); }
    ~ScopedDisplayLock() { lock.unlock(); }
    DisplaySpinLock& lock;
};

} // namespace vnx
