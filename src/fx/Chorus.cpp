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

#include <immintrin.h>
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

double ChorusState::exactLfoStep (double p0, double inc, int numSamples) noexcept
{
    // Inside one binade [top / 2, top) the doubles are the multiples of u = top x 2^-53, and
    // the phase is one of them, so each rounded step phase + increment adds the same multiple
    // of u, delta, unless the increment lies exactly halfway between two (then the step's
    // rounding depends on the phase). While the phase stays below top (and so below 1, with
    // no wrap), k steps add exactly k x delta: the product and the sum are multiples of u
    // below top, which doubles hold exactly. Anything else goes the step-by-step way.
    if (! (p0 >= 0x1p-10 && p0 < 1.0 && inc > 0.0))
        return 0.0;

    const double top = binadeTop (p0);
    const double u = top * 0x1p-53;

    const double delta = (p0 + inc) - p0;    // exact: a multiple of u far below the phase
    const double halfwayOff = inc - delta;   // exact: delta is within a factor of two of inc
    if (inc < 1024.0 * u || std::abs (halfwayOff) == 0.5 * u)
        return 0.0;

    const double end = p0 + (double) numSamples * delta;
    return end < top ? delta : 0.0;
}

double ChorusState::binadeTop (double p) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &p, sizeof bits);
    bits = (bits & 0x7ff0000000000000ull) + (1ull << 52);   // the power of two above p
    double top;
    std::memcpy (&top, &bits, sizeof top);
    return top;
}

bool ChorusState::advanceLfoInOneStep (int numSamples) noexcept
{
    const double p0 = lfoPhase;
    if (p0 >= oneStep.from && p0 < oneStep.below && phaseIncrement == oneStep.increment && numSamples == oneStep.length)
    {
        lfoPhase = p0 + (double) numSamples * oneStep.delta;
        return true;
    }

    const double delta = exactLfoStep (p0, phaseIncrement, numSamples);
    if (delta == 0.0)
        return false;
    lfoPhase = p0 + (double) numSamples * delta;

    // The step depends on the phase's binade alone, so every phase of this one that the run
    // leaves below its top moves by the same amount (both bounds are multiples of the
    // binade's spacing, held exactly).
    const double top = binadeTop (p0);
    oneStep = { 0.5 * top, top - (double) numSamples * delta, phaseIncrement, delta, numSamples };
    return true;
}

namespace
{
    /** Every bit of the samples or-ed together: zero only when all of them are +0. */
    uint64_t allBits (const double* x, int n) noexcept
    {
        uint64_t bits = 0;
       #pragma GCC unroll 4
        for (int k = 0; k < n; ++k)
        {
            uint64_t b;
            std::memcpy (&b, x + k, sizeof b);
            bits |= b;
        }
        return bits;
    }

    /** The same, sixteen samples a step. */
    __attribute__ ((target ("avx2")))
    uint64_t allBitsAvx2 (const double* x, int n) noexcept
    {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        int k = 0;
        for (; k + 16 <= n; k += 16)
        {
            a = _mm256_or_si256 (a, _mm256_or_si256 (_mm256_loadu_si256 ((const __m256i*) (x + k)),
                                                     _mm256_loadu_si256 ((const __m256i*) (x + k + 4))));
            b = _mm256_or_si256 (b, _mm256_or_si256 (_mm256_loadu_si256 ((const __m256i*) (x + k + 8)),
                                                     _mm256_loadu_si256 ((const __m256i*) (x + k + 12))));
        }
        const __m256i ab = _mm256_or_si256 (a, b);
        const __m128i half = _mm_or_si128 (_mm256_castsi256_si128 (ab), _mm256_extracti128_si256 (ab, 1));
        return (uint64_t) _mm_cvtsi128_si64 (_mm_or_si128 (half, _mm_unpackhi_epi64 (half, half))) | allBits (x + k, n - k);
    }
}

