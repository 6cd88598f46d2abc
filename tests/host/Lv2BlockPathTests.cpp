// The LV2 library's run through a small host of its own, port by port as the LV2 API has it:
// blocks of notes and time positions take the library's own path, others the framework's
// wrapper, and a host hears and plays the same either way.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "engine/Parameters.h"

#include <lv2/atom/atom.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr uint32_t kFirstParameterPort = 7;   // two audio outputs, atom in and out, latency, free-wheeling, enabled

struct PlayedNote
{
    int64_t time;
    std::array<uint8_t, 3> bytes;
    bool operator== (const PlayedNote& o) const { return time == o.time && bytes == o.bytes; }
};

/** One instance of the built library, run block by block. */
class RawHost
{
public:
    RawHost()
    {
        juce::Array<juce::File> libraries;
        juce::File (VNX_LV2_PATH).findChildFiles (libraries, juce::File::findFiles, false, "*.so");
        if (libraries.size() != 1)
            return;
        // Kept loaded: the framework inside does not expect to be unloaded while a process runs.
        library = dlopen (libraries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        const auto entry = library != nullptr ? reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor")) : nullptr;
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        options[0] = { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        const LV2_Feature* features[] { &mapFeature, &bounded, &optionsFeature, nullptr };
        handle = descriptor->instantiate (descriptor, kRate, juce::File (VNX_LV2_PATH).getFullPathName().toRawUTF8(), features);
        if (handle == nullptr)
            return;

        for (size_t i = 0; i < vnx::kParamSpecs.size(); ++i)
        {
            controls[i] = (float) vnx::kParamSpecs[i].defaultValue;
            controlAt[i] = &controls[i];
            descriptor->connect_port (handle, kFirstParameterPort + (uint32_t) i, &controls[i]);
        }
        descriptor->connect_port (handle, 0, left.data());
        descriptor->connect_port (handle, 1, right.data());
        descriptor->connect_port (handle, 2, input.data());
        descriptor->connect_port (handle, 3, output.data());
        descriptor->connect_port (handle, 4, &latency);
        descriptor->connect_port (handle, 5, &freeWheeling);
        descriptor->connect_port (handle, 6, &enabled);
        descriptor->activate (handle);
        lv2_atom_forge_init (&forge, &map);
    }

    ~RawHost()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
    }

    bool loaded() const { return handle != nullptr; }

    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    void setControl (const char* id, float value)
    {
        for (size_t i = 0; i < vnx::kParamSpecs.size(); ++i)
            if (std::strcmp (vnx::kParamSpecs[i].id, id) == 0)
                *controlAt[i] = value;
    }

    /** Connects the control ports again, port i to the float at `at (i)` in a store of the
        given number of floats, with the values they hold now. The float at leftBehind.first
        keeps a copy of port leftBehind.second's value, as a host that moved the port elsewhere
        may leave it (none where the index is past the store). */
    template <typename Place>
    void placeControls (size_t storeSize, Place&& at, std::pair<size_t, size_t> leftBehind)
    {
        std::vector<float> store (storeSize, 0.0f);
        for (size_t i = 0; i < vnx::kParamSpecs.size(); ++i)
        {
            auto* where = &store[at (i)];
            *where = *controlAt[i];
            controlAt[i] = where;
            descriptor->connect_port (handle, kFirstParameterPort + (uint32_t) i, where);
        }
        if (leftBehind.first < storeSize)
            store[leftBehind.first] = *controlAt[leftBehind.second];
        placedControls = std::move (store);   // the buffer moves with the vector
    }

    /** The next block's input: a time position at the given tempo, playing, then notes and,
        when asked, an object of a kind the plug-in does not know (which it must ignore). */
    void beginBlock (double bpm, bool foreignObject)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), sizeof (input));
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urid (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, urid (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_key (&forge, urid (LV2_TIME__frame));
        lv2_atom_forge_long (&forge, clock);
        lv2_atom_forge_key (&forge, urid (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, (float) bpm);
        lv2_atom_forge_pop (&forge, &object);

        if (foreignObject)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urid ("urn:vornex-tests:nothing-to-do"));
            lv2_atom_forge_pop (&forge, &object);
        }
    }

    void note (int offset, int key, bool on)
    {
        const uint8_t bytes[] { (uint8_t) (on ? 0x90 : 0x80), (uint8_t) key, (uint8_t) (on ? 100 : 0) };
        lv2_atom_forge_frame_time (&forge, offset);
        lv2_atom_forge_atom (&forge, sizeof (bytes), urid (LV2_MIDI__MidiEvent));
        lv2_atom_forge_write (&forge, bytes, sizeof (bytes));
    }

    /** Runs the block; its samples' sum of squares is added to `energy`. */
    void run (int numSamples = kBlock)
    {
        lv2_atom_forge_pop (&forge, &sequence);
        output[0] = 0;
        reinterpret_cast<LV2_Atom*> (output.data())->size = (uint32_t) (sizeof (output) - sizeof (LV2_Atom));
        reinterpret_cast<LV2_Atom*> (output.data())->type = urid (LV2_ATOM__Chunk);
        left.fill (std::nanf (""));   // the plug-in writes every sample
        right.fill (std::nanf (""));

        descriptor->run (handle, (uint32_t) numSamples);

        for (int k = 0; k < numSamples; ++k)
        {
            finite &= std::isfinite (left[(size_t) k]) && std::isfinite (right[(size_t) k]);
            energy += (double) left[(size_t) k] * left[(size_t) k] + (double) right[(size_t) k] * right[(size_t) k];
        }

        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*> (output.data());
        validOutput &= out->atom.type == urid (LV2_ATOM__Sequence);
        setMessages.clear();
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type == urid (LV2_MIDI__MidiEvent) && event->body.size == 3)
            {
                PlayedNote n { clock + event->time.frames, {} };
                std::memcpy (n.bytes.data(), event + 1, 3);
                played.push_back (n);
            }
            else if (event->body.type == urid (LV2_ATOM__Object))
                readPatchSet (reinterpret_cast<const LV2_Atom_Object*> (&event->body));
        }
        clock += numSamples;
    }

    std::vector<PlayedNote> played;
    std::vector<std::pair<std::string, float>> setMessages;   // this block's patch:Set, property URI and value
    double energy = 0.0;
    bool finite = true, validOutput = true;

