#include "StereoReverb.h"

#include <algorithm>

namespace vnx
{

void StereoReverb::Ring::setSize (int newSize)
{
    size = std::max (1, newSize);
    buffer.assign ((size_t) size, 0.0f);
    index = 0;
    last = 0.0f;
}

void StereoReverb::Ring::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    last = 0.0f;
}

StereoReverb::StereoReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void StereoReverb::setParameters (const Parameters& newParams) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;

    const float wet = newParams.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));

    gain = newParams.freezeMode >= 0.5f ? 0.0f : 0.015f;
    parameters = newParams;
    updateDamping();
}

void StereoReverb::updateDamping() noexcept
{
    const float roomScaleFactor = 0.28f;
    const float roomOffset = 0.7f;
    const float dampScaleFactor = 0.4f;

    if (parameters.freezeMode >= 0.5f)
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * dampScaleFactor);
        feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void StereoReverb::setSampleRate (double sampleRate)
{
    // Ring lengths in samples at 44.1 kHz; the right channel's are a little longer.
    static constexpr std::array<int, numCombs> combTunings { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static constexpr std::array<int, numAllPasses> allPassTunings { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const int rate = (int) sampleRate;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < numCombs; ++i)
            combs[(size_t) c][(size_t) i].setSize ((rate * (combTunings[(size_t) i] + c * stereoSpread)) / 44100);

        for (int i = 0; i < numAllPasses; ++i)
            allPasses[(size_t) c][(size_t) i].setSize ((rate * (allPassTunings[(size_t) i] + c * stereoSpread)) / 44100);
    }

    const double smoothTime = 0.01;
    damping.reset (sampleRate, smoothTime);
    feedback.reset (sampleRate, smoothTime);
    dryGain.reset (sampleRate, smoothTime);
    wetGain1.reset (sampleRate, smoothTime);
    wetGain2.reset (sampleRate, smoothTime);
}

void StereoReverb::reset() noexcept
{
    for (auto& channel : combs)
        for (auto& r : channel)
            r.clear();

    for (auto& channel : allPasses)
        for (auto& r : channel)
            r.clear();
}

void StereoReverb::runCombs (Ring* eight, const float* input, const float* damp, const float* oneMinusDamp,
                             const float* feedbackLevel, float* sum, int n) noexcept
{
    // Working copies in locals: the compiler then knows the ring writes cannot touch them and
    // keeps the damping states in registers. The eight combs' arithmetic runs side by side in
    // one vector (the compiler's generic vectors: SIMD where the target has it).
    using Lanes = float __attribute__ ((vector_size (numCombs * sizeof (float))));
    float* buffer[numCombs];
    int index[numCombs], size[numCombs];
    Lanes last;
    for (int k = 0; k < numCombs; ++k)
    {
        buffer[k] = eight[k].buffer.data() + eight[k].index;
        index[k] = eight[k].index;
        size[k] = eight[k].size;
        last[k] = eight[k].last;
    }

    int done = 0;
    while (done < n)
    {
        // The longest run in which no ring wraps.
        int run = n - done;
        for (int k = 0; k < numCombs; ++k)
            run = std::min (run, size[k] - index[k]);

        for (int i = 0; i < run; ++i)
        {
            const int s = done + i;
            const float in = input[s], d = damp[s], od = oneMinusDamp[s], fb = feedbackLevel[s];

            Lanes output;
            for (int k = 0; k < numCombs; ++k)
                output[k] = buffer[k][i];

            // Element-wise float arithmetic: the same results as one comb at a time.
            last = (output * od) + (last * d);
            last += 0.1f;   // the framework's denormal guard, kept so the samples match it
            last -= 0.1f;
            Lanes temp = in + (last * fb);
            temp += 0.1f;
            temp -= 0.1f;

            float acc = sum[s];
            for (int k = 0; k < numCombs; ++k)
            {
                buffer[k][i] = temp[k];
                acc += output[k];   // in ring order, as a sample-by-sample loop adds them
            }
            sum[s] = acc;
        }

        for (int k = 0; k < numCombs; ++k)
        {
            index[k] += run;
            buffer[k] += run;
            if (index[k] >= size[k])
            {
                index[k] = 0;
                buffer[k] = eight[k].buffer.data();
            }
        }
        done += run;
    }

    for (int k = 0; k < numCombs; ++k)
    {
        eight[k].index = index[k];
        eight[k].last = last[k];
    }
}

void StereoReverb::runAllPass (Ring& ring, float* samples, int n) noexcept
{
    float* const buffer = ring.buffer.data();
    int index = ring.index;
    int done = 0;

    while (done < n)
    {
        const int run = std::min (n - done, ring.size - index);
        float* __restrict p = buffer + index;   // a ring and the chunk never overlap
        float* __restrict x = samples + done;

        for (int i = 0; i < run; ++i)
        {
            const float buffered = p[i];
            float temp = x[i] + (buffered * 0.5f);
            JUCE_UNDENORMALISE (temp);
            p[i] = temp;
            x[i] = buffered - x[i];
        }

        index += run;
        if (index >= ring.size)
            index = 0;
        done += run;
    }

    ring.index = index;
}

template <bool stereo>
void StereoReverb::process (float* left, float* right, int numSamples) noexcept
{
    constexpr int channels = stereo ? 2 : 1;

    float input[chunkSize], damp[chunkSize], oneMinusDamp[chunkSize], feedbackLevel[chunkSize];
    float out[(size_t) channels][chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        float* l = left + start;
        float* r = stereo ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
        {
            input[i] = (stereo ? l[i] + r[i] : l[i]) * gain;
            damp[i] = damping.getNextValue();
            oneMinusDamp[i] = 1.0f - damp[i];
            feedbackLevel[i] = feedback.getNextValue();
        }

        for (int c = 0; c < channels; ++c)
        {
            std::fill (out[c], out[c] + n, 0.0f);
            runCombs (combs[(size_t) c].data(), input, damp, oneMinusDamp, feedbackLevel, out[c], n);

            for (auto& ring : allPasses[(size_t) c])
                runAllPass (ring, out[c], n);
        }

        for (int i = 0; i < n; ++i)
        {
            const float dry = dryGain.getNextValue();
            const float wet1 = wetGain1.getNextValue();

            if constexpr (stereo)
            {
                const float wet2 = wetGain2.getNextValue();
                l[i] = out[0][i] * wet1 + out[1][i] * wet2 + l[i] * dry;
                r[i] = out[1][i] * wet1 + out[0][i] * wet2 + r[i] * dry;
            }
            else
            {
                l[i] = out[0][i] * wet1 + l[i] * dry;
            }
        }
    }
}

void StereoReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    process<true> (left, right, numSamples);
}

void StereoReverb::processMono (float* samples, int numSamples) noexcept
{
    process<false> (samples, nullptr, numSamples);
}

} // namespace vnx
