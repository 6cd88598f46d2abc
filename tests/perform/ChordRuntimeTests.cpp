// The chord engine at run time, through renders and the played-note log: strums, hand-over
// between held chords, revoicing, hold, the modifier chord and the mode resets.
#include "PerformRig.h"

#include <random>
#include <set>

using namespace vnxtest;

namespace
{
    std::vector<int64_t> times (const std::vector<Played>& v)
    {
        std::vector<int64_t> t;
        for (const auto& p : v)
            t.push_back (p.sample);
        return t;
    }

    std::vector<int> notes (const std::vector<Played>& v)
    {
        std::vector<int> n;
        for (const auto& p : v)
            n.push_back (p.note);
        return n;
    }

    std::vector<Played> between (const std::vector<Played>& v, int64_t from, int64_t to)
    {
        std::vector<Played> r;
        for (const auto& p : v)
            if (p.sample >= from && p.sample < to)
                r.push_back (p);
        return r;
    }

    // Key 62 (D3) lies above the default modifier octave 48..59; in D minor it plays
    // 62 65 69 81, and with the "7" modifier (note 50) 62 65 69 72 81.
    const std::vector<int> dChord { 62, 65, 69, 81 };
    const std::vector<int> dChord7 { 62, 65, 69, 72, 81 };
}

TEST (ChordStrum, SyncedGapFollowsTheTempoWithTwentyBpmAsTheFloor)
{
    struct Case { const char* bpm; std::vector<int64_t> expected; };
    const Case cases[] = {
        { "120", { 1000, 3000, 5000, 7000 } },     // 1/12 beat at 120 BPM = 2000 samples
        { "10",  { 1000, 13000, 25000, 37000 } },  // counts as 20 BPM
    };

    for (const auto& c : cases)
    {
        const auto log = renderLog ("1000 on 62 90\n60000 off 62\n", { "--bpm", c.bpm, "--tail", "0.2" });
        const auto on = onsOf (log);
        EXPECT_EQ (times (on), c.expected) << c.bpm << "\n" << describe (log);
        EXPECT_EQ (notes (on), dChord);
        for (const auto& p : on)
            EXPECT_EQ (p.velocity, 90);
    }
}

TEST (ChordStrum, UnsyncedGapIsFifteenMillisecondsPerStepPlusHumanising)
{
    std::set<int64_t> delays;
    for (int run = 0; run < 8; ++run)
    {
        const auto on = onsOf (renderLog ("1000 on 62 100\n48000 off 62\n", { "--set", "sync=0", "--tail", "0" }));
        ASSERT_EQ (on.size(), 4u);
        for (size_t i = 0; i < on.size(); ++i)
        {
            const auto delay = on[i].sample - (1000 + 2160 * (int64_t) i);
            EXPECT_GE (delay, 0);
            EXPECT_LE (delay, 143);
            delays.insert (delay);
        }
    }
    EXPECT_GT (delays.size(), 4u);   // the delay is random per note
}

TEST (ChordStrum, EarlyReleaseWithdrawsTheNotesNotYetStarted)
{
    // 45 ms strum, released 10 ms in: only the first note sounded; it ends at the release.
    const auto log = renderLog ("1000 on 62 100\n1480 off 62\n", { "--set", "sync=0", "--block", "64", "--tail", "0.5" });
    ASSERT_EQ (onsOf (log).size(), 1u) << describe (log);
    EXPECT_EQ (onsOf (log)[0].note, 62);
    ASSERT_EQ (onsOf (log, false).size(), 1u);
    EXPECT_EQ (onsOf (log, false)[0].sample, 1480);
}

TEST (ChordStrum, AShortTapInsideOneBlockStillSounds)
{
    // Pressed at 100 and released at 400 in one 512-sample block: the first chord note has
    // started by the release and sounds until it; the later strum notes never start.
    const auto log = renderLog ("100 on 62 100\n400 off 62\n", { "--block", "512", "--tail", "0.2" });
    ASSERT_EQ (onsOf (log).size(), 1u) << describe (log);
    EXPECT_EQ (onsOf (log)[0].note, 62);
    EXPECT_EQ (onsOf (log)[0].sample, 100);
    ASSERT_EQ (onsOf (log, false).size(), 1u) << describe (log);
    EXPECT_EQ (onsOf (log, false)[0].sample, 400);
}

