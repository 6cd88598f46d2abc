/*
 * Checks the renderer's command-line front end, from its parsers up to whole runs. The earlier
 * tests hand text or argument lists to the parsers and look at the events, options or error text
 * that come back. The later ones call runCommandLine on files in a temporary folder and inspect
 * the exit code, WAV, note log and MIDI file. The last two share renderWithMidiOut, which writes
 * an event list, renders it, loads the results into memory and deletes the folder. Each test
 * builds its own inputs, so none depends on another having run.
 */
#include "shells/render/RenderCli.h"

#include <gtest/gtest.h>

#include <map>

using namespace vnx::render;

TEST (RenderCli, ParsesEventListWithCommentsAndSortsByTime)
{
    std::vector<RenderEvent> ev;
    // Seven lines give five events, because the comment line and the blank line yield none. The pc
    // line at 50 stands after the note at 100 in the text but must come out first, as ev[0].
    const auto r = parseEventList ("# a test\n100 on 60 90\n  50 pc 5   # program\n\n200 off 60\n300 plate 11\n400 plate release\n", ev);
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    ASSERT_EQ (ev.size(), 5u);
    EXPECT_EQ (ev[0].kind, RenderEvent::Kind::programChange);
    EXPECT_EQ (ev[0].value, 5);
    EXPECT_EQ (ev[1].sample, 100);
    EXPECT_EQ (ev[1].velocity, 90);
    EXPECT_EQ (ev[3].kind, RenderEvent::Kind::plateZone);
    EXPECT_EQ (ev[4].kind, RenderEvent::Kind::plateRelease);
}

TEST (RenderCli, ParsesParameterAndControllerLines)
{
    std::vector<RenderEvent> ev;
    const auto r = parseEventList ("10 set vcf_freq 30.5\n20 set key_on 0\n30 cc 64 127\n", ev);
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    ASSERT_EQ (ev.size(), 3u);
    EXPECT_EQ (ev[0].kind, RenderEvent::Kind::parameter);
    // A set line keeps the parameter's index in value and the number as typed in plain, so 30.5
    // comes back unscaled.
    EXPECT_EQ (ev[0].value, vnx::findParamIndex ("vcf_freq"));
    EXPECT_FLOAT_EQ (ev[0].plain, 30.5f);
    EXPECT_EQ (ev[2].kind, RenderEvent::Kind::controller);
    // Controller events reuse the note fields: value holds the controller number and velocity its
    // setting.
    EXPECT_EQ (ev[2].value, 64);
    EXPECT_EQ (ev[2].velocity, 127);
}

TEST (RenderCli, RejectsMalformedEventLines)
{
    // Several entries sit just past a limit: note 128, velocity 0, controller 128, and plate 12,
    // where 11 is accepted above. Others drop a field, add one too many or give a fractional time.
    for (const char* bad : { "x on 60 90", "-1 on 60 90", "10 on 128 90", "10 on 60 0", "10 on 60", "10 off",
                             "10 pc 200", "10 bend 3", "10 plate 12", "10 on 60 90 7", "1.5 on 60 90",
                             "10 set nope 1", "10 set strum 11", "10 set strum", "10 set strum x", "10 cc 64", "10 cc 128 0" })
    {
        std::vector<RenderEvent> ev;
        const auto r = parseEventList (bad, ev);
        EXPECT_TRUE (r.failed()) << bad;
        // Each input is a single line, so this also pins line numbers in messages as counting from
        // 1.
        EXPECT_TRUE (r.getErrorMessage().contains ("line 1")) << r.getErrorMessage();
    }
}