bool ChorusState::processSilentRun (const double* bus, float* left, float* right, int numSamples, bool busIsPositiveZero) noexcept
{
    // With +0 in every buffer sample the taps can reach and in every filter state, each tap
    // reads +0 and every filter stays at +0, so the outputs are +0: only the buffer writes and
    // the LFO remain, done exactly as the full path does them.
    if (zerosWritten < silentReadSpan)
        return false;
    for (const auto& f : filters)
        if (! isPositiveZero (f.state))
            return false;
    if (! busIsPositiveZero && (tapCode != TapCode::sse2 ? allBitsAvx2 (bus, numSamples) : allBits (bus, numSamples)) != 0)
        return false;

    if (zerosWritten > mask)   // the buffer holds only +0 already: nothing to write
        writeIndex = (writeIndex + numSamples) & mask;
    else
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (numSamples - done, mask + 1 - writeIndex);
            std::fill_n (buffer.data() + writeIndex, n, 0.0f);
            writeIndex = (writeIndex + n) & mask;
            done += n;
        }

    advanceLfo (numSamples);

    std::fill_n (left, numSamples, 0.0f);
    if (right != nullptr)
        std::fill_n (right, numSamples, 0.0f);
    zerosWritten = std::min (zerosWritten + numSamples, mask + 1);
    return true;
}

void ChorusState::advanceLfo (int numSamples) noexcept
{
    if (advanceLfoInOneStep (numSamples))
        return;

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
}

namespace
{
    /** numSamples zeros, sixteen bytes a store: a library fill takes wider stores, which cost
        more on buffers that are not aligned to them. */
    void fillWithZeros (float* x, int numSamples) noexcept
    {
        const __m128 zero = _mm_setzero_ps();
        int k = 0;
        for (; k + 16 <= numSamples; k += 16)
        {
            _mm_storeu_ps (x + k, zero);
            _mm_storeu_ps (x + k + 4, zero);
            _mm_storeu_ps (x + k + 8, zero);
            _mm_storeu_ps (x + k + 12, zero);
        }
        for (; k < numSamples; ++k)
            x[k] = 0.0f;
    }
}

void ChorusState::passSilence (float* left, float* right, int numSamples) noexcept
{
    // The buffer holds only +0, so writing +0 into it is moving the write position; with the
    // chorus off the LFO stands, as it does in processBlock.
    if (numSamples <= 0)
        return;
    writeIndex = (writeIndex + numSamples) & mask;
    if (mode != 0)
        advanceLfo (numSamples);
    fillWithZeros (left, numSamples);
    if (right != nullptr)
        fillWithZeros (right, numSamples);
}

bool ChorusState::processBlock (const double* bus, float* left, float* right, int numSamples, bool busIsPositiveZero) noexcept
{
    if (numSamples <= 0)
        return true;
    if (mode != 0 && processSilentRun (bus, left, right, numSamples, busIsPositiveZero))
        return true;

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
        return false;
    }

    if (tapCode == TapCode::avx512)
        processTapsAvx512 (bus, left, right, numSamples);
    else if (tapCode == TapCode::avx2)
        processTapsAvx2 (bus, left, right, numSamples);
    else
        processTapsSse2 (bus, left, right, numSamples);
    return false;
}

namespace
{
    // Lane 0 is the left tap, lane 1 the right.

