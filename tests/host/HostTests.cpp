// Loads the BUILT plug-in bundles through JUCE's plug-in hosting and checks what a host sees.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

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

const char* const kExpectedIds[] = {
    "lfo_rate", "lfo_delay", "range", "dco_lfo", "dco_pwm", "pwm_src", "wave_pulse", "wave_saw", "dco_sub", "dco_noise",
    "hpf", "vcf_freq", "vcf_res", "vcf_env", "vcf_pol", "vcf_lfo", "vcf_kybd", "vca_mode", "vca_level",
    "env_a", "env_d", "env_s", "env_r", "porta", "chorus", "key_root", "key_scale", "key_on", "key_host", "arp",
    "transpose", "spread", "invert", "strum", "smooth", "mono", "sync", "mod_oct", "ext_mode", "plate_hold", "plate_mode",
    "satch", "del_time", "del_fb", "del_mix", "rev_time", "rev_size", "rev_mix", "master"
};

void checkInstance (Loaded& loaded, bool expectIds)
{
    ASSERT_NE (loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    const auto& d = loaded.description;

    EXPECT_EQ (d.name, "VORNEX");
    EXPECT_EQ (d.manufacturerName, "Hollowtide");
    EXPECT_EQ (d.version, "0.9.12");
    EXPECT_TRUE (d.isInstrument);

    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_TRUE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_NEAR (plugin.getTailLengthSeconds(), 2.0, 1e-9);

    const auto& params = plugin.getParameters();
    ASSERT_GE (params.size(), 49);

    // The first 49 are ours, in table order; a wrapper may add its own after them (the
    // VST3 wrapper adds its program parameter).
    for (int i = 0; i < 49; ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        if (expectIds)
            EXPECT_EQ (hosted->getParameterID(), juce::String (kExpectedIds[i])) << i;
    }

    EXPECT_EQ (params[0]->getName (100), "LFO Rate");
    EXPECT_EQ (params[48]->getName (100), "Master");
    EXPECT_NEAR (params[11]->getDefaultValue() * 127.0f, 90.0f, 1e-3f);  // vcf_freq
    EXPECT_EQ (params[25]->getText (params[25]->getDefaultValue(), 100), "D");  // key_root

    plugin.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    for (int n : { 0, 1, 7, 512, 1024 })
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        midi.clear();
        plugin.processBlock (b, midi);
        EXPECT_TRUE (allFinite (b)) << n;
    }

    // A state blob round trip restores a changed value.
    params[11]->setValueNotifyingHost (30.0f / 127.0f);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 8u);
    params[11]->setValueNotifyingHost (1.0f);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (params[11]->getValue() * 127.0f, 30.0f, 1e-3f);

    plugin.releaseResources();
}

} // namespace

TEST (HostVST3, LoadsAndShowsWhatAHostExpects)
{
    juce::VST3PluginFormat format;
    auto loaded = loadPlugin (format, VNX_VST3_PATH);
    ASSERT_NE (loaded.instance, nullptr) << "could not load " << VNX_VST3_PATH;
    EXPECT_EQ (loaded.description.category, "Instrument|Synth");
    checkInstance (loaded, true);
}

TEST (HostLV2, LoadsAndShowsWhatAHostExpects)
{
    juce::LV2PluginFormat format;
    // The LV2 host scans bundles by URI on its search path.
    const auto bundle = juce::File (VNX_LV2_PATH);
    juce::String error;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "urn:hollowtide:vornex");
    if (found.isEmpty())
    {
        auto paths = format.getDefaultLocationsToSearch();
        paths.add (bundle.getParentDirectory());
        for (const auto& id : format.searchPathsForPlugins (paths, true, false))
            format.findAllTypesForFile (found, id);
    }

    const juce::PluginDescription* ours = nullptr;
    for (auto* d : found)
        if (d->fileOrIdentifier == "urn:hollowtide:vornex")
            ours = d;
    ASSERT_NE (ours, nullptr) << "LV2 bundle not found beside " << VNX_LV2_PATH;

    Loaded loaded;
    loaded.description = *ours;
    loaded.instance = format.createInstanceFromDescription (*ours, 48000.0, 512, error);
    checkInstance (loaded, false);
}
