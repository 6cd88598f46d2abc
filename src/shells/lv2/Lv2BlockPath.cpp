/*
 * Takes one block from the host's port buffers to the processor and back, or declines it.
 * BlockPath::run first has readEvents sort the input sequence: MIDI goes into the shared midi
 * buffer, anything else is offered to HostTime::read. If the block can be run here, the processor
 * renders straight into the host's outputs and rewrites midi in place, and writePlayedNotes turns
 * that buffer into the output sequence. A declined block has its time read too, since the
 * constructor makes this object's HostTime the processor's play head.
 */
#include "Lv2BlockPath.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstring>

namespace vnx::lv2
{
namespace
{
// Called only from the constructors, so during a block types are compared as plain integers
// without calling the host.
LV2_URID mapUri (const LV2_URID_Map& map, const char* uri) { return map.map (map.handle, uri); }

template <typename Fn>
void forEachEvent (const LV2_Atom_Sequence& sequence, Fn&& fn)
{
    // Events are padded to 8 bytes: a 3-byte note takes a 16-byte event header plus 8, so the next
    // event starts 24 bytes on.
    for (auto* event = lv2_atom_sequence_begin (&sequence.body);
         ! lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event);
         event = lv2_atom_sequence_next (event))
        fn (*event);
}
}

//==============================================================================
HostTime::HostTime (const LV2_URID_Map& map, double rate)
    : sampleRate (rate),
      object (mapUri (map, LV2_ATOM__Object)),
      blank (mapUri (map, LV2_ATOM__Blank)),
      position (mapUri (map, LV2_TIME__Position)),
      frame (mapUri (map, LV2_TIME__frame)),
      speed (mapUri (map, LV2_TIME__speed)),
      bar (mapUri (map, LV2_TIME__bar)),
      beat (mapUri (map, LV2_TIME__beat)),
      beatUnit (mapUri (map, LV2_TIME__beatUnit)),
      beatsPerBar (mapUri (map, LV2_TIME__beatsPerBar)),
      beatsPerMinute (mapUri (map, LV2_TIME__beatsPerMinute)),
      boolType (mapUri (map, LV2_ATOM__Bool)),
      intType (mapUri (map, LV2_ATOM__Int)),
      longType (mapUri (map, LV2_ATOM__Long)),
      floatType (mapUri (map, LV2_ATOM__Float)),
      doubleType (mapUri (map, LV2_ATOM__Double))
{
}

/** A number of any of the atom's numeric types, as T; none for another type or size. */
template <typename T>
juce::Optional<T> HostTime::numeric (const LV2_Atom* atom) const noexcept
{
    if (atom == nullptr)
        return {};

    // The argument only selects the type to read; its value is overwritten. An atom whose size
    // does not match that type gives no value, and a fractional number read as an integer is
    // truncated: a float bar of 2.75 becomes 2.
    const auto as = [atom] (auto value) -> juce::Optional<T>
    {
        if (atom->size != sizeof (value))
            return {};
        std::memcpy (&value, atom + 1, sizeof (value));
        return static_cast<T> (value);
    };

    // LV2 stores a Bool as a 32-bit integer, so it shares the Int case.
    if (atom->type == boolType || atom->type == intType)   return as (int32_t {});
    if (atom->type == longType)                            return as (int64_t {});
    if (atom->type == floatType)                           return as (float {});
    if (atom->type == doubleType)                          return as (double {});
    return {};
}

// Each position starts from an empty info, so a second one in the same block replaces the first
// entirely and inherits none of its fields.
bool HostTime::read (const LV2_Atom& atom)
{
    // The size is checked before the cast because otype lies in the object body, which a shorter
    // atom would not contain.
    if ((atom.type != object && atom.type != blank) || atom.size < sizeof (LV2_Atom_Object_Body))
        return false;

    const auto& obj = reinterpret_cast<const LV2_Atom_Object&> (atom);
    if (obj.body.otype != position)
        return false;

    // These must start as null: the query fills a pointer only while it is null, so the first of
    // repeated keys wins, and a key that is absent stays null, which numeric reads as no value.
    const LV2_Atom* atomFrame = nullptr;
    const LV2_Atom* atomSpeed = nullptr;
    const LV2_Atom* atomBar = nullptr;
    const LV2_Atom* atomBeat = nullptr;
    const LV2_Atom* atomBeatUnit = nullptr;
    const LV2_Atom* atomBeatsPerBar = nullptr;
    const LV2_Atom* atomBeatsPerMinute = nullptr;

    LV2_Atom_Object_Query query[] { { frame, &atomFrame },
                                    { speed, &atomSpeed },
                                    { bar, &atomBar },
                                    { beat, &atomBeat },
                                    { beatUnit, &atomBeatUnit },
                                    { beatsPerBar, &atomBeatsPerBar },
                                    { beatsPerMinute, &atomBeatsPerMinute },
                                    LV2_ATOM_OBJECT_QUERY_END };
    lv2_atom_object_query (&obj, query);

    // Each field as the framework's wrapper reads it, down to the tempo passing through a float.
    info.emplace();
    const auto numerator = numeric<float> (atomBeatsPerBar);
    const auto denominator = numeric<int32_t> (atomBeatUnit);
    // Half a signature is not reported: both parts must be present.
    if (numerator.hasValue() && denominator.hasValue())
        info->setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) *numerator, (int) *denominator });

    if (const auto bpm = numeric<float> (atomBeatsPerMinute))
        info->setBpm ((double) *bpm);
    info->setPpqPosition (numeric<double> (atomBeat));
    // A missing speed counts as stopped; any speed other than zero, reverse included, counts as
    // playing.
    info->setIsPlaying (numeric<float> (atomSpeed).orFallback (0.0f) != 0.0f);
    info->setBarCount (numeric<int64_t> (atomBar));

    if (const auto samples = numeric<int64_t> (atomFrame))
    {
        info->setTimeInSamples (*samples);
        // For example, frame 96000 at a rate of 48000 gives 2.0 seconds.
        info->setTimeInSeconds ((double) *samples / sampleRate);
    }
    return true;
}