    /** One one-pole low-pass on both lanes, as ChorusState::lowPass: keep = 1 - 2c, take = 2c. */
    inline __attribute__ ((always_inline)) __m128d lowPass2 (__m128d x, __m128d& s, __m128d keep, __m128d take) noexcept
    {
        const __m128d next = _mm_add_pd (_mm_mul_pd (keep, s), _mm_mul_pd (take, x));
        const __m128d out = _mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (s, next));
        s = next;
        return out;
    }

    /** The bus sample as the buffer stores it: float, and 0 for a broken one. */
    inline __attribute__ ((always_inline)) float busToBuffer (double x) noexcept
    {
        const float in = (float) x;
        return std::isfinite (in) ? in : 0.0f;
    }

    /** The triangle LFO one sample on, and its offset in milliseconds: the left tap moves
        one way, the right the other. */
    inline __attribute__ ((always_inline)) double stepLfo (double& phase, double increment) noexcept
    {
        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
        return ChorusState::depthMs * (4.0 * std::abs (phase - 0.5) - 1.0);
    }

    /** A tap's four cubic points, which lie side by side in the buffer: one load, except in
        the few positions where they wrap around its end. */
    inline __attribute__ ((always_inline)) __m128 tapPoints (const float* buf, int m, int i) noexcept
    {
        const int b = (i - 1) & m;
        if (b <= m - 3)
            return _mm_loadu_ps (buf + b);
        return _mm_setr_ps (buf[b], buf[(b + 1) & m], buf[(b + 2) & m], buf[(b + 3) & m]);
    }

    /** The cubic read of both taps from their four points, with the fractions (left, right) in
        f: readCubic's Catmull-Rom on both lanes, rounded to float as it rounds. Inlined into the
        SSE2 and the AVX2 passes alike. */
    inline __attribute__ ((always_inline)) __m128d cubicPair (__m128 pointsL, __m128 pointsR, __m128d f) noexcept
    {
        const __m128 lo = _mm_unpacklo_ps (pointsL, pointsR);
        const __m128 hi = _mm_unpackhi_ps (pointsL, pointsR);
        const __m128d y0 = _mm_cvtps_pd (lo), y1 = _mm_cvtps_pd (_mm_movehl_ps (lo, lo));
        const __m128d y2 = _mm_cvtps_pd (hi), y3 = _mm_cvtps_pd (_mm_movehl_ps (hi, hi));
        const __m128d out = ChorusState::catmullRom (y0, y1, y2, y3, f);
        return _mm_cvtps_pd (_mm_cvtpd_ps (out));
    }

    /** The tap pass for one sample: writes it into the buffer at w, moves the LFO and reads
        both taps behind it into wet (left, right), rounded to float as readCubic rounds. */
    inline __attribute__ ((always_inline))
    void tapSample (float* buf, int m, int w, float in, double& phase, double increment, double sampleRate, double* wet) noexcept
    {
        const __m128d one = _mm_set1_pd (1.0);

        buf[w] = in;
        const double mod = stepLfo (phase, increment);
        const __m128d ms = _mm_add_pd (_mm_set1_pd (ChorusState::centreMs), _mm_set_pd (-mod, mod));   // centre - m == centre + (-m)
        const __m128d d = _mm_mul_pd (_mm_mul_pd (ms, _mm_set1_pd (0.001)), _mm_set1_pd (sampleRate));

        // Read positions behind the sample just written, split into floor and fraction.
        const __m128d pos = _mm_sub_pd (_mm_set1_pd ((double) w), d);
        __m128d fl = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (pos));          // truncated toward zero
        fl = _mm_sub_pd (fl, _mm_and_pd (_mm_cmpgt_pd (fl, pos), one));  // down for negatives: floor
        const __m128d f = _mm_sub_pd (pos, fl);
        const __m128i idx = _mm_cvttpd_epi32 (fl);

        const __m128 pointsL = tapPoints (buf, m, _mm_cvtsi128_si32 (idx));
        const __m128 pointsR = tapPoints (buf, m, _mm_cvtsi128_si32 (_mm_shuffle_epi32 (idx, 1)));
        _mm_store_pd (wet, cubicPair (pointsL, pointsR, f));
    }

    /** The second pass over a chunk: the three filters per tap, then dry plus the wet gain. */
    struct TapFilters
    {
        __m128d keep1, keep2, keep3, take1, take2, take3, s1, s2, s3;

        static __m128d keepOf (const ChorusState::OnePole& l, const ChorusState::OnePole& r) noexcept
        {
            return _mm_set_pd (1.0 - 2.0 * r.coefficient, 1.0 - 2.0 * l.coefficient);
        }
        static __m128d takeOf (const ChorusState::OnePole& l, const ChorusState::OnePole& r) noexcept
        {
            return _mm_set_pd (2.0 * r.coefficient, 2.0 * l.coefficient);
        }

        explicit TapFilters (const std::array<ChorusState::OnePole, 6>& f) noexcept
            : keep1 (keepOf (f[0], f[3])), keep2 (keepOf (f[1], f[4])), keep3 (keepOf (f[2], f[5])),
              take1 (takeOf (f[0], f[3])), take2 (takeOf (f[1], f[4])), take3 (takeOf (f[2], f[5])),
              s1 (_mm_set_pd (f[3].state, f[0].state)),
              s2 (_mm_set_pd (f[4].state, f[1].state)),
              s3 (_mm_set_pd (f[5].state, f[2].state))
        {
        }

        inline __attribute__ ((always_inline))
        void run (const double* wetTaps, const float* dry, int n, double wetGain, float* l, float* r) noexcept
        {
            const __m128d gain = _mm_set1_pd (wetGain);
            const auto sample = [&] (int k) __attribute__ ((always_inline))
            {
                __m128d wet = _mm_load_pd (wetTaps + 2 * k);
                wet = lowPass2 (wet, s1, keep1, take1);
                wet = lowPass2 (wet, s2, keep2, take2);
                wet = lowPass2 (wet, s3, keep3, take3);
                return _mm_cvtpd_ps (_mm_add_pd (_mm_set1_pd ((double) dry[k]), _mm_mul_pd (gain, wet)));   // left, right, 0, 0
            };

            // Four samples' outputs go out as one store per channel: the effects read them
            // four or eight at a time right after, and a load can take its data from one
            // earlier store in flight, not from several.
            int k = 0;
            for (; k + 4 <= n; k += 4)
            {
                const __m128 o0 = sample (k), o1 = sample (k + 1), o2 = sample (k + 2), o3 = sample (k + 3);
                const __m128 lr01 = _mm_unpacklo_ps (o0, o1), lr23 = _mm_unpacklo_ps (o2, o3);   // l0 l1 r0 r1, l2 l3 r2 r3
                _mm_storeu_ps (l + k, _mm_movelh_ps (lr01, lr23));
                if (r != nullptr)
                    _mm_storeu_ps (r + k, _mm_movehl_ps (lr23, lr01));
            }
            for (; k < n; ++k)
            {
                const __m128 out = sample (k);
                l[k] = _mm_cvtss_f32 (out);
                if (r != nullptr)
                    r[k] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
            }
        }

        void storeInto (std::array<ChorusState::OnePole, 6>& f) const noexcept
        {
            double st[2];
            _mm_storeu_pd (st, s1); f[0].state = st[0]; f[3].state = st[1];
            _mm_storeu_pd (st, s2); f[1].state = st[0]; f[4].state = st[1];
            _mm_storeu_pd (st, s3); f[2].state = st[0]; f[5].state = st[1];
        }
    };

    // Two passes per chunk of up to 64 samples. The first writes the bus into the buffer and
    // reads both taps; nothing in it depends on the previous sample but the LFO phase, so the
    // CPU overlaps many samples. The second runs the filter chains, the only long recurrence.
    constexpr int chunk = 64;
}

