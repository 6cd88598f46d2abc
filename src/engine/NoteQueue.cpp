#include "NoteQueue.h"

#include <algorithm>

namespace vnx
{

NoteQueue::NoteQueue()
{
    entries.reserve (maxPending);
}

void NoteQueue::push (const ScheduledNote& n)
{
    if (entries.size() < maxPending)
        entries.push_back (n);
}

void NoteQueue::queueNoteOn (int note, int64_t time, int source, int velocity)
{
    push ({ time, note, true, source, velocity });
}

void NoteQueue::queueNoteOff (int note, int64_t time, int source)
{
    push ({ time, note, false, source, 64 });
}

void NoteQueue::cancelOrReleaseNote (int note, int source, int64_t blockStart, int64_t releaseTime)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
    {
        if (it->on && it->note == note && it->source == source)
        {
            // A note-on that falls before the release, in the block still being assembled,
            // has started by the time the key comes up: it sounds until the release instead
            // of vanishing, so a short tap is heard whatever the host's block size.
            if (releaseTime >= 0 && it->time < releaseTime)
                queueNoteOff (note, releaseTime, source);
            else
                entries.erase (it);
            return;
        }
    }

    queueNoteOff (note, blockStart, source);
}

void NoteQueue::takeDueEvents (int64_t blockStart, int n, BlockEventList& out)
{
    out.count = 0;

    if (n <= 0 || entries.empty())
        return;

    // Equal times keep the order in which they were queued. stable_sort may allocate a
    // temporary buffer, so sort by insertion: the queue holds a few dozen entries in practice.
    for (size_t i = 1; i < entries.size(); ++i)
    {
        const auto item = entries[i];
        auto j = i;
        while (j > 0 && entries[j - 1].time > item.time)
        {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = item;
    }

    const int64_t blockEnd = blockStart + n;
    size_t taken = 0;

    while (taken < entries.size() && entries[taken].time < blockEnd && out.count < BlockEventList::capacity)
    {
        const auto& s = entries[taken];
        const auto offset = (int) std::clamp<int64_t> (s.time - blockStart, 0, (int64_t) n - 1);
        out.events[(size_t) out.count++] = { offset, s.note, s.on, s.source, s.velocity };
        ++taken;
    }

    entries.erase (entries.begin(), entries.begin() + (std::ptrdiff_t) taken);

    // The queue was sorted by time and offsets are clamped times, so the list is already
    // ordered by offset with equal offsets in queue order.
}

} // namespace vnx
