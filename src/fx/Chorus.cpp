#include "Chorus.h"

#include <algorithm>

namespace vnx
{

void ChorusState::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    // 20 ms of memory rounded up to a power of two, so the read index wraps with a mask.
    const int wanted = std::max (1, (int) (0.02 * sampleRate));
    int size = 1;
    while (size < wanted)
        size <<= 1;

    buffer.assign ((size_t) size, 0.0f);
    mask = size - 1;
    writeIndex = 0;
    zerosWritten = size;

    // The deepest tap is centre + depth behind the write index; the cubic read reaches two
    // samples further back.
    // At rates so low that the nearest tap reaches past the write index, the whole buffer counts.
    silentReadSpan = std::min (size, (int) std::ceil ((centreMs + depthMs) * 0.001 * sampleRate) + 4);
    if ((centreMs - depthMs) * 0.001 * sampleRate < 3.0)
        silentReadSpan = size;

    // 6 kHz, or just under Nyquist at very low rates. States and LFO phase carry on.
    const double cutoff = std::min (0.45 * sampleRate, 6000.0);
    const double t = std::tan (3.14159265358979323846 * cutoff / sampleRate);
    for (auto& f : filters)
        f.coefficient = t / (1.0 + t);

    setMode (mode);
}

} // namespace vnx

#include <emmintrin.h>
#include <cstring>

namespace vnx
{

void ChorusState::noteZerosWritten (const double* bus, int numSamples) noexcept
{
    int trailing = 0;
    while (trailing < numSamples && isPositiveZero (bus[numSamples - 1 - trailing]))
        ++trailing;
    zerosWritten = trailing == numSamples ? std::min (zerosWritten + numSamples, mask + 1) : trailing;
}

bool ChorusState::processSilentRun (const double* bus, float* left, float* right, int numSamples) noexcept
{
    // With +0 in every buffer sample the taps can reach and in every filter state, each tap
    // reads +0 and every filter stays at +0, so the outputs are +0: only the buffer writes and
    // the LFO remain, done exactly as the full path does them.
    if (zerosWritten < silentReadSpan)
        return false;
    for (const auto& f : filters)
        if (! isPositiveZero (f.state))
            return false;
    uint64_t bits = 0;   // all bits of all samples or-ed together: zero only for all +0 (vectorises)
   #pragma GCC unroll 4
    for (int k = 0; k < numSamples; ++k)
    {
        uint64_t b;
        std::memcpy (&b, bus + k, sizeof b);
        bits |= b;
    }
    if (bits != 0)
        return false;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, mask + 1 - writeIndex);
        std::fill_n (buffer.data() + writeIndex, n, 0.0f);
        writeIndex = (writeIndex + n) & mask;
        done += n;
    }

    double phase = lfoPhase;
    const double inc = phaseIncrement;
   #pragma GCC unroll 4
    for (int k = 0; k < numSamples; ++k)
    {
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    lfoPhase = phase;

    std::fill_n (left, numSamples, 0.0f);
    if (right != nullptr)
        std::fill_n (right, numSamples, 0.0f);
    zerosWritten = std::min (zerosWritten + numSamples, mask + 1);
    return true;
}

void ChorusState::processBlock (const double* bus, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (mode != 0 && processSilentRun (bus, left, right, numSamples))
        return;

    float* const buf = buffer.data();
    const int m = mask;
    int w = writeIndex;
    noteZerosWritten (bus, numSamples);

    if (mode == 0)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            float in = (float) bus[k];
            if (! std::isfinite (in))
                in = 0.0f;
            buf[w] = in;
            w = (w + 1) & m;
            left[k] = in;
            if (right != nullptr)
                right[k] = in;
        }
        writeIndex = w;
        return;
    }

    if (useAvx2)
        processTapsAvx2 (bus, left, right, numSamples);
    else
        processTapsSse2 (bus, left, right, numSamples);
}

void ChorusState::processTapsSse2 (const double* bus, float* left, float* right, int numSamples) noexcept
{
    processTaps (bus, left, right, numSamples);
}

// The same code compiled for AVX2 processors: the same two-lane operations in their
// three-operand VEX form, which spares most of the register copies. No FMA is enabled, so
// every sum and product rounds as in the SSE2 build.
__attribute__ ((target ("avx2"), flatten))
void ChorusState::processTapsAvx2 (const double* bus, float* left, float* right, int numSamples) noexcept
{
    processTaps (bus, left, right, numSamples);
}

