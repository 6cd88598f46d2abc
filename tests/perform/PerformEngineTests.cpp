// The performance engine on its own: a note queue, a random source and parameter snapshots,
// driven block by block in the order the processor uses, with no processor and no voices.
#include "perform/PerformEngine.h"

#include <gtest/gtest.h>
#include <vector>

using vnx::P;

namespace
{
struct Queued
{
    int64_t time;
    int note;
    bool on;
    int source;
    bool operator== (const Queued& o) const { return time == o.time && note == o.note && on == o.on && source == o.source; }
};

std::ostream& operator<< (std::ostream& os, const Queued& q)
{
    return os << q.time << (q.on ? " on " : " off ") << q.note << " from " << q.source;
}

/** The engine with the queue it fills, run in 512-sample blocks at 48 kHz and 120 BPM. */
struct EngineRig
{
    vnx::NoteQueue queue;
    juce::Random random { 7 };
    vnx::PerformEngine engine { queue, random };
    vnx::ParamSnapshot params = vnx::ParamSnapshot::defaults();
    int64_t clock = 0;
    std::vector<Queued> due;                     // what the voices would have received
    vnx::PerformEngine::ModeChanges lastChanges;
    vnx::KeyEstimate lastEstimate;

    struct Note { int offset; int note; bool on; int velocity; };

    EngineRig() { engine.preparePerform (48000.0); }

    void set (P p, float value) { params.values[(size_t) p] = value; }

    /** One block: mode changes, the chord-key route of the notes, the stages, due events. */
    void block (std::vector<Note> notes = {}, int n = 512)
    {
        engine.beginBlock (params, clock, 120.0);
        lastChanges = engine.handlePerformModeChanges (n);
        for (const auto& e : notes)
        {
            if (e.on)
                engine.countNoteForKeyFollowing (e.note);
            engine.routeChordKey (clock + e.offset, e.note, e.on, e.velocity);
        }
        engine.runPerformStages (n);

        vnx::BlockEventList list;
        queue.takeDueEvents (clock, n, list);
        for (int i = 0; i < list.count; ++i)
        {
            const auto& e = list.events[(size_t) i];
            due.push_back ({ clock + e.offset, e.note, e.on, e.source });
        }

        lastEstimate = engine.updateKeyEstimate (n);
        clock += n;
    }

    void runUntil (int64_t until)
    {
        while (clock < until)
            block();
    }

    std::vector<Queued> take() { return std::exchange (due, {}); }
};

std::vector<int> notesOf (const std::vector<Queued>& v, bool on)
{
    std::vector<int> r;
    for (const auto& q : v)
        if (q.on == on)
            r.push_back (q.note);
    return r;
}
} // namespace

TEST (PerformEngine, ChordKeyStrumsIntoTheQueueAndItsReleaseEndsOrWithdrawsTheNotes)
{
    // D minor, synced strum 3 (1/12 beat = 2000 samples at 120 BPM): D3 plays 62 65 69 81.
    EngineRig rig;
    rig.block ({ { 100, 62, true, 90 } });
    rig.runUntil (4096);
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 100, 62, true, 62 }, { 2100, 65, true, 62 } }));
    EXPECT_EQ (rig.engine.heldChordCount(), 1);

    // Released before the strum is through: the sounding notes end, the one not started yet
    // sounds until the release, the last is withdrawn.
    rig.block ({ { 10, 62, false, 0 } });
    rig.runUntil (20000);
    const auto after = rig.take();
    EXPECT_EQ (notesOf (after, true), (std::vector<int> { 69 }));
    EXPECT_EQ (notesOf (after, false), (std::vector<int> { 62, 65, 69 }));
    EXPECT_EQ (rig.engine.heldChordCount(), 0);
    EXPECT_EQ (rig.queue.size(), 0u);

    const auto display = rig.engine.copyChordDisplay();
    EXPECT_EQ (display.displayChordName.view(), "Dm");
    EXPECT_GT (rig.engine.displayChangeCount(), 0);
}

TEST (PerformEngine, ModifierKeysRevoiceTheHeldChordInAddModeAndLatchWithHold)
{
    EngineRig rig;
    rig.block ({ { 0, 62, true, 100 } });
    rig.runUntil (10240);
    rig.take();

    // ADD: the "7" key (50) adds only the seventh, its release removes only that.
    rig.block ({ { 5, 50, true, 100 } });
    EXPECT_EQ (rig.engine.momentaryModifiers(), 1 << 2);
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 10240, 72, true, 62 } }));
    rig.block ({ { 5, 50, false, 0 } });
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 10752, 72, false, 62 } }));
    EXPECT_EQ (rig.engine.momentaryModifiers(), 0);

    // Hold on: the same key toggles the latch of the last chord's pitch class (D) instead.
    rig.set (P::plate_hold, 1.0f);
    rig.block ({ { 5, 50, true, 100 } });
    EXPECT_EQ (rig.engine.latchesFor (2), 1 << 2);
    EXPECT_EQ (rig.engine.lastChordPitchClass(), 2);
    EXPECT_EQ (rig.engine.momentaryModifiers(), 0);
    rig.block ({ { 5, 50, true, 100 } });
    EXPECT_EQ (rig.engine.latchesFor (2), 0);

    // The latches are the state's to store and restore.
    std::array<int, 12> masks {};
    masks[4] = 9;
    rig.engine.setLatches (masks);
    EXPECT_EQ (rig.engine.latches(), masks);
}