void ChorusState::processTapsSse2 (const double* bus, float* left, float* right, int numSamples) noexcept
{
    processTaps (bus, left, right, numSamples);
}

inline __attribute__ ((always_inline))
void ChorusState::processTaps (const double* bus, float* left, float* right, int numSamples) noexcept
{
    float* const buf = buffer.data();
    const int m = mask;
    int w = writeIndex;
    double phase = lfoPhase;
    TapFilters chains (filters);
    alignas (32) double wetTaps[2 * chunk];
    float dry[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int k = 0; k < n; ++k)
        {
            dry[k] = busToBuffer (bus[start + k]);
            tapSample (buf, m, w, dry[k], phase, phaseIncrement, sampleRate, wetTaps + 2 * k);
            w = (w + 1) & m;
        }
        chains.run (wetTaps, dry, n, wetGain, left + start, right != nullptr ? right + start : nullptr);
    }

    writeIndex = w;
    lfoPhase = phase;
    chains.storeInto (filters);
}

namespace
{
    /** The LFO's phases after each of n steps, one step after another. */
    inline __attribute__ ((always_inline)) void lfoPhasesOneByOne (double& phase, double increment, double* phases, int n) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
            phases[k] = phase;
        }
    }

    /** The writes and both taps' reads of samples k to n one at a time, from the positions the
        wide passes formed. */
    inline __attribute__ ((always_inline))
    void tapsOneByOne (float* buf, int m, int& w, const float* dry, const int32_t* firstL, const int32_t* firstR,
                       const double* fracL, const double* fracR, double* wetTaps, int k, int n) noexcept
    {
        for (; k < n; ++k)
        {
            buf[w] = dry[k];
            const __m128 pointsL = tapPoints (buf, m, firstL[k] + 1), pointsR = tapPoints (buf, m, firstR[k] + 1);
            _mm_store_pd (wetTaps + 2 * k, cubicPair (pointsL, pointsR, _mm_set_pd (fracR[k], fracL[k])));
            w = (w + 1) & m;
        }
    }
}

namespace
{
    /** One tap's cubic read for four samples: rows[j] holds sample j's four points on the way
        in. Lane by lane the operations of readCubic. */
    __attribute__ ((target ("avx2"), always_inline))
    inline __m256d cubicQuad (__m128 rows[4], __m256d f) noexcept
    {
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
        const __m256d y0 = _mm256_cvtps_pd (rows[0]), y1 = _mm256_cvtps_pd (rows[1]);
        const __m256d y2 = _mm256_cvtps_pd (rows[2]), y3 = _mm256_cvtps_pd (rows[3]);
        const __m256d out = ChorusState::catmullRom (y0, y1, y2, y3, f);
        return _mm256_cvtps_pd (_mm256_cvtpd_ps (out));
    }
}

