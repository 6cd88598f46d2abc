// The renderer against hostile input: endless renders, endless files, interruptions, and
// errors that say what is wrong.
#include "shells/render/RenderCli.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace vnx::render;

namespace
{
struct Run
{
    // Exit code as returned by runCommandLine; 0 means the render succeeded.
    int code = 0;
    juce::String err;
};

/** runCommandLine in this process, with what it writes to stderr. */
Run runCaptured (const juce::StringArray& args)
{
    // Text already buffered must go to the real stderr before descriptor 2 is redirected, or it
    // would turn up in the capture.
    std::fflush (stderr);
    auto* capture = std::tmpfile();
    // A second descriptor for the real stderr, kept so that it can be put back. The redirection
    // affects the whole process, not just this call.
    const int saved = dup (2);
    dup2 (fileno (capture), 2);

    Run run;
    run.code = runCommandLine (args);

    // Flush again while descriptor 2 still points at the capture; after the switch back, the
    // remaining text would go to the real stderr and be lost to the test.
    std::fflush (stderr);
    dup2 (saved, 2);
    close (saved);
    // Descriptor 2 shared its file position with capture, so the position is at the end of what
    // was written and must go back to the start before reading.
    std::rewind (capture);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread (buffer, 1, sizeof (buffer), capture)) > 0)
        run.err += juce::String::fromUTF8 (buffer, (int) n);
    std::fclose (capture);
    return run;
}

/** The built renderer as its own process, with its own HOME; stderr goes to a file. */
pid_t spawnRenderer (const juce::StringArray& args, const juce::File& home, const juce::File& errFile)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Set in the child only, so the test process keeps its own HOME.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto err = errFile.getFullPathName();
        // The redirected stderr survives execv, so the renderer's messages land in errFile. Mode
        // "w" empties the file, and a reused errFile holds just the latest run.
        if (auto* f = std::freopen (err.toRawUTF8(), "w", stderr); f == nullptr)
            _exit (127);
        std::vector<std::string> strings { VNX_RENDER_EXE };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        // Pointers are taken only once strings is complete, since a later push_back could move the
        // strings and leave them dangling.
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which must not run or be written twice.
        _exit (127);
    }
    return pid;
}

int waitFor (pid_t pid)
{
    int status = 0;
    waitpid (pid, &status, 0);
    // Death by a signal is reported as 1000 plus its number, so it can't be confused with an exit
    // code: a process killed by SIGTERM gives 1015, one that handles it and exits with 128 + 15
    // gives 143.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
}

// Gives each test a fresh folder and removes it afterwards with everything in it, including a home
// folder placed inside.
class RenderLimits : public ::testing::Test
{
protected:
    juce::File dir;
    void SetUp() override
    {
        dir = juce::File::createTempFile ("vnx-limits");
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const char* name, const juce::String& text) const
    {
        auto f = dir.getChildFile (name);
        f.replaceWithText (text);
        return f;
    }

    juce::File out() const { return dir.getChildFile ("out.wav"); }

    // Finds every .wav directly in the folder, whatever its name, so a leftover temporary file is
    // noticed as well as out.wav.
    juce::Array<juce::File> wavs() const { return dir.findChildFiles (juce::File::findFiles, false, "*.wav"); }
};
} // namespace