TEST (PerformEngine, ModeChangesReportWhatTheVoicesMustDo)
{
    struct Case { const char* what; P param; float value; int resets; bool mono; };
    const Case cases[] = {
        { "key mode off", P::key_on, 0.0f, 1, false },
        { "mono on",      P::mono,   1.0f, 1, true },
        { "arpeggio on",  P::arp,    1.0f, 0, false },
        { "hold on",      P::plate_hold, 1.0f, 0, false },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.block ({ { 0, 62, true, 100 } });
        rig.block();
        EXPECT_EQ (rig.lastChanges.engineResets, 0) << c.what;

        rig.set (c.param, c.value);
        rig.block();
        EXPECT_EQ (rig.lastChanges.engineResets, c.resets) << c.what;
        EXPECT_EQ (rig.lastChanges.monoChanged, c.mono) << c.what;
        if (c.resets > 0)
        {
            EXPECT_EQ (rig.engine.heldChordCount(), 0) << c.what;
            EXPECT_EQ (rig.queue.size(), 0u) << c.what;   // the rest of the strum is dropped
        }

        rig.block();
        EXPECT_EQ (rig.lastChanges.engineResets, 0) << c.what;   // reported once per change
    }
}

TEST (PerformEngine, PlateGesturesPlayTheDisplayedZonesAndTheArpeggioSteps)
{
    EngineRig rig;
    rig.block ({ { 0, 62, true, 100 } });
    rig.runUntil (10240);
    const auto plateNotes = rig.engine.copyChordDisplay().plateNotes;
    rig.take();

    // A zone plays its note at the block start; the next zone ends it; a release ends the last.
    rig.engine.pushPlateGesture (3);
    rig.engine.pushPlateGesture (5);
    rig.block();
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 10240, plateNotes[3], true, vnx::sourcePlateOrArp },
                                                  { 10240, plateNotes[3], false, vnx::sourcePlateOrArp },
                                                  { 10240, plateNotes[5], true, vnx::sourcePlateOrArp } }));
    EXPECT_EQ (rig.engine.plateNoteSounding(), plateNotes[5]);
    rig.engine.pushPlateGesture (-1);
    rig.block();
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 10752, plateNotes[5], false, vnx::sourcePlateOrArp } }));
    EXPECT_EQ (rig.engine.plateNoteSounding(), -1);

    // Arpeggio on (synced, strum 3: a 1/4 beat step of 6000 samples, gate 3/5 of it): the
    // chord's sounding notes stop and its notes step upwards from the block start.
    rig.set (P::arp, 1.0f);
    rig.runUntil (11264 + 17920);
    const auto steps = rig.take();
    std::vector<Queued> ons;
    for (const auto& q : steps)
        if (q.on)
            ons.push_back (q);
    EXPECT_EQ (ons, (std::vector<Queued> { { 11264, 62, true, vnx::sourcePlateOrArp }, { 17264, 65, true, vnx::sourcePlateOrArp },
                                           { 23264, 69, true, vnx::sourcePlateOrArp } }));
    EXPECT_EQ (notesOf (steps, false), (std::vector<int> { 62, 65, 69, 81, 62, 65, 69 }));
}

TEST (PerformEngine, KeyFollowingReportsAClearlyMoreLikelyKeyEveryHalfSecond)
{
    EngineRig rig;
    rig.set (P::key_on, 0.0f);   // plain notes: counted, never routed as chord keys
    rig.set (P::key_host, 1.0f);
    bool changed = false;

    for (int i = 0; i < 96 && ! changed; ++i)
    {
        static constexpr int eMajor[] = { 64, 66, 68, 69, 71, 73, 75, 76 };
        rig.engine.beginBlock (rig.params, rig.clock, 120.0);
        rig.engine.countNoteForKeyFollowing (eMajor[i % 8]);
        const auto estimate = rig.engine.updateKeyEstimate (512);
        if (estimate.changed)
        {
            changed = true;
            EXPECT_EQ (estimate.root, 4);
            EXPECT_EQ (estimate.scale, 0);
            EXPECT_GT (rig.clock, 24000);   // not before the first half second
        }
        rig.clock += 512;
    }
    EXPECT_TRUE (changed);
    EXPECT_EQ (rig.queue.size(), 0u);
}
