#pragma once

// The six voices side by side, two per SSE2 register (three pairs), for the pool's block
// renderer. Each lane computes exactly what the voice-by-voice chain in VoiceDsp.h computes,
// operation for operation, so the two paths agree bit for bit; only the branches become
// per-lane selections. A lane whose voice is not active keeps its state unchanged and adds
// nothing to the bus, as a skipped voice does.
#include "VoiceDsp.h"

namespace vnx::lanes
{

using fastmath::Vec2;
using Mask2 = long long __attribute__ ((vector_size (16)));
using Float2 = float __attribute__ ((vector_size (8)));

constexpr int numPairs = 3;

inline Vec2 both (double x) noexcept        { return Vec2 { x, x }; }
inline bool anyOf (Mask2 m) noexcept        { return (m[0] | m[1]) != 0; }
inline Vec2 roundToFloat (Vec2 x) noexcept  { return __builtin_convertvector (__builtin_convertvector (x, Float2), Vec2); }

inline Vec2 absOf (Vec2 x) noexcept
{
    return fastmath::fromBits (fastmath::bitsOf (x) & (unsigned long long) 0x7fffffffffffffffULL);
}

/** x - x is 0 for every finite x and NaN otherwise. */
inline Mask2 isFinite (Vec2 x) noexcept     { return (x - x) == both (0.0); }

inline bool allOf (Mask2 m) noexcept        { return (m[0] & m[1]) != 0; }

/** polyBlep for a pair: the correction near the rising (t < dt) and the falling (t > 1 - dt)
    edge, 0 elsewhere. Both edges share one division, which is skipped (as is all the rest) on
    the many samples where neither lane is near an edge. */
inline Vec2 polyBlepPair (Vec2 t, Vec2 dt) noexcept
{
    const Mask2 rising = t < dt;
    const Mask2 falling = t > 1.0 - dt;
    if (! anyOf (rising | falling))
        return Vec2 {};
    const Vec2 x = (rising ? t : t - 1.0) / dt;
    const Vec2 afterEdge = 2.0 * x - x * x - 1.0;
    const Vec2 beforeEdge = x * x + 2.0 * x + 1.0;
    return rising ? afterEdge : (falling ? beforeEdge : Vec2 {});
}

/** Wraps a phase that reached 1; the rare second wrap (an increment of a cycle or more) goes
    through the scalar rule. */
inline Vec2 wrapPhasePair (Vec2 p) noexcept
{
    p = p >= 1.0 ? p - 1.0 : p;
    if (anyOf (p >= 1.0))
        for (int lane = 0; lane < 2; ++lane)
            p[lane] = p[lane] >= 1.0 ? p[lane] - std::floor (p[lane]) : p[lane];
    return p;
}

/** Voice state in lanes: element [i / 2][i % 2] belongs to voice i. Loaded from the voices at
    the start of a run of samples and written back at its end. */
struct VoiceLanes
{
    // LFO
    Vec2 time[numPairs], lfoPhase[numPairs], lfoInc[numPairs], lfoDelay[numPairs], lfoFadeDivisor[numPairs];

    // Oscillators
    Vec2 freq[numPairs], freqTarget[numPairs], glide[numPairs];
    Vec2 phase[numPairs], subPhase[numPairs], phaseInc[numPairs], subPhaseInc[numPairs];

    // Envelope and amplifier
    Vec2 envLevel[numPairs], vcaLevel[numPairs], ampLevel[numPairs], voiceGain[numPairs];
    Vec2 stepCount[numPairs], stepLength[numPairs];
    Vec2 gateRise[numPairs], gateFall[numPairs];
    Mask2 held[numPairs];        // gated or in an envelope stage: active whatever the level
    Mask2 gateMode[numPairs];
    Mask2 gateOpen[numPairs];    // attack, decay or sustain
    Mask2 releasing[numPairs];

