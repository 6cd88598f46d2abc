/*
 * Turns a MIDI file or a text event list into a WAV file by driving the instrument offline,
 * without a host. runCommandLine is the entry: it parses the arguments, loads the events as a list
 * sorted by sample time, sets up the processor and hands both to renderToFile. That function feeds
 * each block its events, runs the processor, writes the audio and collects the notes the processor
 * puts out. The note log, the MIDI file and the final state are written after the WAV is in place.
 * Errors travel as juce::Result up to runCommandLine, which turns them into a message and an exit
 * code. A signal handler and the render loop share one flag, stopSignal, which is checked once a
 * block.
 */
#include "RenderCli.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace vnx::render
{

// The limits in this text are typed by hand. They have to follow kMaxInputBytes,
// vnx::kMaxDocumentBytes and the default of maxLength if one of those changes.
juce::String usage()
{
    return "usage: vornex-render INPUT OUTPUT.wav [--preset FILE] [--state FILE] [--state-out FILE]\n"
           "                     [--set ID=VALUE]... [--rate HZ] [--block N] [--bpm BPM]\n"
           "                     [--tail SECONDS] [--channels 1|2] [--log-out FILE] [--midi-out FILE.mid]\n"
           "                     [--max-length SECONDS] [--ignore-bad-state]\n"
           "INPUT is a standard MIDI file or an event list, one event a line:\n"
           "  SAMPLE on NOTE VELOCITY | SAMPLE off NOTE | SAMPLE pc PROGRAM | SAMPLE cc CONTROLLER VALUE\n"
           "  SAMPLE plate ZONE | SAMPLE plate release | SAMPLE set ID VALUE      (# starts a comment)\n"
           "A render may last 7200 s (2 hours) unless --max-length allows more; INPUT may\n"
           "be 256 MB, --state and --preset files 1 MB.";
}

//==============================================================================
static bool parseInteger (const juce::String& text, int64_t& out)
{
    const auto t = text.trim();
    // The whole text must be digits with at most one leading minus, so "12abc", "+5" and "1.0" are
    // refused instead of being read up to the first odd character.
    if (t.isEmpty() || ! (t.containsOnly ("0123456789") || (t[0] == '-' && t.length() > 1 && t.substring (1).containsOnly ("0123456789"))))
        return false;
    // int64_t holds every 18-digit number (its maximum has 19 digits), so the conversion below
    // cannot overflow. A minus sign counts towards the 18.
    if (t.length() > 18)
        return false;
    out = t.getLargeIntValue();
    return true;
}

// Reads a finite decimal number and refuses trailing text. On failure out may already have been
// overwritten, so callers must look at the return value first.
static bool parseNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    // strtod alone would also take "inf", "nan" and hexadecimal such as "0x10"; the character list
    // shuts these out.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        return false;
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    out = std::strtod (start, &end);
    // The end check refuses text that strtod read in part, such as "1-2", and isfinite refuses
    // overflow such as "1e999", which strtod returns as infinity.
    return end != start && *end == '\0' && std::isfinite (out);
}

