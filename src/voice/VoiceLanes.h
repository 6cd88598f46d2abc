#pragma once

// The six voices side by side in SIMD lanes, for the pool's block renderer: three registers of
// two voices (SSE2, Vec2), two registers of four (AVX2, Vec4) or one of eight (AVX-512, Vec8);
// lanes past the sixth voice stay silent. Each lane computes exactly what the voice-by-voice chain in VoiceDsp.h computes,
// operation for operation, so the paths agree bit for bit; only the branches become per-lane
// selections. A lane whose voice is not active keeps its state unchanged and adds nothing to
// the bus, as a skipped voice does.
#include "VoiceDsp.h"

#include <immintrin.h>

// The Vec4 and Vec8 functions are only ever inlined into the AVX2 and AVX-512 renderers, so the
// note that their calling convention differs without those does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vnx::lanes
{

using fastmath::Vec2;
using fastmath::Vec4;
using fastmath::Vec8;

/** The mask type and the width that go with a lane vector V. */
template <typename V> struct LaneTypes;
template <> struct LaneTypes<Vec2>
{
    using Mask = long long __attribute__ ((vector_size (16)));
    static constexpr int width = 2;
};
template <> struct LaneTypes<Vec4>
{
    using Mask = long long __attribute__ ((vector_size (32)));
    static constexpr int width = 4;
};
template <> struct LaneTypes<Vec8>
{
    using Mask = long long __attribute__ ((vector_size (64)));
    static constexpr int width = 8;
};

template <typename V> using MaskOf = typename LaneTypes<V>::Mask;
template <typename V> constexpr int widthOf = LaneTypes<V>::width;
template <typename V> constexpr std::size_t groupsOf = (6 + widthOf<V> - 1) / widthOf<V>;

template <typename V> inline V both (double x) noexcept { return V {} + x; }

/** Whether any or all lanes of a mask are set, from the lanes' sign bits in one instruction. */
inline bool anyOf (MaskOf<Vec2> m) noexcept { return _mm_movemask_pd ((__m128d) m) != 0; }
inline bool allOf (MaskOf<Vec2> m) noexcept { return _mm_movemask_pd ((__m128d) m) == 3; }
__attribute__ ((target ("avx2"))) inline bool anyOf (MaskOf<Vec4> m) noexcept { return _mm256_movemask_pd ((__m256d) m) != 0; }
__attribute__ ((target ("avx2"))) inline bool allOf (MaskOf<Vec4> m) noexcept { return _mm256_movemask_pd ((__m256d) m) == 15; }
#ifdef __AVX512F__   // only in the file compiled for AVX-512 (VoicePoolAvx512.cpp)
inline bool anyOf (MaskOf<Vec8> m) noexcept { return _mm512_movepi64_mask ((__m512i) m) != 0; }
inline bool allOf (MaskOf<Vec8> m) noexcept { return _mm512_movepi64_mask ((__m512i) m) == 0xff; }
#endif

/** Tests of a comparison over all lanes: anyAtLeast (a, b) is anyOf (a >= b), anyBelow (a, b)
    is anyOf (a < b), anyNotFinite (x) is anyOf (~isFinite (x)). The AVX-512 forms test the
    comparison's mask register directly, where the vector form would first widen it into a
    register of lanes and narrow it again. */
template <typename V> inline bool anyAtLeast (V a, V b) noexcept { return anyOf (a >= b); }
template <typename V> inline bool anyBelow (V a, V b) noexcept { return anyOf (a < b); }
template <typename V> inline bool anyAtLeastEither (V a, V b, V limit) noexcept { return anyOf ((a >= limit) | (b >= limit)); }
template <typename V> inline bool anyNotFinite (V x) noexcept { return anyOf ((x - x) != V {}); }
/** Whether any lane's t lies within dt of a rising (t < dt) or a falling (t > 1 - dt) edge. */
template <typename V> inline bool anyNearEdge (V t, V dt) noexcept { return anyOf ((t < dt) | (t > 1.0 - dt)); }
#ifdef __AVX512F__
inline bool anyAtLeast (Vec8 a, Vec8 b) noexcept { return _mm512_cmp_pd_mask ((__m512d) a, (__m512d) b, _CMP_GE_OQ) != 0; }
inline bool anyBelow (Vec8 a, Vec8 b) noexcept { return _mm512_cmp_pd_mask ((__m512d) a, (__m512d) b, _CMP_LT_OQ) != 0; }
inline bool anyAtLeastEither (Vec8 a, Vec8 b, Vec8 limit) noexcept
{
    return (_mm512_cmp_pd_mask ((__m512d) a, (__m512d) limit, _CMP_GE_OQ) | _mm512_cmp_pd_mask ((__m512d) b, (__m512d) limit, _CMP_GE_OQ)) != 0;
}
inline bool anyNotFinite (Vec8 x) noexcept
{
    return _mm512_cmp_pd_mask ((__m512d) (x - x), _mm512_setzero_pd(), _CMP_EQ_OQ) != 0xff;
}
inline bool anyNearEdge (Vec8 t, Vec8 dt) noexcept
{
    return (_mm512_cmp_pd_mask ((__m512d) t, (__m512d) dt, _CMP_LT_OQ)
            | _mm512_cmp_pd_mask ((__m512d) t, (__m512d) (1.0 - dt), _CMP_GT_OQ)) != 0;
}
#endif

/** Each lane rounded to single precision and back. */
inline Vec2 roundToFloat (Vec2 x) noexcept { return (Vec2) _mm_cvtps_pd (_mm_cvtpd_ps ((__m128d) x)); }
__attribute__ ((target ("avx2"))) inline Vec4 roundToFloat (Vec4 x) noexcept
{
    return (Vec4) _mm256_cvtps_pd (_mm256_cvtpd_ps ((__m256d) x));
}
#ifdef __AVX512F__
inline Vec8 roundToFloat (Vec8 x) noexcept
{
    return (Vec8) _mm512_cvtps_pd (_mm512_cvtpd_ps ((__m512d) x));
}
#endif

/** The sum of the six voices' lanes (the lanes past the sixth hold 0): in voice order, as the
    voice-by-voice chain adds them, in the SSE2 lanes; pairwise in the fused lanes, which
    round differently anyway. */
inline double sumOfVoices (const Vec2 (&v)[3]) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < 6; ++i)
        sum += v[i / 2][i % 2];
    return sum;
}
__attribute__ ((target ("avx2"))) inline double sumOfVoices (const Vec4 (&v)[2]) noexcept
{
    const __m256d t = (__m256d) (v[0] + v[1]);
    const __m128d h = _mm_add_pd (_mm256_castpd256_pd128 (t), _mm256_extractf128_pd (t, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (h, _mm_unpackhi_pd (h, h)));
}
#ifdef __AVX512F__
inline double sumOfVoices (const Vec8 (&v)[1]) noexcept
{
    const __m512d t = (__m512d) v[0];
    const __m256d q = _mm256_add_pd (_mm512_castpd512_pd256 (t), _mm512_extractf64x4_pd (t, 1));
    const __m128d h = _mm_add_pd (_mm256_castpd256_pd128 (q), _mm256_extractf128_pd (q, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (h, _mm_unpackhi_pd (h, h)));
}

/** sumOfVoices of eight samples' registers at once, each sample's lanes added as it adds them
    (lane i and lane i + 4, then i and i + 2, then the two left). */
inline void sumsOfEightSamples (const Vec8* v, double* sums) noexcept
{
    const auto halves = [] (Vec8 a, Vec8 b)   // a's lanes i + (i + 4), then b's
    {
        const __m512d x = (__m512d) a, y = (__m512d) b;
        return _mm512_add_pd (_mm512_shuffle_f64x2 (x, y, 0x44), _mm512_shuffle_f64x2 (x, y, 0xee));
    };
    const auto quarters = [] (__m512d a, __m512d b)   // within each half, i + (i + 2)
    {
        return _mm512_add_pd (_mm512_shuffle_f64x2 (a, b, 0x88), _mm512_shuffle_f64x2 (a, b, 0xdd));
    };
    const __m512d abcd = quarters (halves (v[0], v[1]), halves (v[2], v[3]));
    const __m512d efgh = quarters (halves (v[4], v[5]), halves (v[6], v[7]));
    // Samples a, e, b, f, c, g, d, h; then in order.
    const __m512d pairs = _mm512_add_pd (_mm512_unpacklo_pd (abcd, efgh), _mm512_unpackhi_pd (abcd, efgh));
    _mm512_storeu_pd (sums, _mm512_permutexvar_pd (_mm512_setr_epi64 (0, 2, 4, 6, 1, 3, 5, 7), pairs));
}
#endif

template <typename V> inline V absOf (V x) noexcept
{
    return fastmath::fromBits (fastmath::bitsOf (x) & (unsigned long long) 0x7fffffffffffffffULL);
}

/** x - x is 0 for every finite x and NaN otherwise. */
template <typename V> inline MaskOf<V> isFinite (V x) noexcept { return (x - x) == V {}; }

/** polyBlep in lanes: the correction near the rising (t < dt) and the falling (t > 1 - dt)
    edge, 0 elsewhere. Both edges share one division, which is skipped (as is all the rest) on
    the many samples where no lane is near an edge. */
template <typename V> inline V polyBlepLanes (V t, V dt) noexcept
{
    if (! anyNearEdge (t, dt))
        return V {};
    const MaskOf<V> rising = t < dt;
    const MaskOf<V> falling = t > 1.0 - dt;
    const V x = (rising ? t : t - 1.0) / dt;
    const V afterEdge = 2.0 * x - x * x - 1.0;
    const V beforeEdge = x * x + 2.0 * x + 1.0;
    return rising ? afterEdge : (falling ? beforeEdge : V {});
}

/** Wraps a phase that reached 1; the rare second wrap (an increment of a cycle or more) goes
    through the scalar rule. */
template <typename V> inline void wrapAgainLanes (V& p) noexcept
{
    for (int lane = 0; lane < widthOf<V>; ++lane)
        p[lane] = p[lane] >= 1.0 ? p[lane] - std::floor (p[lane]) : p[lane];
}

template <typename V> inline V wrapPhaseLanes (V p) noexcept
{
    p = p >= 1.0 ? p - 1.0 : p;
    if (anyAtLeast (p, both<V> (1.0)))
        wrapAgainLanes (p);
    return p;
}

/** wrapPhaseLanes of two phases, with one test for the rare second wrap of either. */
template <typename V> inline void wrapPhasesLanes (V& p, V& q) noexcept
{
    p = p >= 1.0 ? p - 1.0 : p;
    q = q >= 1.0 ? q - 1.0 : q;
    if (anyAtLeastEither (p, q, both<V> (1.0)))
    {
        wrapAgainLanes (p);
        wrapAgainLanes (q);
    }
}

/** The filter's input stage in single precision (saturateInputFloat of the halved mix rounded to
    float) for the six voices of every register at once: the values are rounded to float as they
    are packed into one AVX register (or two SSE registers), and widened again. */
__attribute__ ((target ("avx2"))) inline void inFloatLanes (const Vec4 (&in)[2], Vec4 (&out)[2]) noexcept
{
    const __m256 packed = _mm256_set_m128 (_mm256_cvtpd_ps ((__m256d) in[1]), _mm256_cvtpd_ps ((__m256d) in[0]));
    const __m256 y = (__m256) saturateInputFloat ((fastmath::Vec8f) packed);
    out[0] = (Vec4) _mm256_cvtps_pd (_mm256_castps256_ps128 (y));
    out[1] = (Vec4) _mm256_cvtps_pd (_mm256_extractf128_ps (y, 1));
}

#ifdef __AVX512F__
inline void inFloatLanes (const Vec8 (&in)[1], Vec8 (&out)[1]) noexcept
{
    const __m256 y = (__m256) saturateInputFloat ((fastmath::Vec8f) _mm512_cvtpd_ps ((__m512d) in[0]));
    out[0] = (Vec8) _mm512_cvtps_pd (y);
}
#endif

inline void inFloatLanes (const Vec2 (&in)[3], Vec2 (&out)[3]) noexcept
{
    const __m128 low = _mm_movelh_ps (_mm_cvtpd_ps ((__m128d) in[0]), _mm_cvtpd_ps ((__m128d) in[1]));
    const __m128 a = (__m128) saturateInputFloat ((fastmath::Vec4f) low);
    const __m128 b = (__m128) saturateInputFloat ((fastmath::Vec4f) _mm_cvtpd_ps ((__m128d) in[2]));
    out[0] = (Vec2) _mm_cvtps_pd (a);
    out[1] = (Vec2) _mm_cvtps_pd (_mm_movehl_ps (a, a));
    out[2] = (Vec2) _mm_cvtps_pd (b);
}

/** Voice state in lanes: element [i / width][i % width] belongs to voice i. Loaded from the
    voices at the start of a run of samples and written back at its end. */
template <typename V>
struct VoiceLanes
{
    using M = MaskOf<V>;
    static constexpr std::size_t groups = groupsOf<V>;

    // LFO
    V time[groups], lfoPhase[groups], lfoInc[groups], lfoDelay[groups], lfoFadeDivisor[groups];

    // Oscillators
    V freq[groups], freqTarget[groups], glide[groups];
    V phase[groups], subPhase[groups], phaseInc[groups], subPhaseInc[groups];

    // Envelope and amplifier
    V envLevel[groups], vcaLevel[groups], ampLevel[groups], voiceGain[groups];
    V stepCount[groups], stepLength[groups];
    V gateRise[groups], gateFall[groups];
    M held[groups];        // gated or in an envelope stage: active whatever the level
    M gateMode[groups];
    M gateOpen[groups];    // attack, decay or sustain
    M releasing[groups];

    // Filter
    V cutoffFixed[groups];  // the cutoff octaves from key, knob and envelope
    V keyOctaves[groups];   // key tracking plus knob
    V cutoffCents[groups];
    V drift[groups], driftTarget[groups];
    V s0[groups], s1[groups], s2[groups], s3[groups], g[groups];
    V anchorOct[groups], anchorG[groups], anchorSlope[groups];   // the last exact cutoff evaluation
    V anchorCoef[3][groups], anchorCoefSlope[3][groups];          // and its ladder coefficients
    M everActive[groups];
    M padding[groups];     // lanes past the sixth voice
    bool heldStale = false;  // a fault reset changed an envelope stage before the first sample
    bool anyGateMode = false;  // some voice in GATE mode (the voices' mode, as loaded)

    // Every LFO is past its delay and fade-in for the whole run: the fade is exactly 1 (the
    // time since note-on only grows), so the LFO is the bare triangle.
    bool fadedIn = false;
};

/** Whether every lane is held (gated or in an envelope stage), so active whatever its level. */
template <typename V> inline bool allLanesHeld (const VoiceLanes<V>& l) noexcept
{
    MaskOf<V> held = l.held[0];
    for (std::size_t p = 1; p < VoiceLanes<V>::groups; ++p)
        held &= l.held[p];
    return allOf (held);
}

/** The new value where the voice is active, the old one where it is not. Only registers with
    an inactive voice need the selection, so it is compiled away for fully active ones. */
template <bool partlyActive, typename V, typename M>
inline V keepActive (M active, V fresh, V old) noexcept
{
    if constexpr (partlyActive)
        return active ? fresh : old;
    else
        return fresh;
}

/** One sample of the LFO and the oscillators of register p; returns the LFO values and the halved
    oscillator mix, the filter's input before its rounding to float and its saturation (the
    input stage rounds it as it narrows it to float). */
template <bool partlyActive, typename V>
[[gnu::always_inline]] inline void lfoAndOscillators (VoiceLanes<V>& l, int p, MaskOf<V> a, double noise, double incScale,
                                                      const VoiceBlockValues& b, bool lfoHeard, bool pitchSettled,
                                                      V& lfoOut, V& halfInputOut) noexcept
{
    // Triangle from the top, silent during the delay, then faded in. Where nothing takes the
    // LFO (lfoHeard false: no vibrato, no cutoff modulation, no pulse width from it) only its
    // phase moves on, and its value is 0.
    const V time = l.time[p] + b.invSampleRate;
    const V lfoPhase = wrapPhaseLanes (l.lfoPhase[p] + l.lfoInc[p]);
    V lfo {};
    if (lfoHeard)
    {
        const V tri = 4.0 * absOf (lfoPhase - 0.5) - 1.0;
        lfo = tri;
        if (! l.fadedIn)
        {
            const V fadeRatio = (time - l.lfoDelay[p]) / l.lfoFadeDivisor[p];
            const V fade = fadeRatio < 1.0 ? fadeRatio : both<V> (1.0);
            lfo = l.lfoDelay[p] >= time ? V {} : fade * tri;
        }
    }
    l.time[p] = keepActive<partlyActive> (a, time, l.time[p]);
    l.lfoPhase[p] = keepActive<partlyActive> (a, lfoPhase, l.lfoPhase[p]);

    // Glide and vibrato. The vibrato exponent stays within +-375 cents, where
    // 2^x needs no split into a whole power of two: it is 1 + (2^x - 1) directly. A settled
    // pitch (pitchSettled, see settlePitch) keeps the increments the lanes hold.
    V freq, inc, subInc;
    if (pitchSettled)
    {
        freq = l.freq[p], inc = l.phaseInc[p], subInc = l.subPhaseInc[p];
    }
    else
    {
        freq = l.freq[p] + (l.freqTarget[p] - l.freq[p]) * l.glide[p];
        const V ratio = b.vibratoCents > 0.0 ? 1.0 + fastmath::exp2m1Reduced (b.vibratoCents * lfo * (1.0 / 1200.0)) : both<V> (1.0);
        inc = ratio * freq * incScale;   // b.incScale, kept in a register by the caller
        subInc = 0.5 * inc;
    }

    // Saw and pulse from one phase, each with its polyBLEP edges; the sub square an octave down.
    const V phase = l.phase[p];
    const V blep = polyBlepLanes (phase, inc);
    V mix {};

    if (b.sawOn)
        mix += roundToFloat ((2.0 * phase - 1.0) - blep);

    if (b.pulseOn)
    {
        const V width = b.pwmFromLfo ? 0.5 - b.pwmDepth * (0.5 + 0.5 * lfo) : both<V> (b.manualWidth);
        V t2 = 1.0 - width + phase;
        t2 = t2 >= 1.0 ? t2 - 1.0 : t2;
        const V level = width > phase ? both<V> (1.0) : both<V> (-1.0);
        const V pulse = roundToFloat (level + blep - polyBlepLanes (t2, inc) - (2.0 * width - 1.0));
        mix += width > 0.002 ? pulse : V {};
    }

    const V subPhase = l.subPhase[p];
    V sub {};
    if (b.subGain > 0.0)
    {
        V t3 = subPhase + 0.5;
        t3 = t3 >= 1.0 ? t3 - 1.0 : t3;
        const V level = subPhase < 0.5 ? both<V> (1.0) : both<V> (-1.0);
        sub = roundToFloat (level + polyBlepLanes (subPhase, subInc) - polyBlepLanes (t3, subInc));
    }

    lfoOut = lfo;
    halfInputOut = 0.5 * (mix + (noise + b.subGain * sub));

    if (! pitchSettled)
    {
        l.freq[p] = keepActive<partlyActive> (a, freq, l.freq[p]);
        l.phaseInc[p] = keepActive<partlyActive> (a, inc, l.phaseInc[p]);
        l.subPhaseInc[p] = keepActive<partlyActive> (a, subInc, l.subPhaseInc[p]);
    }
    V nextPhase = phase + inc, nextSubPhase = subPhase + subInc;
    wrapPhasesLanes (nextPhase, nextSubPhase);
    l.phase[p] = keepActive<partlyActive> (a, nextPhase, phase);
    l.subPhase[p] = keepActive<partlyActive> (a, nextSubPhase, subPhase);
}

/** Whether the pitch of every voice stays as it is through a run with the phase increment scale
    incScale: no glide left (a glide step leaves each frequency as it is), no vibrato and no bend
    easing (bending). Where it does, the increments every sample of a held run would form are
    written into the lanes, and the run's oscillators keep them (lfoAndOscillators). */
template <typename V>
inline bool settlePitch (VoiceLanes<V>& l, const VoiceBlockValues& b, double incScale, bool bending) noexcept
{
    if (bending || b.vibratoCents > 0.0)
        return false;
    for (std::size_t p = 0; p < VoiceLanes<V>::groups; ++p)
        if (! allOf ((l.freq[p] + (l.freqTarget[p] - l.freq[p]) * l.glide[p]) == l.freq[p]))
            return false;
    for (std::size_t p = 0; p < VoiceLanes<V>::groups; ++p)
    {
        l.phaseInc[p] = both<V> (1.0) * l.freq[p] * incScale;
        l.subPhaseInc[p] = 0.5 * l.phaseInc[p];
    }
    return true;
}

/** The amplifier level clamped to [0, 1], as the bus normalisation counts it. */
template <typename V> inline V clampedLevel (V vca) noexcept
{
    return vca < 0.0 ? V {} : (1.0 < vca ? both<V> (1.0) : vca);
}

/** One sample of the ladder filters and output amplitudes of register p, for the coefficients c,
    the saturated input x, the saturated feedback estimate t and the amplitudes' target (the
    amplifier level rounded to float, times the voice's gain); returns the voice outputs. A
    non-finite filter output, or a non-finite voice output, resets the stages.
    A non-finite filter output always gives a non-finite voice output (times an amplitude of 0 it
    is NaN), so one test of the voice outputs tells whether any reset is due. That test is a
    branch, almost never taken: the new states leave for the next sample's feedback argument as
    soon as the stages have them, instead of waiting for a selection on this sample's tests. */
template <bool partlyActive, typename V>
[[gnu::always_inline]] inline void ladderAndAmplitude (VoiceLanes<V>& l, int p, MaskOf<V> a, const LadderCoefficientsOf<V>& c, V x, V t,
                                                       V target, double ladderGain, V& outputOut) noexcept
{
    const V g = c.g;
    V s0 = l.s0[p], s1 = l.s1[p], s2 = l.s2[p], s3 = l.s3[p];
    const V y4 = ladderStagesAny (x, t, c, s0, s1, s2, s3);

    V filtered = roundToFloat (y4 * ladderGain);
    const V amp = l.ampLevel[p] + (target - l.ampLevel[p]) * 0.05;
    V o = filtered * amp;

    if (anyNotFinite (o)) [[unlikely]]
    {
        const MaskOf<V> filterOk = isFinite (filtered);
        filtered = filterOk ? filtered : V {};
        o = filtered * amp;
        const MaskOf<V> outOk = isFinite (o);
        const MaskOf<V> ok = filterOk & outOk;
        s0 = ok ? s0 : V {}, s1 = ok ? s1 : V {}, s2 = ok ? s2 : V {}, s3 = ok ? s3 : V {};
        o = outOk ? o : V {};
    }

    l.s0[p] = keepActive<partlyActive> (a, s0, l.s0[p]);
    l.s1[p] = keepActive<partlyActive> (a, s1, l.s1[p]);
    l.s2[p] = keepActive<partlyActive> (a, s2, l.s2[p]);
    l.s3[p] = keepActive<partlyActive> (a, s3, l.s3[p]);
    l.g[p] = keepActive<partlyActive> (a, g, l.g[p]);
    l.ampLevel[p] = keepActive<partlyActive> (a, amp, l.ampLevel[p]);

    outputOut = keepActive<partlyActive> (a, o, V {});
}

} // namespace vnx::lanes

#pragma GCC diagnostic pop
