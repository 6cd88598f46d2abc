#include "NoteQueue.h"

#include <algorithm>
#include <limits>

namespace vnx
{

namespace
{
    constexpr int64_t noTime = std::numeric_limits<int64_t>::min();
}

NoteQueue::NoteQueue()
    : open ((size_t) numPairs, 0),
      lastOnTime ((size_t) numPairs, noTime),
      withdrawn ((size_t) numPairs, 0)
{
    entries.reserve (maxPending);
}

int NoteQueue::pairIndex (int note, int source) noexcept
{
    if (note < 0 || note > 127)
        return -1;
    if (source >= 0 && source < 128)
        return source * 128 + note;
    if (source >= sourceMono && source <= sourcePlateOrArp)
        return (127 - source) * 128 + note;
    return -1;
}

int NoteQueue::openNotes (int note, int source) const noexcept
{
    const int p = pairIndex (note, source);
    return p < 0 ? 0 : open[(size_t) p];
}

void NoteQueue::clear() noexcept
{
    entries.clear();
    std::fill (open.begin(), open.end(), 0);
    std::fill (lastOnTime.begin(), lastOnTime.end(), noTime);
    owed = 0;
    onsHeldUntil = 0;
}

bool NoteQueue::queueNoteOn (int note, int64_t time, int source, int velocity)
{
    const int p = pairIndex (note, source);

    // The note-on needs its own slot and one for the note-off it will owe.
    if (p < 0 || entries.size() + (size_t) owed + 2 + endAllReserve > maxPending)
        return false;

    time = std::max (time, onsHeldUntil);
    entries.push_back ({ time, note, true, source, velocity });
    ++open[(size_t) p];
    ++owed;
    lastOnTime[(size_t) p] = std::max (lastOnTime[(size_t) p], time);
    return true;
}

void NoteQueue::closePair (int p, int64_t time)
{
    auto& count = open[(size_t) p];
    if (count <= 0)
        return;

    // After every pending note-on of the pair, so that each note-off follows the note it ends.
    const int64_t t = std::max (time, lastOnTime[(size_t) p]);
    const int note = p % 128;
    const int source = p / 128 < 128 ? p / 128 : 127 - p / 128;

    // Each open note holds a reserved slot, so these never exceed the capacity.
    for (int k = 0; k < count; ++k)
        entries.push_back ({ t, note, false, source, 64 });

    owed -= count;
    count = 0;
}

void NoteQueue::queueNoteOff (int note, int64_t time, int source)
{
    const int p = pairIndex (note, source);
    if (p >= 0)
        closePair (p, time);
}

void NoteQueue::endPairs (int pair, int64_t time)
{
    sortByTime();

    if (pair >= 0)
        lastOnTime[(size_t) pair] = noTime;
    else
        std::fill (lastOnTime.begin(), lastOnTime.end(), noTime);

    // In time order, a withdrawn note-on takes the first following note-off of its pair with
    // it: what stays is still well nested, one note-off per note-on before it.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto e = entries[i];
        const int p = e.source == sourceEndAll ? -1 : pairIndex (e.note, e.source);

        if (p >= 0 && (pair < 0 || p == pair))
        {
            if (e.on && e.time >= time)
            {
                ++withdrawn[(size_t) p];
                continue;
            }
            if (! e.on && withdrawn[(size_t) p] > 0)
            {
                --withdrawn[(size_t) p];
                continue;
            }
            if (e.on)
                lastOnTime[(size_t) p] = std::max (lastOnTime[(size_t) p], e.time);
        }

        entries[kept++] = e;
    }
    entries.resize (kept);

    // A withdrawn note-on left without a note-off to take was open: it owes nothing now.
    const auto settle = [this, time] (int p)
    {
        auto& w = withdrawn[(size_t) p];
        open[(size_t) p] -= w;
        owed -= w;
        w = 0;
        closePair (p, time);
    };

    if (pair >= 0)
        settle (pair);
    else
        for (int p = 0; p < numPairs; ++p)
            if (open[(size_t) p] > 0 || withdrawn[(size_t) p] > 0)
                settle (p);
}

void NoteQueue::cancelOrReleaseNote (int note, int source, int64_t blockStart, int64_t releaseTime)
{
    const int p = pairIndex (note, source);
    if (p >= 0)
        endPairs (p, releaseTime >= 0 ? releaseTime : blockStart);
}

void NoteQueue::releaseAll (int64_t time, bool silence, int fadeSamples)
{
    endPairs (-1, time);
    if (silence)
        onsHeldUntil = std::max (onsHeldUntil, time + fadeSamples);

    // Nothing is owed any more, so there is room unless the queue is full of requests before
    // time; the note-offs above end every note even then.
    if (entries.size() < maxPending)
        entries.push_back ({ time, 0, silence, sourceEndAll, 0 });
}

void NoteQueue::sortByTime() noexcept
{
    // Equal times keep the order in which they were queued. stable_sort may allocate a
    // temporary buffer, so sort by insertion: the queue holds a few dozen entries in practice
    // and is nearly sorted.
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
}

void NoteQueue::takeDueEvents (int64_t blockStart, int n, BlockEventList& out)
{
    out.count = 0;

    if (n <= 0 || entries.empty())
        return;

    sortByTime();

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