// Options and the two paths may come in any order. A repeated option replaces its earlier value,
// while each --set is added to the list. On failure o keeps whatever was parsed before the bad
// argument.
juce::Result parseArguments (const juce::StringArray& args, RenderOptions& o)
{
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // A single dash does not make an option here: "-x" and a bare "--" count as paths.
        if (! a.startsWith ("--") || a == "--")
        {
            positional.add (a);
            continue;
        }

        // Handled before needValue because this flag takes no value; further down it would swallow
        // the next argument.
        if (a == "--ignore-bad-state")
        {
            o.ignoreBadState = true;
            continue;
        }

        auto needValue = [&] (juce::String& value) -> juce::Result
        {
            if (i + 1 >= args.size())
                return juce::Result::fail ("option " + a + " needs a value");
            // Moves the loop's own index, so the value is not looked at again as an argument. It
            // is taken whatever it looks like, which lets "--set x=-1" and even a value starting
            // with "--" through.
            value = args[++i];
            return juce::Result::ok();
        };

        juce::String v;
        if (auto r = needValue (v); r.failed())
            return r;

        double number = 0.0;

        // getChildFile returns an absolute path unchanged and resolves a relative one against the
        // working directory.
        if (a == "--preset")            o.preset = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        else if (a == "--state")        o.state = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        else if (a == "--state-out")    o.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        else if (a == "--log-out")      o.logOut = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        else if (a == "--midi-out")     o.midiOut = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        else if (a == "--set")
        {
            const int eq = v.indexOfChar ('=');
            // Covers both a missing "=" (-1) and an empty ID (0). The text is split at the first
            // "=", so "a=1=2" gives the value "1=2", which parseNumber refuses.
            if (eq <= 0)
                return juce::Result::fail ("--set needs ID=VALUE, got '" + v + "'");
            const auto id = v.substring (0, eq).trim();
            if (! parseNumber (v.substring (eq + 1), number))
                return juce::Result::fail ("--set " + id + ": value '" + v.substring (eq + 1) + "' is not a number");
            // Whether the ID exists and the value is in range is checked later, in applySettings.
            o.settings.push_back ({ id, (float) number });
        }
        else if (a == "--rate")
        {
            if (! parseNumber (v, number) || number < 8000.0 || number > 384000.0)
                return juce::Result::fail ("--rate must be a sample rate between 8000 and 384000 Hz, got '" + v + "'");
            o.rate = number;
        }
        else if (a == "--block")
        {
            int64_t b = 0;
            if (! parseInteger (v, b) || b < 1 || b > 65536)
                return juce::Result::fail ("--block must be a whole number of samples from 1 to 65536, got '" + v + "'");
            o.block = (int) b;
        }
        else if (a == "--bpm")
        {
            if (! parseNumber (v, number) || number <= 0.0 || number > 1000.0)
                return juce::Result::fail ("--bpm must be a tempo above 0 and at most 1000, got '" + v + "'");
            o.bpm = number;
        }
        else if (a == "--tail")
        {
            if (! parseNumber (v, number) || number < 0.0 || number > 600.0)
                return juce::Result::fail ("--tail must be 0 to 600 seconds, got '" + v + "'");
            o.tail = number;
        }
        else if (a == "--max-length")
        {
            if (! parseNumber (v, number) || number <= 0.0 || number > 1.0e7)
                return juce::Result::fail ("--max-length must be a number of seconds above 0 and at most 10000000, got '" + v + "'");
            o.maxLength = number;
        }
        else if (a == "--channels")
        {
            // Compared as text, so "01" or "2.0" is refused although it would convert to a valid
            // number.
            if (v != "1" && v != "2")
                return juce::Result::fail ("--channels must be 1 or 2, got '" + v + "'");
            o.channels = v.getIntValue();
        }
        else
        {
            return juce::Result::fail ("unknown option " + a);
        }
    }

    if (positional.size() != 2)
        return juce::Result::fail (positional.size() < 2 ? "missing INPUT or OUTPUT.wav" : "too many arguments: " + positional.joinIntoString (" "));

    o.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    o.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return juce::Result::ok();
}

