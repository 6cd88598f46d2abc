// The LV2 library's entry points: a thin layer around the framework's LV2 wrapper that gives
// every parameter a control input port.
//
// The wrapper alone exposes the parameters as LV2 properties (patch:Set messages on its atom
// port), which many hosts show as empty controls and save without a value. Here the plug-in
// publishes its own descriptors (the wrapper's are renamed at compile time, cmake/Lv2Entry.cmake)
// that forward everything to the wrapper, and adds one control port per parameter after the
// wrapper's own ports (the wrapper never sees them):
//   - a port whose value differs from the last value this layer saw on it is applied to its
//     parameter in run, before the wrapper's run, snapped to the parameter's steps;
//   - the wrapper's own ports are passed on when they are connected to another buffer (hosts
//     connect them again before every run);
//   - a state restore (sessions, presets, programs chosen by the host all come through it)
//     never has stale port values applied over it: the state carries the port values seen when
//     it was saved, and those count as seen again; a state without them (a program preset) has
//     the next run take the ports as they are;
//   - with the plug-in's own editor open, a parameter the plug-in changed itself (the editor, a
//     program, a restore) is written back to the host's port from the UI thread, so the host's
//     control follows. With the editor closed the host's control keeps its last value.
// After the ports, a block of MIDI and time positions alone runs on the layer's own path
// (Lv2BlockPath.h); any other block goes to the wrapper's run.
#include "Lv2Entry.h"
#include "Lv2BlockPath.h"
#include "engine/Parameters.h"
#include "engine/VNXProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <lv2/atom/atom.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// the framework's descriptors, renamed
extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
using vnx::kNumParams;
using vnx::lv2::kFirstParameterPort;

/** Every bit in which the kNumParams floats at first, first + stride bytes, ... differ from
    last, or-ed together. Four ports a step, each into its own sum: the loads of their values
    and of last are the work, and no step waits on the one before. */
uint32_t stridedPortChanges (const char* first, intptr_t stride, const float* last) noexcept
{
    const auto at = [] (const char* p) { uint32_t v; std::memcpy (&v, p, sizeof v); return v; };
    const auto lastAt = [last] (size_t i) { uint32_t v; std::memcpy (&v, last + i, sizeof v); return v; };
    uint32_t a = 0, b = 0, c = 0, d = 0;
    const char* p = first;
    size_t i = 0;
   #pragma GCC unroll 1
    for (; i + 4 <= (size_t) kNumParams; i += 4, p += 4 * stride)
    {
        a |= at (p) ^ lastAt (i);
        b |= at (p + stride) ^ lastAt (i + 1);
        c |= at (p + 2 * stride) ^ lastAt (i + 2);
        d |= at (p + 3 * stride) ^ lastAt (i + 3);
    }
   #pragma GCC unroll 1
    for (; i < (size_t) kNumParams; ++i, p += stride)
        a |= at (p) ^ lastAt (i);
    return a | b | c | d;
}

const LV2_Descriptor& wrapped()     { return *juce_lv2_descriptor (0); }
const LV2UI_Descriptor& wrappedUi() { return *juce_lv2ui_descriptor (0); }

/** A port value as its parameter takes it: inside the range, on the parameter's steps. */
float legalValue (const juce::RangedAudioParameter& p, float value) noexcept
{
    const auto& range = p.getNormalisableRange();
    return range.snapToLegalValue (juce::jlimit (range.start, range.end, value));
}

float plainValue (const juce::RangedAudioParameter& p) noexcept
{
    return p.convertFrom0to1 (p.getValue());
}

