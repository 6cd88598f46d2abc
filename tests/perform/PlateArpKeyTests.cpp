// The strum plate, the arpeggio and key following at run time.
#include "PerformRig.h"

#include <set>
#include <thread>

using namespace vnxtest;

namespace
{
    std::string compact (const std::vector<Played>& log)
    {
        std::string s;
        for (const auto& p : log)
            s += (s.empty() ? "" : ", ") + std::to_string (p.sample) + (p.on ? " on " : " off ") + std::to_string (p.note);
        return s;
    }
}

TEST (StrumPlateRuntime, GesturesPlayOneZoneNoteAtATime)
{
    // Before any chord the plate holds 36 48 60 72 84 ...: zone 3 is 72, zone 4 is 84.
    // A press and a drag in one block, a re-press of the last zone, then a release.
    const auto log = renderLog ("100 plate 3\n200 plate 4\n10000 plate 4\n20000 plate release\n",
                                { "--tail", "0.1" });
    EXPECT_EQ (compact (log), "0 on 72, 0 off 72, 0 on 84, 9728 off 84, 9728 on 84, 19968 off 84")
        << describe (log);
    for (const auto& p : onsOf (log))
        EXPECT_EQ (p.velocity, 112);
}

TEST (StrumPlateRuntime, ZonesFollowTheChordAndTheResetForgetsThePlateNote)
{
    PerformRig rig;
    rig.noteOn (0, 62);            // D minor: the plate becomes 62 65 69 74 ... 105
    rig.plate (24000, 0);
    rig.plate (24000, 20);         // clamped to zone 11
    rig.runUntil (30000);
    auto on = rig.ons();
    ASSERT_GE (on.size(), 6u) << describe (rig.log);
    EXPECT_EQ (on[4].note, 62);   // the plate starts at the chord root ...
    EXPECT_EQ (on[5].note, 105);  // ... and zone 11 is 105

    rig.set (30000, "mono", 1);    // reset: the plate note is forgotten with the chord
    rig.plate (40000, -2);
    rig.runUntil (48000);
    EXPECT_EQ (VNXTestAccess::perform (*rig.processor).plateNoteSounding(), -1);
    for (const auto& v : VNXTestAccess::voices (*rig.processor).voiceStates())
        EXPECT_FALSE (v.gate);
}

TEST (Arpeggio, StepsUpAndDownAtExactSampleTimes)
{
    struct Case { juce::StringArray options; int64_t step; int64_t gate; };
    const Case cases[] = {
        { { "--set", "mod_oct=2" }, 6000, 3600 },                                       // strum 3 synced, 120 BPM
        { { "--set", "mod_oct=2", "--set", "strum=1", "--set", "sync=0" }, 1680, 1440 }, // 35 ms, 30 ms minimum gate
    };

    for (const auto& c : cases)
    {
        auto options = c.options;
        options.addArray ({ "--set", "arp=1", "--block", "500", "--tail", "1.0" });
        const auto log = renderLog ("0 on 50 100\n" + std::to_string (8 * c.step) + " off 50\n", options);

        const auto on = onsOf (log);
        const auto off = onsOf (log, false);
        const int expected[] = { 50, 53, 57, 69, 57, 53, 50, 53 };
        ASSERT_EQ (on.size(), 8u) << describe (log);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (on[(size_t) i].note, expected[i]) << i;
            EXPECT_EQ (on[(size_t) i].sample, c.step * i) << i;
            EXPECT_EQ (on[(size_t) i].velocity, 100);
            EXPECT_EQ (off[(size_t) i].sample, c.step * i + c.gate) << i;
        }
    }
}

TEST (Arpeggio, InactiveWithoutKeyModeOrWithMono)
{
    for (const char* mode : { "key_on=0", "mono=1" })
    {
        const auto log = renderLog ("0 on 62 100\n30000 off 62\n", { "--set", "arp=1", "--set", mode, "--tail", "0.1" });
        EXPECT_EQ (compact (log), "0 on 62, 30000 off 62") << mode;
    }
}

TEST (Arpeggio, SwitchingOffBringsTheHeldChordBackAndAChordJoinsThePattern)
{
    PerformRig rig (500);
    rig.set (0, "mod_oct", 2);
    rig.set (0, "arp", 1);
    rig.noteOn (0, 50);               // 50 53 57 69
    rig.noteOn (30000, 74);           // D two octaves up adds 74 77 81 93 to the pattern
    rig.runUntil (100000);
    std::set<int> arpNotes;
    for (const auto& p : rig.ons())
        arpNotes.insert (p.note);
    EXPECT_EQ (arpNotes, (std::set<int> { 50, 53, 57, 69, 74, 77, 81, 93 })) << describe (rig.log);

    rig.log.clear();
    rig.set (100000, "arp", 0);
    rig.runUntil (101000);
    std::vector<int> back;
    for (const auto& p : rig.ons())
    {
        EXPECT_EQ (p.sample, 100000);
        EXPECT_EQ (p.velocity, 100);
        back.push_back (p.note);
    }
    EXPECT_EQ (back, (std::vector<int> { 74, 77, 81, 93 })) << describe (rig.log);   // the last chord
}

