// The LV2 library's own path through a block, for the blocks that need nothing of the
// framework's wrapper but their notes, the host's time and the audio.
//
// The wrapper's run does the same work for every block and more besides: it copies the audio
// through a buffer of its own, reads each event for parameter messages, and looks at every
// parameter's change flags to tell the host of the ones the plug-in changed. Most blocks carry
// only MIDI and a time position, and nothing changed for the host to hear of; for those this
// path gives the processor the host's own output buffers, the notes and the time, and writes
// the played notes back, as the wrapper would. Any other block goes to the wrapper whole:
//   - one whose events hold anything but MIDI and time positions (a patch:Set, say);
//   - one after the processor told its listeners of a parameter change, a gesture or a display
//     update since the wrapper last ran, so the wrapper sends those;
//   - one with an output port unconnected.
// The processor reads the host's time from this path's play head in every block, whichever
// path runs it, exactly as the wrapper's own gives it: the last position of the block, or none.
#pragma once

#include "engine/VNXProcessor.h"

#include <lv2/atom/atom.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"   // the SDK's iteration macros, in its own inline functions
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/urid/urid.h>

#include <array>

namespace vnx::lv2
{

/** The time the host sent with the current block. */
class HostTime final : public juce::AudioPlayHead
{
public:
    HostTime (const LV2_URID_Map& map, double sampleRate);

    /** Forgets the last block's time: a block without a position has none. */
    void beginBlock() noexcept { info = juce::nullopt; }

    /** Takes the atom when it is a time:Position object and says whether it was. */
    bool read (const LV2_Atom& atom);

    juce::Optional<PositionInfo> getPosition() const override { return info; }

private:
    template <typename T>
    juce::Optional<T> numeric (const LV2_Atom* atom) const noexcept;

    juce::Optional<PositionInfo> info;
    double sampleRate;
    LV2_URID object, blank, position, frame, speed, bar, beat, beatUnit, beatsPerBar, beatsPerMinute;
    LV2_URID boolType, intType, longType, floatType, doubleType;
};

class BlockPath
{
public:
    enum Port : uint32_t { audioLeft, audioRight, eventsIn, eventsOut, latency, freeWheeling, enabled, numPorts };

    /** Right after the wrapper made the processor, with the record of what the host connected
        the wrapper's own ports to (kept by the entry layer); the path stays closed when the
        processor's ports are not the two audio outputs this path knows. */
    BlockPath (VNXProcessor& processor, const std::array<void*, numPorts>& ports, const LV2_URID_Map& map, double sampleRate);

    /** Runs the block and returns true, or returns false with nothing run when the wrapper must
        run it. Either way the block's time positions reach the processor's play head. */
    bool run (uint32_t numSamples) noexcept;

private:
    template <typename T>
    T* port (Port p) const noexcept { return static_cast<T*> (ports[p]); }

    /** Whether every event is MIDI or a time position; the positions are read and the MIDI is
        gathered either way (a block for the wrapper leaves the MIDI unused). */
    bool readEvents (const LV2_Atom_Sequence* input);
    void writePlayedNotes (LV2_Atom_Sequence& output) noexcept;

    VNXProcessor& processor;
    HostTime time;
    bool open = false;

    // What the processor had told its listeners when the wrapper last ran.
    uint32_t noticesHeard = 0;

    const std::array<void*, numPorts>& ports;

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    LV2_Atom_Forge forge {};
    LV2_URID sequenceType = 0, midiEvent = 0;
};

} // namespace vnx::lv2