namespace
{
    /** Four samples' left and right taps, interleaved (left, right) per sample for the filters. */
    __attribute__ ((target ("avx2"), always_inline))
    inline void storeWet (double* wet, __m256d left, __m256d right) noexcept
    {
        const __m256d lo = _mm256_unpacklo_pd (left, right), hi = _mm256_unpackhi_pd (left, right);
        _mm256_store_pd (wet, _mm256_permute2f128_pd (lo, hi, 0x20));
        _mm256_store_pd (wet + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
    }
}

// The AVX2 build, in three passes per chunk, each with short dependency chains so that the
// processor overlaps many samples (one pass doing everything per sample keeps so many
// operations waiting on one another that barely two samples are in flight):
// 1. the LFO, stepped sample by sample, then four samples' read positions at a time (their
//    floors, fractions and the start of each tap's four points);
// 2. the buffer writes and the cubic reads, four samples of a tap in one register, each
//    sample written after the reads of the one before as in the per-sample code (which
//    matters at rates so low that a tap reaches the next sample to be written), or four at
//    once where no read of the four can reach them;
// 3. the filter chains, the one long recurrence, two lanes wide as in the SSE2 build.
// Lane by lane every operation is that of the two-lane code. No FMA is enabled, so every sum
// and product rounds as in the SSE2 build.
__attribute__ ((target ("avx2"), flatten))
void ChorusState::processTapsAvx2 (const double* bus, float* left, float* right, int numSamples) noexcept
{
    float* const buf = buffer.data();
    const int m = mask;
    int w = writeIndex;
    double phase = lfoPhase;
    const double increment = phaseIncrement;
    TapFilters chains (filters);
    alignas (32) double wetTaps[2 * chunk];
    alignas (32) double phases[chunk + 3];
    alignas (32) double fracL[chunk], fracR[chunk];
    alignas (32) int32_t firstL[chunk], firstR[chunk];
    float dry[chunk];

    const __m256d centre = _mm256_set1_pd (centreMs);
    const __m256d msToSamples1 = _mm256_set1_pd (0.001), msToSamples2 = _mm256_set1_pd (sampleRate);
    const __m256d one = _mm256_set1_pd (1.0), negate = _mm256_set1_pd (-0.0);
    const __m256d lfoHalf = _mm256_set1_pd (0.5), lfoFour = _mm256_set1_pd (4.0);
    const __m256d lfoDepth = _mm256_set1_pd (depthMs), absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    const __m128i oneIndex = _mm_set1_epi32 (1), maskIndex = _mm_set1_epi32 (m), lastWhole = _mm_set1_epi32 (m - 3);
    const __m128i steps = _mm_setr_epi32 (0, 1, 2, 3);
    const bool writesOutOfReach = (centreMs - depthMs) * 0.001 * sampleRate >= 8.0;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int k = 0; k < n; ++k)   // vectorises
            dry[k] = busToBuffer (bus[start + k]);

        // 1. Positions. The LFO's phases first: where every step of the chunk adds the same
        //    exact amount (most chunks: no wrap and no power of two crossed), four at a time as
        //    the phase at the start plus a multiple of that amount, which is no chain of one
        //    addition after another; otherwise step by step. The lanes past the chunk's end
        //    repeat its last phase: their positions are never read, and at worst they send the
        //    chunk the careful way in pass 2.
        if (const double step = exactLfoStep (phase, increment, n); step > 0.0)
        {
            const __m256d fromPhase = _mm256_set1_pd (phase), quad = _mm256_set1_pd (4.0 * step);
            __m256d offsets = _mm256_mul_pd (_mm256_setr_pd (1.0, 2.0, 3.0, 4.0), _mm256_set1_pd (step));
            for (int k = 0; k < n; k += 4)
            {
                _mm256_store_pd (phases + k, _mm256_add_pd (fromPhase, offsets));   // k + 1 steps: exact
                offsets = _mm256_add_pd (offsets, quad);                        // exact: multiples of the step
            }
            phase += (double) n * step;
        }
        else
        {
            lfoPhasesOneByOne (phase, increment, phases, n);
        }
        phases[n] = phases[n + 1] = phases[n + 2] = phase;

