// Every note-on ends: sequences that once left notes sounding, All Sound Off / All Notes Off
// and the sustain pedal, through the renderer's event list.
#include "PerformRig.h"
#include "voice/RenderHelpers.h"

#include <gtest/gtest.h>

#include <map>

using namespace vnxtest;

namespace
{
    /** Notes the log still holds after `until` (a note-on without its note-off). */
    std::vector<int> heldAt (const std::vector<Played>& log, int64_t until)
    {
        std::map<int, int> balance;
        for (const auto& p : log)
            if (p.sample <= until)
                balance[p.note] += p.on ? 1 : -1;
        std::vector<int> held;
        for (auto [note, b] : balance)
            if (b != 0)
                held.push_back (note);
        return held;
    }
}

TEST (NotePairing, SequencesThatOnceStrandedANoteEndPairedAndSilent)
{
    std::string flood;
    for (int i = 0; i < 8191; ++i)
        flood += "100 off " + std::to_string (i % 128) + "\n";
    flood += "100 on 60 100\n200 off 60\n";

    struct Case { const char* what; std::string events; juce::StringArray options; };
    const Case cases[] = {
        // Chord mode: a chord key, a modifier and a second chord key in one block, while the
        // first chord's strum is still pending.
        { "chord key, modifier, chord key in one block",
          "0 on 62 100\n3600 on 50 100\n4050 on 64 100\n10000 off 62\n30000 off 64\n31000 off 50\n", { "--set", "ext_mode=1" } },
        { "8191 stray note-offs around one note", flood, { "--set", "key_on=0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = c.options;
        options.addArray ({ "--tail", "3" });
        const auto r = renderEvents (c.events, options);
        ASSERT_FALSE (r.log.isEmpty());

        std::map<int, int> balance;
        for (const auto& line : r.log)
        {
            juce::StringArray t;
            t.addTokens (line, " ", "");
            balance[t[2].getIntValue()] += t[1] == "on" ? 1 : -1;
        }
        for (auto [note, b] : balance)
            EXPECT_EQ (b, 0) << "note " << note << ": " << r.log.joinIntoString (" | ");

        const double end = (double) r.left.size() / r.rate;
        EXPECT_LT (r.peak (end - 0.2, end), 1.0e-4f);
    }
}

TEST (Panic, AllNotesOffAndAllSoundOffEndEverythingAtTheirSample)
{
    // Whatever sounds or is pending when the controller comes (mid-block): no note is held
    // after its sample and nothing starts after it.
    struct Case { const char* what; const char* events; juce::StringArray options; };
    const Case cases[] = {
        { "held chord, plate note, strum still pending",
          "0 on 62 100\n9000 plate 3\n20000 on 65 100\n", { "--set", "strum=10", "--set", "sync=0" } },
        { "arpeggio",
          "0 on 62 100\n100 on 67 100\n", { "--set", "arp=1" } },
        { "hold latch preview",
          "0 set plate_hold 1\n100 on 50 100\n", {} },
        { "plain notes the pedal holds",
          "0 set key_on 0\n10 cc 64 127\n100 on 60 100\n200 off 60\n300 on 64 100\n", {} },
        { "mono",
          "0 set mono 1\n100 on 60 100\n300 on 64 100\n", {} },
    };

    for (const int controller : { 120, 123 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + ", CC " + std::to_string (controller));
            const std::string events = std::string (c.events) + "20300 cc " + std::to_string (controller) + " 0\n";
            auto options = c.options;
            options.addArray ({ "--tail", "1", "--block", "512" });
            const auto log = renderLog (events, options);

            ASSERT_FALSE (onsOf (log).empty()) << describe (log);
            EXPECT_TRUE (heldAt (log, 20300).empty()) << describe (log);
            for (const auto& p : log)
                EXPECT_LE (p.sample, 20300) << "played after the controller: " << describe (log);
        }
    }
}

TEST (Panic, AllSoundOffFadesTheVoicesOutWithinFiveMillisecondsWithoutAClick)
{
    // A loud sustained chord, the controller at 24100 (mid-block), then a new key.
    const auto r = renderEvents ("0 on 62 127\n24100 cc 120 0\n24200 on 65 127\n",
                                 { "--set", "env_s=127", "--set", "vcf_freq=127", "--tail", "0.5" });
    const double t = 24100.0 / r.rate;

    EXPECT_GT (r.peak (t - 0.01, t), 0.05f);
    EXPECT_LT (r.peak (t + 0.005, t + 0.0055), 1.0e-6f) << "not silent 5 ms after All Sound Off";

    // No step larger than the sound's own steps before it: a fade, not a cut.
    float before = 0.0f, during = 0.0f;
    for (auto i = r.first (t - 0.01); i + 1 < r.first (t); ++i)
        before = std::max (before, std::abs (r.left[i + 1] - r.left[i]));
    for (auto i = r.first (t); i + 1 < r.first (t + 0.005); ++i)
        during = std::max (during, std::abs (r.left[i + 1] - r.left[i]));
    EXPECT_LE (during, before * 1.05f);

    // The key pressed during the fade sounds once the fade is over, and is logged.
    EXPECT_TRUE (r.log.contains ("24244 on 65 127")) << r.log.joinIntoString (" | ");
    EXPECT_GT (r.peak (t + 0.05, t + 0.1), 0.05f);
}

TEST (SustainPedal, HoldsReleasedKeysUntilItGoesUp)
{
    struct Case { const char* what; const char* events; juce::StringArray options; std::vector<int> heldBeforeUp; };
    const Case cases[] = {
        { "plain notes", "0 cc 64 127\n100 on 60 100\n200 off 60\n300 on 64 100\n400 off 64\n", { "--set", "key_on=0" }, { 60, 64 } },
        { "a chord key", "0 cc 64 100\n100 on 62 100\n4000 off 62\n", { "--set", "sync=0", "--set", "strum=1" }, { 62, 65, 69, 81 } },
        { "mono keys", "0 cc 64 64\n100 on 60 100\n200 off 60\n", { "--set", "mono=1" }, { 60 } },
        { "the pedal up and down again before the key", "0 cc 64 127\n10 cc 64 0\n20 cc 64 127\n100 on 60 100\n200 off 60\n",
          { "--set", "key_on=0" }, { 60 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto log = renderLog (std::string (c.events) + "30000 cc 64 0\n", c.options);
        EXPECT_EQ (heldAt (log, 29999), c.heldBeforeUp) << describe (log);
        EXPECT_TRUE (heldAt (log, 30000).empty()) << describe (log);
        for (const auto& p : onsOf (log, false))
            EXPECT_EQ (p.sample, 30000) << describe (log);
    }
}

TEST (SustainPedal, ARepressedKeyRetriggersAndAModifierKeyIsNotHeld)
{
    // Plain: 60 pressed, released under the pedal, pressed again: a new note-on, one note
    // still held until the pedal goes up.
    auto log = renderLog ("0 cc 64 127\n100 on 60 100\n200 off 60\n300 on 60 90\n400 off 60\n30000 cc 64 0\n", { "--set", "key_on=0" });
    EXPECT_EQ (describe (log), "100 on 60 100\n300 off 60 0\n300 on 60 90\n30000 off 60 0\n");

    // Key mode: D held by the pedal with a modifier (49, adds a note) that comes up at 20000: the
    // chord loses that note then, the pedal holds the chord itself.
    log = renderLog ("0 cc 64 127\n100 on 49 100\n200 on 62 100\n10000 off 62\n20000 off 49\n30000 cc 64 0\n",
                     { "--set", "sync=0", "--set", "strum=1" });
    const auto held = heldAt (log, 29999);
    EXPECT_FALSE (held.empty());
    EXPECT_NE (heldAt (log, 19000), held) << describe (log);
    EXPECT_TRUE (heldAt (log, 30000).empty()) << describe (log);
}

TEST (NotePairing, AFloodInEveryBlockKeepsTheOutputPaired)
{
    // A thousand random note events a block (more than the block's 128 voice events), with the
    // pedal, the plate and All Notes Off mixed in: the output never starts a note it holds or
    // ends one it does not, and nothing is held once every key is up.
    for (const char* mode : { "key_on", "mono", "plain" })
    {
        SCOPED_TRACE (mode);
        auto p = makeProcessor (48000.0, 512);
        p->setRandomSeed (3);
        setParam (*p, "key_on", std::string (mode) == "key_on" ? 1.0f : 0.0f);
        setParam (*p, "mono", std::string (mode) == "mono" ? 1.0f : 0.0f);

        juce::Random random (11);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::array<bool, 128> held {};
        auto play = [&] (bool flood)
        {
            midi.clear();
            for (int i = 0; flood && i < 1000; ++i)
            {
                const int note = 36 + random.nextInt (48), at = random.nextInt (512);
                const int kind = random.nextInt (100);
                if (kind < 50)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), at);
                else if (kind < 97)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), at);
                else if (kind < 99)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), at);
                else
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), at);
            }
            if (flood)
                p->pushPlateGesture (random.nextInt (13) - 1);

            p->processBlock (buffer, midi);
            for (const auto m : midi)
            {
                const auto& msg = m.getMessage();
                ASSERT_NE (held[(size_t) msg.getNoteNumber()], msg.isNoteOn()) << msg.getDescription();
                held[(size_t) msg.getNoteNumber()] = msg.isNoteOn();
            }
        };

        for (int block = 0; block < 16; ++block)
            play (true);

        midi.clear();
        for (int note = 0; note < 128; ++note)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
        p->pushPlateGesture (-1);
        p->processBlock (buffer, midi);
        for (const auto m : midi)
            held[(size_t) m.getMessage().getNoteNumber()] = m.getMessage().isNoteOn();
        for (int block = 0; block < 120; ++block)   // the queue hands over 128 events a block
            play (false);

        for (int note = 0; note < 128; ++note)
            EXPECT_FALSE (held[(size_t) note]) << "note " << note;
    }
}