//==============================================================================
juce::Result parseEventList (const juce::String& text, std::vector<RenderEvent>& events)
{
    juce::StringArray lines;
    // a byte-order mark some editors put first is not part of the first line
    lines.addLines (text[0] == 0xfeff ? text.substring (1) : text);

    for (int li = 0; li < lines.size(); ++li)
    {
        auto line = lines[li];
        const int hash = line.indexOfChar ('#');
        if (hash >= 0)
            line = line.substring (0, hash);

        juce::StringArray tok;
        tok.addTokens (line, " \t", "");
        tok.removeEmptyStrings();
        // Blank and comment lines are skipped but still counted by li, so the line number in an
        // error matches the user's file.
        if (tok.isEmpty())
            continue;

        auto fail = [&] (const juce::String& why)
        {
            return juce::Result::fail ("event list line " + juce::String (li + 1) + ": " + why + ": '" + line.trim() + "'");
        };

        int64_t sample = 0;
        // parseInteger would refuse this too, but with the message for malformed numbers; checking
        // first tells the user that the number is too big.
        if (tok[0].containsOnly ("0123456789") && tok[0].length() > 18)
            return fail ("the sample time " + tok[0] + " is too large: renders are limited to --max-length seconds");
        if (! parseInteger (tok[0], sample) || sample < 0)
            return fail ("the sample time must be a whole number of samples, 0 or more");

        // Reads token index as a whole number in lo..hi. out is written on success alone, and an
        // index past the end counts as a failure.
        auto intField = [&] (int index, int lo, int hi, int& out) -> bool
        {
            int64_t v = 0;
            if (index >= tok.size() || ! parseInteger (tok[index], v) || v < lo || v > hi)
                return false;
            out = (int) v;
            return true;
        };

        RenderEvent e;
        e.sample = sample;
        // A line with nothing but a sample time has no second token. StringArray then yields an
        // empty string, which ends up in the "unknown event kind" branch.
        const auto kind = tok[1].toLowerCase();

        if (kind == "on")
        {
            e.kind = RenderEvent::Kind::noteOn;
            // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off.
            if (tok.size() != 4 || ! intField (2, 0, 127, e.value) || ! intField (3, 1, 127, e.velocity))
                return fail ("expected SAMPLE on NOTE(0..127) VELOCITY(1..127)");
        }
        else if (kind == "off")
        {
            e.kind = RenderEvent::Kind::noteOff;
            if (tok.size() != 3 || ! intField (2, 0, 127, e.value))
                return fail ("expected SAMPLE off NOTE(0..127)");
        }
        else if (kind == "pc")
        {
            e.kind = RenderEvent::Kind::programChange;
            if (tok.size() != 3 || ! intField (2, 0, 127, e.value))
                return fail ("expected SAMPLE pc PROGRAM(0..127)");
        }
        else if (kind == "cc")
        {
            e.kind = RenderEvent::Kind::controller;
            // A controller event reuses the note fields: value holds the controller number and
            // velocity the controller value. renderToFile reads them back the same way.
            if (tok.size() != 4 || ! intField (2, 0, 127, e.value) || ! intField (3, 0, 127, e.velocity))
                return fail ("expected SAMPLE cc CONTROLLER(0..127) VALUE(0..127)");
        }
        else if (kind == "set")
        {
            e.kind = RenderEvent::Kind::parameter;
            double number = 0.0;
            if (tok.size() != 4 || ! parseNumber (tok[3], number))
                return fail ("expected SAMPLE set ID VALUE");
            // For a parameter event, value is the index into kParamSpecs and plain the
            // unnormalised value. Checking ID and range here lets renderToFile use the index
            // without a test of its own.
            e.value = vnx::findParamIndex (tok[2]);
            if (e.value < 0)
                return fail ("unknown parameter id '" + tok[2] + "'");
            const auto& spec = vnx::kParamSpecs[(size_t) e.value];
            if (number < spec.minValue || number > spec.maxValue)
                return fail (tok[2] + " must be " + juce::String (spec.minValue) + ".." + juce::String (spec.maxValue));
            e.plain = (float) number;
        }
        else if (kind == "plate")
        {
            // "release" is tested before the number, and a zone must be 0 to 11. Any other third
            // token, or a wrong token count, is an error.
            if (tok.size() == 3 && tok[2].toLowerCase() == "release")
                e.kind = RenderEvent::Kind::plateRelease;
            else if (tok.size() == 3 && intField (2, 0, 11, e.value))
                e.kind = RenderEvent::Kind::plateZone;
            else
                return fail ("expected SAMPLE plate ZONE(0..11) or SAMPLE plate release");
        }
        else
        {
            return fail ("unknown event kind (on, off, pc, cc, plate, set)");
        }

        events.push_back (e);
    }

    // The list may be written in any order, but renderToFile needs ascending times. The sort must
    // be stable: for "100 off 60" followed by "100 on 60" the note has to end before it starts
    // again.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    return juce::Result::ok();
}

