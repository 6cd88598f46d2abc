/*
 * Queues timed events, plays them through a processor in fixed-size blocks and turns the outgoing
 * note messages into lists that tests can compare. The calls that take a time only append to a
 * pending list; runUntil sorts that list, applies each event to the block it falls in, and adds
 * the resulting notes to the log. The log keeps growing over repeated runUntil calls, and ons,
 * offs and stillOn read it without changing it. renderLog yields the same record type from a
 * command-line render, so both routes can be checked with the same expectations.
 */
#pragma once

// Drives a real processor block by block with notes, plate gestures and parameter changes at
// sample times, and collects its MIDI output (the notes the voices played) on the absolute
// sample scale, the way vornex-render's --log-out reports it.
#include "support/TestSupport.h"
#include "shells/render/RenderCli.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vnxtest
{

struct Played
{
    int64_t sample;
    bool on;
    int note;
    int velocity;
};

class PerformRig
{
public:
    explicit PerformRig (int blockSize = 512, double rate = 48000.0, double bpm = 120.0)
        : block (blockSize), processor (makeProcessor (rate, blockSize))
    {
        playHead.bpm = bpm;
        processor->setPlayHead (&playHead);
    }

    // The play head is declared after the processor and so is destroyed before it; detaching it
    // here keeps the processor from holding a dangling pointer.
    ~PerformRig() { processor->setPlayHead (nullptr); }

    void noteOn (int64_t at, int note, int velocity = 100) { events.push_back ({ at, Kind::on, note, velocity, {} }); }
    void noteOff (int64_t at, int note)                    { events.push_back ({ at, Kind::off, note, 0, {} }); }
    // Reaches the processor ahead of the whole block that contains `at`, so the offset within the
    // block is lost.
    void plate (int64_t at, int zone)                      { events.push_back ({ at, Kind::plate, zone, 0, {} }); }

    /** A key of the editor's on-screen keyboard, pressed or released before the block that
        contains `at`. */
    void screenKey (int64_t at, int note, bool down)       { events.push_back ({ at, Kind::screenKey, note, down ? 1 : 0, {} }); }

    /** Sets a parameter before the block that contains `at`. */
    void set (int64_t at, const char* id, float value)     { events.push_back ({ at, Kind::param, 0, (int) value, id }); }

    /** Renders blocks until the clock reaches `until`, applying the events due on the way. */
    void runUntil (int64_t until)
    {
        // Only events not yet applied are sorted, so more can be queued between runs. The stable
        // sort keeps events with equal times in the order they were queued.
        std::stable_sort (events.begin() + (long) next, events.end(), [] (const auto& a, const auto& b) { return a.at < b.at; });
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        // The clock moves in whole blocks and can pass `until`: with blocks of 512, runUntil
        // (1000) stops at 1024.
        while (position < until)
        {
            midi.clear();
            // The block's end is exclusive: with blocks of 512, an event at 512 belongs to the
            // second block, at offset 0.
            while (next < events.size() && events[next].at < position + block)
            {
                const auto& e = events[next++];
                const int offset = (int) (e.at - position);
                switch (e.kind)
                {
                    case Kind::on:    midi.addEvent (juce::MidiMessage::noteOn (1, e.value, (juce::uint8) e.velocity), offset); break;
                    case Kind::off:   midi.addEvent (juce::MidiMessage::noteOff (1, e.value), offset); break;
                    case Kind::plate: processor->pushPlateGesture (e.value); break;
                    case Kind::param: setParam (*processor, e.id.c_str(), (float) e.velocity); break;
                    case Kind::screenKey:
                        if (e.velocity != 0)
                            processor->getKeyboardState().noteOn (1, e.value, 0.8f);
                        else
                            processor->getKeyboardState().noteOff (1, e.value, 0.0f);
                        break;
                }
            }

            playHead.position = position;
            processor->processBlock (buffer, midi);
            if (onAudio)
                onAudio (buffer);
            // The buffer now holds the processor's output. JUCE counts a note-on with velocity 0
            // as a note-off, so it is logged as one.
            for (const auto m : midi)
                if (m.getMessage().isNoteOnOrOff())
                    log.push_back ({ position + m.samplePosition, m.getMessage().isNoteOn(),
                                     m.getMessage().getNoteNumber(), (int) m.getMessage().getVelocity() });

            // Comes after the block's output is logged, so whatever it changes can first be heard
            // in the next block.
            processor->handlePendingUpdatesNow();
            position += block;
        }
    }

    std::vector<Played> ons() const  { return filtered (true); }
    std::vector<Played> offs() const { return filtered (false); }

    /** Notes whose last logged event is a note-on. */
    std::vector<int> stillOn() const
    {
        // Ons count +1 and offs -1 per note, so on, off, on leaves 1 and the note is listed. The
        // map returns the notes in ascending order.
        std::map<int, int> balance;
        for (const auto& p : log)
            balance[p.note] += p.on ? 1 : -1;
        std::vector<int> result;
        for (auto [note, b] : balance)
            if (b > 0)
                result.push_back (note);
        return result;
    }

    int block;
    std::unique_ptr<VNXProcessor> processor;
    // The same buffer is reused for the next block, so a callback must copy whatever it wants to
    // keep.
    std::function<void (const juce::AudioBuffer<float>&)> onAudio;   // each rendered block
    std::vector<Played> log;
    int64_t position = 0;

private:
    enum class Kind { on, off, plate, param, screenKey };
    // `value` is a note or a plate zone; `velocity` also carries the parameter value, cut to a
    // whole number, or the screen key's down flag.
    struct Event { int64_t at; Kind kind; int value; int velocity; std::string id; };

    struct FixedPlayHead final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        int64_t position = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeInSamples (position);
            info.setIsPlaying (true);
            return info;
        }
    };

    std::vector<Played> filtered (bool on) const
    {
        std::vector<Played> r;
        for (const auto& p : log)
            if (p.on == on)
                r.push_back (p);
        return r;
    }

    FixedPlayHead playHead;
    std::vector<Event> events;
    size_t next = 0;
};