struct Instance
{
    Instance() noexcept
    {
        for (size_t i = 0; i < ports.size(); ++i)
            ports[i] = &last[i];
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    LV2_Handle inner = nullptr;
    const LV2_Descriptor* wrapper = &wrapped();

    // What the wrapper's own ports were last connected to: hosts connect them again before
    // every run, mostly to the same buffers, which the wrapper then only stores again.
    std::array<void*, kFirstParameterPort> wrapperPorts {};
    static_assert (vnx::lv2::BlockPath::numPorts == kFirstParameterPort);
    std::array<bool, kFirstParameterPort> wrapperPortKnown {};
    std::array<juce::RangedAudioParameter*, kNumParams> params {};

    // Each port's value. An unconnected port reads its own entry of `last`, so it never differs
    // from what was seen on it.
    std::array<const float*, kNumParams> ports {};

    // The last value seen on each port: `last` for run's comparisons (written by run and by a
    // state restore, which never runs during run), `seen` the same values for the UI's idle call
    // on its own thread.
    std::array<float, kNumParams> last {};
    std::array<std::atomic<float>, kNumParams> seen;

    void setSeen (size_t i, float value) noexcept
    {
        last[i] = value;
        seen[i].store (value, std::memory_order_relaxed);
    }

    // Set by a state restore without the port values saved with it: the next run takes the
    // ports as they are.
    std::atomic<bool> rebase { false };

    // The state's own property holding the port values seen when it was saved, and its type.
    LV2_URID portsKey = 0, stringType = 0;

    // The wrapper's property naming the program of a preset, and the processor behind it.
    LV2_URID programKey = 0, intType = 0;
    VNXProcessor* processor = nullptr;

    // The blocks that need nothing of the wrapper run here (Lv2BlockPath.h).
    std::unique_ptr<vnx::lv2::BlockPath> blockPath;

    /** Whether any port holds other bits than were last seen on it: most blocks none does, and
        this look costs a few instructions a port, with no branch on a value. Equal bits are an
        equal value; different bits may still be an equal value (-0 and +0) or one that is not
        a number, which applyPorts sorts out. */
    bool anyPortMoved() noexcept
    {
        if (portLayout == PortLayout::unchecked)
            findPortLayout();
        if (portLayout == PortLayout::strided)
            return stridedPortChanges (reinterpret_cast<const char*> (ports[0]), portStride, last.data()) != 0;

        uint32_t moved = 0;
       #pragma GCC unroll 49
        for (size_t i = 0; i < (size_t) kNumParams; ++i)
        {
            uint32_t now, before;
            std::memcpy (&now, ports[i], sizeof now);
            std::memcpy (&before, &last[i], sizeof before);
            moved |= now ^ before;
        }
        return moved != 0;
    }

    // Hosts often keep the ports' values at equal distances, in an array of floats or of
    // structs; then anyPortMoved reads them from the first one's address on, without loading
    // each one's pointer.
    enum class PortLayout { unchecked, scattered, strided };
    PortLayout portLayout = PortLayout::unchecked;   // looked at again after a port is connected
    intptr_t portStride = 0;                          // bytes from one port's value to the next

    void findPortLayout() noexcept
    {
        portLayout = PortLayout::scattered;
        const auto first = reinterpret_cast<intptr_t> (ports[0]);
        const auto stride = reinterpret_cast<intptr_t> (ports[1]) - first;
        for (size_t i = 2; i < (size_t) kNumParams; ++i)
            if (reinterpret_cast<intptr_t> (ports[i]) != first + (intptr_t) i * stride)
                return;
        portStride = stride;
        portLayout = PortLayout::strided;
    }

    /** Every port whose value differs from the last one seen on it is applied to its parameter,
        snapped to its steps, unless a restore asked to take the ports as they are. */
    void applyPorts() noexcept
    {
        const bool takeAsTheyAre = rebase.exchange (false);

        for (size_t i = 0; i < (size_t) kNumParams; ++i)
        {
            const float value = *ports[i];
            if (! std::isfinite (value) || value == last[i])
                continue;

            setSeen (i, value);
            if (takeAsTheyAre)
                continue;

            // Applied as the wrapper applies a host's patch:Set: the processor, its editor and
            // the wrapper all hear of it.
            auto& p = *params[i];
            const float normalised = p.convertTo0to1 (legalValue (p, value));
            if (normalised != p.getValue())
                p.setValueNotifyingHost (normalised);
        }
    }

    void run (uint32_t numSamples) noexcept
    {
        if (anyPortMoved())
            applyPorts();
        else if (rebase.load (std::memory_order_relaxed))
            rebase.store (false, std::memory_order_relaxed);   // the ports are as they are

        // After the ports: a parameter they moved is one the wrapper tells the host of.
        if (blockPath == nullptr || ! blockPath->run (numSamples))
            wrapper->run (inner, numSamples);
    }
};

/** The processor's parameters in port order, or false when one is missing. */
bool findParameters (juce::AudioProcessor& processor, Instance& instance)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const int index = vnx::findParamIndex (ranged->getParameterID());
            if (index >= 0)
                instance.params[(size_t) index] = ranged;
        }

    for (size_t i = 0; i < instance.params.size(); ++i)
    {
        if (instance.params[i] == nullptr)
            return false;
        instance.setSeen (i, plainValue (*instance.params[i]));
    }
    return true;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    vnx::takeProcessorCreatedOnThisThread();
    auto* inner = wrapped().instantiate (&wrapped(), rate, bundle, features);
    auto* processor = vnx::takeProcessorCreatedOnThisThread();

    if (inner == nullptr)
        return nullptr;

    auto instance = std::make_unique<Instance>();
    instance->inner = inner;

    // the wrapper has already refused a host without the URID map
    const LV2_URID_Map* map = nullptr;
    for (auto* f = features; *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
        {
            map = static_cast<const LV2_URID_Map*> ((*f)->data);
            instance->portsKey = map->map (map->handle, JucePlugin_LV2URI ":PortValues");
            instance->stringType = map->map (map->handle, LV2_ATOM__String);
            instance->programKey = map->map (map->handle, JucePlugin_LV2URI ":Program");
            instance->intType = map->map (map->handle, LV2_ATOM__Int);
        }

    if (processor == nullptr
        || processor->getTotalNumInputChannels() + processor->getTotalNumOutputChannels() + 5 != (int) kFirstParameterPort
        || ! findParameters (*processor, *instance))
    {
        jassertfalse;   // the ports this layer declares do not fit the processor
        wrapped().cleanup (inner);
        return nullptr;
    }

    instance->processor = dynamic_cast<VNXProcessor*> (processor);
    if (instance->processor != nullptr && map != nullptr)
        instance->blockPath = std::make_unique<vnx::lv2::BlockPath> (*instance->processor, instance->wrapperPorts, *map, rate);
    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*> (handle);
    if (port < kFirstParameterPort)
    {
        if (! instance.wrapperPortKnown[port] || instance.wrapperPorts[port] != data)
        {
            instance.wrapperPortKnown[port] = true;
            instance.wrapperPorts[port] = data;
            instance.wrapper->connect_port (instance.inner, port, data);
        }
    }
    else if (const auto i = (size_t) (port - kFirstParameterPort); i < (size_t) kNumParams)
    {
        instance.ports[i] = data != nullptr ? static_cast<const float*> (data) : &instance.last[i];
        instance.portLayout = Instance::PortLayout::unchecked;
    }
}