TEST_F (RenderLimits, TheRenderedLengthIsCappedUnlessMaxLengthAllowsMore)
{
    // a MIDI file whose only note is at hour 23
    juce::MidiMessageSequence track;
    // Without a tempo event a MIDI file runs at 120 BPM, two quarters a second: 82800 s * 2 * 960
    // = 158976000 ticks.
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 23.0 * 3600.0 * 2.0 * 960.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    const auto lateMidi = dir.getChildFile ("late.mid");
    {
        // The inner scope closes the stream, so the file is complete on disk before the renderer
        // reads it.
        juce::FileOutputStream stream (lateMidi);
        ASSERT_TRUE (midi.writeTo (stream));
    }

    struct Case { juce::File input; juce::StringArray extra; int code; const char* says; };
    // The 18-digit sample time still fits in 64 bits, so it passes the parser and is stopped by
    // the length limit. Sample 48000 is one second in: too long for 0.5 s, while 1 s plus a 0.1 s
    // tail fits in 1.5 s.
    const Case cases[] = {
        { write ("far.txt", "999999999999999999 on 60 100\n"), {}, 1, "longer than the limit of 7200 s (2:00:00); --max-length" },
        { lateMidi, {}, 1, "the render would last 23:00:03" },
        { write ("second.txt", "48000 on 60 100\n"), { "--max-length", "0.5", "--tail", "0" }, 1, "limit of 0.5 s" },
        { write ("fits.txt", "48000 on 60 100\n"), { "--max-length", "1.5", "--tail", "0.1" }, 0, "" },
    };

    for (const auto& c : cases)
    {
        out().deleteFile();
        auto args = juce::StringArray { c.input.getFullPathName(), out().getFullPathName() };
        args.addArray (c.extra);
        const auto run = runCaptured (args);
        EXPECT_EQ (run.code, c.code) << c.input.getFileName() << ": " << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        EXPECT_EQ (out().existsAsFile(), c.code == 0) << c.input.getFileName();
        // A refused render must leave no .wav under another name either, and a successful one
        // leaves just its output.
        EXPECT_EQ (wavs().size(), c.code == 0 ? 1 : 0) << c.input.getFileName();
    }

    RenderOptions o;
    EXPECT_TRUE (parseArguments ({ "a", "b", "--max-length", "0" }, o).getErrorMessage().contains ("--max-length"));
}

TEST_F (RenderLimits, InputsThatNeverEndAreRefusedAndBadFilesSayWhy)
{
    const auto events = write ("ok.txt", "0 on 60 100\n").getFullPathName();
    const auto o = out().getFullPathName();

    {
        // 20000 nested elements that are never closed: the text is malformed too, yet the expected
        // message is the one about depth.
        juce::String text ("<PARAMS>");
        for (int i = 0; i < 20000; ++i)
            text << "<a>";
        write ("deep.vnxpreset", text + "</PARAMS>");
    }

    struct Case { juce::StringArray args; int code; const char* says; };
    // /dev/zero never ends, so those cases finish only if reading stops at the limit. Entries are
    // built in order, which lets the last one reuse the garbage.bin written by the one before it.
    const Case cases[] = {
        { { "/dev/zero", o }, 1, "input file is larger than 256 MB" },
        { { events, o, "--state", "/dev/zero" }, 1, "is larger than 1 MB, not a VORNEX state" },
        { { events, o, "--preset", "/dev/zero" }, 1, "cannot load preset /dev/zero: larger than 1 MB" },
        { { events, o, "--preset", write ("text.vnxpreset", "hello").getFullPathName() }, 1, "text.vnxpreset: not XML" },
        { { events, o, "--preset", write ("cut.vnxpreset", "<PARAMS><PARAM id=\"x\"").getFullPathName() }, 1, "cut.vnxpreset: not well-formed XML" },
        { { events, o, "--preset", dir.getChildFile ("deep.vnxpreset").getFullPathName() }, 1, "deep.vnxpreset: nested deeper than 8 levels" },
        { { events, o, "--preset", write ("empty.vnxpreset", "").getFullPathName() }, 1, "empty.vnxpreset: empty" },
        { { events, o, "--state", write ("garbage.bin", "this is not a state at all").getFullPathName() }, 1,
          "garbage.bin is not a VORNEX state: it does not start with the state header (--ignore-bad-state renders without it)" },
        { { events, o, "--state", dir.getChildFile ("garbage.bin").getFullPathName(), "--ignore-bad-state", "--tail", "0" }, 0,
          "warning: ignoring state file" },
    };

    for (const auto& c : cases)
    {
        out().deleteFile();
        const auto run = runCaptured (c.args);
        EXPECT_EQ (run.code, c.code) << c.args.joinIntoString (" ") << ": " << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        EXPECT_EQ (out().existsAsFile(), c.code == 0) << c.args.joinIntoString (" ");
    }
}

TEST_F (RenderLimits, EventListSampleTimesAndAByteOrderMark)
{
    std::vector<RenderEvent> ev;
    // Nineteen nines exceed the largest signed 64-bit value, about 9.22e18. The message must name
    // the size as the problem, not claim that the text isn't a number.
    auto r = parseEventList ("9999999999999999999 on 60 100", ev);
    EXPECT_TRUE (r.getErrorMessage().contains ("the sample time 9999999999999999999 is too large")) << r.getErrorMessage();
    EXPECT_FALSE (r.getErrorMessage().contains ("must be a whole number"));

    ev.clear();
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the 10 would become part of it.
    r = parseEventList (juce::String::fromUTF8 ("\xef\xbb\xbf" "10 on 60 100\n20 off 60\n"), ev);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (ev.size(), 2u);

    // and through the file path, where the mark arrives as bytes
    const auto bom = dir.getChildFile ("bom.txt");
    // 16 bytes: 3 for the mark and 13 for the line with its newline, leaving out the literal's
    // terminating zero.
    bom.replaceWithData ("\xef\xbb\xbf" "10 on 60 100\n", 16);
    ev.clear();
    r = loadEvents (bom, 48000.0, ev);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    EXPECT_EQ (ev.size(), 1u);
}

