#include "Effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace vnx
{

SatchGains satchGains (double position) noexcept
{
    constexpr size_t last = kSatchBreakpoints.size() - 1;

    if (! (position > kSatchBreakpoints[0]))
        return { kSatchDrive[0], kSatchOutputGain[0] };

    if (position >= kSatchBreakpoints[last])
        return { kSatchDrive[last], kSatchOutputGain[last] };

    size_t k = 1;
    while (position > kSatchBreakpoints[k])
        ++k;

    const double f = (position - kSatchBreakpoints[k - 1]) / (kSatchBreakpoints[k] - kSatchBreakpoints[k - 1]);
    return { kSatchDrive[k - 1] + f * (kSatchDrive[k] - kSatchDrive[k - 1]),
             kSatchOutputGain[k - 1] + f * (kSatchOutputGain[k] - kSatchOutputGain[k - 1]) };
}

double delayLengthSeconds (float delTime, bool synced, double bpm) noexcept
{
    const double t = juce::jlimit (0.0, 1.0, (double) delTime / 127.0);

    if (! synced)
        return 0.9 * t + 0.02;

    const auto index = (size_t) juce::jlimit (0L, 10L, std::lround (t * 10.0));   // halves away from zero
    const double tempo = std::isfinite (bpm) ? std::max (bpm, 20.0) : 120.0;
    return kDelaySyncBeats[index] * 60.0 / tempo;
}

float delayLengthSamples (double seconds, double sampleRate, int lineCapacity) noexcept
{
    double length = seconds * sampleRate;

    if (! (length >= 1.0))
        length = 1.0;
    else
        length = std::min (length, 1.9 * sampleRate);

    return (float) std::min (length, (double) lineCapacity);
}

double masterGain (float master) noexcept
{
    const double m = juce::jlimit (0.0, 127.0, (double) master);
    return std::pow (10.0, (30.0 * m / 127.0 - 30.0) / 20.0);
}

namespace
{
    /** saturate over a run in place, four samples at a time: the same operations in the same
        order, so the same bits. The clamp is jlimit's: minps and maxps pass their second
        operand on a NaN, which keeps a NaN a NaN as the comparisons in jlimit do. */
    void saturateRun (float* x, int n, float drive, float outputGain, float amount) noexcept
    {
        const __m128 dr = _mm_set1_ps (drive), og = _mm_set1_ps (outputGain), am = _mm_set1_ps (amount);
        const __m128 one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
        const __m128 three = _mm_set1_ps (3.0f), oneHalf = _mm_set1_ps (1.5f);
        int k = 0;
        for (; k + 4 <= n; k += 4)
        {
            const __m128 v = _mm_loadu_ps (x + k);
            const __m128 c = _mm_max_ps (minusOne, _mm_min_ps (one, _mm_mul_ps (dr, v)));
            const __m128 cube = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (c, c), c), three);
            const __m128 shaped = _mm_mul_ps (_mm_mul_ps (oneHalf, _mm_sub_ps (c, cube)), og);
            _mm_storeu_ps (x + k, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (shaped, v), am)));
        }
        for (; k < n; ++k)
            x[k] = saturate (x[k], drive, outputGain, amount);
    }

    /** The same eight samples at a time, then saturateRun for what is left. No FMA is
        enabled, so every product rounds as in the SSE2 steps. */
    __attribute__ ((target ("avx2")))
    void saturateRunAvx2 (float* x, int n, float drive, float outputGain, float amount) noexcept
    {
        const __m256 dr = _mm256_set1_ps (drive), og = _mm256_set1_ps (outputGain), am = _mm256_set1_ps (amount);
        const __m256 one = _mm256_set1_ps (1.0f), minusOne = _mm256_set1_ps (-1.0f);
        const __m256 three = _mm256_set1_ps (3.0f), oneHalf = _mm256_set1_ps (1.5f);
        int k = 0;
        for (; k + 8 <= n; k += 8)
        {
            const __m256 v = _mm256_loadu_ps (x + k);
            const __m256 c = _mm256_max_ps (minusOne, _mm256_min_ps (one, _mm256_mul_ps (dr, v)));
            const __m256 cube = _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (c, c), c), three);
            const __m256 shaped = _mm256_mul_ps (_mm256_mul_ps (oneHalf, _mm256_sub_ps (c, cube)), og);
            _mm256_storeu_ps (x + k, _mm256_add_ps (v, _mm256_mul_ps (_mm256_sub_ps (shaped, v), am)));
        }
        saturateRun (x + k, n - k, drive, outputGain, amount);
    }

    /** The settled delay eight samples at a time, as the four-sample steps in
        EffectsChain::satchAndDelay do it (the same operations per sample, so the same bits),
        for as long as the line's places do not wrap and every result is finite; returns
        where it stopped. The line must be read at least eight places ahead. No FMA is
        enabled, so every sum and product rounds as in the SSE2 steps.
        With master, each result is also multiplied by the master's gain (1.15 x gain) as the
        master's gain run does it, and the run stops before eight samples of which one would
        leave the limiter's transparent range: the master's pass takes them. */
    template <bool stereo, bool master>
    __attribute__ ((target ("avx2")))
    int delayRunAvx2 (float* left, float* right, int k, int numSamples, float* buf, int size, int ahead,
                      float delayFrac, float delayFeedback, float delayMix, float masterRunGain,
                      int& position, int& zeros) noexcept
    {
        const __m256 half = _mm256_set1_ps (0.5f), frac = _mm256_set1_ps (delayFrac);
        const __m256 feedback = _mm256_set1_ps (delayFeedback), mix = _mm256_set1_ps (delayMix);
        const __m256 masterGain = _mm256_set1_ps (masterRunGain), limit = _mm256_set1_ps (0.8f);
        const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const __m256i backwards = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
        // In locals: the sample stores may alias the references, which would otherwise carry
        // each step's position and count through memory into the next.
        int pos = position, zeroCount = zeros;

        while (k + 8 <= numSamples)
        {
            const int p = pos;                   // written by the first sample, p - 7 by the last
            int base = p - 7 + ahead;            // read by the last sample
            if (base >= size)
                base -= size;
            if (p < 7 || base + 8 >= size)
                break;

            const __m256 x = _mm256_loadu2_m128 (left + k + 4, left + k);
            const __m256 y = stereo ? _mm256_loadu2_m128 (right + k + 4, right + k) : x;
            const __m256 in = _mm256_mul_ps (half, _mm256_add_ps (x, y));
            const __m256 v1 = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buf + base), backwards);
            const __m256 v2 = _mm256_permutevar8x32_ps (_mm256_loadu_ps (buf + base + 1), backwards);
            const __m256 d = _mm256_add_ps (v1, _mm256_mul_ps (frac, _mm256_sub_ps (v2, v1)));
            const __m256 pushed = _mm256_add_ps (in, _mm256_mul_ps (d, feedback));
            const __m256 wet = _mm256_sub_ps (d, _mm256_mul_ps (half, in));
            __m256 outX = _mm256_add_ps (x, _mm256_mul_ps (wet, mix));
            __m256 outY = stereo ? _mm256_add_ps (y, _mm256_mul_ps (wet, mix)) : outX;

            const __m256 spread = _mm256_add_ps (_mm256_sub_ps (outX, outX), _mm256_sub_ps (outY, outY));
            if (_mm256_movemask_ps (_mm256_cmp_ps (spread, spread, _CMP_ORD_Q)) != 255)
                break;

            if constexpr (master)
            {
                outX = _mm256_mul_ps (masterGain, outX);
                outY = stereo ? _mm256_mul_ps (masterGain, outY) : outX;
                const __m256 over = _mm256_or_ps (_mm256_cmp_ps (_mm256_and_ps (outX, magnitude), limit, _CMP_NLE_UQ),
                                                  _mm256_cmp_ps (_mm256_and_ps (outY, magnitude), limit, _CMP_NLE_UQ));
                if (_mm256_movemask_ps (over) != 0)
                    break;
            }

            _mm256_storeu_ps (buf + p - 7, _mm256_permutevar8x32_ps (pushed, backwards));
            pos = p - 8 < 0 ? p - 8 + size : p - 8;

            const int zeroMask = _mm256_movemask_ps (_mm256_cmp_ps (pushed, _mm256_setzero_ps(), _CMP_EQ_OQ));
            zeroCount = zeroMask == 255 ? zeroCount + 8 : __builtin_clz ((unsigned) ~zeroMask << 24);   // the trailing zeros

            _mm256_storeu_ps (left + k, outX);
            if constexpr (stereo)
                _mm256_storeu_ps (right + k, outY);
            k += 8;
        }
        position = pos;
        zeros = zeroCount;
        return k;
    }
}