void activate (LV2_Handle handle)               { wrapped().activate (static_cast<Instance*> (handle)->inner); }
void run (LV2_Handle handle, uint32_t samples)  { static_cast<Instance*> (handle)->run (samples); }
void deactivate (LV2_Handle handle)             { wrapped().deactivate (static_cast<Instance*> (handle)->inner); }

void cleanup (LV2_Handle handle)
{
    auto* instance = static_cast<Instance*> (handle);
    wrapped().cleanup (instance->inner);
    delete instance;
}

const LV2_State_Interface& wrappedState()
{
    return *static_cast<const LV2_State_Interface*> (wrapped().extension_data (LV2_STATE__interface));
}

// The state carries, beside the wrapper's own data, the port values this layer had seen when it
// was saved: the host's copies of the controls as they were then, which it may put back into
// the ports when it restores the state.
LV2_State_Status store (LV2_Handle handle, LV2_State_Store_Function fn, LV2_State_Handle state,
                        uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = *static_cast<Instance*> (handle);
    const auto status = wrappedState().save (instance.inner, fn, state, flags, features);
    if (status != LV2_STATE_SUCCESS || instance.portsKey == 0)
        return status;

    std::string values;
    for (auto& v : instance.seen)
    {
        char number[32];
        std::snprintf (number, sizeof (number), "%s%.9g", values.empty() ? "" : " ", (double) v.load());
        values += number;
    }
    return fn (state, instance.portsKey, values.c_str(), values.size() + 1, instance.stringType,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

/** The port values saved with a state, when it has all of them. */
bool savedPortValues (const Instance& instance, LV2_State_Retrieve_Function fn, LV2_State_Handle state,
                      std::array<float, kNumParams>& values)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = instance.portsKey != 0 ? static_cast<const char*> (fn (state, instance.portsKey, &size, &type, &flags)) : nullptr;
    if (data == nullptr || type != instance.stringType || size == 0 || data[size - 1] != 0)
        return false;

    const char* at = data;
    for (auto& v : values)
    {
        char* end = nullptr;
        v = std::strtof (at, &end);
        if (end == at || ! std::isfinite (v))
            return false;
        at = end;
    }
    return true;
}

// A restore is never called during run (LV2's instantiation threading class). A host may put
// its saved control values back into the ports only when it next runs the plug-in (Ardour
// reopening a session does), and those must not overwrite the restored state. With the port
// values saved beside the state they count as seen: a port that holds its saved value is the
// host's old copy, one that differs is a value the host has set since. For a state without them
// (a preset that names a program, a state saved before they were stored) the next run takes the
// ports as they are.
LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function fn, LV2_State_Handle state,
                          uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = *static_cast<Instance*> (handle);
    const auto status = wrappedState().restore (instance.inner, fn, state, flags, features);

    // A state without the plug-in's data (a host's default state built from the description,
    // say) restores nothing: then the ports count as the host set them.
    if (status != LV2_STATE_SUCCESS)
        return status;

    // A preset that names a program is the host's explicit choice: it loads even when it names
    // the current program (the wrapper passes it on as a program change, which the processor
    // ignores for the current program because hosts repeat that), so choosing a preset again
    // after edits brings the preset back.
    {
        size_t size = 0;
        uint32_t type = 0, dataFlags = 0;
        const auto* program = instance.programKey != 0 ? fn (state, instance.programKey, &size, &type, &dataFlags) : nullptr;
        if (program != nullptr && type == instance.intType && size == sizeof (int32_t) && instance.processor != nullptr)
        {
            int32_t index = 0;
            std::memcpy (&index, program, sizeof (index));
            if (index >= 0 && index < instance.processor->getNumPrograms())
                instance.processor->reloadProgram (index);
        }
    }

    std::array<float, kNumParams> saved {};
    if (savedPortValues (instance, fn, state, saved))
    {
        for (size_t i = 0; i < saved.size(); ++i)
            instance.setSeen (i, saved[i]);
        instance.rebase = false;
    }
    else
    {
        instance.rebase = true;
    }
    return status;
}