private:
    void readPatchSet (const LV2_Atom_Object* object)
    {
        if (object->body.otype != urid (LV2_PATCH__Set))
            return;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);
        if (property != nullptr && property->type == urid (LV2_ATOM__URID) && value != nullptr && value->type == urid (LV2_ATOM__Float))
            setMessages.emplace_back (uris[reinterpret_cast<const LV2_Atom_URID*> (property)->body - 1],
                                      reinterpret_cast<const LV2_Atom_Float*> (value)->body);
    }

    static LV2_URID mapUri (LV2_URID_Map_Handle h, const char* uri) { return static_cast<RawHost*> (h)->urid (uri); }

    std::vector<std::string> uris;
    LV2_URID_Map map { this, mapUri };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    int32_t maxBlock = kBlock;
    LV2_Options_Option options[2] {};
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;

    std::array<float, 2 * kBlock> left {}, right {};   // room for a host that oversteps its own bound
    std::array<uint64_t, 512> input {}, output {};   // 8-byte aligned, as atoms must be
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::array<float, vnx::kNumParams> controls {};
    std::array<float*, vnx::kNumParams> controlAt {};   // where each control port is connected
    std::vector<float> placedControls;

    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequence {};
    int64_t clock = 0;
};

/** A chord key held for a second and released, at the given tempo; the host's copy of the
    played notes and the sound. */
void playChord (RawHost& host, double bpm, bool foreignObjects)
{
    for (int b = 0; b < 400; ++b)
    {
        host.beginBlock (bpm, foreignObjects);
        if (b == 2)
            host.note (17, 62, true);
        if (b == 190)
            host.note (100, 62, false);
        host.run();
    }
}

std::vector<int64_t> noteOnTimes (const RawHost& host)
{
    std::vector<int64_t> times;
    for (const auto& n : host.played)
        if ((n.bytes[0] & 0xf0) == 0x90 && n.bytes[2] > 0)
            times.push_back (n.time);
    return times;
}

} // namespace

TEST (HostLV2, BlocksOfNotesAndTimePlayAlikeOnEitherPath)
{
    std::vector<int64_t> strumGaps;

    for (const double bpm : { 60.0, 150.0 })
    {
        RawHost own, wrapped;   // the second one's blocks all go to the framework's wrapper
        ASSERT_TRUE (own.loaded() && wrapped.loaded());
        playChord (own, bpm, false);
        playChord (wrapped, bpm, true);

        // The same played notes, at the same samples, on the host's MIDI output.
        EXPECT_TRUE (own.validOutput && wrapped.validOutput);
        ASSERT_GE (noteOnTimes (own).size(), 3u) << bpm;
        EXPECT_EQ (own.played, wrapped.played) << bpm;

        // The same sound, but for the voices' random drift: within 0.2 dB over the whole chord.
        EXPECT_TRUE (own.finite && wrapped.finite);
        ASSERT_GT (own.energy, 0.0);
        EXPECT_NEAR (10.0 * std::log10 (own.energy / wrapped.energy), 0.0, 0.2) << bpm;

        const auto times = noteOnTimes (own);
        EXPECT_EQ (times[0], 2 * kBlock + 17) << bpm;
        strumGaps.push_back (times[1] - times[0]);
    }

    // The strum follows the host's tempo from its time positions: 2.5 times as fast.
    ASSERT_EQ (strumGaps.size(), 2u);
    EXPECT_NEAR ((double) strumGaps[0] / (double) strumGaps[1], 2.5, 0.01);
}

