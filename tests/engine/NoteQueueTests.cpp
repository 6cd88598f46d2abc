// The note queue's hand-over to the block: timing, caps, order and withdrawal.
#include "engine/NoteQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace vnx;

TEST (NoteQueue, LateRequestIsHandedOverInItsBlockAtItsExactOffset)
{
    NoteQueue q;
    BlockEventList list;
    q.queueNoteOn (60, 2000, sourcePlateOrArp, 100);

    for (int64_t start : { 0, 512, 1024 })
    {
        q.takeDueEvents (start, 512, list);
        EXPECT_EQ (list.count, 0) << start;
    }

    q.takeDueEvents (1536, 512, list);
    ASSERT_EQ (list.count, 1);
    EXPECT_EQ (list.events[0].offset, 2000 - 1536);
    EXPECT_EQ (list.events[0].source, sourcePlateOrArp);
    EXPECT_EQ (q.size(), 0u);
}

TEST (NoteQueue, AtMost128PerBlockAndTheRestAtOffsetZeroNext)
{
    NoteQueue q;
    BlockEventList list;
    for (int i = 0; i < 200; ++i)
        q.queueNoteOn (i % 128, 100 + i, sourcePlain, 1 + i % 127);

    q.takeDueEvents (0, 512, list);
    ASSERT_EQ (list.count, 128);
    EXPECT_EQ (list.events[127].offset, 227);

    q.takeDueEvents (512, 512, list);
    ASSERT_EQ (list.count, 72);
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ (list.events[(size_t) i].offset, 0);
    EXPECT_EQ (list.events[0].note, 128 % 128);
}

TEST (NoteQueue, SortsByTimeKeepingQueueOrderForEqualTimes)
{
    NoteQueue q;
    BlockEventList list;
    q.queueNoteOn (62, 5, 5, 100);
    q.queueNoteOn (70, 30, -2, 100);
    q.queueNoteOn (61, 10, -2, 100);
    q.queueNoteOff (62, 10, 5);
    q.queueNoteOn (63, 10, -1, 100);
    q.queueNoteOn (64, -50, -2, 100);   // already in the past: offset 0

    q.takeDueEvents (0, 64, list);
    ASSERT_EQ (list.count, 6);
    const int notes[] = { 64, 62, 61, 62, 63, 70 };
    const int offsets[] = { 0, 5, 10, 10, 10, 30 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (list.events[(size_t) i].note, notes[i]);
        EXPECT_EQ (list.events[(size_t) i].offset, offsets[i]);
    }
    EXPECT_FALSE (list.events[3].on);
    EXPECT_EQ (list.events[3].velocity, 64);
}

namespace
{
    std::string describe (const NoteQueue& q)
    {
        std::string s;
        for (const auto& e : q.pending())
            s += (s.empty() ? "" : " ") + std::string (e.on ? "on" : "off") + "@" + std::to_string (e.time);
        return s;
    }

    /** Lets go of whatever is still held, drains the queue and checks what the voices would
        receive: per (note, source) no note-off ahead of its note-on, and every note-on ended.
        `sounding` counts the notes already handed over. */
    void expectPaired (NoteQueue& q, std::map<std::pair<int, int>, int> sounding = {})
    {
        q.releaseAll (1 << 20, false);
        BlockEventList list;
        for (int64_t start = -1000; ! q.pending().empty(); start += 4096)
        {
            q.takeDueEvents (start, 4096, list);
            for (int i = 0; i < list.count; ++i)
            {
                const auto& e = list.events[(size_t) i];
                if (e.source == sourceEndAll)
                    continue;
                auto& open = sounding[{ e.note, e.source }];
                open += e.on ? 1 : -1;
                ASSERT_GE (open, 0) << "note-off ahead of its note-on: note " << e.note << " source " << e.source;
            }
        }
        for (const auto& [pair, open] : sounding)
            EXPECT_EQ (open, 0) << "note " << pair.first << " source " << pair.second << " never ends";
        EXPECT_EQ (q.owedNoteOffs(), 0);
    }
}

