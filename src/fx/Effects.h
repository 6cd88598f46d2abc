#pragma once

#include "../engine/Parameters.h"

namespace vnx
{

/** Stereo chorus on the voice bus. Placeholder until the effects land: dry on both sides. */
struct ChorusState
{
    void prepare (double sampleRate) noexcept { juce::ignoreUnused (sampleRate); }
    void setMode (int mode) noexcept { juce::ignoreUnused (mode); }
    void processSample (double x, double& left, double& right) noexcept { left = x; right = x; }
};

/** Saturation, delay, reverb and master over the whole block. Placeholder: passes through. */
class EffectsChain
{
public:
    void prepare (double sampleRate, int maximumBlockSize) { juce::ignoreUnused (sampleRate, maximumBlockSize); }
    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples, const ParamSnapshot& params, double hostBpm) noexcept
    {
        juce::ignoreUnused (buffer, numSamples, params, hostBpm);
    }
};

} // namespace vnx
