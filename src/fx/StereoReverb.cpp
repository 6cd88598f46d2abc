#include "StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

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

bool StereoReverb::processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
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

namespace
{
    // Element-wise float arithmetic of one comb step on four combs: the same results as one
    // comb at a time. The 0.1 added and taken away is the framework's denormal guard, kept so
    // the samples match.
    inline __m128 combStep (__m128 out, __m128 in, __m128 d, __m128 od, __m128 fb, __m128& last) noexcept
    {
        const __m128 guard = _mm_set1_ps (0.1f);
        last = _mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (out, od), _mm_mul_ps (last, d)), guard), guard);
        return _mm_sub_ps (_mm_add_ps (_mm_add_ps (in, _mm_mul_ps (last, fb)), guard), guard);
    }

    /** Four combs over four samples: rows[k] holds ring k's next four samples on the way in
        and the four values written back on the way out. The rows are turned into columns (one
        sample of all four combs each), stepped in sample order and turned back. */
    inline void combQuad (__m128 rows[4], const float* in, const float* d, const float* od, const float* fb,
                          __m128& last) noexcept
    {
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
        const __m128 in4 = _mm_loadu_ps (in), d4 = _mm_loadu_ps (d), od4 = _mm_loadu_ps (od), fb4 = _mm_loadu_ps (fb);
        rows[0] = combStep (rows[0], _mm_shuffle_ps (in4, in4, 0x00), _mm_shuffle_ps (d4, d4, 0x00),
                            _mm_shuffle_ps (od4, od4, 0x00), _mm_shuffle_ps (fb4, fb4, 0x00), last);
        rows[1] = combStep (rows[1], _mm_shuffle_ps (in4, in4, 0x55), _mm_shuffle_ps (d4, d4, 0x55),
                            _mm_shuffle_ps (od4, od4, 0x55), _mm_shuffle_ps (fb4, fb4, 0x55), last);
        rows[2] = combStep (rows[2], _mm_shuffle_ps (in4, in4, 0xaa), _mm_shuffle_ps (d4, d4, 0xaa),
                            _mm_shuffle_ps (od4, od4, 0xaa), _mm_shuffle_ps (fb4, fb4, 0xaa), last);
        rows[3] = combStep (rows[3], _mm_shuffle_ps (in4, in4, 0xff), _mm_shuffle_ps (d4, d4, 0xff),
                            _mm_shuffle_ps (od4, od4, 0xff), _mm_shuffle_ps (fb4, fb4, 0xff), last);
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
    }
}