    // Filter
    Vec2 cutoffFixed[numPairs];  // the cutoff octaves from key, knob and envelope
    Vec2 keyOctaves[numPairs];   // key tracking plus knob
    Vec2 cutoffCents[numPairs];
    Vec2 drift[numPairs], driftTarget[numPairs];
    Vec2 s0[numPairs], s1[numPairs], s2[numPairs], s3[numPairs], g[numPairs];
    Mask2 everActive[numPairs];
    bool heldStale = false;      // a fault reset changed an envelope stage before the first sample
};

/** The new value where the voice is active, the old one where it is not. Only pairs with one
    inactive voice need the selection, so it is compiled away for fully active pairs. */
template <bool partlyActive>
inline Vec2 keepActive (Mask2 active, Vec2 fresh, Vec2 old) noexcept
{
    if constexpr (partlyActive)
        return active ? fresh : old;
    else
        return fresh;
}

/** One sample of the LFO and the oscillators of pair p; returns the LFO values and the halved,
    rounded oscillator mix (the filter's input before its saturation). */
template <bool partlyActive>
[[gnu::always_inline]] inline void lfoAndOscillatorsPair (VoiceLanes& l, int p, Mask2 a, double noise, const VoiceBlockValues& b,
                                   Vec2& lfoOut, Vec2& halfInputOut) noexcept
{
    // Triangle from the top, silent during the delay, then faded in.
    const Vec2 time = l.time[p] + b.invSampleRate;
    const Vec2 lfoPhase = wrapPhasePair (l.lfoPhase[p] + l.lfoInc[p]);
    const Vec2 tri = 4.0 * absOf (lfoPhase - 0.5) - 1.0;
    const Vec2 fadeRatio = (time - l.lfoDelay[p]) / l.lfoFadeDivisor[p];
    const Vec2 fade = fadeRatio < 1.0 ? fadeRatio : both (1.0);
    const Vec2 lfo = l.lfoDelay[p] >= time ? Vec2 {} : fade * tri;
    l.time[p] = keepActive<partlyActive> (a, time, l.time[p]);
    l.lfoPhase[p] = keepActive<partlyActive> (a, lfoPhase, l.lfoPhase[p]);

    // Glide, vibrato and pulse width. The vibrato exponent stays within +-375 cents, where
    // 2^x needs no split into a whole power of two: it is 1 + (2^x - 1) directly.
    const Vec2 freq = l.freq[p] + (l.freqTarget[p] - l.freq[p]) * l.glide[p];
    const Vec2 ratio = b.vibratoCents > 0.0 ? 1.0 + fastmath::exp2m1Reduced (b.vibratoCents * lfo * (1.0 / 1200.0)) : both (1.0);
    const Vec2 width = b.pwmFromLfo ? 0.5 - b.pwmDepth * (0.5 + 0.5 * lfo) : both (b.manualWidth);
    const Vec2 inc = ratio * freq * b.invSampleRate;
    const Vec2 subInc = 0.5 * inc;

    // Saw and pulse from one phase, each with its polyBLEP edges; the sub square an octave down.
    const Vec2 phase = l.phase[p];
    const Vec2 blep = polyBlepPair (phase, inc);
    Vec2 mix {};

    if (b.sawOn)
        mix += roundToFloat ((2.0 * phase - 1.0) - blep);

    if (b.pulseOn)
    {
        Vec2 t2 = 1.0 - width + phase;
        t2 = t2 >= 1.0 ? t2 - 1.0 : t2;
        const Vec2 level = width > phase ? both (1.0) : both (-1.0);
        const Vec2 pulse = roundToFloat (level + blep - polyBlepPair (t2, inc) - (2.0 * width - 1.0));
        mix += width > 0.002 ? pulse : Vec2 {};
    }

    const Vec2 subPhase = l.subPhase[p];
    Vec2 sub {};
    if (b.subGain > 0.0)
    {
        Vec2 t3 = subPhase + 0.5;
        t3 = t3 >= 1.0 ? t3 - 1.0 : t3;
        const Vec2 level = subPhase < 0.5 ? both (1.0) : both (-1.0);
        sub = roundToFloat (level + polyBlepPair (subPhase, subInc) - polyBlepPair (t3, subInc));
    }

    lfoOut = lfo;
    halfInputOut = roundToFloat (0.5 * (mix + (noise + b.subGain * sub)));

    l.freq[p] = keepActive<partlyActive> (a, freq, l.freq[p]);
    l.phaseInc[p] = keepActive<partlyActive> (a, inc, l.phaseInc[p]);
    l.subPhaseInc[p] = keepActive<partlyActive> (a, subInc, l.subPhaseInc[p]);
    l.phase[p] = keepActive<partlyActive> (a, wrapPhasePair (phase + inc), phase);
    l.subPhase[p] = keepActive<partlyActive> (a, wrapPhasePair (subPhase + subInc), subPhase);
}

/** One sample of the ladder filters and output amplitudes of pair p, for the cutoff g and the
    saturated input x; returns the voice outputs and their clamped amplifier levels. A
    non-finite filter output, or a non-finite voice output, resets the stages. */
template <bool partlyActive>
[[gnu::always_inline]] inline void ladderAndAmplitudePair (VoiceLanes& l, int p, Mask2 a, Vec2 g, Vec2 x, double k, double ladderGain,
                                    Vec2& outputOut, Vec2& levelOut) noexcept
{
    Vec2 s0 = l.s0[p], s1 = l.s1[p], s2 = l.s2[p], s3 = l.s3[p];
    const Vec2 y4 = ladderCoreAny (x, ladderCoefficients (g, k), s0, s1, s2, s3);

    Vec2 filtered = roundToFloat (y4 * ladderGain);
    const Mask2 filterOk = isFinite (filtered);
    filtered = filterOk ? filtered : Vec2 {};

    const Vec2 target = roundToFloat (l.vcaLevel[p]) * l.voiceGain[p];
    const Vec2 amp = l.ampLevel[p] + (target - l.ampLevel[p]) * 0.05;
    const Vec2 o = filtered * amp;
    const Mask2 outOk = isFinite (o);
    const Mask2 ok = filterOk & outOk;

    l.s0[p] = keepActive<partlyActive> (a, ok ? s0 : Vec2 {}, l.s0[p]);
    l.s1[p] = keepActive<partlyActive> (a, ok ? s1 : Vec2 {}, l.s1[p]);
    l.s2[p] = keepActive<partlyActive> (a, ok ? s2 : Vec2 {}, l.s2[p]);
    l.s3[p] = keepActive<partlyActive> (a, ok ? s3 : Vec2 {}, l.s3[p]);
    l.g[p] = keepActive<partlyActive> (a, g, l.g[p]);
    l.ampLevel[p] = keepActive<partlyActive> (a, amp, l.ampLevel[p]);

    const Vec2 vca = l.vcaLevel[p];
    const Vec2 clamped = vca < 0.0 ? Vec2 {} : (1.0 < vca ? both (1.0) : vca);
    outputOut = keepActive<partlyActive> (a, outOk ? o : Vec2 {}, Vec2 {});
    levelOut = keepActive<partlyActive> (a, clamped, Vec2 {});
}

} // namespace vnx::lanes
