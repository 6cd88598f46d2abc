// A strict host's state check on the built bundles: after setStateInformation every parameter
// reads back exactly the value that was stored, whatever the host had set in between.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/Parameters.h"
#include "HostLoading.h"

#include <cmath>

namespace
{

/** Our parameters as the host lists them, in table order. */
std::vector<juce::AudioProcessorParameter*> ourParameters (juce::AudioPluginInstance& plugin, bool vst3)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (const auto& spec : vnx::kParamSpecs)
    {
        const auto hostId = vst3 ? juce::String ((int) ((juce::uint32) juce::String (spec.id).hashCode() & 0x7fffffffu))
                                 : "sym:" + juce::String (spec.id);   // the symbol of its control port
        for (auto* p : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == hostId)
                    result.push_back (p);
    }
    return result;
}

/** Random values for every parameter, as a validator sets them, then one block so that the
    plug-in has seen them. An LV2 host keeps its own copy of each control port in the state, so
    there the values fall on the parameters' steps, as integer and enumeration ports ask of
    their host; through VST3 they are anywhere between. */
void setRandomValues (juce::AudioPluginInstance& plugin, const std::vector<juce::AudioProcessorParameter*>& params,
                      juce::Random& random, bool onSteps)
{
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto steps = (float) (vnx::kParamSpecs[i].maxValue - vnx::kParamSpecs[i].minValue);
        const bool whole = vnx::kParamSpecs[i].kind != vnx::ParamKind::knob;
        const auto value = random.nextFloat();
        params[i]->setValueNotifyingHost (onSteps && whole ? std::round (value * steps) / steps : value);
    }

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

void checkRestoresExactly (juce::AudioPluginInstance* plugin, bool vst3)
{
    ASSERT_NE (plugin, nullptr);
    const auto params = ourParameters (*plugin, vst3);
    ASSERT_EQ (params.size(), vnx::kParamSpecs.size());
    plugin->prepareToPlay (48000.0, 64);

    for (int seed = 1; seed <= 12; ++seed)
    {
        juce::Random random (0x6db68b3 + seed);
        setRandomValues (*plugin, params, random, ! vst3);

        // What reads back: through VST3 the instrument's own value, the host's on the parameter's
        // steps; through LV2 the host's own copy of each control port, as it was (the
        // instrument's snapped values are in the state compared below).
        std::vector<float> stored;
        for (size_t i = 0; i < params.size(); ++i)
        {
            const auto steps = (float) (vnx::kParamSpecs[i].maxValue - vnx::kParamSpecs[i].minValue);
            stored.push_back (vst3 ? std::round (params[i]->getValue() * steps) / steps : params[i]->getValue());
        }

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        setRandomValues (*plugin, params, random, ! vst3);
        plugin->setStateInformation (state.getData(), (int) state.getSize());

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        for (size_t i = 0; i < params.size(); ++i)
            EXPECT_NEAR (params[i]->getValue(), stored[i], 1e-6f) << vnx::kParamSpecs[i].name << ", seed " << seed;

        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        EXPECT_EQ (again, state) << "seed " << seed;
    }

    plugin->releaseResources();
}

} // namespace

TEST (HostVST3, StateRestoresEveryParameterExactly)
{
    auto plugin = vnx::host::loadVst3();
    checkRestoresExactly (plugin.get(), true);
}

TEST (HostLV2, StateRestoresEveryParameterExactly)
{
    auto plugin = vnx::host::loadLv2();
    checkRestoresExactly (plugin.get(), false);
}