inline __attribute__ ((always_inline))
void ChorusState::processTaps (const double* bus, float* left, float* right, int numSamples) noexcept
{
    float* const buf = buffer.data();
    const int m = mask;
    int w = writeIndex;

    // Lane 0 is the left tap, lane 1 the right.
    const __m128d msToSamples1 = _mm_set1_pd (0.001), msToSamples2 = _mm_set1_pd (sampleRate);
    const __m128d centre = _mm_set1_pd (centreMs);
    const __m128d half = _mm_set1_pd (0.5), one = _mm_set1_pd (1.0), oneHalf = _mm_set1_pd (1.5);
    const __m128d two = _mm_set1_pd (2.0), twoHalf = _mm_set1_pd (2.5);
    const __m128d gain = _mm_set1_pd (wetGain);
    const __m128d c1 = _mm_set_pd (filters[3].coefficient, filters[0].coefficient);
    const __m128d c2 = _mm_set_pd (filters[4].coefficient, filters[1].coefficient);
    const __m128d c3 = _mm_set_pd (filters[5].coefficient, filters[2].coefficient);
    __m128d s1 = _mm_set_pd (filters[3].state, filters[0].state);
    __m128d s2 = _mm_set_pd (filters[4].state, filters[1].state);
    __m128d s3 = _mm_set_pd (filters[5].state, filters[2].state);
    double phase = lfoPhase;
    const double increment = phaseIncrement;

    // One one-pole low-pass (trapezoidal form) on both lanes.
    const auto lowPass2 = [] (__m128d x, __m128d& s, __m128d c)
    {
        const __m128d v = _mm_mul_pd (_mm_sub_pd (x, s), c);
        const __m128d out = _mm_add_pd (v, s);
        s = _mm_add_pd (out, v);
        return out;
    };

    // Two passes per chunk of up to 64 samples. The first writes the bus into the buffer and
    // reads both taps; nothing in it depends on the previous sample but the LFO phase, so the
    // CPU overlaps many samples. The second runs the filter chains, the only long recurrence.
    constexpr int chunk = 64;
    alignas (16) double wetTaps[2 * chunk];
    float dry[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        for (int k = 0; k < n; ++k)
        {
            float in = (float) bus[start + k];
            if (! std::isfinite (in))
                in = 0.0f;
            buf[w] = in;
            dry[k] = in;

            // Triangle LFO: the left tap moves one way, the right the other.
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
            const double mod = depthMs * (4.0 * std::abs (phase - 0.5) - 1.0);
            const __m128d ms = _mm_add_pd (centre, _mm_set_pd (-mod, mod));   // centre - m == centre + (-m)
            const __m128d d = _mm_mul_pd (_mm_mul_pd (ms, msToSamples1), msToSamples2);

            // Read positions behind the sample just written, split into floor and fraction.
            const __m128d pos = _mm_sub_pd (_mm_set1_pd ((double) w), d);
            __m128d fl = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (pos));          // truncated toward zero
            fl = _mm_sub_pd (fl, _mm_and_pd (_mm_cmpgt_pd (fl, pos), one));  // down for negatives: floor
            const __m128d f = _mm_sub_pd (pos, fl);
            const __m128i idx = _mm_cvttpd_epi32 (fl);
            const int iL = _mm_cvtsi128_si32 (idx);
            const int iR = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (idx, 1));

            // Each tap's four points lie side by side in the buffer: one load per tap, except
            // in the few positions where they wrap around its end.
            const int bL = (iL - 1) & m, bR = (iR - 1) & m;
            __m128 pointsL, pointsR;
            if (std::max (bL, bR) <= m - 3)
            {
                pointsL = _mm_loadu_ps (buf + bL);
                pointsR = _mm_loadu_ps (buf + bR);
            }
            else
            {
                pointsL = _mm_setr_ps (buf[bL], buf[(bL + 1) & m], buf[(bL + 2) & m], buf[(bL + 3) & m]);
                pointsR = _mm_setr_ps (buf[bR], buf[(bR + 1) & m], buf[(bR + 2) & m], buf[(bR + 3) & m]);
            }
            const __m128 lo = _mm_unpacklo_ps (pointsL, pointsR);   // y0 left, y0 right, y1 left, y1 right
            const __m128 hi = _mm_unpackhi_ps (pointsL, pointsR);   // the same for y2 and y3
            const __m128d y0 = _mm_cvtps_pd (lo), y1 = _mm_cvtps_pd (_mm_movehl_ps (lo, lo));
            const __m128d y2 = _mm_cvtps_pd (hi), y3 = _mm_cvtps_pd (_mm_movehl_ps (hi, hi));

            // Catmull-Rom, Horner form, operations in the order readCubic does them.
            const __m128d a1 = _mm_mul_pd (half, _mm_sub_pd (y2, y0));
            const __m128d a2 = _mm_sub_pd (_mm_add_pd (_mm_sub_pd (y0, _mm_mul_pd (twoHalf, y1)), _mm_mul_pd (two, y2)),
                                           _mm_mul_pd (half, y3));
            const __m128d a3 = _mm_add_pd (_mm_mul_pd (oneHalf, _mm_sub_pd (y1, y2)), _mm_mul_pd (half, _mm_sub_pd (y3, y0)));
            const __m128d wet = _mm_add_pd (y1, _mm_mul_pd (f, _mm_add_pd (a1, _mm_mul_pd (f, _mm_add_pd (a2, _mm_mul_pd (f, a3))))));
            _mm_store_pd (wetTaps + 2 * k, _mm_cvtps_pd (_mm_cvtpd_ps (wet)));   // the read returns float

            w = (w + 1) & m;
        }

        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        for (int k = 0; k < n; ++k)
        {
            __m128d wet = _mm_load_pd (wetTaps + 2 * k);
            wet = lowPass2 (wet, s1, c1);
            wet = lowPass2 (wet, s2, c2);
            wet = lowPass2 (wet, s3, c3);

            const __m128 out = _mm_cvtpd_ps (_mm_add_pd (_mm_set1_pd ((double) dry[k]), _mm_mul_pd (gain, wet)));
            l[k] = _mm_cvtss_f32 (out);
            if (r != nullptr)
                r[k] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
        }
    }

    writeIndex = w;
    lfoPhase = phase;
    double st[2];
    _mm_storeu_pd (st, s1); filters[0].state = st[0]; filters[3].state = st[1];
    _mm_storeu_pd (st, s2); filters[1].state = st[0]; filters[4].state = st[1];
    _mm_storeu_pd (st, s3); filters[2].state = st[0]; filters[5].state = st[1];
}

} // namespace vnx