TEST (ChordStrum, ReleasingTheNewerChordBringsTheOlderBackAtOnce)
{
    // Hold D (62), press F (65: F major 65 69 72 84), release F, then D.
    const auto log = renderLog ("0 on 62 90\n24000 on 65 90\n48000 off 65\n72000 off 62\n", { "--tail", "0.5" });

    const auto back = onsOf (between (log, 47616, 48128));
    EXPECT_EQ (notes (back), dChord) << describe (log);
    for (const auto& p : back)
    {
        EXPECT_EQ (p.sample, 48000);    // at the release, no strum
        EXPECT_EQ (p.velocity, 100);
    }

    EXPECT_TRUE (onsOf (between (log, 72000, 200000)).empty());
    std::map<int, int> balance;
    for (const auto& p : log)
        balance[p.note] += p.on ? 1 : -1;
    for (auto [note, b] : balance)
        EXPECT_EQ (b, 0) << note;
}

TEST (ChordRevoice, AddModeAddsOnlyTheNewNoteAndChordModeRestrums)
{
    const std::string events = "0 on 62 90\n24000 on 50 90\n48000 off 50\n72000 off 62\n";

    // ADD: the seventh (72) joins at the start of the block holding the modifier press and
    // leaves at the start of the block holding its release; nothing else is touched.
    auto log = renderLog (events, { "--tail", "0.2" });
    auto during = between (log, 8000, 71000);
    ASSERT_EQ (during.size(), 2u) << describe (log);
    EXPECT_TRUE (during[0].on);
    EXPECT_EQ (during[0].note, 72);
    EXPECT_EQ (during[0].sample, 23552);
    EXPECT_EQ (during[0].velocity, 100);
    EXPECT_FALSE (during[1].on);
    EXPECT_EQ (during[1].note, 72);
    EXPECT_EQ (during[1].sample, 47616);

    // CHORD: the whole chord is struck again with the seventh, strummed from the block start.
    log = renderLog (events, { "--set", "ext_mode=1", "--tail", "0.2" });
    const auto restrum = onsOf (between (log, 23552, 47616));
    EXPECT_EQ (notes (restrum), dChord7) << describe (log);
    EXPECT_EQ (times (restrum), (std::vector<int64_t> { 23552, 25552, 27552, 29552, 31552 }));
}

TEST (ChordModifiers, ModifierAloneAndOutsideTheModifierOctave)
{
    // With no chord held the "7" key plays the chord of the last chord key, D at first, until
    // it is released.
    auto log = renderLog ("1000 on 50 90\n30000 off 50\n", { "--tail", "0.2" });
    EXPECT_EQ (notes (onsOf (log)), dChord7) << describe (log);
    for (const auto& p : onsOf (log, false))
        EXPECT_EQ (p.sample, 29696);

    // The same key with the modifier octave moved to C3 (60..71) is a chord key of its own.
    log = renderLog ("1000 on 50 90\n30000 off 50\n", { "--set", "mod_oct=2", "--tail", "0.2" });
    EXPECT_EQ (notes (onsOf (log)), (std::vector<int> { 50, 53, 57, 69 })) << describe (log);
}

TEST (ChordHold, LatchesPerPitchClassAndPreviews)
{
    PerformRig rig;
    rig.set (0, "plate_hold", 1);

    // The first block with hold on previews the D chord for 0.8 s.
    rig.runUntil (48000);
    EXPECT_EQ (notes (rig.ons()), dChord) << describe (rig.log);
    EXPECT_EQ (times (rig.offs()), (std::vector<int64_t> (4, 38400)));

    // "7" latches for D and previews D7.
    rig.log.clear();
    rig.noteOn (48000, 50);
    rig.noteOff (49000, 50);
    rig.runUntil (96000);
    EXPECT_EQ (latch (*rig.processor, 2).load(), 1 << 2);
    EXPECT_EQ (rig.processor->momentaryModifiers(), 0);
    EXPECT_EQ (notes (rig.ons()), dChord7) << describe (rig.log);
    EXPECT_EQ (rig.offs().size(), 5u);

    // Every D key gets the seventh, an E chord does not.
    rig.log.clear();
    rig.noteOn (96000, 74);
    rig.noteOff (120000, 74);
    rig.noteOn (144000, 64);
    rig.noteOff (168000, 64);
    rig.runUntil (200000);
    const auto on = rig.ons();
    EXPECT_EQ (between (on, 96000, 144000).size(), 5u) << describe (rig.log);
    const auto e = between (on, 144000, 200000);
    EXPECT_EQ (e.size(), 4u);
    for (const auto& p : e)
        EXPECT_NE (p.note % 12, 2);   // the seventh of E in D minor would be D

    // Pressing "7" again after E latches for E (the last chord's pitch class), not D.
    rig.noteOn (200000, 50);
    rig.runUntil (260000);
    EXPECT_EQ (latch (*rig.processor, 4).load(), 1 << 2);
    EXPECT_EQ (latch (*rig.processor, 2).load(), 1 << 2);
    EXPECT_TRUE (rig.stillOn().empty());
}