// Reduces a MIDI file to notes, program changes and controllers at sample positions. Channels are
// dropped here, so parts on different channels play together on the one channel renderToFile uses.
juce::Result parseMidiFile (const juce::MemoryBlock& data, double rate, std::vector<RenderEvent>& events)
{
    // The stream reads data in place without copying it, so data has to outlive it.
    juce::MemoryInputStream in (data, false);
    juce::MidiFile file;
    int format = 0;

    // The true argument asks JUCE to match note-ons with note-offs, adding those that are missing,
    // so that a careless file does not leave notes sounding.
    if (! file.readFrom (in, true, &format) || file.getTimeFormat() == 0)
        return juce::Result::fail ("not a readable standard MIDI file");

    // Applies the tempo events of the file. Until this has run, the time stamps are ticks and the
    // seconds arithmetic below would be wrong.
    file.convertTimestampTicksToSeconds();

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto* track = file.getTrack (t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            const auto seconds = m.getTimeStamp();
            // One day is the ceiling, which also keeps the multiplication small: 86400 s at 384000
            // Hz is about 3.3e10 samples, far inside int64_t.
            if (! std::isfinite (seconds) || seconds < 0.0 || seconds > 24.0 * 3600.0)
                return juce::Result::fail ("MIDI file has an event at an impossible time");

            RenderEvent e;
            // Rounds to the nearest sample: 0.5 s at 48000 Hz becomes sample 24000.
            e.sample = (int64_t) std::llround (seconds * rate);

            // JUCE counts a note-on with velocity 0 as a note-off, so such a message goes to the
            // next branch and velocity here is at least 1.
            if (m.isNoteOn())
            {
                e.kind = RenderEvent::Kind::noteOn;
                e.value = m.getNoteNumber();
                e.velocity = (int) m.getVelocity();
            }
            else if (m.isNoteOff())
            {
                e.kind = RenderEvent::Kind::noteOff;
                e.value = m.getNoteNumber();
            }
            else if (m.isProgramChange())
            {
                e.kind = RenderEvent::Kind::programChange;
                e.value = m.getProgramChangeNumber();
            }
            else if (m.isController())
            {
                e.kind = RenderEvent::Kind::controller;
                e.value = m.getControllerNumber();
                e.velocity = m.getControllerValue();
            }
            else
            {
                // Tempo, pitch bend, SysEx and the like are left out; the continue keeps the
                // half-filled event from being added.
                continue;
            }

            events.push_back (e);
        }
    }

    // Tracks were appended one after another, so this merges them by time. At equal times the
    // earlier track comes first.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    return juce::Result::ok();
}

// Picks the parser by content and not by file extension. rate matters for MIDI files alone, since
// event lists already count in samples.
juce::Result loadEvents (const juce::File& input, double rate, std::vector<RenderEvent>& events)
{
    juce::MemoryBlock data;
    switch (vnx::readBoundedFile (input, kMaxInputBytes, data))
    {
        case vnx::FileRead::ok:         break;
        case vnx::FileRead::missing:    return juce::Result::fail ("input file not found: " + input.getFullPathName());
        case vnx::FileRead::unreadable: return juce::Result::fail ("cannot read input file: " + input.getFullPathName());
        case vnx::FileRead::tooLarge:   return juce::Result::fail ("input file is larger than 256 MB: " + input.getFullPathName());
    }

    // Every standard MIDI file opens with the bytes "MThd". The size test comes first so that
    // memcmp does not read past a shorter file.
    if (data.getSize() >= 4 && std::memcmp (data.getData(), "MThd", 4) == 0)
    {
        if (auto r = parseMidiFile (data, rate, events); r.failed())
            return juce::Result::fail (input.getFileName() + ": " + r.getErrorMessage());
        return juce::Result::ok();
    }

    const auto text = data.toString();
    // The UTF-8 test looks at the raw bytes, because the conversion to a String does not report
    // bad sequences. Binary files are thus refused with one clear message and not with an error
    // about their first line.
    if (text.containsChar (0) || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data.getData()), (int) data.getSize()))
        return juce::Result::fail (input.getFileName() + ": neither a standard MIDI file nor a text event list");

    return parseEventList (text, events);
}

// Appends directly when events arrive in time order, since MidiBuffer::addEvent searches from the
// start of the buffer on each call and a dense block would take quadratic time.
void MidiAppender::add (const juce::MidiMessage& message, int sample)
{
    // An earlier time than the last needs a real insertion, left to addEvent. last stays as it is
    // then, because the final record is still the latest. In an empty buffer last means nothing
    // and is ignored.
    if (! buffer.isEmpty() && sample < last)
    {
        buffer.addEvent (message, sample);
        return;
    }

    // The buffer is a run of (int32 sample, uint16 size, bytes) records in time order; the new
    // record goes at the end, where addEvent would put it too.
    const auto size = message.getRawDataSize();
    constexpr int header = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    auto& data = buffer.data;
    const int offset = data.size();
    // A three-byte note message takes 4 + 2 + 3 = 9 bytes.
    data.insertMultiple (offset, 0, header + size);

    // Taken after the insertion, which may have moved the storage.
    auto* d = data.begin() + offset;
    // Records follow each other without padding, so the second may start at byte 9; a plain int32
    // store there would be misaligned.
    juce::writeUnaligned<juce::int32> (d, sample);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) size);
    std::memcpy (d + header, message.getRawData(), (size_t) size);
    last = sample;
}