//==============================================================================
EffectsChain::EffectsChain()
{
    delayLine.setMaximumDelayInSamples (delayCapacity);
    prepare (sampleRate, 512);
}

void EffectsChain::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    juce::ignoreUnused (maximumBlockSize);   // the line and the reverb take any block length
    delayLine.reset();
    zerosPushed = delayLine.totalSize;

    reverb.setSampleRate (sampleRate);
    reverb.reset();
    lastReverbKnobs.fill (-1.0f);
    delayKnob = -1.0f;   // the length is set again for the new rate
    settingsStale = true;

    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
}

void EffectsChain::beginBlock (const ParamSnapshot& params, double hostBpm) noexcept
{
    settingsStale = false;
    settingsBpm = hostBpm;

    // Knob values clamped to 0..127; a value that is not a number reads as 0, so a broken host
    // value can never leave the smoothed amounts stuck at NaN.
    const auto knob = [&params] (P p)
    {
        const float v = params.get (p);
        return v >= 0.0f ? std::min (v, 127.0f) : 0.0f;
    };

    satchTarget = knob (P::satch) / 127.0f;
    mixTarget = knob (P::del_mix) / 127.0f;
    feedbackTarget = knob (P::del_fb) / 127.0f * 0.85f;

    // The delay length depends on the time knob, the sync switch, the tempo and the rate only.
    const float delayTime = knob (P::del_time);
    const bool synced = params.on (P::sync);
    if (delayTime != delayKnob || synced != delaySynced || std::memcmp (&hostBpm, &delayBpm, sizeof (double)) != 0)
    {
        delayKnob = delayTime;
        delaySynced = synced;
        delayBpm = hostBpm;
        delaySamples = delayLengthSamples (delayLengthSeconds (delayTime, synced, hostBpm),
                                           sampleRate, delayLine.getMaximumDelayInSamples());
        delayLine.setDelay (delaySamples);
    }

    const float reverbMix = knob (P::rev_mix) / 127.0f;
    reverbActive = reverbMix > 0.001f;

    const std::array<float, 3> reverbKnobs { reverbMix, knob (P::rev_size), knob (P::rev_time) };
    if (reverbActive && reverbKnobs != lastReverbKnobs)   // the reverb only hears a moved knob
    {
        lastReverbKnobs = reverbKnobs;
        StereoReverb::Parameters r;
        r.roomSize = knob (P::rev_size) / 127.0f;
        r.damping = 1.0f - 0.9f * knob (P::rev_time) / 127.0f;
        r.wetLevel = 0.36f * reverbMix;
        r.dryLevel = 0.5f * (1.0f - 0.35f * reverbMix);
        r.width = 1.0f;
        r.freezeMode = 0.0f;
        reverb.setParameters (r);
    }

    const float master = knob (P::master);
    if (master != masterKnob)   // a pow call: only when the knob moved
    {
        masterKnob = master;
        masterGainValue = (float) masterGain (master);
    }
}

