#pragma once

// The lock-free hand-overs between the editor and the audio thread, kept free of framework code
// so that the ThreadSanitizer test can compile them on their own.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace vnx
{

/** A single-writer, single-reader ring of 64 entries of 32 bits from the editor to the audio
    thread. The writer fills the slot, then publishes the write counter; the reader owns the
    read counter. The writer never waits: if it laps the reader, the oldest unread entries
    are lost. Each slot carries the sequence number it was written for, so a slot overwritten
    while the reader is on its way is recognised and skipped instead of being read out of order. */
class HandOverRing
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

    /** Reader side (audio thread): true when the writer has published nothing since the last
        drain, so a drain would call nothing. */
    bool empty() const noexcept
    {
        return writeCounter.load (std::memory_order_acquire) == readCounter;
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

/** Strum plate gestures: an entry >= 0 is the zone pressed or entered, a negative entry a
    release. */
using PlateQueue = HandOverRing;

/** The on-screen keyboard's notes, packed by packKeyboardNote. Losing the oldest entries when
    lapped cannot leave a note on: what remains is the newest run, in which every note-off
    follows its note-on. */
using KeyboardNoteRing = HandOverRing;

/** One on-screen keyboard event: note and velocity 0..127, channel 1..16, and the low 13 bits
    of the millisecond counter when it was played. */
struct KeyboardNote
{
    int note = 0;
    int velocity = 0;
    int channel = 1;
    bool on = false;
    uint32_t milliseconds = 0;
};

constexpr uint32_t kKeyboardNoteTimeMask = 0x1fff;

constexpr int packKeyboardNote (const KeyboardNote& k) noexcept
{
    return (int) ((uint32_t) (k.note & 0x7f)
                  | ((uint32_t) (k.velocity & 0x7f) << 7)
                  | ((uint32_t) ((k.channel - 1) & 0xf) << 14)
                  | ((k.on ? 1u : 0u) << 18)
                  | ((k.milliseconds & kKeyboardNoteTimeMask) << 19));
}

constexpr KeyboardNote unpackKeyboardNote (int entry) noexcept
{
    const auto e = (uint32_t) entry;
    return { (int) (e & 0x7f), (int) ((e >> 7) & 0x7f), (int) ((e >> 14) & 0xf) + 1, ((e >> 18) & 1) != 0, e >> 19 };
}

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
