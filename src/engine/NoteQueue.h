#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnx
{

/** Sources that own a queued note besides a chord key (0..127). */
enum NoteSource : int
{
    sourcePlateOrArp = -1,
    sourcePlain      = -2,
    sourceMono       = -3
};

/** A time-stamped note request on the processor's sampleClock scale. */
struct ScheduledNote
{
    int64_t time = 0;
    int note = 0;
    bool on = false;
    int source = sourcePlain;
    int velocity = 64;
};

/** One note event due in the current block. */
struct BlockEvent
{
    int offset = 0;
    int note = 0;
    bool on = false;
    int source = sourcePlain;
    int velocity = 64;
};

/** The block's events, ordered by offset. Fixed capacity: the rest waits for the next block. */
struct BlockEventList
{
    static constexpr int capacity = 128;
    std::array<BlockEvent, capacity> events {};
    int count = 0;
};

/** The time-ordered list through which every note reaches the voices.
    Storage is reserved once; in the steady state nothing allocates. */
class NoteQueue
{
public:
    /** Upper bound on pending requests. Requests beyond it are dropped, which keeps a flood of
        events from growing memory; the bound is far above anything a performance produces. */
    static constexpr size_t maxPending = 8192;

    NoteQueue();

    void queueNoteOn (int note, int64_t time, int source, int velocity);
    void queueNoteOff (int note, int64_t time, int source);

    /** Withdraws one pending note-on of (note, source) if there is one; otherwise schedules a
        note-off at the start of the current block. With a release time (the sample at which
        the key came up), a pending note-on due before it is kept and ended at that time. */
    void cancelOrReleaseNote (int note, int source, int64_t blockStart, int64_t releaseTime = -1);

    /** Moves the requests due before blockStart + n (at most 128) into the block's list. */
    void takeDueEvents (int64_t blockStart, int n, BlockEventList& out);

    void clear() noexcept                           { entries.clear(); }
    size_t size() const noexcept                    { return entries.size(); }
    const std::vector<ScheduledNote>& pending() const noexcept { return entries; }

private:
    void push (const ScheduledNote& n);

    std::vector<ScheduledNote> entries;
};

} // namespace vnx