void EffectsChain::processSatchAndDelay (float* left, float* right, int numSamples) noexcept
{
    runSatchAndDelay (left, right, numSamples, false);
}

int EffectsChain::runSatchAndDelay (float* left, float* right, int numSamples, bool withMaster) noexcept
{
    // A settled saturation amount stays where it is for the whole block, and then the shaper
    // needs nothing from the delay: it runs over each channel first, in loops that vectorise,
    // with the same operations per sample as the combined loop.
    const float a = smoothingCoefficient, amount = smoothing.satchAmount;
    presaturated = presaturate && amount > 0.001f && amount + a * (satchTarget - amount) == amount && numSamples > 0;

    if (presaturated)
    {
        if (amount != gainsAmount)
        {
            const auto g = satchGains (amount * 127.0);
            gainsAmount = amount;
            drive = (float) g.drive;
            outputGain = (float) g.outputGain;
        }

        for (float* channel : { left, right })
            if (channel != nullptr)
            {
                if (delayAvx2)
                    saturateRunAvx2 (channel, numSamples, drive, outputGain, amount);
                else
                    saturateRun (channel, numSamples, drive, outputGain, amount);
            }
    }

    return right != nullptr ? satchAndDelay<true> (left, right, numSamples, withMaster)
                            : satchAndDelay<false> (left, nullptr, numSamples, withMaster);
}

