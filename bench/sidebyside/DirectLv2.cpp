/*
 * Loads one LV2 plug-in through lilv and runs it block by block with notes as MIDI input. The
 * constructor finds the plug-in, start() instantiates it, connects a buffer to each port and
 * activates it, runBlock() plays one block and stop() ends the instance. runBlock() uses the
 * instance and the MIDI port without checking them, so start() must have returned true first. The
 * plug-in holds raw addresses of the buffers in Impl, which must therefore not be resized while an
 * instance exists.
 */
#include "DirectLv2.h"

// The framework's hosting compiles lilv into this program (its LV2 support libraries); its
// header is the one that build uses.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace vnx::bench
{

namespace
{
// Enough for a block's few notes; the plug-in's output sequence gets as much.
constexpr uint32_t kSequenceBytes = 16384;

// Maps URIs to the small integers LV2 uses in their place. An id is the position in the list plus
// one, because 0 is reserved for "no URID": the first URI gets 1, the second 2. Entries are not
// removed, so an id keeps its meaning across restarts.
struct UridTable
{
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const
    {
        // Ids run from 1 to the size of the list; 0 and ids not handed out yet give null.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
};

// One MIDI message as it lies in an atom sequence: the 16-byte event header with the three bytes
// directly behind it. The append call copies header and message as one run of memory, so no member
// may come between them.
struct alignas (8) MidiEvent
{
    LV2_Atom_Event event;
    uint8_t message[3];
};
} // namespace

struct DirectLv2::Impl
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    UridTable urids;
    // LV2 takes plain C function pointers, so the lambdas capture nothing and get the Impl back
    // through the handle. That handle is this object's address, so an Impl must not be copied or
    // moved.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Impl*> (h)->urids.map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Impl*> (h)->urids.unmap (u); } };

    int32_t minBlock = 1, maxBlock = 1024;
    float rate = 48000.0f;
    std::vector<LV2_Options_Option> options;

    // A buffer per port, by kind.
    std::vector<float> controls;                         // one value per port (control ports' only)
    std::vector<std::vector<float>> audio;               // per port; empty for other kinds
    // 64-bit elements give the 8-byte alignment that atoms require.
    std::vector<std::vector<uint64_t>> sequences;        // per port; empty for other kinds
    int midiInput = -1;
    std::vector<int> sequenceOutputs;

    LV2_URID sequenceType = 0, chunkType = 0, midiType = 0;

    ~Impl()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
        // The world goes last, since the plug-in description that the instance was made from
        // belongs to it.
        lilv_world_free (world);
    }
};

DirectLv2::DirectLv2 (const std::string& bundleFolder, const std::string& uri)
    : impl (std::make_unique<Impl>())
{
    auto& m = *impl;
    auto folder = bundleFolder;
    // An LV2 bundle URI has to end in a slash, so "/x/a.lv2" becomes "/x/a.lv2/". The empty() test
    // comes first because back() needs at least one character.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    LilvNode* bundle = lilv_new_file_uri (m.world, nullptr, folder.c_str());
    lilv_world_load_bundle (m.world, bundle);
    lilv_node_free (bundle);

    LilvNode* pluginUri = lilv_new_uri (m.world, uri.c_str());
    // Null when the bundle does not hold this URI; valid() reports that and start() then returns
    // false.
    m.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (m.world), pluginUri);
    lilv_node_free (pluginUri);

    m.sequenceType = m.urids.map (LV2_ATOM__Sequence);
    m.chunkType = m.urids.map (LV2_ATOM__Chunk);
    m.midiType = m.urids.map (LV2_MIDI__MidiEvent);
}

DirectLv2::~DirectLv2() = default;

bool DirectLv2::valid() const noexcept { return impl->plugin != nullptr; }