// Applies the settings in command-line order, so the last of two for the same ID wins. A failure
// leaves the earlier ones applied; runCommandLine gives up in that case.
juce::Result applySettings (VNXProcessor& processor, const std::vector<ParamSetting>& settings)
{
    for (const auto& s : settings)
    {
        const int index = vnx::findParamIndex (s.id);
        if (index < 0)
            return juce::Result::fail ("--set: unknown parameter id '" + s.id + "'");

        const auto& spec = vnx::kParamSpecs[(size_t) index];
        // The limits are narrowed to float because the value was. 0.1f is slightly more than 0.1
        // as a double, so a value equal to such a maximum would otherwise be refused.
        if (s.value < (float) spec.minValue || s.value > (float) spec.maxValue)
            return juce::Result::fail ("--set " + s.id + "=" + juce::String (s.value) + ": out of range "
                                       + juce::String (spec.minValue) + ".." + juce::String (spec.maxValue));

        auto* param = processor.getParameterTree().getParameter (s.id);
        // The host-facing setter takes 0..1, hence the conversion. The line relies on each ID in
        // kParamSpecs having a parameter in the tree.
        param->setValueNotifyingHost (param->convertTo0to1 (s.value));
    }

    return juce::Result::ok();
}

//==============================================================================
namespace
{
    /** The signal (SIGINT or SIGTERM) that asked a running render to stop, or 0. */
    volatile std::sig_atomic_t stopSignal = 0;

    // Does nothing but store to a sig_atomic_t, one of the few things a signal handler may do. The
    // clean-up happens in renderToFile when it sees the flag.
    extern "C" void requestStop (int signal) { stopSignal = signal; }

    /** Catches SIGINT and SIGTERM while it lives, so that a render stops between blocks and
        removes its temporary file instead of dying with it in place. */
    struct StopOnSignals
    {
        struct sigaction previousInt {}, previousTerm {};

        StopOnSignals()
        {
            // Cleared before the handlers go in. The other way round, a signal arriving between
            // the two steps would be lost.
            stopSignal = 0;
            struct sigaction action {};
            action.sa_handler = requestStop;
            sigemptyset (&action.sa_mask);
            sigaction (SIGINT, &action, &previousInt);
            sigaction (SIGTERM, &action, &previousTerm);
        }

        ~StopOnSignals()
        {
            // Puts back the handlers found at construction, so that Ctrl-C has its earlier effect
            // again while the log, MIDI and state files are written.
            sigaction (SIGINT, &previousInt, nullptr);
            sigaction (SIGTERM, &previousTerm, nullptr);
        }
    };

    juce::String formatDuration (double seconds)
    {
        // Rounds up, so 7200.2 s shows as 2:00:01 and does not look equal to a limit of 2:00:00.
        const auto whole = (juce::int64) std::ceil (seconds);
        return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2)
               + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }

    /** A play head that reports a fixed tempo and the transport position of the block. */
    struct RenderPlayHead final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        double rate = 48000.0;
        int64_t position = 0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeInSamples (position);
            info.setTimeInSeconds ((double) position / rate);
            // Position in quarter notes: sample 48000 at 48000 Hz and 120 BPM is 1 s, or 2
            // quarters.
            info.setPpqPosition ((double) position / rate * bpm / 60.0);
            info.setIsPlaying (true);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
            return info;
        }
    };
}