void StereoReverb::runCombs (Ring* eight, const float* input, const float* damp, const float* oneMinusDamp,
                             const float* feedbackLevel, float* sum, int n) noexcept
{
    // Working copies in locals: the compiler then knows the ring writes cannot touch them and
    // keeps the damping states in registers.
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

    int done = 0;
    while (done < n)
    {
        // The longest run in which no ring wraps.
        int run = n - done;
        for (int k = 0; k < numCombs; ++k)
            run = std::min (run, size[k] - index[k]);

        // A comb's output is the ring sample it is about to overwrite, so the run's outputs are
        // the rings' next samples as they stand: added up first, four samples at a time, each
        // sample's eight outputs in ring order as a sample-by-sample loop adds them.
        float* const out = sum + done;
        int i = 0;
        for (; i + 4 <= run; i += 4)
        {
            __m128 acc = _mm_loadu_ps (out + i);
            for (int k = 0; k < numCombs; ++k)
                acc = _mm_add_ps (acc, _mm_loadu_ps (buffer[k] + i));
            _mm_storeu_ps (out + i, acc);
        }
        for (; i < run; ++i)
            for (int k = 0; k < numCombs; ++k)
                out[i] += buffer[k][i];

        // Then the recurrences, four samples of four combs at a time.
        const float* in = input + done;
        const float* d = damp + done;
        const float* od = oneMinusDamp + done;
        const float* fb = feedbackLevel + done;
        i = 0;
        for (; i + 4 <= run; i += 4)
        {
            __m128 lo[4] = { _mm_loadu_ps (buffer[0] + i), _mm_loadu_ps (buffer[1] + i),
                             _mm_loadu_ps (buffer[2] + i), _mm_loadu_ps (buffer[3] + i) };
            __m128 hi[4] = { _mm_loadu_ps (buffer[4] + i), _mm_loadu_ps (buffer[5] + i),
                             _mm_loadu_ps (buffer[6] + i), _mm_loadu_ps (buffer[7] + i) };
            combQuad (lo, in + i, d + i, od + i, fb + i, lastLo);
            combQuad (hi, in + i, d + i, od + i, fb + i, lastHi);
            for (int k = 0; k < 4; ++k)
            {
                _mm_storeu_ps (buffer[k] + i, lo[k]);
                _mm_storeu_ps (buffer[k + 4] + i, hi[k]);
            }
        }
        for (; i < run; ++i)
        {
            const __m128 in1 = _mm_set1_ps (in[i]), d1 = _mm_set1_ps (d[i]);
            const __m128 od1 = _mm_set1_ps (od[i]), fb1 = _mm_set1_ps (fb[i]);
            const __m128 outLo = _mm_setr_ps (buffer[0][i], buffer[1][i], buffer[2][i], buffer[3][i]);
            const __m128 outHi = _mm_setr_ps (buffer[4][i], buffer[5][i], buffer[6][i], buffer[7][i]);
            alignas (16) float temp[numCombs];
            _mm_store_ps (temp, combStep (outLo, in1, d1, od1, fb1, lastLo));
            _mm_store_ps (temp + 4, combStep (outHi, in1, d1, od1, fb1, lastHi));
            for (int k = 0; k < numCombs; ++k)
                buffer[k][i] = temp[k];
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

namespace
{
    /** The four series all-passes over x[from] to x[run - 1] of a run in which none of the
        rings wraps (buffer: each ring at the run's first sample), four samples at a time, then
        one. Inlined into the SSE2 and the AVX2 passes alike. */
    inline __attribute__ ((always_inline)) void allPassRun (float* const* buffer, float* x, int from, int run) noexcept
    {
        const __m128 half = _mm_set1_ps (0.5f), guard = _mm_set1_ps (0.1f);
        int i = from;
        for (; i + 4 <= run; i += 4)
        {
            __m128 v = _mm_loadu_ps (x + i);
            for (int k = 0; k < 4; ++k)
            {
                const __m128 buffered = _mm_loadu_ps (buffer[k] + i);
                // x + buffered / 2, through the framework's denormal guard.
                _mm_storeu_ps (buffer[k] + i, _mm_sub_ps (_mm_add_ps (_mm_add_ps (v, _mm_mul_ps (buffered, half)), guard), guard));
                v = _mm_sub_ps (buffered, v);
            }
            _mm_storeu_ps (x + i, v);
        }
        for (; i < run; ++i)
        {
            float v = x[i];
            for (int k = 0; k < 4; ++k)
            {
                const float buffered = buffer[k][i];
                float temp = v + (buffered * 0.5f);
                JUCE_UNDENORMALISE (temp);
                buffer[k][i] = temp;
                v = buffered - v;
            }
            x[i] = v;
        }
    }
}

void StereoReverb::runAllPasses (Ring* four, float* samples, int n) noexcept
{
    float* buffer[numAllPasses];
    int index[numAllPasses], size[numAllPasses];
    for (int k = 0; k < numAllPasses; ++k)
    {
        buffer[k] = four[k].buffer.data() + four[k].index;
        index[k] = four[k].index;
        size[k] = four[k].size;
    }

    // The four all-passes in series over each sample, four samples at a time: a ring is read
    // only where it was written a whole ring length ago, so within a run in which no ring
    // wraps the samples do not depend on one another, and the chunk stays in a register
    // through all four.
    int done = 0;
    while (done < n)
    {
        int run = n - done;
        for (int k = 0; k < numAllPasses; ++k)
            run = std::min (run, size[k] - index[k]);

        allPassRun (buffer, samples + done, 0, run);

        for (int k = 0; k < numAllPasses; ++k)
        {
            index[k] += run;
            buffer[k] += run;
            if (index[k] >= size[k])
            {
                index[k] = 0;
                buffer[k] = four[k].buffer.data();
            }
        }
        done += run;
    }

    for (int k = 0; k < numAllPasses; ++k)
        four[k].index = index[k];
}

void StereoReverb::runChannel (Ring* eightCombs, Ring* fourAllPasses, const float* input, const float* damp,
                               const float* oneMinusDamp, const float* feedbackLevel, float* out, int n) noexcept
{
    std::fill (out, out + n, 0.0f);
    runCombs (eightCombs, input, damp, oneMinusDamp, feedbackLevel, out, n);
    runAllPasses (fourAllPasses, out, n);
}

// The same code compiled for AVX2 processors: the same SSE operations in their three-operand
// VEX form, which spares most of the register copies. No FMA is enabled, so every sum and
// product rounds as in the SSE2 build.
__attribute__ ((target ("avx2"), flatten))
void StereoReverb::runChannelAvx2 (Ring* eightCombs, Ring* fourAllPasses, const float* input, const float* damp,
                                   const float* oneMinusDamp, const float* feedbackLevel, float* out, int n) noexcept
{
    std::fill (out, out + n, 0.0f);
    runCombs (eightCombs, input, damp, oneMinusDamp, feedbackLevel, out, n);
    runAllPasses (fourAllPasses, out, n);
}

namespace
{
    // The AVX2 build of both channels' rings at once. Each channel's eight combs share one
    // 256-bit register (combs 0-3 in the low half, 4-7 in the high half), so a sample's
    // recurrences are one step per channel, and the two channels' damping chains, which set
    // the pace, run side by side. Lane by lane the operations are those of combStep.

    __attribute__ ((target ("avx2"), always_inline))
    inline __m256 combStep8 (__m256 out, __m256 in, __m256 d, __m256 od, __m256 fb, __m256& last) noexcept
    {
        const __m256 guard = _mm256_set1_ps (0.1f);
        last = _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (out, od), _mm256_mul_ps (last, d)), guard), guard);
        return _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (in, _mm256_mul_ps (last, fb)), guard), guard);
    }

    /** The 4 x 4 transpose in each half of four registers. */
    __attribute__ ((target ("avx2"), always_inline))
    inline void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
        r0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
        r1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
        r2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
        r3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
    }

    /** Four samples of eight rings (at b[k] + i) as four registers, one sample's eight rings
        each; returns the four samples' sums over the rings, added in ring order from +0. */
    __attribute__ ((target ("avx2"), always_inline))
    inline __m128 loadColumns (float* const* b, int i, __m256 c[4]) noexcept
    {
        __m128 rows[8];
        __m128 sum = _mm_setzero_ps();
        for (int k = 0; k < 8; ++k)
        {
            rows[k] = _mm_loadu_ps (b[k] + i);
            sum = _mm_add_ps (sum, rows[k]);
        }
        for (int k = 0; k < 4; ++k)
            c[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (rows[k]), rows[k + 4], 1);
        transposeHalves (c[0], c[1], c[2], c[3]);
        return sum;
    }

    /** The inverse of loadColumns. */
    __attribute__ ((target ("avx2"), always_inline))
    inline void storeColumns (float* const* b, int i, __m256 c[4]) noexcept
    {
        transposeHalves (c[0], c[1], c[2], c[3]);
        for (int k = 0; k < 4; ++k)
        {
            _mm_storeu_ps (b[k] + i, _mm256_castps256_ps128 (c[k]));
            _mm_storeu_ps (b[k + 4] + i, _mm256_extractf128_ps (c[k], 1));
        }
    }

    /** The four series all-passes over a run in which none of the rings wraps, eight samples
        at a time, then allPassRun's four and one: lane by lane the operations of the SSE2 build. */
    __attribute__ ((target ("avx2"), always_inline))
    inline void allPassRunAvx2 (float* const* buffer, float* x, int run) noexcept
    {
        const __m256 half8 = _mm256_set1_ps (0.5f), guard8 = _mm256_set1_ps (0.1f);
        int i = 0;
        for (; i + 8 <= run; i += 8)
        {
            __m256 v = _mm256_loadu_ps (x + i);
            for (int k = 0; k < 4; ++k)
            {
                const __m256 buffered = _mm256_loadu_ps (buffer[k] + i);
                _mm256_storeu_ps (buffer[k] + i, _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (v, _mm256_mul_ps (buffered, half8)), guard8), guard8));
                v = _mm256_sub_ps (buffered, v);
            }
            _mm256_storeu_ps (x + i, v);
        }
        allPassRun (buffer, x, i, run);
    }
}