// Any earlier instance is stopped first, so this also serves to restart with another rate or block
// length. It fails when the plug-in cannot be instantiated, a port is of an unknown kind, no input
// takes MIDI, or a requested control is not found.
bool DirectLv2::start (double rate, int maxBlock, const std::vector<std::pair<std::string, float>>& controls)
{
    auto& m = *impl;
    stop();
    if (m.plugin == nullptr)
        return false;

    m.rate = (float) rate;
    m.maxBlock = maxBlock;
    const auto option = [&] (const char* key, const char* type, uint32_t size, const void* value) {
        return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, m.urids.map (key), size, m.urids.map (type), value };
    };
    // The options hold pointers, not values, so they refer to members of Impl instead of locals,
    // and rate and maxBlock are set before the plug-in reads them. The entry with key 0 ends the
    // list.
    m.options = { option (LV2_BUF_SIZE__minBlockLength, LV2_ATOM__Int, sizeof (int32_t), &m.minBlock),
                  option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, sizeof (int32_t), &m.maxBlock),
                  option (LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Int, sizeof (int32_t), &m.maxBlock),
                  option (LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, sizeof (float), &m.rate),
                  LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    const LV2_Feature mapF { LV2_URID__map, &m.mapFeature };
    const LV2_Feature unmapF { LV2_URID__unmap, &m.unmapFeature };
    const LV2_Feature optionsF { LV2_OPTIONS__options, m.options.data() };
    const LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

    m.instance = lilv_plugin_instantiate (m.plugin, rate, features);
    if (m.instance == nullptr)
        return false;

    LilvNode* audioClass = lilv_new_uri (m.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (m.world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (m.world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (m.world, LV2_CORE__InputPort);
    LilvNode* midiEvent = lilv_new_uri (m.world, LV2_MIDI__MidiEvent);

    const auto numPorts = lilv_plugin_get_num_ports (m.plugin);
    // The outer vectors get their full size before the loop, so the addresses handed to the
    // plug-in stay put while later ports are set up.
    m.controls.assign (numPorts, 0.0f);
    m.audio.assign (numPorts, {});
    m.sequences.assign (numPorts, {});
    m.midiInput = -1;
    m.sequenceOutputs.clear();
    size_t controlsFound = 0;
    bool connected = true;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (m.plugin, i);
        const bool input = lilv_port_is_a (m.plugin, port, inputClass);
        void* data = nullptr;

        if (lilv_port_is_a (m.plugin, port, audioClass))
        {
            m.audio[i].assign ((size_t) maxBlock, 0.0f);
            data = m.audio[i].data();
        }
        else if (lilv_port_is_a (m.plugin, port, controlClass))
        {
            LilvNode* fallback = nullptr;
            lilv_port_get_range (m.plugin, port, &fallback, nullptr, nullptr);
            // A port starts at the default its description declares, or at 0 without one; a value
            // from the caller then replaces it.
            m.controls[i] = fallback != nullptr ? lilv_node_as_float (fallback) : 0.0f;
            lilv_node_free (fallback);

            const char* symbol = lilv_node_as_string (lilv_port_get_symbol (m.plugin, port));
            for (const auto& [name, value] : controls)
                if (input && name == symbol)
                {
                    m.controls[i] = value;
                    ++controlsFound;
                }
            data = &m.controls[i];
        }
        else if (lilv_port_is_a (m.plugin, port, atomClass))
        {
            m.sequences[i].assign (kSequenceBytes / sizeof (uint64_t), 0);
            data = m.sequences[i].data();
            if (! input)
                m.sequenceOutputs.push_back ((int) i);
            else if (m.midiInput < 0 && lilv_port_supports_event (m.plugin, port, midiEvent))
                m.midiInput = (int) i;
        }
        else
        {
            connected = false;   // a kind of port this runner does not know
        }
        lilv_instance_connect_port (m.instance, i, data);
    }

    for (auto* node : { audioClass, controlClass, atomClass, inputClass, midiEvent })
        lilv_node_free (node);

    // Each requested control must have matched an input port. With three requested and one
    // misspelt, controlsFound is 2 and the start fails, so a run cannot quietly use a default in
    // place of the wanted value.
    if (! connected || m.midiInput < 0 || controlsFound != controls.size())
    {
        stop();
        return false;
    }
    lilv_instance_activate (m.instance);
    return true;
}

// Runs one block of at most the maxBlock given to start(), the length of the audio buffers. Note
// offsets count samples from the start of this block and must not decrease, because events are
// appended in the order given and a sequence has to be sorted by time.
void DirectLv2::runBlock (int numSamples, const DirectNote* notes, int numNotes) noexcept
{
    auto& m = *impl;
    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (m.sequences[(size_t) m.midiInput].data());
    in->atom.type = m.sequenceType;
    // An empty sequence still counts its 8-byte body header in the size. Resetting it here drops
    // the events of the previous block; unit 0 means the time stamps are in frames.
    in->atom.size = sizeof (LV2_Atom_Sequence_Body);
    in->body.unit = 0;
    in->body.pad = 0;
    for (int i = 0; i < numNotes; ++i)
    {
        MidiEvent e {};
        e.event.time.frames = notes[i].offset;
        e.event.body.type = m.midiType;
        e.event.body.size = 3;
        e.message[0] = notes[i].on ? 0x90 : 0x80;
        e.message[1] = (uint8_t) notes[i].note;
        e.message[2] = notes[i].on ? 100 : 0;
        // The capacity leaves out the 8-byte atom header, as atom.size does. Each event takes 16 +
        // 3 bytes, padded to 24, so (16376 - 8) / 24 = 682 events fit; one beyond that is not
        // appended.
        lv2_atom_sequence_append_event (in, kSequenceBytes - sizeof (LV2_Atom), &e.event);
    }

    // An output sequence starts as a chunk of its whole capacity for the plug-in to fill.
    for (const int i : m.sequenceOutputs)
    {
        auto* out = reinterpret_cast<LV2_Atom*> (m.sequences[(size_t) i].data());
        // Set again before each run, because the plug-in overwrites type and size with those of
        // the sequence it wrote.
        out->type = m.chunkType;
        out->size = kSequenceBytes - sizeof (LV2_Atom);
    }

    lilv_instance_run (m.instance, (uint32_t) numSamples);
}

// Does nothing without an instance, so start() can call it unconditionally. The null pointer
// afterwards keeps the destructor from freeing the instance a second time.
void DirectLv2::stop()
{
    auto& m = *impl;
    if (m.instance == nullptr)
        return;
    lilv_instance_deactivate (m.instance);
    lilv_instance_free (m.instance);
    m.instance = nullptr;
}

} // namespace vnx::bench