template <bool stereo>
int EffectsChain::satchAndDelay (float* left, float* right, int numSamples, bool withMaster) noexcept
{
    const float a = smoothingCoefficient;
    auto s = smoothing;   // a local copy stays in registers; the stores below cannot touch it
    auto& line = delayLine;   // ints and pointers: the float stores below cannot alias them
    int zeros = zerosPushed;

    // One sample of the combined loop.
    const auto step = [&] (int k)
    {
        float x = left[k];
        float y = stereo ? right[k] : x;

        s.satchAmount += a * (satchTarget - s.satchAmount);
        s.delayMix += a * (mixTarget - s.delayMix);
        s.delayFeedback += a * (feedbackTarget - s.delayFeedback);

        if (s.satchAmount > 0.001f && ! presaturated)
        {
            if (s.satchAmount != gainsAmount)   // the tables only move while the amount glides
            {
                const auto g = satchGains (s.satchAmount * 127.0);
                gainsAmount = s.satchAmount;
                drive = (float) g.drive;
                outputGain = (float) g.outputGain;
            }

            x = saturate (x, drive, outputGain, s.satchAmount);
            y = stereo ? saturate (y, drive, outputGain, s.satchAmount) : x;
        }

        // Mono delay fed with the mid signal; it runs even at zero mix so echoes are ready.
        const float in = 0.5f * (x + y);
        const float d = line.pop();
        const float pushed = in + d * s.delayFeedback;
        line.push (pushed);
        zeros = pushed == 0.0f ? zeros + 1 : 0;

        const float wet = d - 0.5f * in;
        x += wet * s.delayMix;
        y += wet * s.delayMix;

        if (! std::isfinite (x) || ! std::isfinite (y))
        {
            x = y = 0.0f;
            line.reset();
            zeros = line.totalSize;
        }

        left[k] = x;
        if constexpr (stereo)
            right[k] = y;
    };

    // With the three amounts settled (a smoothing step leaves each where it is, so every step
    // of the block does) and no saturation left for this loop, four samples run at once. A
    // sample reads the line delayInt and delayInt + 1 places ahead of where it writes, and
    // earlier samples wrote just behind that place, so from four places up no read of the
    // four meets a write of the four: all reads can come first. The operations per sample are
    // those of step, in its order. Four samples whose line places wrap, or that hold a
    // non-finite result, run through step instead.
    const bool settled = s.satchAmount + a * (satchTarget - s.satchAmount) == s.satchAmount
                      && s.delayMix + a * (mixTarget - s.delayMix) == s.delayMix
                      && s.delayFeedback + a * (feedbackTarget - s.delayFeedback) == s.delayFeedback
                      && (s.satchAmount <= 0.001f || presaturated);
    int k = 0, mastered = 0;

    if (vectorDelay && settled && line.delayInt >= 4)
    {
        // The line's position and the samples live in locals here: the vector stores may
        // alias anything, so members would be read again after each of them.
        float* const buf = line.buffer.data();
        const int size = line.totalSize, ahead = line.delayInt;
        int position = line.position;
        const __m128 half = _mm_set1_ps (0.5f), frac = _mm_set1_ps (line.delayFrac);
        const __m128 feedback = _mm_set1_ps (s.delayFeedback), mix = _mm_set1_ps (s.delayMix);
        const auto reversed = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); };

        const bool wide = delayAvx2 && ahead >= 8;

        // The first run of eight-sample steps, from the block's start, may apply the master
        // as well: the samples it gets through are the ones the master's pass can skip.
        if (wide && withMaster)
        {
            k = delayRunAvx2<stereo, true> (left, right, k, numSamples, buf, size, ahead, line.delayFrac,
                                            s.delayFeedback, s.delayMix, 1.15f * masterGainValue, position, zeros);
            mastered = k;
        }

        while (k + 4 <= numSamples)
        {
            if (wide)
            {
                k = delayRunAvx2<stereo, false> (left, right, k, numSamples, buf, size, ahead, line.delayFrac,
                                                 s.delayFeedback, s.delayMix, 0.0f, position, zeros);
                if (k + 4 > numSamples)
                    break;
            }

            const int p = position;              // written by the first sample, p - 3 by the last
            int base = p - 3 + ahead;            // read by the last sample
            if (base >= size)
                base -= size;
            if (p < 3 || base + 4 >= size)
            {
                line.position = position;
                step (k);
                position = line.position;
                ++k;
                continue;
            }

            const __m128 x = _mm_loadu_ps (left + k);
            const __m128 y = stereo ? _mm_loadu_ps (right + k) : x;
            const __m128 in = _mm_mul_ps (half, _mm_add_ps (x, y));
            const __m128 v1 = reversed (_mm_loadu_ps (buf + base));
            const __m128 v2 = reversed (_mm_loadu_ps (buf + base + 1));
            const __m128 d = _mm_add_ps (v1, _mm_mul_ps (frac, _mm_sub_ps (v2, v1)));
            const __m128 pushed = _mm_add_ps (in, _mm_mul_ps (d, feedback));
            const __m128 wet = _mm_sub_ps (d, _mm_mul_ps (half, in));
            const __m128 outX = _mm_add_ps (x, _mm_mul_ps (wet, mix));
            const __m128 outY = stereo ? _mm_add_ps (y, _mm_mul_ps (wet, mix)) : outX;

            // v - v is 0 for a finite v and NaN for an infinity or a NaN.
            const __m128 spread = _mm_add_ps (_mm_sub_ps (outX, outX), _mm_sub_ps (outY, outY));
            if (_mm_movemask_ps (_mm_cmpord_ps (spread, spread)) != 15)
            {
                line.position = position;
                for (const int end = k + 4; k < end; ++k)
                    step (k);
                position = line.position;
                continue;
            }

            _mm_storeu_ps (buf + p - 3, reversed (pushed));
            position = p - 4 < 0 ? p - 4 + size : p - 4;

            const int zeroMask = _mm_movemask_ps (_mm_cmpeq_ps (pushed, _mm_setzero_ps()));
            zeros = zeroMask == 15 ? zeros + 4 : __builtin_clz ((unsigned) ~zeroMask << 28);   // the trailing zeros

            _mm_storeu_ps (left + k, outX);
            if constexpr (stereo)
                _mm_storeu_ps (right + k, outY);
            k += 4;
        }
        line.position = position;

        // The line is read far behind where it is written, a cache line of it every sixteen
        // samples. A small block reads too few of them for the processor to follow the stream,
        // and its first read would wait on memory every block: the places the next blocks read
        // are asked for now, one cache line for every sixteen samples of this block, up to four.
        for (int j = 16; j <= std::min (numSamples, 64); j += 16)
        {
            int next = position + ahead - 48 - j;
            if (next < 0)
                next += size;
            else if (next >= size)
                next -= size;
            _mm_prefetch (reinterpret_cast<const char*> (buf + next), _MM_HINT_T0);
        }
    }

    for (; k < numSamples; ++k)
        step (k);

    smoothing = s;
    zerosPushed = std::min (zeros, line.totalSize);
    return mastered;
}