// Expects events sorted by sample and a processor already prepared for o.rate and o.block. Notes
// are appended to log. The target file is replaced at the very end, so a failed or interrupted
// render leaves an existing one alone.
juce::Result renderToFile (VNXProcessor& processor, const RenderOptions& o,
                           const std::vector<RenderEvent>& events,
                           std::vector<LoggedNote>& log, const ProgressCallback& progress)
{
    // The + 1 turns the last event's index into a length, so that the event is rendered even with
    // no tail. With a last event at 47999 and a 2 s tail at 48000 Hz, total is 48000 + 96000 =
    // 144000.
    const int64_t lastEvent = events.empty() ? 0 : events.back().sample + 1;
    const int64_t total = lastEvent + (int64_t) std::ceil (o.tail * o.rate);

    // Checked before any file is created, since a single mistyped sample time could otherwise ask
    // for years of audio.
    if ((double) total > o.maxLength * o.rate)
        return juce::Result::fail ("the render would last " + formatDuration ((double) total / o.rate)
                                   + ", longer than the limit of " + juce::String (o.maxLength) + " s ("
                                   + formatDuration (o.maxLength) + "); --max-length SECONDS allows more");

    auto parent = o.output.getParentDirectory();
    if (! parent.isDirectory())
        return juce::Result::fail ("output folder does not exist: " + parent.getFullPathName());

    // Its destructor deletes the temporary file, so the early returns below need no clean-up of
    // their own.
    juce::TemporaryFile temp (o.output);
    {
        // The inner scope matters: the writer has to be destroyed, which completes the WAV header
        // and closes the file, before the file is moved into place.
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! stream->openedOk())
            return juce::Result::fail ("cannot write " + o.output.getFullPathName());

        juce::WavAudioFormat wav;
        // At 32 bits JUCE writes floating-point samples, so peaks above full scale are kept and
        // not clipped.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), o.rate, (unsigned int) o.channels, 32, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot create a WAV writer for " + o.output.getFullPathName());
        // On success the writer owns the stream. Releasing it before the null check would leak it
        // on failure, and not releasing it would delete it twice.
        stream.release();

        RenderPlayHead playHead;
        playHead.bpm = o.bpm;
        playHead.rate = o.rate;
        // The processor now points at a local object, so each way out of this scope has to reset
        // the play head to nullptr first. A new early return must do the same.
        processor.setPlayHead (&playHead);

        juce::AudioBuffer<float> buffer (o.channels, o.block);
        juce::MidiBuffer midi;
        size_t next = 0;

        for (int64_t pos = 0; pos < total; pos += o.block)
        {
            // The last block may be short: 1000 samples in blocks of 512 give 512 and 488.
            const int n = (int) std::min<int64_t> (o.block, total - pos);
            // The final true keeps the existing allocation when the last block shrinks.
            buffer.setSize (o.channels, n, false, false, true);
            // The same buffer carries input into processBlock and output back, so the last block's
            // output must go before new events are added.
            midi.clear();
            MidiAppender feed (midi);

            // Takes the events in pos..pos + n - 1. next runs on through the sorted list, so each
            // event is delivered once. With blocks of 512, sample 1000 falls in the block at 512
            // with offset 488.
            while (next < events.size() && events[next].sample < pos + n)
            {
                const auto& e = events[next++];
                const int offset = (int) (e.sample - pos);

                switch (e.kind)
                {
                    case RenderEvent::Kind::noteOn:        feed.add (juce::MidiMessage::noteOn (1, e.value, (juce::uint8) e.velocity), offset); break;
                    case RenderEvent::Kind::noteOff:       feed.add (juce::MidiMessage::noteOff (1, e.value), offset); break;
                    case RenderEvent::Kind::programChange: feed.add (juce::MidiMessage::programChange (1, e.value), offset); break;
                    // Plate gestures carry no offset. Like parameter changes they are passed on
                    // before the block is processed, so their timing is as coarse as --block.
                    case RenderEvent::Kind::plateZone:     processor.pushPlateGesture (e.value); break;
                    case RenderEvent::Kind::plateRelease:  processor.pushPlateGesture (-2); break;
                    case RenderEvent::Kind::controller:    feed.add (juce::MidiMessage::controllerEvent (1, e.value, e.velocity), offset); break;
                    case RenderEvent::Kind::parameter:
                    {
                        // At the top of the block, as a host's automation between blocks.
                        auto* param = processor.getParameterTree().getParameter (vnx::kParamSpecs[(size_t) e.value].id);
                        param->setValueNotifyingHost (param->convertTo0to1 (e.plain));
                        break;
                    }
                }
            }

            // Checked between blocks, so a large --block delays the reaction to Ctrl-C.
            if (stopSignal != 0)
            {
                processor.setPlayHead (nullptr);
                return juce::Result::fail ("interrupted; no output written");
            }

            // Must be set before processBlock, during which the processor may ask the play head
            // for this block's position.
            playHead.position = pos;
            processor.processBlock (buffer, midi);

            // These are the notes in the buffer after processing, not those fed in. Their
            // positions are relative to the block, so pos is added.
            for (const auto metadata : midi)
            {
                const auto& m = metadata.getMessage();
                if (m.isNoteOn())
                    log.push_back ({ pos + metadata.samplePosition, true, m.getNoteNumber(), (int) m.getVelocity() });
                else if (m.isNoteOff())
                    log.push_back ({ pos + metadata.samplePosition, false, m.getNoteNumber(), (int) m.getVelocity() });
            }

            // A host's message thread would run these between blocks.
            processor.handlePendingUpdatesNow();

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            {
                processor.setPlayHead (nullptr);
                return juce::Result::fail ("write error on " + o.output.getFullPathName());
            }

            // The callback may be empty. The fraction reaches exactly 1 with the last block.
            if (progress)
                progress ((double) (pos + n) / (double) total);
        }

        processor.setPlayHead (nullptr);
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot move the finished WAV into place at " + o.output.getFullPathName());

    return juce::Result::ok();
}