//==============================================================================
BlockPath::BlockPath (VNXProcessor& p, const std::array<void*, numPorts>& wrapperPorts, const LV2_URID_Map& map, double sampleRate)
    : processor (p),
      time (map, sampleRate),
      ports (wrapperPorts),
      sequenceType (mapUri (map, LV2_ATOM__Sequence)),
      midiEvent (mapUri (map, LV2_MIDI__MidiEvent))
{
    auto* mapCopy = const_cast<LV2_URID_Map*> (&map);   // the forge only reads it, here
    lv2_atom_forge_init (&forge, mapCopy);

    // Decided once, here. A processor with a bypass parameter of its own is left to the wrapper,
    // because run chooses bypass from the enabled port alone.
    open = processor.getTotalNumInputChannels() == 0 && processor.getTotalNumOutputChannels() == 2
        && processor.getBypassParameter() == nullptr;

    // As much room as the wrapper keeps for the notes of a block.
    midi.ensureSize (8192);
    // The processor keeps this pointer, so this object must stay at its address and outlive the
    // last block.
    processor.setPlayHead (&time);
}

bool BlockPath::readEvents (const LV2_Atom_Sequence* input)
{
    // Cleared before the early return below, so a block without a usable input cannot show the
    // previous block's time or notes.
    time.beginBlock();
    midi.clear();
    if (input == nullptr || input->atom.type != sequenceType)
        return true;

    // A foreign event does not end the loop: a position after it must still reach the play head
    // for the wrapper's run.
    bool ownable = true;
    forEachEvent (*input, [&] (const LV2_Atom_Event& event)
    {
        if (event.body.type == midiEvent)
            midi.addEvent (&event + 1, (int) event.body.size, (int) event.time.frames);
        else if (! time.read (event.body))
            ownable = false;
    });
    return ownable;
}

bool BlockPath::run (uint32_t numSamples) noexcept
{
    // The count is read before the events: a change told after it makes the next block the
    // wrapper's.
    const auto notices = processor.listenerNoticeCount();
    const auto* input = port<const LV2_Atom_Sequence> (eventsIn);
    const bool ownable = readEvents (input);

    auto* output = port<LV2_Atom_Sequence> (eventsOut);
    float* const outputs[] { port<float> (audioLeft), port<float> (audioRight) };

    if (! open || ! ownable || notices != noticesHeard || output == nullptr
        || outputs[0] == nullptr || outputs[1] == nullptr)
    {
        // Records what the wrapper's coming run will pass on. With 5 heard and a count of 7, this
        // block is declined and 7 stored; the next may run here if the count is still 7, but not
        // if it has reached 8.
        noticesHeard = notices;
        return false;
    }

    const auto* freeWheel = port<const float> (freeWheeling);
    // An unconnected enabled port means enabled, just as an unconnected freeWheeling port means
    // real time.
    const auto* enable = port<const float> (enabled);
    // Told only when it changes: the flag is an atomic whose every store is a full fence.
    if (const bool offline = freeWheel != nullptr && *freeWheel > 0.5f; processor.isNonRealtime() != offline)
        processor.setNonRealtime (offline);
    audio.setDataToReferTo (outputs, 2, (int) numSamples);

    {
        // Suspending takes the same lock, so the state tested here holds until the block is done.
        const juce::ScopedLock lock (processor.getCallbackLock());

        if (processor.isSuspended())
            audio.clear();
        else if (enable == nullptr || *enable > 0.5f)
            processor.processBlock (audio, midi);
        else
            processor.processBlockBypassed (audio, midi);
    }

    writePlayedNotes (*output);
    if (auto* latencyOut = port<float> (latency))
        *latencyOut = (float) processor.getLatencySamples();
    return true;
}

void BlockPath::writePlayedNotes (LV2_Atom_Sequence& output) noexcept
{
    // The host set the port's size to the room it has, which the forge takes as the room for
    // the whole sequence, as the wrapper's does.
    const auto room = output.atom.size;
    // The size field is both the host's statement of room and the result, so room was copied
    // before anything is written.
    if (midi.data.isEmpty() && room >= sizeof (LV2_Atom_Sequence))
    {
        // Most blocks play nothing: the empty sequence, as the forge writes it.
        output.atom.type = sequenceType;
        // An atom's size leaves out its own header: 8 for an empty sequence, 32 once it holds a
        // single 3-byte note.
        output.atom.size = sizeof (LV2_Atom_Sequence_Body);
        output.body.unit = 0;
        output.body.pad = 0;
        return;
    }

    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (&output), room);

    LV2_Atom_Forge_Frame frameOfSequence;
    lv2_atom_forge_sequence_head (&forge, &frameOfSequence, 0);

    for (const auto meta : midi)
    {
        const auto bytes = (uint32_t) meta.numBytes;
        // The forge needs this order for each event: time, atom header, then the bytes, which it
        // pads. MidiBuffer iterates in time order, as a sequence requires.
        lv2_atom_forge_frame_time (&forge, meta.samplePosition);
        lv2_atom_forge_atom (&forge, bytes, midiEvent);
        lv2_atom_forge_write (&forge, meta.data, bytes);
    }

    // The forge points at the local frame until this pop, so it must come before the function
    // returns.
    lv2_atom_forge_pop (&forge, &frameOfSequence);
}

} // namespace vnx::lv2