template <bool settled>
__attribute__ ((target ("avx2"), flatten))
void StereoReverb::runStereoAvx2 (const float* input, const float* damp, const float* oneMinusDamp,
                                  const float* feedbackLevel, float* outL, float* outR, int n) noexcept
{
    Ring* const rings[2] = { combs[0].data(), combs[1].data() };

    // Working copies in locals, as in runCombs. Per channel c: the eight write pointers and
    // the samples each ring has left before it wraps.
    float* buffer[2][numCombs];
    int left[2][numCombs];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < numCombs; ++k)
        {
            buffer[c][k] = rings[c][k].buffer.data() + rings[c][k].index;
            left[c][k] = rings[c][k].size - rings[c][k].index;
        }
    __m256 lastL = _mm256_setr_ps (rings[0][0].last, rings[0][1].last, rings[0][2].last, rings[0][3].last,
                                   rings[0][4].last, rings[0][5].last, rings[0][6].last, rings[0][7].last);
    __m256 lastR = _mm256_setr_ps (rings[1][0].last, rings[1][1].last, rings[1][2].last, rings[1][3].last,
                                   rings[1][4].last, rings[1][5].last, rings[1][6].last, rings[1][7].last);

    // Settled smoothers hold one value through the chunk: it stays in a register.
    const __m256 dSettled = _mm256_set1_ps (damp[0]), odSettled = _mm256_set1_ps (oneMinusDamp[0]);
    const __m256 fbSettled = _mm256_set1_ps (feedbackLevel[0]);

    int done = 0;
    while (done < n)
    {
        // The longest run in which no ring of either channel wraps.
        int run = n - done;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < numCombs; ++k)
                run = std::min (run, left[c][k]);

        // Four samples of both channels' eight combs at a time. A comb's output is the ring
        // sample it is about to overwrite, so each sample's output is the sum of the rings'
        // samples as they stand, added in ring order (from +0, as the cleared output the SSE2
        // build adds into); then the recurrences.
        const float* in = input + done;
        const float* d = damp + done;
        const float* od = oneMinusDamp + done;
        const float* fb = feedbackLevel + done;
        float* const sumL = outL + done;
        float* const sumR = outR + done;
        int i = 0;
        for (; i + 4 <= run; i += 4)
        {
            __m256 colL[4], colR[4];
            _mm_storeu_ps (sumL + i, loadColumns (buffer[0], i, colL));
            _mm_storeu_ps (sumR + i, loadColumns (buffer[1], i, colR));
            for (int j = 0; j < 4; ++j)
            {
                const __m256 in8 = _mm256_broadcast_ss (in + i + j);
                const __m256 d8 = settled ? dSettled : _mm256_broadcast_ss (d + i + j);
                const __m256 od8 = settled ? odSettled : _mm256_broadcast_ss (od + i + j);
                const __m256 fb8 = settled ? fbSettled : _mm256_broadcast_ss (fb + i + j);
                colL[j] = combStep8 (colL[j], in8, d8, od8, fb8, lastL);
                colR[j] = combStep8 (colR[j], in8, d8, od8, fb8, lastR);
            }
            storeColumns (buffer[0], i, colL);
            storeColumns (buffer[1], i, colR);
        }
        for (; i < run; ++i)
        {
            const __m256 in8 = _mm256_broadcast_ss (in + i);
            const __m256 d8 = settled ? dSettled : _mm256_broadcast_ss (d + i);
            const __m256 od8 = settled ? odSettled : _mm256_broadcast_ss (od + i);
            const __m256 fb8 = settled ? fbSettled : _mm256_broadcast_ss (fb + i);
            float* const* bL = buffer[0];
            float* const* bR = buffer[1];
            float accL = 0.0f, accR = 0.0f;
            for (int k = 0; k < numCombs; ++k)
            {
                accL += bL[k][i];
                accR += bR[k][i];
            }
            sumL[i] = accL;
            sumR[i] = accR;
            const __m256 outL8 = _mm256_setr_ps (bL[0][i], bL[1][i], bL[2][i], bL[3][i], bL[4][i], bL[5][i], bL[6][i], bL[7][i]);
            const __m256 outR8 = _mm256_setr_ps (bR[0][i], bR[1][i], bR[2][i], bR[3][i], bR[4][i], bR[5][i], bR[6][i], bR[7][i]);
            alignas (32) float temp[2][numCombs];
            _mm256_store_ps (temp[0], combStep8 (outL8, in8, d8, od8, fb8, lastL));
            _mm256_store_ps (temp[1], combStep8 (outR8, in8, d8, od8, fb8, lastR));
            for (int k = 0; k < numCombs; ++k)
            {
                bL[k][i] = temp[0][k];
                bR[k][i] = temp[1][k];
            }
        }

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < numCombs; ++k)
            {
                buffer[c][k] += run;
                left[c][k] -= run;
                if (left[c][k] == 0)
                {
                    buffer[c][k] = rings[c][k].buffer.data();
                    left[c][k] = rings[c][k].size;
                }
            }
        done += run;
    }

    alignas (32) float last[2][numCombs];
    _mm256_store_ps (last[0], lastL);
    _mm256_store_ps (last[1], lastR);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < numCombs; ++k)
        {
            rings[c][k].index = rings[c][k].size - left[c][k];
            rings[c][k].last = last[c][k];
        }

    // The all-passes, one channel after the other: within a run no sample waits on another.
    for (int c = 0; c < 2; ++c)
    {
        Ring* const four = allPasses[(size_t) c].data();
        float* const x = c == 0 ? outL : outR;
        float* apBuffer[numAllPasses];
        int apLeft[numAllPasses];
        for (int k = 0; k < numAllPasses; ++k)
        {
            apBuffer[k] = four[k].buffer.data() + four[k].index;
            apLeft[k] = four[k].size - four[k].index;
        }
        for (int start = 0; start < n;)
        {
            int run = n - start;
            for (int k = 0; k < numAllPasses; ++k)
                run = std::min (run, apLeft[k]);
            allPassRunAvx2 (apBuffer, x + start, run);
            for (int k = 0; k < numAllPasses; ++k)
            {
                apBuffer[k] += run;
                apLeft[k] -= run;
                if (apLeft[k] == 0)
                {
                    apBuffer[k] = four[k].buffer.data();
                    apLeft[k] = four[k].size;
                }
            }
            start += run;
        }
        for (int k = 0; k < numAllPasses; ++k)
            four[k].index = four[k].size - apLeft[k];
    }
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
    // A sounding run usually shows it in its first sample; the scan is for the silent ones.
    const bool silentInput = allPositiveZero (left, 1) && allPositiveZero (left, numSamples)
                          && (right == nullptr || allPositiveZero (right, numSamples));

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