// Writes the logged notes as a one-track file at a fixed tempo. endSample is the length of the
// render, where notes still held are closed.
juce::MemoryBlock writeMidiFile (const std::vector<LoggedNote>& log, double rate, double bpm, int64_t endSample)
{
    constexpr int ticksPerQuarter = 960;
    // Sample 24000 at 48000 Hz and 120 BPM is 0.5 s, one quarter, so tick 960. The bpm here must
    // agree with the tempo event below, or the file plays at the wrong speed.
    const auto ticks = [rate, bpm] (int64_t sample) { return std::round ((double) sample / rate * bpm / 60.0 * ticksPerQuarter); };

    juce::MidiMessageSequence track;
    // MIDI stores tempo as microseconds per quarter note: 120 BPM gives 500000.
    auto tempo = juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm));
    tempo.setTimeStamp (0.0);
    track.addEvent (tempo);

    std::array<bool, 128> on {};
    for (const auto& l : log)
    {
        // Velocity is kept at 1 or more because a note-on with 0 would be read back as a note-off.
        auto m = l.on ? juce::MidiMessage::noteOn (1, l.note, (juce::uint8) juce::jlimit (1, 127, l.velocity))
                      : juce::MidiMessage::noteOff (1, l.note, (juce::uint8) 0);
        m.setTimeStamp (ticks (l.sample));
        track.addEvent (m);
        on[(size_t) (l.note & 127)] = l.on;
    }

    for (int note = 0; note < 128; ++note)
    {
        // The flag holds each note's last logged state, so this adds a note-off for notes that
        // never got one.
        if (on[(size_t) note])
        {
            auto m = juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);
            m.setTimeStamp (ticks (endSample));
            track.addEvent (m);
        }
    }

    auto end = juce::MidiMessage::endOfTrack();
    end.setTimeStamp (track.getEndTime());
    track.addEvent (end);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);

    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    file.writeTo (out, 0);
    // MemoryOutputStream grows the block ahead of its contents, and flushing trims it to the bytes
    // written. This has to happen before data is returned, while the stream is still alive.
    out.flush();
    return data;
}

//==============================================================================
static int fail (const juce::String& message, int code = 1)
{
    std::fprintf (stderr, "vornex-render: error: %s\n", message.toRawUTF8());
    return code;
}

static void warn (const juce::String& message)
{
    std::fprintf (stderr, "vornex-render: warning: %s\n", message.toRawUTF8());
}