TEST (KeyFollowing, SettlesOnTheKeyOfThePlayedNotes)
{
    PerformRig rig;
    rig.set (0, "key_host", 1);
    rig.set (0, "key_on", 0);
    for (int i = 0; i < 12; ++i)
        for (int n : { 60, 64, 67 })
        {
            rig.noteOn (12000 * i, n);
            rig.noteOff (12000 * i + 6000, n);
        }
    rig.runUntil (48000 * 4);
    EXPECT_EQ (getParam (*rig.processor, "key_root"), 0.0f);
    EXPECT_EQ (getParam (*rig.processor, "key_scale"), 0.0f);

    // With no notes at all nothing changes.
    PerformRig quiet;
    quiet.set (0, "key_host", 1);
    quiet.runUntil (48000 * 3);
    EXPECT_EQ (getParam (*quiet.processor, "key_root"), 2.0f);
    EXPECT_EQ (getParam (*quiet.processor, "key_scale"), 1.0f);
}

TEST (KeyFollowing, EstimateNeedsAClearImprovement)
{
    std::array<float, 12> w {};
    EXPECT_FALSE (vnx::estimateKey (w, 2, 1).changed);

    // C E G from D minor: C major scores 4.1 w, D minor 3 w; the change needs
    // 4.1 w > 0.8 + 1.15 x 3 w, so w = 1 is not enough and w = 2 is.
    w[0] = w[4] = w[7] = 1.0f;
    EXPECT_FALSE (vnx::estimateKey (w, 2, 1).changed);

    w[0] = w[4] = w[7] = 2.0f;
    auto e = vnx::estimateKey (w, 2, 1);
    EXPECT_TRUE (e.changed);
    EXPECT_EQ (e.root, 0);
    EXPECT_EQ (e.scale, 0);
    EXPECT_FALSE (vnx::estimateKey (w, 0, 0).changed);   // already there

    // Any other scale scores 0, so a score above 0.8 replaces it.
    std::array<float, 12> faint {};
    faint[9] = 0.5f;                           // A: major score 1.8 x 0.5 = 0.9
    e = vnx::estimateKey (faint, 2, 4);
    EXPECT_TRUE (e.changed);
    EXPECT_EQ (e.root, 9);
    EXPECT_EQ (e.scale, 0);                    // majors come first on a tie
}

TEST (KeyFollowing, ArpeggioAndKeyFollowingGoOnAfterTheHostPreparesAgain)
{
    // A host prepares again after five seconds: sampleClock starts at 0, and neither the next
    // arpeggio step nor the next key estimate may wait for the old clock to come round.
    constexpr int64_t five = 5 * 48000;

    PerformRig arp;
    arp.set (0, "arp", 1);
    arp.noteOn (0, 62);
    arp.runUntil (five);
    const auto restart = arp.position;
    arp.processor->prepareToPlay (48000.0, arp.block);
    arp.noteOn (restart, 62);                            // the key is still down
    arp.runUntil (restart + 24000);
    int stepsAfter = 0;
    for (const auto& p : arp.ons())
        stepsAfter += p.sample >= restart && p.sample < restart + 24000 ? 1 : 0;
    EXPECT_EQ (stepsAfter, 4) << describe (arp.log);     // 6000-sample steps at 120 BPM

    PerformRig follow;
    follow.set (0, "key_host", 1);
    follow.set (0, "key_on", 0);
    follow.runUntil (five);
    const auto again = follow.position;
    follow.processor->prepareToPlay (48000.0, follow.block);
    for (int i = 0; i < 6; ++i)
        for (int n : { 60, 64, 67 })
        {
            follow.noteOn (again + 12000 * i, n);
            follow.noteOff (again + 12000 * i + 6000, n);
        }
    follow.runUntil (again + 48000 * 2);
    EXPECT_EQ (getParam (*follow.processor, "key_root"), 0.0f);
    EXPECT_EQ (getParam (*follow.processor, "key_scale"), 0.0f);
}

TEST (StrumPlateRuntime, GesturesFromTheEditorThreadWhileTheAudioThreadRenders)
{
    auto p = makeProcessor (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    std::atomic<bool> done { false };
    std::set<int> played;

    std::thread editor ([&]
    {
        for (int i = 0; i < 3000; ++i)
        {
            p->pushPlateGesture (i % 13 == 12 ? -2 : i % 12);
            if (i % 8 == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    auto render = [&]
    {
        midi.clear();
        p->processBlock (buffer, midi);
        for (const auto m : midi)
            if (m.getMessage().isNoteOn())
                played.insert (m.getMessage().getNoteNumber());
    };

    while (! done)
        render();
    editor.join();

    p->pushPlateGesture (-2);
    for (int i = 0; i < 4; ++i)
        render();

    const std::set<int> zoneNotes { 36, 48, 60, 72, 84, 96, 108, 120 };
    EXPECT_FALSE (played.empty());
    for (int n : played)
        EXPECT_EQ (zoneNotes.count (n), 1u) << n;
    EXPECT_EQ (VNXTestAccess::perform (*p).plateNoteSounding(), -1);
    for (const auto& v : VNXTestAccess::voices (*p).voiceStates())
        EXPECT_FALSE (v.gate);
}
