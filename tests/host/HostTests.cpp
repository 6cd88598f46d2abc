// Loads the BUILT plug-in bundles through JUCE's plug-in hosting and checks what a host sees.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/Parameters.h"   // the table only (constexpr), no instrument code is linked

#include <cmath>

namespace
{

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
};

Loaded loadPlugin (juce::AudioPluginFormat& format, const juce::String& path)
{
    Loaded result;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.isEmpty())
        return result;

    result.description = *found[0];
    juce::String error;
    result.instance = format.createInstanceFromDescription (result.description, 48000.0, 512, error);
    return result;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}


/** The id under which a format shows a parameter: VST3 hosts see a 31-bit hash of our id, the
    framework's LV2 host "sym:" and the symbol of its control port, our id. */
juce::String expectedHostId (const char* id, bool vst3)
{
    return vst3 ? juce::String ((int) ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu)) : "sym:" + juce::String (id);
}

juce::AudioProcessorParameter* findParam (juce::AudioPluginInstance& plugin, const juce::String& hostId)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hostId)
                return p;
    return nullptr;
}

/** What every format must show: identity, MIDI, buses, our 49 parameters with their names,
    finite output for odd block sizes and a state round trip. */
void checkInstance (juce::AudioPluginFormat& format, Loaded& loaded, bool vst3)
{
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;

    EXPECT_EQ (d.name, "VORNEX");
    EXPECT_EQ (d.manufacturerName, "Hollowtide");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_TRUE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);

    // VST3 shows our ids hashed, in table order, with the wrapper's program parameter after
    // them; LV2 shows the wrapper's bypass port first, then our control ports by symbol (our
    // ids) in table order, and nothing twice.
    const auto& params = plugin.getParameters();
    ASSERT_GE (params.size(), vnx::kNumParams);
    if (! vst3)
        EXPECT_EQ (params.size(), vnx::kNumParams + 1);

    for (int i = 0; i < vnx::kNumParams; ++i)
    {
        const auto& spec = vnx::kParamSpecs[(size_t) i];
        auto* param = findParam (plugin, expectedHostId (spec.id, vst3));
        ASSERT_NE (param, nullptr) << spec.id;
        EXPECT_EQ (param->getName (100), juce::String (spec.name)) << spec.id;
        EXPECT_EQ (param->getParameterIndex(), vst3 ? i : i + 1) << spec.id;   // LV2: after the bypass

        // whole-number parameters step: a host sees one step per value
        if (spec.kind != vnx::ParamKind::knob)
        {
            EXPECT_TRUE (param->isDiscrete()) << spec.id;
            EXPECT_EQ (param->getNumSteps(), spec.maxValue - spec.minValue + 1) << spec.id;
        }

        const float expectedDefault = (float) (spec.defaultValue - spec.minValue) / (float) (spec.maxValue - spec.minValue);
        EXPECT_NEAR (param->getDefaultValue(), expectedDefault, 1e-5f) << spec.id;
        EXPECT_NEAR (param->getValue(), expectedDefault, 1e-5f) << spec.id;
    }

    auto* vcfFreq = findParam (plugin, expectedHostId ("vcf_freq", vst3));
    ASSERT_NE (vcfFreq, nullptr);

    plugin.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b64 (2, 64);
    for (int n : { 0, 1, 7, 512 })
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin.processBlock (b, midi);
        EXPECT_TRUE (allFinite (b)) << n;
    }

    // A state round trip: a changed value survives into a fresh instance of the same plug-in.
    juce::MemoryBlock defaultState, state, restored;
    plugin.getStateInformation (defaultState);
    vcfFreq->setValueNotifyingHost (30.0f / 127.0f);
    plugin.processBlock (b64, midi);
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 8u);
    EXPECT_NE (state, defaultState);

    juce::String error;
    auto fresh = format.createInstanceFromDescription (loaded.description, 48000.0, 512, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    fresh->prepareToPlay (48000.0, 64);
    midi.clear();
    fresh->processBlock (b64, midi);
    fresh->getStateInformation (restored);
    EXPECT_EQ (restored, state);
    EXPECT_NEAR (findParam (*fresh, expectedHostId ("vcf_freq", vst3))->getValue() * 127.0f, 30.0f, 1e-3f);

    plugin.releaseResources();
}

} // namespace

TEST (HostVST3, LoadsAndShowsWhatAHostExpects)
{
    juce::VST3PluginFormat format;
    auto loaded = loadPlugin (format, VNX_VST3_PATH);
    ASSERT_NE (loaded.instance, nullptr) << "could not load " << VNX_VST3_PATH;
    EXPECT_EQ (loaded.description.category, "Instrument|Synth");
    EXPECT_EQ (loaded.description.version, "0.9.12");
    checkInstance (format, loaded, true);
    ASSERT_NE (loaded.instance, nullptr);
    EXPECT_NEAR (loaded.instance->getTailLengthSeconds(), 2.0, 1e-9);
}