TEST (NoteQueue, EveryNoteOnGetsExactlyOneNoteOffAfterIt)
{
    // Chord key 3 on note 60; the block being assembled starts at 1024 unless a case says so.
    struct Case { const char* what; std::function<void (NoteQueue&)> steps; const char* pending; };
    const Case cases[] = {
        { "a note-on before the release sounds until it (a short tap)",
          [] (NoteQueue& q) { q.queueNoteOn (60, 1100, 3, 100); q.cancelOrReleaseNote (60, 3, 1024, 1400); },
          "on@1100 off@1400" },
        { "a note-on at or after the release never starts",
          [] (NoteQueue& q) { q.queueNoteOn (60, 1400, 3, 100); q.queueNoteOn (60, 1500, 3, 100); q.cancelOrReleaseNote (60, 3, 1024, 1400); },
          "" },
        { "without a release time the pair ends at the block start",
          [] (NoteQueue& q) { q.queueNoteOn (60, 5000, 3, 100); q.queueNoteOn (60, 6000, 3, 100); q.queueNoteOn (60, 5000, 4, 100);
                              q.cancelOrReleaseNote (60, 3, 1024); },
          "on@5000" },
        { "two pending note-ons of one pair: a later cancel withdraws both, and the note-off of the first with it",
          [] (NoteQueue& q) { q.queueNoteOn (60, 1100, 3, 100); q.cancelOrReleaseNote (60, 3, 1024, 1500);
                              q.queueNoteOn (60, 3000, 3, 100); q.cancelOrReleaseNote (60, 3, 1024, 1024); },
          "" },
        { "a note-off never goes ahead of a pending note-on of its pair",
          [] (NoteQueue& q) { q.queueNoteOn (60, 1500, sourcePlain, 100); q.queueNoteOff (60, 1200, sourcePlain); },
          "on@1500 off@1500" },
        { "a key pressed twice ends at its first note-off",
          [] (NoteQueue& q) { q.queueNoteOn (60, 1100, sourcePlain, 100); q.queueNoteOn (60, 1200, sourcePlain, 90);
                              q.queueNoteOff (60, 1300, sourcePlain); q.queueNoteOff (60, 1400, sourcePlain); },
          "on@1100 on@1200 off@1300 off@1300" },
        { "a note-off nobody holds is dropped",
          [] (NoteQueue& q) { q.queueNoteOff (60, 1100, sourcePlain); q.cancelOrReleaseNote (61, 3, 1024); q.queueNoteOn (62, 1100, 7, 100);
                              q.queueNoteOff (62, 1200, 8); },
          "on@1100" },
    };

    for (const auto& c : cases)
    {
        NoteQueue q;
        c.steps (q);
        EXPECT_EQ (describe (q), c.pending) << c.what;
        expectPaired (q);
    }
}

TEST (NoteQueue, ASoundingNoteEndsAtItsRelease)
{
    // A cancel that finds a note already sounding queues its note-off; when the pair is played
    // again before it and cancelled once more, the withdrawn note-on must not take the note-off
    // the sounding note still needs.
    NoteQueue q;
    BlockEventList list;
    q.queueNoteOn (65, 0, 62, 100);
    q.takeDueEvents (0, 512, list);
    ASSERT_EQ (list.count, 1);

    q.cancelOrReleaseNote (65, 62, 3584, 4050);   // a new chord key at 4050
    q.queueNoteOn (65, 3584, 62, 100);            // the chord replayed at the block start
    q.cancelOrReleaseNote (65, 62, 3584, 3584);   // and released there by the next replay
    EXPECT_EQ (describe (q), "off@3584");
    expectPaired (q, { { { 65, 62 }, 1 } });
}

TEST (NoteQueue, AFullQueueRefusesNoteOnsNeverANoteOff)
{
    NoteQueue q;
    const auto capacity = q.pending().capacity();

    // 8191 stray note-offs take no room; the note between them is played and ended.
    for (int i = 0; i < 8191; ++i)
        q.queueNoteOff (i % 128, 100, sourcePlain);
    q.queueNoteOn (60, 100, sourcePlain, 100);
    q.queueNoteOff (60, 200, sourcePlain);
    EXPECT_EQ (describe (q), "on@100 off@200");
    q.clear();

    // Note-ons until one is refused, then the note-off of every accepted one.
    int accepted = 0;
    for (int i = 0; i < 20000; ++i)
        accepted += q.queueNoteOn (i % 128, i, i / 128 % 128, 100) ? 1 : 0;
    EXPECT_GT (accepted, 4000);
    EXPECT_LT (accepted, 20000);
    for (int i = 0; i < 20000; ++i)
        q.queueNoteOff (i % 128, 30000, i / 128 % 128);
    EXPECT_EQ (q.size(), (size_t) (2 * accepted));
    EXPECT_LE (q.size(), NoteQueue::maxPending);
    EXPECT_EQ (q.pending().capacity(), capacity);
    expectPaired (q);
}

TEST (NoteQueue, ReleaseAllEndsEverySourceAtItsTime)
{
    NoteQueue q;
    BlockEventList list;
    q.queueNoteOn (50, 0, sourceMono, 100);
    q.takeDueEvents (0, 512, list);                // sounding
    q.queueNoteOn (60, 600, 7, 100);               // starts before the panic
    q.queueNoteOn (61, 900, sourcePlateOrArp, 100);
    q.queueNoteOff (61, 950, sourcePlateOrArp);    // never starts, nor does its note-off

    q.releaseAll (700, true, 144);
    EXPECT_EQ (describe (q), "on@600 off@700 off@700 on@700");   // the last is the voices' request
    EXPECT_EQ (q.pending().back().source, sourceEndAll);
    EXPECT_TRUE (q.pending().back().on);

    q.queueNoteOn (62, 750, sourcePlain, 100);     // held back until the fade has ended
    EXPECT_EQ (q.pending().back().time, 844);
    q.queueNoteOff (62, 760, sourcePlain);
    EXPECT_EQ (q.pending().back().time, 844);
    expectPaired (q, { { { 50, sourceMono }, 1 } });
}