TEST (RenderCli, ArgumentsAndTheirErrors)
{
    RenderOptions o;
    auto r = parseArguments (juce::StringArray ({ "in.txt", "out.wav", "--set", "vcf_freq=30", "--rate", "44100",
                                                  "--block", "64", "--bpm", "90", "--tail", "0.5", "--channels", "1" }), o);
    ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (o.block, 64);
    EXPECT_DOUBLE_EQ (o.rate, 44100.0);
    EXPECT_EQ (o.channels, 1);
    // The argument is split at the equals sign into id and value; applySettings is what turns down
    // unknown ids and out-of-range numbers.
    ASSERT_EQ (o.settings.size(), 1u);
    EXPECT_EQ (o.settings[0].id, "vcf_freq");

    // mentions is a fragment the error must contain, which leaves the rest of the wording free to
    // change.
    struct Case { juce::StringArray args; const char* mentions; };
    const Case cases[] = {
        { { "in.txt" }, "missing" },
        { { "in.txt", "out.wav", "--block", "0" }, "--block" },
        { { "in.txt", "out.wav", "--channels", "3" }, "--channels" },
        { { "in.txt", "out.wav", "--frobnicate", "1" }, "unknown option" },
        { { "in.txt", "out.wav", "--set", "vcf_freq" }, "ID=VALUE" },
        { { "in.txt", "out.wav", "--set", "vcf_freq=abc" }, "not a number" },
        { { "in.txt", "out.wav", "--rate" }, "needs a value" },
    };

    for (const auto& c : cases)
    {
        RenderOptions opt;
        const auto res = parseArguments (c.args, opt);
        EXPECT_TRUE (res.failed()) << c.args.joinIntoString (" ");
        EXPECT_TRUE (res.getErrorMessage().contains (c.mentions)) << res.getErrorMessage();
    }
}

TEST (RenderCli, UnknownIdsAndOutOfRangeValuesAreRejected)
{
    VNXProcessor p;
    EXPECT_TRUE (applySettings (p, { { "nope", 1.0f } }).getErrorMessage().contains ("unknown parameter"));
    EXPECT_TRUE (applySettings (p, { { "vcf_freq", 128.0f } }).getErrorMessage().contains ("out of range"));
    // Together with the next line this pins the lower bound of transpose as inclusive: -13 is
    // refused, -12 is accepted.
    EXPECT_TRUE (applySettings (p, { { "transpose", -13.0f } }).failed());
    EXPECT_TRUE (applySettings (p, { { "transpose", -12.0f }, { "key_on", 0.0f } }).wasOk());
}