bool EffectsChain::lineSilentAndSettled() const noexcept
{
    // The line must hold only zeros (every slot written with one since it last held sound)...
    if (zerosPushed < delayLine.totalSize)
        return false;

    // ...and the smoothed amounts must stay put through a step, with no saturation.
    const float a = smoothingCoefficient;
    const auto& s = smoothing;
    return ! (s.satchAmount > 0.001f || s.satchAmount + a * (satchTarget - s.satchAmount) != s.satchAmount
              || s.delayMix + a * (mixTarget - s.delayMix) != s.delayMix
              || s.delayFeedback + a * (feedbackTarget - s.delayFeedback) != s.delayFeedback
              || ! std::isfinite (s.delayMix) || ! std::isfinite (s.delayFeedback));
}

bool EffectsChain::passesSilenceUnchanged() const noexcept
{
    return skipSilence && ! settingsStale && ! reverbActive && lineSilentAndSettled();
}

bool EffectsChain::silentAndSettled (const float* left, const float* right, int numSamples, bool& allPositiveZero) const noexcept
{
    allPositiveZero = false;
    if (! lineSilentAndSettled())
        return false;

    // The input must be silent too. Then the line gets zeros and gives zeros, and every output
    // sample is +0.
    uint32_t bits = 0;   // every sample's bits or-ed together (vectorises)
    for (const float* channel : { left, right })
        if (channel != nullptr)
            for (int k = 0; k < numSamples; ++k)
            {
                uint32_t b;
                std::memcpy (&b, channel + k, sizeof b);
                bits |= b;
            }
    allPositiveZero = bits == 0;               // not a single -0 either
    return (bits & 0x7fffffffu) == 0;
}

void EffectsChain::processReverb (float* left, float* right, int numSamples) noexcept
{
    // At zero mix the reverb is skipped: its state stays as it was and no tail plays out.
    if (! reverbActive)
        return;

    if (right != nullptr)
        reverb.processStereo (left, right, numSamples);
    else
        reverb.processMono (left, numSamples);
}