        __m128i wraps = _mm_setzero_si128();
        for (int k = 0; k < n; k += 4)
        {
            const __m256d mods = _mm256_mul_pd (lfoDepth, _mm256_sub_pd (_mm256_mul_pd (lfoFour, _mm256_and_pd (_mm256_sub_pd (_mm256_load_pd (phases + k), lfoHalf), absMask)), one));
            const __m256d written = _mm256_cvtepi32_pd (_mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 (w + k), steps), maskIndex));
            const __m256d dL = _mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (centre, mods), msToSamples1), msToSamples2);
            const __m256d dR = _mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (centre, _mm256_xor_pd (mods, negate)), msToSamples1), msToSamples2);
            const __m256d posL = _mm256_sub_pd (written, dL), posR = _mm256_sub_pd (written, dR);
            // The floor in one rounding: what the truncation and the step down for negative
            // fractions give (the positions are far inside the integers' range, and never -0).
            const __m256d flL = _mm256_round_pd (posL, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m256d flR = _mm256_round_pd (posR, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            _mm256_store_pd (fracL + k, _mm256_sub_pd (posL, flL));
            _mm256_store_pd (fracR + k, _mm256_sub_pd (posR, flR));
            const __m128i bL = _mm_and_si128 (_mm_sub_epi32 (_mm256_cvttpd_epi32 (flL), oneIndex), maskIndex);
            const __m128i bR = _mm_and_si128 (_mm_sub_epi32 (_mm256_cvttpd_epi32 (flR), oneIndex), maskIndex);
            _mm_store_si128 ((__m128i*) (firstL + k), bL);
            _mm_store_si128 ((__m128i*) (firstR + k), bR);
            wraps = _mm_or_si128 (wraps, _mm_or_si128 (_mm_cmpgt_epi32 (bL, lastWhole), _mm_cmpgt_epi32 (bR, lastWhole)));
        }

        // 2. Writes and reads. Each tap's four points lie side by side in the buffer: one load,
        //    unless they wrap around its end, which the chunk checks once. Where the nearest
        //    tap stays more than four samples behind the write index (every rate but the
        //    lowest), no read of four samples reaches any of their writes, so the four are
        //    written at once.
        int k = 0;
        if (_mm_movemask_epi8 (wraps) == 0 && writesOutOfReach)
        {
            for (; k + 4 <= n; k += 4)
            {
                if (w <= m - 3)
                    _mm_storeu_ps (buf + w, _mm_loadu_ps (dry + k));
                else
                    for (int j = 0; j < 4; ++j)
                        buf[(w + j) & m] = dry[k + j];
                w = (w + 4) & m;

                __m128 pointsL[4], pointsR[4];
                for (int j = 0; j < 4; ++j)
                {
                    pointsL[j] = _mm_loadu_ps (buf + firstL[k + j]);
                    pointsR[j] = _mm_loadu_ps (buf + firstR[k + j]);
                }
                storeWet (wetTaps + 2 * k, cubicQuad (pointsL, _mm256_load_pd (fracL + k)),
                          cubicQuad (pointsR, _mm256_load_pd (fracR + k)));
            }
        }
        else
        {
            for (; k + 4 <= n; k += 4)
            {
                __m128 pointsL[4], pointsR[4];
                for (int j = 0; j < 4; ++j)
                {
                    buf[w] = dry[k + j];
                    pointsL[j] = tapPoints (buf, m, firstL[k + j] + 1);
                    pointsR[j] = tapPoints (buf, m, firstR[k + j] + 1);
                    w = (w + 1) & m;
                }
                storeWet (wetTaps + 2 * k, cubicQuad (pointsL, _mm256_load_pd (fracL + k)),
                          cubicQuad (pointsR, _mm256_load_pd (fracR + k)));
            }
        }
        tapsOneByOne (buf, m, w, dry, firstL, firstR, fracL, fracR, wetTaps, k, n);

        // 3. The filters, then dry plus the wet gain.
        chains.run (wetTaps, dry, n, wetGain, left + start, right != nullptr ? right + start : nullptr);
    }

    writeIndex = w;
    lfoPhase = phase;
    chains.storeInto (filters);
}

