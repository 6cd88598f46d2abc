// The LV2 bundle's control ports through the framework's LV2 hosting: a value a host sets on a
// port reaches the plug-in's own state, snapped to the parameter's steps, in the instance it
// belongs to when two instances share a process.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/Parameters.h"
#include "HostLoading.h"

#include <algorithm>
#include <cstring>

#if ! JUCE_WINDOWS
namespace
{

juce::AudioProcessorParameter* port (juce::AudioPluginInstance& plugin, const char* id)
{
    return vnx::host::findOurParameter (plugin, id, false);
}

void runOneBlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

} // namespace

TEST (HostLV2, PortValuesReachTheirOwnInstanceOnTheParametersSteps)
{
    auto a = vnx::host::loadLv2();
    auto b = vnx::host::loadLv2();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // The framework's host saves and restores the state in prepareToPlay: values set after it,
    // before the first block, are the host's own and apply.
    a->prepareToPlay (48000.0, 64);
    b->prepareToPlay (48000.0, 64);

    struct Case { const char* id; float a, b, expectA, expectB; };
    const Case cases[] {
        { "vcf_freq",  33.0f, 70.0f, 33.0f, 70.0f },
        { "vcf_res",   12.4f, 12.6f, 12.0f, 13.0f },   // knobs take whole values
        { "range",      2.0f,  0.2f,  2.0f,  0.0f },   // a choice between its points
        { "transpose", -5.0f,  7.0f, -5.0f,  7.0f },
        { "key_on",     0.0f,  1.0f,  0.0f,  1.0f },
    };

    for (const auto& c : cases)
    {
        const auto& spec = *std::find_if (vnx::kParamSpecs.begin(), vnx::kParamSpecs.end(),
                                          [&] (const vnx::ParamSpec& s) { return std::strcmp (s.id, c.id) == 0; });
        const auto normalised = [&] (float plain) { return (plain - (float) spec.minValue) / (float) (spec.maxValue - spec.minValue); };
        auto* pa = port (*a, c.id);
        auto* pb = port (*b, c.id);
        ASSERT_NE (pa, nullptr) << c.id;
        ASSERT_NE (pb, nullptr) << c.id;
        pa->setValueNotifyingHost (normalised (c.a));
        pb->setValueNotifyingHost (normalised (c.b));
    }

    runOneBlock (*a);
    runOneBlock (*b);
    const auto valuesA = vnx::host::pluginStateValues (*a);
    const auto valuesB = vnx::host::pluginStateValues (*b);
    ASSERT_EQ (valuesA.size(), (size_t) vnx::kNumParams);
    ASSERT_EQ (valuesB.size(), (size_t) vnx::kNumParams);

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (valuesA.at (c.id), c.expectA) << c.id;
        EXPECT_DOUBLE_EQ (valuesB.at (c.id), c.expectB) << c.id;
    }
    // the rest untouched
    EXPECT_DOUBLE_EQ (valuesA.at ("master"), 100.0);
    EXPECT_DOUBLE_EQ (valuesB.at ("lfo_rate"), 40.0);

    // The same port value again is no change: a value the plug-in set itself since (a program)
    // stays until the host moves the port.
    a->setCurrentProgram (0);
    for (int i = 0; i < 40 && vnx::host::pluginStateValues (*a).at ("vcf_freq") == 33.0; ++i)
    {
        juce::Thread::sleep (10);
        runOneBlock (*a);
    }
    const auto afterProgram = vnx::host::pluginStateValues (*a).at ("vcf_freq");
    EXPECT_NE (afterProgram, 33.0) << "the program did not load";
    runOneBlock (*a);
    runOneBlock (*a);
    EXPECT_DOUBLE_EQ (vnx::host::pluginStateValues (*a).at ("vcf_freq"), afterProgram);
}

// An LV2 preset names its program; choosing it is the host's explicit choice, so choosing it
// again after an edit brings the preset back, although it names the current program.
TEST (HostLV2, ChoosingAPresetAgainAfterAnEditBringsThePresetBack)
{
    auto plugin = vnx::host::loadLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 64);
    ASSERT_GT (plugin->getNumPrograms(), 3);

    const auto& spec = *std::find_if (vnx::kParamSpecs.begin(), vnx::kParamSpecs.end(),
                                      [] (const vnx::ParamSpec& s) { return std::strcmp (s.id, "vcf_freq") == 0; });
    auto* freq = port (*plugin, "vcf_freq");
    ASSERT_NE (freq, nullptr);
    const auto setFreq = [&] (float plain) {
        freq->setValueNotifyingHost ((plain - (float) spec.minValue) / (float) (spec.maxValue - spec.minValue));
        runOneBlock (*plugin);
    };
    const auto freqNow = [&] { return vnx::host::pluginStateValues (*plugin).at ("vcf_freq"); };
    const auto waitWhileFreqIs = [&] (double value) {
        for (int i = 0; i < 200 && freqNow() == value; ++i)
        {
            juce::Thread::sleep (10);
            runOneBlock (*plugin);
        }
        return freqNow();
    };

    setFreq (1.0f);
    ASSERT_DOUBLE_EQ (freqNow(), 1.0);

    plugin->setCurrentProgram (3);
    const auto presetFreq = waitWhileFreqIs (1.0);
    ASSERT_NE (presetFreq, 1.0) << "the preset did not load";
    ASSERT_NE (presetFreq, 2.0);

    setFreq (2.0f);
    ASSERT_DOUBLE_EQ (freqNow(), 2.0) << "the edit did not apply";

    plugin->setCurrentProgram (3);
    EXPECT_DOUBLE_EQ (waitWhileFreqIs (2.0), presetFreq) << "choosing the preset again left the edit";
}
#endif