/** Runs vornex-render in-process on an event list with the given options and returns its
    --log-out lines parsed. */
inline std::vector<Played> renderLog (const std::string& eventList, juce::StringArray options)
{
    // createTempFile only picks an unused path, so the directory has to be created before the
    // files go in.
    const auto dir = juce::File::createTempFile ("vnx-perform");
    dir.createDirectory();
    const auto events = dir.getChildFile ("events.txt");
    const auto logFile = dir.getChildFile ("log.txt");
    events.replaceWithText (eventList);

    juce::StringArray args { events.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(),
                             "--log-out", logFile.getFullPathName() };
    args.addArray (options);
    const int rc = vnx::render::runCommandLine (args);
    // A failed expectation does not return, so the log is still parsed and the directory removed.
    EXPECT_EQ (rc, 0);

    std::vector<Played> result;
    juce::StringArray lines;
    lines.addLines (logFile.loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray t;
        t.addTokens (line, " ", "");
        // A line such as "2100 on 65 90" gives sample, on or off, note and velocity; lines without
        // exactly four fields are skipped.
        if (t.size() == 4)
            result.push_back ({ t[0].getLargeIntValue(), t[1] == "on", t[2].getIntValue(), t[3].getIntValue() });
    }

    dir.deleteRecursively();
    return result;
}

// Passing false selects the note-offs instead.
inline std::vector<Played> onsOf (const std::vector<Played>& log, bool on = true)
{
    std::vector<Played> r;
    for (const auto& p : log)
        if (p.on == on)
            r.push_back (p);
    return r;
}

inline std::string describe (const std::vector<Played>& log)
{
    std::string s;
    for (const auto& p : log)
        s += std::to_string (p.sample) + (p.on ? " on " : " off ") + std::to_string (p.note) + " " + std::to_string (p.velocity) + "\n";
    return s;
}

} // namespace vnxtest