// Exit codes: 0 on success, 2 for bad arguments, 128 plus the signal number for an interrupted
// render and 1 for other errors.
int runCommandLine (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::printf ("%s\n", usage().toRawUTF8());
        return 0;
    }

    RenderOptions o;
    if (auto r = parseArguments (args, o); r.failed())
        return fail (r.getErrorMessage() + " (see --help)", 2);

    // Loaded before the instrument is built, so a bad input file fails early. MIDI times depend on
    // o.rate, so the arguments must be parsed first.
    std::vector<RenderEvent> events;
    if (auto r = loadEvents (o.input, o.rate, events); r.failed())
        return fail (r.getErrorMessage());

    VNXProcessor processor;
    const auto layout = o.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // No inputs and one output bus. Its channel count must match the buffer renderToFile passes to
    // processBlock.
    if (! processor.setBusesLayout ({ {}, { layout } }))
        return fail ("the instrument refused a " + juce::String (o.channels) + "-channel output");

    // Constructing the instrument installed the factory library, unless its folder cannot be
    // written; program changes then find fewer presets or none.
    const auto presetFolder = vnx::getUserPresetFolder();
    if (! presetFolder.getChildFile (vnx::kFactoryMarkerName).existsAsFile())
        warn ("the factory presets could not be installed into " + presetFolder.getFullPathName()
              + (presetFolder.isDirectory() && presetFolder.hasWriteAccess() ? juce::String() : juce::String (": the folder cannot be written")));

    if (o.state != juce::File())
    {
        juce::MemoryBlock blob;
        juce::String problem;
        switch (vnx::readBoundedFile (o.state, vnx::kMaxDocumentBytes, blob))
        {
            // The blob is checked beforehand because setStateInformation returns nothing and could
            // not report a bad state.
            case vnx::FileRead::ok:         if (vnx::xmlFromStateBlob (blob.getData(), (int) blob.getSize(), &problem) == nullptr)
                                                problem = "not a VORNEX state: " + problem;
                                            break;
            case vnx::FileRead::missing:    return fail ("state file not found: " + o.state.getFullPathName());
            case vnx::FileRead::unreadable: return fail ("cannot read state file: " + o.state.getFullPathName());
            // Too large counts as a bad state, which --ignore-bad-state can pass over. A missing
            // or unreadable file ends the run even with that flag.
            case vnx::FileRead::tooLarge:   problem = "larger than 1 MB, not a VORNEX state"; break;
        }

        if (problem.isEmpty())
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
        else if (o.ignoreBadState)
            warn ("ignoring state file " + o.state.getFullPathName() + ": " + problem);
        else
            return fail ("state file " + o.state.getFullPathName() + " is " + problem + " (--ignore-bad-state renders without it)");
    }

    // Comes after the state, so a preset given as well is loaded on top of it; the --set values
    // follow last and override both.
    if (o.preset != juce::File())
    {
        if (! o.preset.existsAsFile())
            return fail ("preset file not found: " + o.preset.getFullPathName());
        juce::String status;
        if (! processor.loadPresetFile (o.preset, status))
        {
            juce::String problem;
            // Parsed a second time just for a more exact reason; the loader's own status is the
            // fallback.
            vnx::xmlFromPresetFile (o.preset, &problem);
            return fail ("cannot load preset " + o.preset.getFullPathName() + ": " + (problem.isNotEmpty() ? problem : status));
        }
        std::fprintf (stderr, "%s\n", status.toRawUTF8());
    }

    if (auto r = applySettings (processor, o.settings); r.failed())
        return fail (r.getErrorMessage());

    // JUCE's prepareToPlay does not itself store the rate and block size that getSampleRate and
    // getBlockSize return, so they are set first, as a host would do.
    processor.setRateAndBufferSizeDetails (o.rate, o.block);
    processor.prepareToPlay (o.rate, o.block);

    // The bar redraws one line with carriage returns, which would clutter a redirected stderr.
    const bool showProgress = isatty (fileno (stderr)) != 0;
    int lastPercent = -1;
    auto progress = [&] (double f)
    {
        const int percent = (int) (f * 100.0);
        // Redraws when the whole percentage changes and not for each block, which may number in
        // the millions.
        if (! showProgress || percent == lastPercent)
            return;
        lastPercent = percent;
        // The bar is 40 wide: 37 % gives 14 marks and 26 spaces.
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (40 - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    };

    std::vector<LoggedNote> log;
    juce::Result result = juce::Result::ok();
    int stoppedBy = 0;
    {
        const StopOnSignals stopOnSignals;
        result = renderToFile (processor, o, events, log, progress);
        // Copied while the handlers are still in place, for the exit code below.
        stoppedBy = stopSignal;
    }
    if (showProgress)
        std::fprintf (stderr, "\n");
    // Follows the shell convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    if (result.failed())
        return fail (result.getErrorMessage(), stoppedBy != 0 ? 128 + stoppedBy : 1);

    if (o.logOut != juce::File())
    {
        juce::String text;
        // Close to the event list but not the same: the off lines carry a velocity too, which
        // parseEventList does not accept.
        for (const auto& l : log)
            text << juce::String (l.sample) << (l.on ? " on " : " off ") << l.note << " " << l.velocity << "\n";
        if (! o.logOut.replaceWithText (text))
            return fail ("cannot write log file: " + o.logOut.getFullPathName());
    }

    if (o.midiOut != juce::File())
    {
        // Repeats the length calculation of renderToFile; the two must stay the same for held
        // notes to end where the audio does.
        const int64_t lastEvent = events.empty() ? 0 : events.back().sample + 1;
        const auto data = writeMidiFile (log, o.rate, o.bpm, lastEvent + (int64_t) std::ceil (o.tail * o.rate));
        if (! o.midiOut.replaceWithData (data.getData(), data.getSize()))
            return fail ("cannot write MIDI file: " + o.midiOut.getFullPathName());
    }

    if (o.stateOut != juce::File())
    {
        juce::MemoryBlock blob;
        // Taken after the render, so it includes what program changes and set events did along the
        // way.
        processor.getStateInformation (blob);
        if (! o.stateOut.replaceWithData (blob.getData(), blob.getSize()))
            return fail ("cannot write state file: " + o.stateOut.getFullPathName());
    }

    return 0;
}

} // namespace vnx::render
