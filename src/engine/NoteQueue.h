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
    sourceMono       = -3,

    /** Not a note: "end every note" at this time (All Notes Off); with `on` set, the voices are
        also silenced with a short fade (All Sound Off). */
    sourceEndAll     = -4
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

/** The sustain pedal (CC 64): while it is down, released keys stay held until it goes up. */
struct SustainPedal
{
    bool down = false;
    std::array<bool, 128> held {};      // keys released while the pedal was down

    /** A key came up: true when the pedal keeps it held (its release waits). */
    bool holdRelease (int note) noexcept
    {
        if (! down || note < 0 || note > 127)
            return false;
        held[(size_t) note] = true;
        return true;
    }

    /** A key went down again: the new press owns its release from now on. */
    void pressed (int note) noexcept
    {
        if (note >= 0 && note < 128)
            held[(size_t) note] = false;
    }

    void forget() noexcept { held.fill (false); }
};

/** The time-ordered list through which every note reaches the voices.

    The queue keeps the note-pairing guarantee: a note of a source (a chord key, the plain or
    mono route, the plate and arpeggio) is "open" from the note-on the queue accepts until the
    note-off that ends it, and every open note gets exactly one note-off, queued after all its
    pending note-ons. So the requests of each (note, source) reach the voices as a well-nested
    sequence: no note-off goes ahead of the note-on it ends, and no note-on is left without one.

    - A note-off ends every open note of its (note, source); one with nothing open is dropped.
    - Withdrawing a pending note-on takes the note-off that would have ended it along.
    - Room is reserved for the note-off of every open note: when the queue is full, note-ons are
      refused (and so are their later note-offs, having nothing to end), never a note-off.

    The voices keep the other half (VoicePool's reference counts): a note sounds and the output
    holds it while any source holds it. Together: once every key, the sustain pedal, the plate
    and the hold are released and the queue has drained, no voice is gated and no output note
    is held. Storage is reserved once; in the steady state nothing allocates. */
class NoteQueue
{
public:
    /** Upper bound on pending requests plus the note-offs owed to open notes, which keeps a
        flood of events from growing memory; far above anything a performance produces. */
    static constexpr size_t maxPending = 8192;

    NoteQueue();

    /** Returns false when the queue has no room for the note-on and its note-off (or the note
        is outside 0..127): the note is then not played at all. */
    bool queueNoteOn (int note, int64_t time, int source, int velocity);

    /** Ends every open note of (note, source) at time, or just after its last pending
        note-on if that is later. Nothing happens when the pair holds no open note. */
    void queueNoteOff (int note, int64_t time, int source);

    /** The source lets go of the note at releaseTime (the sample at which the key came up; -1
        means the start of the block being assembled): pending note-ons due at or after it are
        withdrawn, and every other open note of the pair (sounding, or starting before the
        release, so a short tap is heard whatever the host's block size) ends there. */
    void cancelOrReleaseNote (int note, int source, int64_t blockStart, int64_t releaseTime = -1);

    /** Ends every note of every source at time, as cancelOrReleaseNote does for one pair, and
        queues a sourceEndAll request there for the voices (silence: also fade them out, and
        hold later note-ons back until the fade of fadeSamples has ended). */
    void releaseAll (int64_t time, bool silence, int fadeSamples = 0);

    /** Moves the requests due before blockStart + n (at most 128) into the block's list. */
    void takeDueEvents (int64_t blockStart, int n, BlockEventList& out);

    /** Forgets every request and every open note: only for when the voices are released
        together with it (mode changes, prepareToPlay). */
    void clear() noexcept;

    size_t size() const noexcept                    { return entries.size(); }
    const std::vector<ScheduledNote>& pending() const noexcept { return entries; }

    /** Open notes of (note, source), and of all pairs: each is owed one note-off. */
    int openNotes (int note, int source) const noexcept;
    int owedNoteOffs() const noexcept               { return owed; }

private:
    static constexpr int numSources = 131;          // chord keys 0..127, then the three routes
    static constexpr int numPairs = numSources * 128;
    static constexpr size_t endAllReserve = 64;     // room kept for sourceEndAll requests

    static int pairIndex (int note, int source) noexcept;
    void sortByTime() noexcept;
    /** Withdraws the pending note-ons at or after time of one pair (pair >= 0) or of all,
        with their note-offs, then ends what stays open at time. */
    void endPairs (int pair, int64_t time);
    void closePair (int pair, int64_t time);

    std::vector<ScheduledNote> entries;
    std::vector<int> open;              // per pair: accepted note-ons whose note-off is not queued
    std::vector<int64_t> lastOnTime;    // per pair: the latest pending note-on's time
    std::vector<int> withdrawn;         // per pair: scratch of endPairs
    int owed = 0;
    int64_t onsHeldUntil = 0;           // note-ons wait for the end of a silencing fade
};

} // namespace vnx
