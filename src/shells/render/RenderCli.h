#pragma once

// vornex-render: renders MIDI through the instrument offline, driving the processor exactly
// as a host does (a play head with the tempo, fixed blocks with a shorter last block).
#include "engine/VNXProcessor.h"

#include <functional>
#include <vector>

namespace vnx::render
{

/** One input event on the absolute sample scale. */
struct RenderEvent
{
    enum class Kind { noteOn, noteOff, programChange, plateZone, plateRelease, controller, parameter };

    int64_t sample = 0;
    Kind kind = Kind::noteOn;
    int value = 0;      // note, program, plate zone, controller number or parameter index
    int velocity = 0;   // note-on velocity or controller value
    float plain = 0.0f; // parameter value (plain, as --set)
};

struct ParamSetting
{
    juce::String id;
    float value = 0.0f;
};

struct RenderOptions
{
    juce::File input, output, preset, state, stateOut, logOut, midiOut;
    std::vector<ParamSetting> settings;
    double rate = 48000.0;
    int block = 512;
    double bpm = 120.0;
    double tail = 2.0;
    int channels = 2;
    double maxLength = 7200.0;      // seconds of output a render may reach (--max-length)
    bool ignoreBadState = false;    // a --state file that is not a state is skipped with a warning
};

/** INPUT files larger than this are refused (a MIDI file or event list is far smaller). */
inline constexpr size_t kMaxInputBytes = (size_t) 256 << 20;

/** A note of the processor's MIDI output, at its absolute sample time. */
struct LoggedNote
{
    int64_t sample = 0;
    bool on = false;
    int note = 0;
    int velocity = 0;
};

juce::String usage();

/** Parses the command line (without the program name). Errors name the problem. */
juce::Result parseArguments (const juce::StringArray& args, RenderOptions& options);

/** Parses the plain-text event list: `SAMPLE on NOTE VELOCITY`, `SAMPLE off NOTE`,
    `SAMPLE pc PROGRAM`, `SAMPLE cc CONTROLLER VALUE`, `SAMPLE plate ZONE`,
    `SAMPLE plate release`, `SAMPLE set ID VALUE` (a plain value, applied at the top of the
    block that holds SAMPLE); `#` starts a comment. */
juce::Result parseEventList (const juce::String& text, std::vector<RenderEvent>& events);

/** Reads a standard MIDI file; times follow the file's own tempo map. */
juce::Result parseMidiFile (const juce::MemoryBlock& data, double rate, std::vector<RenderEvent>& events);

/** Reads INPUT as a MIDI file (by its header) or as an event list. */
juce::Result loadEvents (const juce::File& input, double rate, std::vector<RenderEvent>& events);

/** Fills a block's MIDI buffer in time order: an event not earlier than the last one goes at
    the end in constant time, so a block's events take linear time (the framework's addEvent
    searches from the start for every event); an earlier one goes through addEvent. */
class MidiAppender
{
public:
    explicit MidiAppender (juce::MidiBuffer& target) : buffer (target), last (target.isEmpty() ? 0 : target.getLastEventTime()) {}

    void add (const juce::MidiMessage& message, int sample);

private:
    juce::MidiBuffer& buffer;
    int last;
};

/** Validates and applies --set values, as plain values. */
juce::Result applySettings (VNXProcessor& processor, const std::vector<ParamSetting>& settings);

using ProgressCallback = std::function<void (double fraction)>;

/** Renders the events through a prepared processor into a 32-bit float WAV, written to a
    temporary file and moved into place only when complete. */
juce::Result renderToFile (VNXProcessor& processor, const RenderOptions& options,
                           const std::vector<RenderEvent>& events,
                           std::vector<LoggedNote>& log, const ProgressCallback& progress = {});

/** The played notes as a type 0 standard MIDI file at the given tempo, 960 ticks per quarter
    note; a note still on at the end gets its note-off there (at `endSample`). */
juce::MemoryBlock writeMidiFile (const std::vector<LoggedNote>& log, double rate, double bpm, int64_t endSample);

/** Runs the whole tool; returns the process exit code. Errors go to stderr as one line. */
int runCommandLine (const juce::StringArray& args);

} // namespace vnx::render