namespace
{
    /** The master gain over a channel, four samples at a time, for as long as every product
        stays inside the limiter's transparent range, where masterSample gives the product
        alone; returns where the first four with one outside (beyond it, infinite or NaN)
        start, or where fewer than four remain. */
    int gainRunSse2 (float* x, int n, float g) noexcept
    {
        const __m128 gain = _mm_set1_ps (g), limit = _mm_set1_ps (0.8f);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        int k = 0;
        for (; k + 4 <= n; k += 4)
        {
            const __m128 y = _mm_mul_ps (gain, _mm_loadu_ps (x + k));
            if (_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (y, magnitude), limit)) != 0)   // NaN too
                break;
            _mm_storeu_ps (x + k, y);
        }
        return k;
    }

    /** The same eight samples at a time, then the four-sample steps for what is left. */
    __attribute__ ((target ("avx2")))
    int gainRunAvx2 (float* x, int n, float g) noexcept
    {
        const __m256 gain = _mm256_set1_ps (g), limit = _mm256_set1_ps (0.8f);
        const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        int k = 0;
        for (; k + 8 <= n; k += 8)
        {
            const __m256 y = _mm256_mul_ps (gain, _mm256_loadu_ps (x + k));
            if (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (y, magnitude), limit, _CMP_NLE_UQ)) != 0)
                return k;
            _mm256_storeu_ps (x + k, y);
        }
        return k == n ? k : k + gainRunSse2 (x + k, n - k, g);
    }
}

void EffectsChain::processMaster (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The gain and the lane width in locals: the sample stores may alias any member, which
    // would otherwise be loaded again after each of them.
    const float gain = masterGainValue, runGain = 1.15f * gain;
    const bool wide = delayAvx2;
    bool fault = false;

    const auto processChannel = [&] (float* channel)
    {
        // Most samples stay inside the limiter's transparent range: there a sample is only
        // multiplied by the gain, as masterSample does it (1.15 x gain first, then the sample),
        // several at a time. A group with a sample outside the range, and the last few
        // samples, take masterSample sample by sample; the groups after it go on several at
        // a time.
        for (int k = 0; k < numSamples;)
        {
            k += wide ? gainRunAvx2 (channel + k, numSamples - k, runGain)
                      : gainRunSse2 (channel + k, numSamples - k, runGain);
            for (const int end = std::min (numSamples, k + 8); k < end; ++k)
            {
                const float s = channel[k];
                fault |= ! std::isfinite (s);   // the samples of the groups were inside, so finite
                channel[k] = masterSample (s, gain);
            }
        }
    };

    processChannel (left);
    if (right != nullptr)
        processChannel (right);

    // Only an overflowing reverb can hand the master a non-finite sample (the delay guard
    // catches everything before it); clear it so the fault cannot circulate in its tail.
    if (fault)
        reverb.reset();
}

void EffectsChain::processBlock (juce::AudioBuffer<float>& buffer, int numSamples, const ParamSnapshot& params, double hostBpm,
                                 bool paramsChanged, bool allPositiveZero) noexcept
{
    const int n = std::min (numSamples, buffer.getNumSamples());
    const int channels = buffer.getNumChannels();

    if (n <= 0 || channels <= 0)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // The settings follow from the parameters, the tempo and the rate alone.
    if (paramsChanged || settingsStale || std::memcmp (&hostBpm, &settingsBpm, sizeof (double)) != 0)
        beginBlock (params, hostBpm);

    const bool silent = skipSilence && (allPositiveZero ? lineSilentAndSettled()
                                                        : silentAndSettled (left, right, n, allPositiveZero));
    if (silent)
    {
        // Zeros in, zeros out (a -0 leaves the delay's sum as +0); the line's content is all
        // zeros, so leaving its position is the same as moving it. The master turns +0 into +0.
        // A block that holds only +0 already is left as it is.
        if (! allPositiveZero)
            for (auto* channel : { left, right })
                if (channel != nullptr)
                    std::fill (channel, channel + n, 0.0f);
        if (reverbActive)
        {
            processReverb (left, right, n);
            processMaster (left, right, n);
        }
    }
    else
    {
        // Without the reverb between them, the delay's eight-sample steps apply the master
        // as they store: the master's pass then starts where they stopped.
        const int mastered = runSatchAndDelay (left, right, n, fuseMaster && ! reverbActive);
        processReverb (left, right, n);
        processMaster (left + mastered, right != nullptr ? right + mastered : nullptr, n - mastered);
    }

    for (int c = 2; c < channels; ++c)
        buffer.clear (c, 0, n);
}

} // namespace vnx