TEST (HostLV2, AnEmptyBlockKeepsItsNotesAndAnOversizedOneRendersWhole)
{
    RawHost host;
    ASSERT_TRUE (host.loaded());
    host.beginBlock (120.0, false);
    host.run();

    // A note in a block without samples plays from the next block on; a block twice the bound
    // the host gave renders every sample.
    host.beginBlock (120.0, false);
    host.note (0, 62, true);
    host.run (0);
    host.beginBlock (120.0, false);
    host.run (2 * kBlock);
    EXPECT_TRUE (host.finite);
    EXPECT_GT (host.energy, 0.0);
    ASSERT_FALSE (noteOnTimes (host).empty());
    EXPECT_EQ (noteOnTimes (host).front(), kBlock);
}

TEST (HostLV2, AParameterThePlugInChangesReachesTheHostInTheNextBlock)
{
    RawHost host;
    ASSERT_TRUE (host.loaded());
    for (int b = 0; b < 3; ++b)
    {
        host.beginBlock (120.0, false);
        host.run();
    }
    EXPECT_TRUE (host.setMessages.empty());

    // A new port value is applied to the parameter, which the host hears of as a property, and
    // a block with a note in it after that is quiet again.
    host.setControl ("vcf_freq", 33.0f);
    host.beginBlock (120.0, false);
    host.run();
    ASSERT_EQ (host.setMessages.size(), 1u);
    EXPECT_EQ (host.setMessages[0].first, "urn:hollowtide:vornex:vcf_freq");
    EXPECT_EQ (host.setMessages[0].second, 33.0f);

    host.beginBlock (120.0, false);
    host.note (0, 62, true);
    host.run();
    EXPECT_TRUE (host.setMessages.empty());
    EXPECT_TRUE (host.validOutput);
    EXPECT_FALSE (host.played.empty());
}
// Hosts keep the control ports' values in arrays of floats, arrays of structs, in any order or
// anywhere. Wherever they are, and after they are connected somewhere else, a block that moves
// any one port applies that port to its parameter (the host hears of the parameter alone).
TEST (HostLV2, EveryPortIsReadWhereverTheHostKeepsIt)
{
    const auto count = vnx::kParamSpecs.size();
    struct Layout { const char* name; size_t storeSize; std::function<size_t (size_t)> at; std::pair<size_t, size_t> leftBehind; };
    const auto none = std::pair<size_t, size_t> { SIZE_MAX, 0 };
    const Layout layouts[] {
        { "in an array of structs", 3 * count, [] (size_t i) { return 3 * i + 1; }, none },
        { "in reverse order", count, [count] (size_t i) { return count - 1 - i; }, none },
        // The middle port moved away from its place in step, which still holds its old value.
        { "one out of step", 2 * count + 8, [count] (size_t i) { return i == count / 2 ? 2 * count + 5 : 2 * i; },
          { 2 * (count / 2), count / 2 } },
        { "in an array of floats", count, [] (size_t i) { return i; }, none },
    };

    RawHost host;
    ASSERT_TRUE (host.loaded());
    for (int b = 0; b < 2; ++b)
    {
        host.beginBlock (120.0, false);
        host.run();
    }

    for (const auto& layout : layouts)
    {
        host.placeControls (layout.storeSize, layout.at, layout.leftBehind);
        host.beginBlock (120.0, false);
        host.run();
        EXPECT_TRUE (host.setMessages.empty()) << layout.name;

        for (const auto& spec : vnx::kParamSpecs)
        {
            // Another value of the parameter's own: its top, or its bottom where it stands at the top.
            const float moved = (float) (spec.defaultValue == spec.maxValue ? spec.minValue : spec.maxValue);
            host.setControl (spec.id, moved);
            host.beginBlock (120.0, false);
            host.run();
            ASSERT_EQ (host.setMessages.size(), 1u) << spec.id << " " << layout.name;
            EXPECT_EQ (host.setMessages[0].first, std::string ("urn:hollowtide:vornex:") + spec.id) << layout.name;
            EXPECT_EQ (host.setMessages[0].second, moved) << spec.id << " " << layout.name;

            host.setControl (spec.id, (float) spec.defaultValue);
            host.beginBlock (120.0, false);
            host.run();
        }
    }
}
#endif