#if ! JUCE_WINDOWS
TEST (HostLV2, LoadsAndShowsWhatAHostExpects)
{
    juce::LV2PluginFormat format;
    // The LV2 host scans bundles by URI on its search path.
    const auto bundle = juce::File (VNX_LV2_PATH);
    juce::String error;
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& id : format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false))
        format.findAllTypesForFile (found, id);

    const juce::PluginDescription* ours = nullptr;
    for (auto* d : found)
        if (d->fileOrIdentifier == "urn:hollowtide:vornex")
            ours = d;
    ASSERT_NE (ours, nullptr) << "LV2 bundle not found beside " << VNX_LV2_PATH;

    Loaded loaded;
    loaded.description = *ours;
    loaded.instance = format.createInstanceFromDescription (*ours, 48000.0, 512, error);
    checkInstance (format, loaded, false);
}
#endif

//==============================================================================
// The module as a VST3 host's scanner sees it, straight from its factory.
#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif
#include <pluginterfaces/base/ipluginbase.h>

namespace
{
/** The module's binary inside the bundle, loaded the way a host's scanner loads it, with the
    platform's entry and exit functions. */
struct ModuleBinary
{
   #if JUCE_WINDOWS
    // the Windows tests' VNX_VST3_PATH already names the binary (Contents/x86_64-win/VORNEX.vst3)
    HMODULE handle = LoadLibraryW (juce::File (VNX_VST3_PATH).getFullPathName().toWideCharPointer());
    ~ModuleBinary()                         { if (handle != nullptr) FreeLibrary (handle); }
    void* symbol (const char* name) const   { return handle != nullptr ? reinterpret_cast<void*> (GetProcAddress (handle, name)) : nullptr; }
    bool enter() const                      { auto fn = reinterpret_cast<bool (*)()> (symbol ("InitDll")); return fn != nullptr && fn(); }
    bool leave() const                      { auto fn = reinterpret_cast<bool (*)()> (symbol ("ExitDll")); return fn != nullptr && fn(); }
   #else
    void* handle = dlopen (juce::File (VNX_VST3_PATH).getChildFile ("Contents/x86_64-linux/VORNEX.so")
                               .getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ~ModuleBinary()                         { if (handle != nullptr) dlclose (handle); }
    void* symbol (const char* name) const   { return handle != nullptr ? dlsym (handle, name) : nullptr; }
    bool enter() const                      { auto fn = reinterpret_cast<bool (*) (void*)> (symbol ("ModuleEntry")); return fn != nullptr && fn (handle); }
    bool leave() const                      { auto fn = reinterpret_cast<bool (*)()> (symbol ("ModuleExit")); return fn != nullptr && fn(); }
   #endif
};
} // namespace

TEST (HostVST3, FactoryShowsThreeClassesWithOurIdentity)
{
    ModuleBinary module;
    ASSERT_NE (module.handle, nullptr);

    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<FactoryFn> (module.symbol ("GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    ASSERT_TRUE (module.enter());

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Hollowtide");
    EXPECT_EQ (info.flags, 16);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);
    // JUCE 7's wrapper publishes the processor and the controller; newer wrappers add a
    // compatibility class as a third.
    const int numClasses = factory2->countClasses();
    ASSERT_TRUE (numClasses == 2 || numClasses == 3) << numClasses;

    int audio = 0, controller = 0, compat = 0;
    for (int i = 0; i < numClasses; ++i)
    {
        Steinberg::PClassInfo2 ci;
        ASSERT_EQ (factory2->getClassInfo2 (i, &ci), Steinberg::kResultOk);
        EXPECT_STREQ (ci.name, "VORNEX");
        EXPECT_STREQ (ci.vendor, "Hollowtide");
        EXPECT_STREQ (ci.version, "0.9.12");
        EXPECT_EQ (ci.cardinality, (Steinberg::int32) Steinberg::PClassInfo::kManyInstances);
        EXPECT_TRUE (juce::String (ci.sdkVersion).startsWith ("VST 3.7")) << ci.sdkVersion;
        const juce::String category (ci.category), sub (ci.subCategories);

        if (category == "Audio Module Class")        { ++audio; EXPECT_EQ (sub, "Instrument|Synth"); EXPECT_EQ (ci.classFlags, 2u); }
        else if (category == "Component Controller Class") { ++controller; EXPECT_EQ (sub, "Instrument|Synth"); EXPECT_EQ (ci.classFlags, 2u); }
        else if (category == "Plugin Compatibility Class") { ++compat; EXPECT_TRUE (sub.isEmpty()); }
    }
    EXPECT_EQ (audio, 1);
    EXPECT_EQ (controller, 1);
    EXPECT_EQ (compat, numClasses - 2);

    factory2->release();
    factory->release();
    EXPECT_TRUE (module.leave());
}