// Each program's parameter values, for the bundle's presets: a host applying a preset sets its
// controls from them (the wrapper's presets only name the program).
int writeProgramValues (const char* path)
{
    const juce::ScopedJuceInitialiser_GUI scope;
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    vnx::takeProcessorCreatedOnThisThread();

    auto* processor = dynamic_cast<VNXProcessor*> (made.get());
    Instance scratch;
    if (processor == nullptr || ! findParameters (*processor, scratch))
        return 1;

    std::string lines;
    for (int program = 0; program < processor->getNumPrograms(); ++program)
    {
        processor->reloadProgram (program);
        processor->handlePendingUpdatesNow();
        if (processor->getCurrentProgram() != program)
            return 1;

        lines += std::to_string (program);
        for (auto* p : scratch.params)
        {
            char number[32];
            std::snprintf (number, sizeof (number), " %.9g", (double) plainValue (*p));
            lines += number;
        }
        lines += "\n";
    }

    auto* file = std::fopen (path, "w");
    if (file == nullptr)
        return 1;
    const bool written = std::fwrite (lines.data(), 1, lines.size(), file) == lines.size();
    return std::fclose (file) == 0 && written ? 0 : 1;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { store, restore };
    static const vnx::lv2::ProgramValues programValues { writeProgramValues };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    if (std::strcmp (uri, VNX_LV2_PROGRAM_VALUES_URI) == 0)
        return &programValues;
    return wrapped().extension_data (uri);   // the description writer takes no handle
}