namespace
{
    /** Sample j's four points in the low half and sample j + 4's in the high half of each of
        rows on the way in; the points y0 to y3 of the eight samples, in sample order, on the
        way out. The four-by-four transpose of _MM_TRANSPOSE4_PS in each half. */
    __attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"), always_inline))
    inline void transposeEight (__m256 rows[4]) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (rows[0], rows[1]), t1 = _mm256_unpacklo_ps (rows[2], rows[3]);
        const __m256 t2 = _mm256_unpackhi_ps (rows[0], rows[1]), t3 = _mm256_unpackhi_ps (rows[2], rows[3]);
        rows[0] = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
        rows[1] = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
        rows[2] = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
        rows[3] = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
    }

    /** One tap's cubic read for eight samples (rows as transposeEight takes them); lane by
        lane the operations of readCubic. */
    __attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"), always_inline))
    inline __m512d cubicEight (__m256 rows[4], __m512d f) noexcept
    {
        transposeEight (rows);
        const __m512d y0 = _mm512_cvtps_pd (rows[0]), y1 = _mm512_cvtps_pd (rows[1]);
        const __m512d y2 = _mm512_cvtps_pd (rows[2]), y3 = _mm512_cvtps_pd (rows[3]);
        const __m512d out = ChorusState::catmullRom (y0, y1, y2, y3, f);
        return _mm512_cvtps_pd (_mm512_cvtpd_ps (out));
    }

    /** Eight samples' left and right taps, interleaved (left, right) per sample for the filters. */
    __attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"), always_inline))
    inline void storeWetEight (double* wet, __m512d left, __m512d right) noexcept
    {
        const __m512i lo = _mm512_setr_epi64 (0, 8, 1, 9, 2, 10, 3, 11), hi = _mm512_setr_epi64 (4, 12, 5, 13, 6, 14, 7, 15);
        _mm512_store_pd (wet, _mm512_permutex2var_pd (left, lo, right));
        _mm512_store_pd (wet + 8, _mm512_permutex2var_pd (left, hi, right));
    }

    __attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"), always_inline))
    inline __m256 pairOfRows (__m128 low, __m128 high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
    }
}

