#include "StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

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

    atRest = true;
    silentSamples = 0;

    const double smoothTime = 0.01;
    damping.reset (sampleRate, smoothTime);
    feedback.reset (sampleRate, smoothTime);
    dryGain.reset (sampleRate, smoothTime);
    wetGain1.reset (sampleRate, smoothTime);
    wetGain2.reset (sampleRate, smoothTime);
}

void StereoReverb::reset() noexcept
{
    atRest = true;
    silentSamples = 0;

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
    // two SSE registers.
    float* buffer[numCombs];
    int index[numCombs], size[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        buffer[k] = eight[k].buffer.data() + eight[k].index;
        index[k] = eight[k].index;
        size[k] = eight[k].size;
    }
    // The damping states of combs 0-3 and 4-7, in two SSE registers for the whole chunk.
    __m128 lastLo = _mm_setr_ps (eight[0].last, eight[1].last, eight[2].last, eight[3].last);
    __m128 lastHi = _mm_setr_ps (eight[4].last, eight[5].last, eight[6].last, eight[7].last);
    const __m128 guard = _mm_set1_ps (0.1f);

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
            const __m128 in = _mm_set1_ps (input[s]), d = _mm_set1_ps (damp[s]);
            const __m128 od = _mm_set1_ps (oneMinusDamp[s]), fb = _mm_set1_ps (feedbackLevel[s]);

            alignas (16) float output[numCombs], temp[numCombs];
            const __m128 outLo = _mm_setr_ps (buffer[0][i], buffer[1][i], buffer[2][i], buffer[3][i]);
            const __m128 outHi = _mm_setr_ps (buffer[4][i], buffer[5][i], buffer[6][i], buffer[7][i]);

            // Element-wise float arithmetic: the same results as one comb at a time. The 0.1
            // added and taken away is the framework's denormal guard, kept so the samples match.
            lastLo = _mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (outLo, od), _mm_mul_ps (lastLo, d)), guard), guard);
            lastHi = _mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (outHi, od), _mm_mul_ps (lastHi, d)), guard), guard);
            _mm_store_ps (temp, _mm_sub_ps (_mm_add_ps (_mm_add_ps (in, _mm_mul_ps (lastLo, fb)), guard), guard));
            _mm_store_ps (temp + 4, _mm_sub_ps (_mm_add_ps (_mm_add_ps (in, _mm_mul_ps (lastHi, fb)), guard), guard));
            _mm_store_ps (output, outLo);
            _mm_store_ps (output + 4, outHi);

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

    alignas (16) float last[numCombs];
    _mm_store_ps (last, lastLo);
    _mm_store_ps (last + 4, lastHi);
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

namespace
{
    bool allPositiveZero (const float* x, int n) noexcept
    {
        uint32_t bits = 0;
        for (int i = 0; i < n; ++i)
        {
            uint32_t b;
            std::memcpy (&b, x + i, sizeof (b));
            bits |= b;
        }
        return bits == 0;
    }
}

bool StereoReverb::ringsAreZero() const noexcept
{
    for (const auto* group : { combs[0].data(), combs[1].data() })
        for (int k = 0; k < numCombs; ++k)
            if (! allPositiveZero (group[k].buffer.data(), group[k].size) || ! allPositiveZero (&group[k].last, 1))
                return false;
    for (const auto& channel : allPasses)
        for (const auto& ring : channel)
            if (! allPositiveZero (ring.buffer.data(), ring.size))
                return false;
    return true;
}

bool StereoReverb::skipSilentRun (const float* left, const float* right, int numSamples) noexcept
{
    const bool silentInput = allPositiveZero (left, numSamples) && (right == nullptr || allPositiveZero (right, numSamples));

    if (! silentInput)
    {
        atRest = false;
        silentSamples = 0;
        return false;
    }

    // A ringing tail reaches exact zeros through the denormal guards; look for that now and then.
    if (! atRest)
    {
        silentSamples += numSamples;
        if (silentSamples < 4096)
            return false;
        silentSamples = 0;
        atRest = ringsAreZero();
        if (! atRest)
            return false;
    }

    // Gains that are settled and not negative keep +0 at +0. Otherwise the full path runs,
    // which on silent rings leaves them silent.
    for (const auto* v : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        if (v->isSmoothing())
            return false;
    for (const auto* v : { &dryGain, &wetGain1, &wetGain2 })
        if (std::signbit (v->getCurrentValue()))
            return false;

    // The rings the full path would have run move on as it would have moved them.
    const auto advance = [numSamples] (Ring& ring) { ring.index = (int) (((int64_t) ring.index + numSamples) % ring.size); };
    for (size_t c = 0; c < (right != nullptr ? 2u : 1u); ++c)
    {
        std::for_each (combs[c].begin(), combs[c].end(), advance);
        std::for_each (allPasses[c].begin(), allPasses[c].end(), advance);
    }
    return true;
}

template <bool stereo>
void StereoReverb::process (float* left, float* right, int numSamples) noexcept
{
    constexpr int channels = stereo ? 2 : 1;

    if (numSamples <= 0 || skipSilentRun (left, stereo ? right : nullptr, numSamples))
        return;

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
