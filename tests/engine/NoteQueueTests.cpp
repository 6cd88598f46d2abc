// The note queue's hand-over to the block: timing, caps, order and withdrawal.
#include "engine/NoteQueue.h"

#include <gtest/gtest.h>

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
    q.queueNoteOn (70, 30, -2, 100);
    q.queueNoteOn (61, 10, -2, 100);
    q.queueNoteOff (62, 10, 5);
    q.queueNoteOn (63, 10, -1, 100);
    q.queueNoteOn (64, -50, -2, 100);   // already in the past: offset 0

    q.takeDueEvents (0, 64, list);
    ASSERT_EQ (list.count, 5);
    const int notes[] = { 64, 61, 62, 63, 70 };
    const int offsets[] = { 0, 10, 10, 10, 30 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (list.events[(size_t) i].note, notes[i]);
        EXPECT_EQ (list.events[(size_t) i].offset, offsets[i]);
    }
    EXPECT_FALSE (list.events[2].on);
    EXPECT_EQ (list.events[2].velocity, 64);
}

TEST (NoteQueue, CancelWithdrawsAPendingNoteOnOrReleasesAtBlockStart)
{
    NoteQueue q;
    q.queueNoteOn (60, 5000, 3, 100);
    q.queueNoteOn (60, 6000, 3, 100);
    q.queueNoteOn (60, 5000, 4, 100);

    q.cancelOrReleaseNote (60, 3, 1024);   // withdraws the first matching note-on only
    ASSERT_EQ (q.size(), 2u);
    EXPECT_EQ (q.pending()[0].time, 6000);

    q.cancelOrReleaseNote (61, 3, 1024);   // nothing pending: a note-off at the block start
    ASSERT_EQ (q.size(), 3u);
    EXPECT_FALSE (q.pending()[2].on);
    EXPECT_EQ (q.pending()[2].time, 1024);
    EXPECT_EQ (q.pending()[2].velocity, 64);
}

TEST (NoteQueue, FloodIsCappedWithoutGrowingStorage)
{
    NoteQueue q;
    BlockEventList list;
    const auto capacity = q.pending().capacity();

    for (int i = 0; i < 20000; ++i)
        q.queueNoteOn (i % 128, 0, sourcePlain, 100);
    EXPECT_EQ (q.size(), NoteQueue::maxPending);
    EXPECT_EQ (q.pending().capacity(), capacity);

    q.takeDueEvents (0, 64, list);
    EXPECT_EQ (list.count, BlockEventList::capacity);
    EXPECT_EQ (q.size(), NoteQueue::maxPending - BlockEventList::capacity);
}
