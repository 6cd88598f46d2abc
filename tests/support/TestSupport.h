#pragma once

// Small helpers shared by the processor-level tests.
#include "ProcessorInternals.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

namespace vnxtest
{

/** Sets a parameter to a plain value, as the host would. */
inline void setParam (VNXProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float getParam (VNXProcessor& p, const char* id)
{
    auto* param = p.getParameterTree().getParameter (id);
    return param == nullptr ? -1.0f : param->convertFrom0to1 (param->getValue());
}

/** The hold latches of one chord pitch class (bit k: modifier k). */
inline std::atomic<int>& latch (VNXProcessor& p, size_t pitchClass)
{
    return VNXTestAccess::latch (VNXTestAccess::perform (p), (int) pitchClass);
}

/** A prepared processor at the given rate and block size. */
inline std::unique_ptr<VNXProcessor> makeProcessor (double rate = 48000.0, int block = 512)
{
    auto p = std::make_unique<VNXProcessor>();
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

} // namespace vnxtest