TEST (RenderCli, ToolFailsCleanlyAndNeverLeavesAHalfWrittenWav)
{
    const auto dir = juce::File::createTempFile ("vnx-render");
    dir.createDirectory();
    const auto out = dir.getChildFile ("out.wav");
    const auto events = dir.getChildFile ("events.txt");
    // The first line is valid and the second is not, so a tool that began its output before
    // parsing the whole list would leave a file behind.
    events.replaceWithText ("0 on 60 100\n100 zz\n");

    EXPECT_NE (runCommandLine ({ dir.getChildFile ("missing.mid").getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_NE (runCommandLine ({ events.getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_FALSE (out.exists());

    const auto garbage = dir.getChildFile ("bad.mid");
    // The text starts with the tag of a real MIDI file but no valid header follows, so checking
    // the tag alone would not catch it.
    garbage.replaceWithText ("MThd this is not midi");
    EXPECT_NE (runCommandLine ({ garbage.getFullPathName(), out.getFullPathName() }), 0);
    EXPECT_FALSE (out.exists());

    events.replaceWithText ("0 on 60 100\n4800 off 60\n");
    const auto log = dir.getChildFile ("log.txt");
    EXPECT_EQ (runCommandLine ({ events.getFullPathName(), out.getFullPathName(), "--tail", "0.1", "--set", "key_on=0",
                                 "--log-out", log.getFullPathName() }), 0);
    ASSERT_TRUE (out.existsAsFile());

    juce::WavAudioFormat wav;
    // release() hands the stream over: the reader owns it from here, and the true argument deletes
    // it if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // An event at sample 4800 needs 4801 samples to be included, and the 0.1 s tail adds 4800 more
    // at 48 kHz, 9601 in all.
    EXPECT_EQ (reader->lengthInSamples, 4801 + 4800);
    dir.deleteRecursively();
}

namespace
{
    struct Rendered
    {
        juce::StringArray log;
        juce::MidiFile midi;
        // Stays false if the file could not be opened or parsed; check it before using midi.
        bool midiRead = false;
    };

    Rendered renderWithMidiOut (const char* events, juce::StringArray options)
    {
        const auto dir = juce::File::createTempFile ("vnx-midi-out");
        dir.createDirectory();
        dir.getChildFile ("in.txt").replaceWithText (events);
        juce::StringArray args { dir.getChildFile ("in.txt").getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(),
                                 "--log-out", dir.getChildFile ("log.txt").getFullPathName(),
                                 "--midi-out", dir.getChildFile ("out.mid").getFullPathName() };
        args.addArray (options);
        // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this
        // function must return a Rendered.
        EXPECT_EQ (runCommandLine (args), 0);

        Rendered r;
        r.log.addLines (dir.getChildFile ("log.txt").loadFileAsString());
        // Empty lines would upset the tests that count log entries.
        r.log.removeEmptyStrings();
        juce::FileInputStream in (dir.getChildFile ("out.mid"));
        r.midiRead = in.openedOk() && r.midi.readFrom (in);
        dir.deleteRecursively();
        return r;
    }
}

TEST (RenderCli, ParameterLinesApplyAtTheTopOfTheirBlock)
{
    // key_on goes off at 600, in the block 512..1023: the key at 520 is already a plain note.
    const auto r = renderWithMidiOut ("0 on 62 100\n300 off 62\n520 on 60 100\n600 set key_on 0\n2000 off 60\n",
                                      { "--block", "512", "--tail", "0.1" });
    // contains compares whole log lines here, so sample, kind, note and velocity must all match.
    EXPECT_TRUE (r.log.contains ("520 on 60 100")) << r.log.joinIntoString (" | ");
    EXPECT_TRUE (r.log.contains ("2000 off 60 0")) << r.log.joinIntoString (" | ");
    EXPECT_EQ (r.log.size(), 4) << r.log.joinIntoString (" | ");
}

TEST (RenderCli, MidiOutHoldsTheLoggedNotesAtTheirTimes)
{
    // Chords, a chord change and a key still held at the end, at 44.1 kHz and 97 BPM.
    const auto r = renderWithMidiOut ("0 on 62 100\n20000 on 65 90\n30000 off 65\n41000 off 62\n50000 on 67 80\n",
                                      { "--rate", "44100", "--bpm", "97", "--tail", "0.5" });
    ASSERT_TRUE (r.midiRead);
    EXPECT_EQ (r.midi.getNumTracks(), 1);
    EXPECT_EQ (r.midi.getTimeFormat(), 960);

    auto seq = *r.midi.getTrack (0);
    double tempo = 0.0;
    juce::StringArray notes;
    std::map<int, int> balance;
    for (const auto* h : seq)
    {
        const auto& m = h->message;
        if (m.isTempoMetaEvent())
            tempo = 60.0 / m.getTempoSecondsPerQuarterNote();
        if (! m.isNoteOnOrOff())
            continue;
        // Ticks to quarters, to seconds, to samples: 20000 lies nearest to tick 704, which comes
        // back as 20004.
        const auto sample = (int64_t) std::llround (m.getTimeStamp() / 960.0 * 60.0 / 97.0 * 44100.0);
        // Built in the log's own format, where a note-off carries velocity 0.
        notes.add (juce::String (sample) + (m.isNoteOn() ? " on " : " off ") + juce::String (m.getNoteNumber()) + " "
                   + juce::String (m.isNoteOn() ? (int) m.getVelocity() : 0));
        balance[m.getNoteNumber()] += m.isNoteOn() ? 1 : -1;
    }
    EXPECT_NEAR (tempo, 97.0, 1.0e-3);

    // Ticks are rounded: a sample time comes back within half a tick (about 14 samples here).
    ASSERT_EQ (notes.size(), r.log.size() + 4) << notes.joinIntoString (" | ");   // + the held chord's ends
    // Only as many entries as the log holds are compared; the four extra note-offs come after them
    // and are covered by the balance check.
    for (int i = 0; i < r.log.size(); ++i)
    {
        juce::StringArray a, b;
        a.addTokens (notes[i], " ", "");
        b.addTokens (r.log[i], " ", "");
        EXPECT_NEAR (a[0].getLargeIntValue(), b[0].getLargeIntValue(), 14) << notes[i] << " vs " << r.log[i];
        EXPECT_EQ (a[1] + a[2] + a[3], b[1] + b[2] + b[3]) << notes[i] << " vs " << r.log[i];
    }
    for (auto [note, b] : balance)
        EXPECT_EQ (b, 0) << "note " << note << " has no note-off";
}
