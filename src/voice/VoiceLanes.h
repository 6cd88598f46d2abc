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

/** polyBlep without branches: the correction near the rising (t < dt) and the falling
    (t > 1 - dt) edge, 0 elsewhere. Both edges share one division. */
inline Vec2 polyBlepPair (Vec2 t, Vec2 dt) noexcept
{
    const Mask2 rising = t < dt;
    const Mask2 falling = t > 1.0 - dt;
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

} // namespace vnx::lanes