TEST (ChordModes, KeyRootChangeKeepsTheHeldChordAndModeChangesSilenceEverything)
{
    PerformRig rig;
    rig.noteOn (0, 62);
    rig.set (24000, "key_root", 0);
    rig.set (24000, "plate_mode", 1);
    rig.runUntil (48000);
    EXPECT_EQ (notes (rig.ons()), dChord) << describe (rig.log);
    EXPECT_TRUE (rig.offs().empty());

    {
        const auto display = rig.processor->copyChordDisplay();
        EXPECT_EQ (display.displayChordName.view(), "Dm");
        EXPECT_EQ (display.displayModifierText.view(), "IN KEY");
        EXPECT_EQ (display.displayChordRoot, 62);
        EXPECT_EQ (display.displayDegree, 0);
        EXPECT_EQ (std::vector<int> (display.displayChordNotes.begin(), display.displayChordNotes.end()), dChord);
        EXPECT_EQ (display.plateNotes[0], 62);   // recomputed from the displayed chord ...
        EXPECT_EQ (display.plateNotes[1], 63);   // ... in the new key, C minor: E-flat, not E
    }

    // Key mode off: the chord engine resets and every voice is released.
    rig.set (48000, "key_on", 0);
    rig.runUntil (49000);
    for (const auto& v : VNXTestAccess::voices (*rig.processor).voiceStates())
        EXPECT_FALSE (v.gate);
    EXPECT_EQ (VNXTestAccess::perform (*rig.processor).heldChordCount(), 0);
}

// Random performances: chord keys, modifier keys, plate gestures and mode changes in any
// order. Once every key and the plate are released, no voice may stay held.
TEST (ChordFuzz, EveryNoteEndsWhenItsKeysAreReleased)
{
    struct Toggle { const char* id; int maxValue; };
    const Toggle params[] = {
        { "key_on", 1 }, { "mono", 1 }, { "plate_hold", 1 }, { "arp", 1 }, { "ext_mode", 1 }, { "sync", 1 },
        { "mod_oct", 2 }, { "strum", 10 }, { "spread", 5 }, { "smooth", 1 }, { "plate_mode", 1 }, { "key_root", 11 },
    };

    for (int seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 rng ((unsigned) seed);
        PerformRig rig (seed % 2 == 0 ? 256 : 97);
        std::set<int> down;
        int64_t t = 0;

        // Mode changes reset the engine, so the last stretch plays keys and the plate only.
        for (int i = 0; i < 150; ++i)
        {
            t += (int64_t) (rng() % 3000);
            const int what = i < 120 ? (int) (rng() % 10) : (int) (rng() % 7);
            if (what < 5)
            {
                // Often a modifier; at most three keys down, so "nothing held" comes up often.
                int note = rng() % 3 == 0 ? 36 + (int) (rng() % 36) : 48 + (int) (rng() % 12);
                if (down.size() >= 3)
                    note = *std::next (down.begin(), (long) (rng() % down.size()));
                if (down.count (note) != 0) { rig.noteOff (t, note); down.erase (note); }
                else                        { rig.noteOn (t, note, 1 + (int) (rng() % 127)); down.insert (note); }
            }
            else if (what < 7)
            {
                rig.plate (t, rng() % 3 == 0 ? -2 : (int) (rng() % 12));
            }
            else
            {
                const auto& p = params[rng() % std::size (params)];
                rig.set (t, p.id, (float) (rng() % (unsigned) (p.maxValue + 1)));
            }
        }

        t += 100;
        for (int note : down)
            rig.noteOff (t, note);
        rig.plate (t, -2);
        rig.runUntil (t + 48000 * 6 / 5);   // the longest preview or arpeggio gate ends within this

        for (const auto& v : VNXTestAccess::voices (*rig.processor).voiceStates())
            EXPECT_FALSE (v.gate) << "seed " << seed << " voice " << v.voiceIndex << " note " << v.note;
        EXPECT_EQ (VNXTestAccess::perform (*rig.processor).heldChordCount(), 0) << "seed " << seed;
    }
}