namespace
{
    /** Settled wet and dry gains over a stereo chunk: the sums of the per-sample mix. */
    inline __attribute__ ((always_inline))
    void mixStereoSamples (float* l, float* r, const float* a, const float* b, int n, float dry, float wet1, float wet2) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = a[i], y = b[i];
            l[i] = x * wet1 + y * wet2 + l[i] * dry;
            r[i] = y * wet1 + x * wet2 + r[i] * dry;
        }
    }

    void mixStereo (float* l, float* r, const float* a, const float* b, int n, float dry, float wet1, float wet2) noexcept
    {
        mixStereoSamples (l, r, a, b, n, dry, wet1, wet2);
    }

    /** The reverb's input over a stereo chunk, (left + right) x gain, compiled for AVX2. */
    __attribute__ ((target ("avx2")))
    void stereoInputAvx2 (const float* l, const float* r, float gain, float* input, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            input[i] = (l[i] + r[i]) * gain;
    }

    /** The same loop compiled for AVX2 (eight samples a step; no FMA, so the same roundings). */
    __attribute__ ((target ("avx2"), flatten))
    void mixStereoAvx2 (float* l, float* r, const float* a, const float* b, int n, float dry, float wet1, float wet2) noexcept
    {
        mixStereoSamples (l, r, a, b, n, dry, wet1, wet2);
    }

    /** The smoother's next n values; a settled smoother gives its target n times, as
        getNextValue would. */
    void nextValues (juce::SmoothedValue<float>& value, float* out, int n) noexcept
    {
        if (! value.isSmoothing())
            std::fill (out, out + n, value.getTargetValue());
        else
            for (int i = 0; i < n; ++i)
                out[i] = value.getNextValue();
    }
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

        const bool settled = ! damping.isSmoothing() && ! feedback.isSmoothing();   // one value through the chunk
        if (stereo && useAvx2 && settled)
        {
            // Settled, the stereo AVX2 rings read the first damping and feedback value only.
            stereoInputAvx2 (l, r, gain, input, n);
            damp[0] = damping.getTargetValue();
            oneMinusDamp[0] = 1.0f - damp[0];
            feedbackLevel[0] = feedback.getTargetValue();
            runStereoAvx2<true> (input, damp, oneMinusDamp, feedbackLevel, out[0], out[channels - 1], n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                input[i] = (stereo ? l[i] + r[i] : l[i]) * gain;
            nextValues (damping, damp, n);
            nextValues (feedback, feedbackLevel, n);
            for (int i = 0; i < n; ++i)
                oneMinusDamp[i] = 1.0f - damp[i];

            if (stereo && useAvx2)
                runStereoAvx2<false> (input, damp, oneMinusDamp, feedbackLevel, out[0], out[channels - 1], n);
            else
                for (int c = 0; c < channels; ++c)
                {
                    const auto run = useAvx2 ? &StereoReverb::runChannelAvx2 : &StereoReverb::runChannel;
                    run (combs[(size_t) c].data(), allPasses[(size_t) c].data(), input, damp, oneMinusDamp, feedbackLevel, out[c], n);
                }
        }

        if (! dryGain.isSmoothing() && ! wetGain1.isSmoothing() && ! wetGain2.isSmoothing())
        {
            // Settled gains (the usual case): the same sums with the gains in registers.
            const float dry = dryGain.getTargetValue(), wet1 = wetGain1.getTargetValue();
            const float wet2 = wetGain2.getTargetValue();
            if constexpr (stereo)
            {
                if (useAvx2)
                    mixStereoAvx2 (l, r, out[0], out[channels - 1], n, dry, wet1, wet2);
                else
                    mixStereo (l, r, out[0], out[channels - 1], n, dry, wet1, wet2);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    l[i] = out[0][i] * wet1 + l[i] * dry;
            }
            continue;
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