TEST_F (RenderLimits, AnInterruptedRenderRemovesItsTemporaryFile)
{
    // an hour of audio: far longer than it takes to see the temporary file and stop the render
    const auto events = write ("long.txt", "172800000 on 60 100\n");
    const auto home = dir.getChildFile ("home");
    home.createDirectory();

    // The second pass relies on the first having cleaned up: a leftover .wav would end the wait
    // below before the new render had begun.
    for (const int signal : { SIGINT, SIGTERM })
    {
        const auto err = dir.getChildFile ("err.txt");
        const auto pid = spawnRenderer ({ events.getFullPathName(), out().getFullPathName() }, home, err);
        ASSERT_GT (pid, 0);

        // wait (up to a minute) until the render has begun writing
        for (int i = 0; i < 6000 && wavs().isEmpty(); ++i)
            juce::Thread::sleep (10);
        ASSERT_EQ (wavs().size(), 1) << "the render never started";

        kill (pid, signal);
        // 130 for SIGINT and 143 for SIGTERM. Any value above 1000 would mean the signal killed
        // the renderer before it could clean up.
        EXPECT_EQ (waitFor (pid), 128 + signal);
        EXPECT_TRUE (wavs().isEmpty()) << wavs()[0].getFileName();
        EXPECT_TRUE (err.loadFileAsString().contains ("interrupted")) << err.loadFileAsString();
    }
}

TEST_F (RenderLimits, AnUnwritablePresetFolderIsReported)
{
    // Documents is a file, so the preset folder can be neither created nor written
    const auto home = dir.getChildFile ("home");
    home.createDirectory();
    home.getChildFile ("Documents").replaceWithText ("in the way");
    const auto err = dir.getChildFile ("err.txt");

    const auto pid = spawnRenderer ({ write ("ok.txt", "0 on 60 100\n").getFullPathName(), out().getFullPathName(), "--tail", "0" }, home, err);
    // A preset folder that can't be written costs only a warning; the render still succeeds and
    // writes its WAV.
    EXPECT_EQ (waitFor (pid), 0);
    EXPECT_TRUE (err.loadFileAsString().contains ("warning: the factory presets could not be installed into "
                                                  + home.getFullPathName() + "/Documents/VORNEX Presets: the folder cannot be written"))
        << err.loadFileAsString();
    EXPECT_TRUE (out().existsAsFile());
}

TEST (RenderMidiAppender, FillsABlockExactlyAsAddEventWould)
{
    struct Ev { int sample; int note; };
    // Sample times repeat and go backwards, so events must be inserted in the middle as well as
    // appended. The notes should end up as 60, 61, 67 at 0; 64, 65 at 3; 62, 63 at 5; 66, 68 at 9,
    // with the earlier note-off at 4 between them.
    const Ev events[] = { { 0, 60 }, { 0, 61 }, { 5, 62 }, { 5, 63 }, { 3, 64 }, { 3, 65 }, { 9, 66 }, { 0, 67 }, { 9, 68 } };

    juce::MidiBuffer expected, actual;
    actual.addEvent (juce::MidiMessage::noteOff (1, 1), 4);   // a buffer that already holds an event
    expected.addEvent (juce::MidiMessage::noteOff (1, 1), 4);
    MidiAppender feed (actual);
    for (const auto& e : events)
    {
        const auto m = juce::MidiMessage::noteOn (1, e.note, (juce::uint8) 100);
        expected.addEvent (m, e.sample);
        feed.add (m, e.sample);
    }

    ASSERT_EQ (actual.getNumEvents(), expected.getNumEvents());
    // Comparing the raw bytes covers times, sizes and messages, and also the order of events that
    // share a sample.
    EXPECT_TRUE (std::equal (actual.data.begin(), actual.data.end(), expected.data.begin(), expected.data.end()));
}