// The AVX-512 build: the passes of the AVX2 build with eight samples' positions and eight
// samples of a tap's cubic read in one register. Lane by lane every operation is that of the
// two-lane code; the file is compiled without contracting multiply-adds, so every sum and
// product rounds as there.
__attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"), flatten))
void ChorusState::processTapsAvx512 (const double* bus, float* left, float* right, int numSamples) noexcept
{
    float* const buf = buffer.data();
    const int m = mask;
    int w = writeIndex;
    double phase = lfoPhase;
    const double increment = phaseIncrement;
    TapFilters chains (filters);
    alignas (64) double wetTaps[2 * chunk];
    alignas (64) double phases[chunk + 7];
    alignas (64) double fracL[chunk], fracR[chunk];
    alignas (64) int32_t firstL[chunk], firstR[chunk];
    float dry[chunk];

    const __m512d centre = _mm512_set1_pd (centreMs);
    const __m512d msToSamples1 = _mm512_set1_pd (0.001), msToSamples2 = _mm512_set1_pd (sampleRate);
    const __m512d one = _mm512_set1_pd (1.0), negate = _mm512_set1_pd (-0.0);
    const __m512d lfoHalf = _mm512_set1_pd (0.5), lfoFour = _mm512_set1_pd (4.0);
    const __m512d lfoDepth = _mm512_set1_pd (depthMs), absMask = _mm512_castsi512_pd (_mm512_set1_epi64 (0x7fffffffffffffff));
    const __m256i oneIndex = _mm256_set1_epi32 (1), maskIndex = _mm256_set1_epi32 (m), lastWhole = _mm256_set1_epi32 (m - 3);
    const __m256i steps = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const bool writesOutOfReach = (centreMs - depthMs) * 0.001 * sampleRate >= 8.0;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int k = 0; k < n; ++k)   // vectorises
            dry[k] = busToBuffer (bus[start + k]);

        // 1. Positions: the LFO's phases eight at a time where every step of the chunk adds
        //    the same exact amount, else step by step; the lanes past the chunk's end repeat
        //    its last phase, as in the AVX2 build.
        if (const double step = exactLfoStep (phase, increment, n); step > 0.0)
        {
            const __m512d fromPhase = _mm512_set1_pd (phase), eight = _mm512_set1_pd (8.0 * step);
            __m512d offsets = _mm512_mul_pd (_mm512_setr_pd (1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0), _mm512_set1_pd (step));
            for (int k = 0; k < n; k += 8)
            {
                _mm512_store_pd (phases + k, _mm512_add_pd (fromPhase, offsets));   // k + 1 steps: exact
                offsets = _mm512_add_pd (offsets, eight);                        // exact: multiples of the step
            }
            phase += (double) n * step;
        }
        else
        {
            lfoPhasesOneByOne (phase, increment, phases, n);
        }
        for (int k = n; k < n + 7; ++k)
            phases[k] = phase;

        __m256i wraps = _mm256_setzero_si256();
        for (int k = 0; k < n; k += 8)
        {
            const __m512d mods = _mm512_mul_pd (lfoDepth, _mm512_sub_pd (_mm512_mul_pd (lfoFour, _mm512_and_pd (_mm512_sub_pd (_mm512_load_pd (phases + k), lfoHalf), absMask)), one));
            const __m512d written = _mm512_cvtepi32_pd (_mm256_and_si256 (_mm256_add_epi32 (_mm256_set1_epi32 (w + k), steps), maskIndex));
            const __m512d dL = _mm512_mul_pd (_mm512_mul_pd (_mm512_add_pd (centre, mods), msToSamples1), msToSamples2);
            const __m512d dR = _mm512_mul_pd (_mm512_mul_pd (_mm512_add_pd (centre, _mm512_xor_pd (mods, negate)), msToSamples1), msToSamples2);
            const __m512d posL = _mm512_sub_pd (written, dL), posR = _mm512_sub_pd (written, dR);
            const __m512d flL = _mm512_roundscale_pd (posL, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m512d flR = _mm512_roundscale_pd (posR, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            _mm512_store_pd (fracL + k, _mm512_sub_pd (posL, flL));
            _mm512_store_pd (fracR + k, _mm512_sub_pd (posR, flR));
            const __m256i bL = _mm256_and_si256 (_mm256_sub_epi32 (_mm512_cvttpd_epi32 (flL), oneIndex), maskIndex);
            const __m256i bR = _mm256_and_si256 (_mm256_sub_epi32 (_mm512_cvttpd_epi32 (flR), oneIndex), maskIndex);
            _mm256_store_si256 ((__m256i*) (firstL + k), bL);
            _mm256_store_si256 ((__m256i*) (firstR + k), bR);
            wraps = _mm256_or_si256 (wraps, _mm256_or_si256 (_mm256_cmpgt_epi32 (bL, lastWhole), _mm256_cmpgt_epi32 (bR, lastWhole)));
        }

        // 2. Writes and reads, eight samples at a time, as the AVX2 build does them four at a
        //    time: all eight written at once where no read of the eight can reach them.
        int k = 0;
        if (_mm256_testz_si256 (wraps, wraps) && writesOutOfReach)
        {
            for (; k + 8 <= n; k += 8)
            {
                if (w <= m - 7)
                    _mm256_storeu_ps (buf + w, _mm256_loadu_ps (dry + k));
                else
                    for (int j = 0; j < 8; ++j)
                        buf[(w + j) & m] = dry[k + j];
                w = (w + 8) & m;

                __m256 rowsL[4], rowsR[4];
                for (int j = 0; j < 4; ++j)
                {
                    rowsL[j] = pairOfRows (_mm_loadu_ps (buf + firstL[k + j]), _mm_loadu_ps (buf + firstL[k + j + 4]));
                    rowsR[j] = pairOfRows (_mm_loadu_ps (buf + firstR[k + j]), _mm_loadu_ps (buf + firstR[k + j + 4]));
                }
                storeWetEight (wetTaps + 2 * k, cubicEight (rowsL, _mm512_load_pd (fracL + k)),
                               cubicEight (rowsR, _mm512_load_pd (fracR + k)));
            }
        }
        else
        {
            for (; k + 8 <= n; k += 8)
            {
                __m128 pointsL[8], pointsR[8];
                for (int j = 0; j < 8; ++j)
                {
                    buf[w] = dry[k + j];
                    pointsL[j] = tapPoints (buf, m, firstL[k + j] + 1);
                    pointsR[j] = tapPoints (buf, m, firstR[k + j] + 1);
                    w = (w + 1) & m;
                }
                __m256 rowsL[4], rowsR[4];
                for (int j = 0; j < 4; ++j)
                {
                    rowsL[j] = pairOfRows (pointsL[j], pointsL[j + 4]);
                    rowsR[j] = pairOfRows (pointsR[j], pointsR[j + 4]);
                }
                storeWetEight (wetTaps + 2 * k, cubicEight (rowsL, _mm512_load_pd (fracL + k)),
                               cubicEight (rowsR, _mm512_load_pd (fracR + k)));
            }
        }
        tapsOneByOne (buf, m, w, dry, firstL, firstR, fracL, fracR, wetTaps, k, n);

        // 3. The filters, then dry plus the wet gain.
        chains.run (wetTaps, dry, n, wetGain, left + start, right != nullptr ? right + start : nullptr);
    }

    writeIndex = w;
    lfoPhase = phase;
    chains.storeInto (filters);
}

} // namespace vnx