//==============================================================================
// The UI: the wrapper's own, given the wrapper's instance, plus the write-back of the ports.

struct UiInstance
{
    LV2UI_Handle inner = nullptr;
    Instance* plugin = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    std::array<float, kNumParams> written;   // the last value written to each port, or NaN

    /** On the UI thread: every parameter that differs from what its port last held is written
        to the port, once. */
    void writeChangedParameters()
    {
        for (size_t i = 0; i < (size_t) kNumParams; ++i)
        {
            const auto& p = *plugin->params[i];
            const float value = plainValue (p);
            const float hostHas = legalValue (p, plugin->seen[i].load (std::memory_order_relaxed));

            if (value == hostHas)
                written[i] = std::nanf ("");   // host and plug-in agree again
            else if (value != written[i])
            {
                written[i] = value;
                write (controller, kFirstParameterPort + (uint32_t) i, sizeof (float), 0, &value);
            }
        }
    }
};

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle,
                            LV2UI_Write_Function write, LV2UI_Controller controller,
                            LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The wrapper's UI reaches its processor through instance access: it gets the wrapper's
    // instance behind ours.
    Instance* plugin = nullptr;
    std::vector<LV2_Feature> copies;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
    {
        copies.push_back (**f);
        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
        {
            plugin = static_cast<Instance*> ((*f)->data);
            copies.back().data = plugin->inner;
        }
    }
    if (plugin == nullptr || write == nullptr)
        return nullptr;

    std::vector<const LV2_Feature*> list;
    for (auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);

    auto* inner = wrappedUi().instantiate (&wrappedUi(), pluginUri, bundle, write, controller, widget, list.data());
    if (inner == nullptr)
        return nullptr;

    auto* ui = new UiInstance;
    ui->inner = inner;
    ui->plugin = plugin;
    ui->write = write;
    ui->controller = controller;
    ui->written.fill (std::nanf (""));
    return ui;
}

void cleanupUi (LV2UI_Handle handle)
{
    auto* ui = static_cast<UiInstance*> (handle);
    wrappedUi().cleanup (ui->inner);
    delete ui;
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    wrappedUi().port_event (static_cast<UiInstance*> (handle)->inner, port, size, format, buffer);
}

template <typename Interface>
const Interface* wrappedUiExtension (const char* uri)
{
    return static_cast<const Interface*> (wrappedUi().extension_data (uri));
}

int idle (LV2UI_Handle handle)
{
    auto* ui = static_cast<UiInstance*> (handle);
    const int result = wrappedUiExtension<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (ui->inner);
    ui->writeChangedParameters();
    return result;
}

int resizeUi (LV2UI_Feature_Handle handle, int width, int height)
{
    return wrappedUiExtension<LV2UI_Resize> (LV2_UI__resize)->ui_resize (static_cast<UiInstance*> (handle)->inner, width, height);
}

uint32_t getOptions (LV2_Handle handle, LV2_Options_Option* options)
{
    return wrappedUiExtension<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (static_cast<UiInstance*> (handle)->inner, options);
}

uint32_t setOptions (LV2_Handle handle, const LV2_Options_Option* options)
{
    return wrappedUiExtension<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (static_cast<UiInstance*> (handle)->inner, options);
}

const void* uiExtensionData (const char* uri)
{
    // Each extension the wrapper offers, over our handle.
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2UI_Resize resize { nullptr, resizeUi };
    static const LV2_Options_Interface options { getOptions, setOptions };

    const void* theirs = wrappedUi().extension_data (uri);
    if (theirs == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    return theirs;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor { wrapped().URI, instantiate, connectPort, activate,
                                             run, deactivate, cleanup, extensionData };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor { wrappedUi().URI, instantiateUi, cleanupUi, portEvent, uiExtensionData };
    return &descriptor;
}
