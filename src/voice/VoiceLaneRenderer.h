#pragma once

// The pool's block renderer: the voice chain of renderVoices with the six voices in register
// lanes, written once for every lane width. Included by VoicePool.cpp (SSE2 and AVX2 lanes) and
// by VoicePoolAvx512.cpp (AVX-512 lanes, a file compiled for that instruction set), each of which
// instantiates it inside its own renderer function only.
#include "VoicePool.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace vnx
{

//==============================================================================
// The control-rate parts (envelope steps, drift targets, the rare fault resets) stay scalar and
// run only when due.

template <typename V>
void VoicePool::refreshLaneEnvelope (lanes::VoiceLanes<V>& l, int index, bool active) noexcept
{
    const auto& v = voices[(size_t) index];
    const int p = index / lanes::widthOf<V>, q = index % lanes::widthOf<V>;
    l.held[p][q] = (v.gate || v.envStage != envIdle) ? -1 : 0;
    l.gateOpen[p][q] = (v.envStage == envAttack || v.envStage == envDecay || v.envStage == envSustain) ? -1 : 0;
    l.releasing[p][q] = v.envStage == envRelease ? -1 : 0;
    l.envLevel[p][q] = v.envLevel;
    l.cutoffFixed[p][q] = l.keyOctaves[p][q] + block.envAmountOct * (double) (float) v.envLevel;
    if (active && ! v.gateMode)
        l.vcaLevel[p][q] = v.envLevel;   // ENV mode: the amplifier is the envelope
}

template <typename V>
void VoicePool::loadLanes (lanes::VoiceLanes<V>& l) noexcept
{
    l.heldStale = false;
    l.fadedIn = true;
    l.anyGateMode = false;

    // Lanes past the sixth voice (two in the last AVX2 register) count as active, so that the
    // register holding voices 4 and 5 needs no per-lane selection; they never trigger an
    // envelope step or a drift target and never reach the bus.
    for (int i = numVoices; i < (int) (l.groups * lanes::widthOf<V>); ++i)
    {
        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
        l.padding[p][q] = -1;
        l.held[p][q] = -1;
        l.stepLength[p][q] = 1e300;
        l.driftTarget[p][q] = 1e300;
        l.lfoFadeDivisor[p][q] = 1.0;
    }

    for (int i = 0; i < numVoices; ++i)
    {
        auto& v = voices[(size_t) i];
        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
        const bool active = v.isActive();
        const bool heldBefore = v.gate || v.envStage != envIdle;

        // The amplifier's fault reset, done per sample by the voice chain: the states can only
        // turn non-finite from outside a run.
        if (active)
        {
            if (! std::isfinite (v.vcaLevel))
            {
                v.vcaLevel = 0.0;
                v.envStage = envIdle;
            }
            if (! std::isfinite (v.envLevel))
            {
                v.envLevel = 0.0;
                cutoffRefreshDue = true;   // the envelope moved the cutoff
            }
        }

        l.time[p][q] = v.timeSinceNoteOn;
        l.lfoPhase[p][q] = v.lfoPhase;
        l.lfoInc[p][q] = v.lfoPhaseInc;
        l.lfoDelay[p][q] = v.lfoDelayTime;
        l.lfoFadeDivisor[p][q] = std::max (v.lfoFadeTime, 0.05);
        l.fadedIn = l.fadedIn && v.timeSinceNoteOn - v.lfoDelayTime >= l.lfoFadeDivisor[p][q];

        l.freq[p][q] = v.freqCurrent;
        l.freqTarget[p][q] = v.freqTarget;
        l.glide[p][q] = v.glideCoef;
        l.phase[p][q] = v.phase;
        l.subPhase[p][q] = v.subPhase;
        l.phaseInc[p][q] = v.phaseInc;
        l.subPhaseInc[p][q] = v.subPhaseInc;

        l.vcaLevel[p][q] = v.vcaLevel;
        l.ampLevel[p][q] = v.ampLevel;
        l.voiceGain[p][q] = voiceGain[(size_t) i];
        l.stepCount[p][q] = (double) v.stepCounter;
        l.stepLength[p][q] = (double) v.samplesPerStep;
        l.gateRise[p][q] = v.gateRiseCoef;
        l.gateFall[p][q] = v.gateFallCoef;
        l.gateMode[p][q] = v.gateMode ? -1 : 0;
        l.anyGateMode = l.anyGateMode || v.gateMode;

        l.keyOctaves[p][q] = (double) (v.note - 60) * (block.keyTrack * (1.0 / 12.0)) + block.cutoffBaseOct;
        l.cutoffCents[p][q] = kVoiceCutoffCents[(size_t) i];
        l.drift[p][q] = v.driftCents;
        l.driftTarget[p][q] = v.driftTargetCents;
        l.s0[p][q] = v.ladderState[0];
        l.s1[p][q] = v.ladderState[1];
        l.s2[p][q] = v.ladderState[2];
        l.s3[p][q] = v.ladderState[3];
        l.g[p][q] = v.ladderG;
        l.anchorOct[p][q] = v.cutoffAnchorOct;
        l.anchorG[p][q] = v.cutoffAnchorG;
        l.anchorSlope[p][q] = v.cutoffAnchorSlope;
        for (size_t c = 0; c < 3; ++c)
        {
            l.anchorCoef[c][p][q] = v.ladderAnchor[c];
            l.anchorCoefSlope[c][p][q] = v.ladderAnchorSlope[c];
        }
        l.everActive[p][q] = 0;

        refreshLaneEnvelope (l, i, active);

        // A reset stage takes effect from the second sample; the first still renders the voice.
        if (heldBefore && ! (v.gate || v.envStage != envIdle))
        {
            l.held[p][q] = -1;
            l.heldStale = true;
        }
    }
}

template <typename V>
void VoicePool::reuseLanes (lanes::VoiceLanes<V>& l) noexcept
{
    // What loadLanes would load equals the lanes, but for the run's own records. The lanes'
    // record of the voices that were active goes on growing until they are stored.
    l.heldStale = false;
    l.fadedIn = true;
    for (int i = 0; i < numVoices; ++i)
    {
        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
        l.fadedIn = l.fadedIn && l.time[p][q] - l.lfoDelay[p][q] >= l.lfoFadeDivisor[p][q];
    }
}

template <typename V>
void VoicePool::storeLanes (lanes::VoiceLanes<V>& l) noexcept
{
    for (int i = 0; i < numVoices; ++i)
    {
        auto& v = voices[(size_t) i];
        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;

        v.timeSinceNoteOn = l.time[p][q];
        v.lfoPhase = l.lfoPhase[p][q];
        v.freqCurrent = l.freq[p][q];
        v.phase = l.phase[p][q];
        v.subPhase = l.subPhase[p][q];
        v.phaseInc = l.phaseInc[p][q];
        v.subPhaseInc = l.subPhaseInc[p][q];
        v.vcaLevel = l.vcaLevel[p][q];
        v.ampLevel = l.ampLevel[p][q];
        v.stepCounter = (int) l.stepCount[p][q];
        v.driftCents = l.drift[p][q];
        v.driftTargetCents = l.driftTarget[p][q];
        v.ladderState = { l.s0[p][q], l.s1[p][q], l.s2[p][q], l.s3[p][q] };
        v.cutoffAnchorOct = l.anchorOct[p][q];
        v.cutoffAnchorG = l.anchorG[p][q];
        v.cutoffAnchorSlope = l.anchorSlope[p][q];
        for (size_t c = 0; c < 3; ++c)
        {
            v.ladderAnchor[c] = l.anchorCoef[c][p][q];
            v.ladderAnchorSlope[c] = l.anchorCoefSlope[c][p][q];
        }

        if (l.everActive[p][q] != 0)
        {
            v.ladderG = l.g[p][q];
            v.ladderK = block.resonanceK;
            v.ladderGain = 1.0 + 0.55 * block.resonanceK;
        }
    }
    for (std::size_t p = 0; p < l.groups; ++p)
        l.everActive[p] = lanes::MaskOf<V> {};
}

template <typename V>
[[gnu::always_inline]] inline void VoicePool::renderLanes (double* out, int numSamples) noexcept
{
    using namespace lanes;
    using M = MaskOf<V>;
    constexpr int groups = (int) groupsOf<V>;

    // The loops over the registers are unrolled (there are two or three), so that the
    // processor can interleave the registers' independent chains.

    VoiceLanes<V>* lanesOfThisWidth;
    if constexpr (std::is_same_v<V, Vec8>)
        lanesOfThisWidth = &widestLanes;
    else if constexpr (std::is_same_v<V, Vec4>)
        lanesOfThisWidth = &wideLanes;
    else
        lanesOfThisWidth = &narrowLanes;
    VoiceLanes<V>& l = *lanesOfThisWidth;
    if (lanesCurrent && lanesCurrentWidth == widthOf<V>)
    {
        reuseLanes (l);
    }
    else
    {
        syncVoices();   // lanes of another width may be ahead of the voices
        loadLanes (l);
    }

    // The block's values stay as they are through the run (only the bend's increment scale
    // moves, read from the pool below): a copy of them cannot change under the lanes' stores,
    // so their tests and broadcasts are formed once per run.
    const VoiceBlockValues b = block;
    const double k = b.resonanceK;
    const double ladderGain = 1.0 + 0.55 * k;
    const double feedbackGain = k / 0.9;   // as the coefficients carry it, divided once per run
    const bool lfoHeard = b.vibratoCents > 0.0 || b.lfoAmountOct != 0.0 || (b.pulseOn && b.pwmFromLfo);
    const bool anyGateMode = l.anyGateMode;   // only a knob change moves a voice's mode, and it reloads the lanes

    // The wheel only moves between runs: a settled bend stays settled through this one.
    const bool bending = bendSemitones != bendTarget;
    double incScale = block.incScale;

    // The cutoff refresh state and the precision switches, in locals through the run.
    const bool exact = exactVoices;
    const bool everySample = cutoffEverySample();
    bool refreshDue = cutoffRefreshDue;
    int refreshClock = cutoffClock;

    // With all six voices in one register, a sample's sum of the voices is a horizontal sum of
    // its own, steps that wait on one another; eight samples' sums formed together take a
    // third of the steps. So there the voice outputs and bus gains of up to pendingSize
    // samples wait here, and their sums, the bus finisher and the stores follow in sample
    // order, with the operations and roundings each sample would have had.
    constexpr bool deferredBus = std::is_same_v<V, Vec8>;
    constexpr int pendingSize = deferredBus ? 32 : 1;
    alignas (64) V pendingOut[pendingSize];
    double pendingGain[pendingSize];
    int pending = 0, pendingFrom = 0;
    const auto finishPending = [&] () __attribute__ ((always_inline))
    {
        if constexpr (deferredBus)
        {
            double sums[pendingSize];
            int k = 0;
            for (; k + 8 <= pending; k += 8)
                sumsOfEightSamples (pendingOut + k, sums + k);
            for (; k < pending; ++k)
                sums[k] = sumOfVoices (*reinterpret_cast<const V (*)[1]> (pendingOut + k));
            for (k = 0; k < pending; ++k)
                out[pendingFrom + k] = finishBusSample (sums[k] * pendingGain[k] * 0.42);
            pendingFrom += pending;
            pending = 0;
        }
    };
    // A silent sample's bus input is +0, which the sum of a register of +0 times the (positive)
    // bus gain is too.
    const auto busSample = [&] (int s, const V (&voiceOut)[groupsOf<V>]) __attribute__ ((always_inline))
    {
        if constexpr (deferredBus)
        {
            pendingOut[pending] = voiceOut[0];
            pendingGain[pending] = busNormGain;
            if (++pending == pendingSize)
                finishPending();
        }
        else
        {
            out[s] = finishBusSample (sumOfVoices (voiceOut) * busNormGain * 0.42);
        }
    };

    // While every voice is held (gated or in an envelope stage), every lane is active, and the
    // run takes a copy of the sample loop with the activity masks known to be all set: no
    // per-lane selection and no skipped register to test. It hands over to the general loop
    // after the first sample on which an envelope stage changed and a voice stopped being held.
    const auto samples = [&] (auto allHeldTag, int from) __attribute__ ((always_inline)) -> int
    {
        constexpr bool allHeld = decltype (allHeldTag)::value;
        pendingFrom = from;

        // In a held run every lane is active on every sample, so the increments that a settled
        // pitch keeps can be written for all of them at its start.
        const bool pitchSettled = allHeld && settlePitch (l, b, incScale, bending);

        // Every lane of a held run is active on its first sample already.
        if constexpr (allHeld)
            for (int p = 0; p < groups; ++p)
                l.everActive[p] = M {} - 1;

        // In a held run with no voice in GATE mode the amplifier levels move only on envelope
        // steps, so the bus gain's target is formed again only on the samples that took one.
        constexpr bool levelsMayStay = allHeld;
        bool levelsMoved = true;
        double busGainTarget = 1.0;
        V ampTarget[groupsOf<V>];

        for (int s = from; s < numSamples; ++s)
        {
            // The tests over all registers are gathered into one mask each, so that each costs one
            // branch per sample.
            M act[groupsOf<V>];
            M activeVoices {};
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if constexpr (allHeld)
                    act[p] = M {} - 1;
                else
                    act[p] = l.held[p] | (l.ampLevel[p] >= 1e-5);
                activeVoices |= act[p] & ~l.padding[p];
            }
            const bool anyActive = allHeld || anyOf (activeVoices);

            if (! allHeld && l.heldStale)
            {
                for (int i = 0; i < numVoices; ++i)
                    l.held[i / lanes::widthOf<V>][i % lanes::widthOf<V>] = (voices[(size_t) i].gate || voices[(size_t) i].envStage != envIdle) ? -1 : 0;
                l.heldStale = false;
            }

            if (! anyActive)
            {
                settleBend();
                incScale = block.incScale;
                busNormGain += (1.0 - busNormGain) * 0.002;
                if constexpr (deferredBus)
                {
                    const V silent[groupsOf<V>] {};
                    busSample (s, silent);
                }
                else
                {
                    out[s] = finishBusSample (0.0);
                }
                continue;
            }

            if (bending)
            {
                advanceBend();
                incScale = block.incScale;
            }
            const double noise = nextNoise();

            // LFO and oscillators. A register with no active voice is skipped.
            V lfo[groupsOf<V>], halfInput[groupsOf<V>];
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (allHeld || allOf (act[p]))
                    lfoAndOscillators<false> (l, p, act[p], noise, incScale, b, lfoHeard, pitchSettled, lfo[p], halfInput[p]);
                else if (anyOf (act[p]))
                    lfoAndOscillators<true> (l, p, act[p], noise, incScale, b, lfoHeard, pitchSettled, lfo[p], halfInput[p]);
                else
                    lfo[p] = halfInput[p] = V {};
            }

            // Envelope control steps, due every samplesPerStep active samples of a voice.
            bool envelopeMoved = false;
            bool stepDue = false;
            if constexpr (allHeld)
            {
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    l.stepCount[p] += 1.0;
                    stepDue = stepDue || anyAtLeast (l.stepCount[p], l.stepLength[p]);
                }
            }
            else
            {
                M due {};
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    l.stepCount[p] += act[p] ? both<V> (1.0) : V {};
                    due |= act[p] & (l.stepCount[p] >= l.stepLength[p]);
                }
                stepDue = anyOf (due);
            }
            bool heldMayChange = false;
            if (stepDue)
            {
                heldMayChange = true;
                levelsMoved = true;
                for (int i = 0; i < numVoices; ++i)
                {
                    const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
                    if (act[p][q] != 0 && l.stepCount[p][q] >= l.stepLength[p][q])
                    {
                        l.stepCount[p][q] = 0.0;
                        const double before = voices[(size_t) i].envLevel;
                        envelopeControlStep (voices[(size_t) i]);
                        envelopeMoved = envelopeMoved || ! (voices[(size_t) i].envLevel == before);
                        refreshLaneEnvelope (l, i, true);
                    }
                }
            }

            // GATE mode: the amplifier ramps towards open or closed; a closed release ends the voice.
            if (anyGateMode)
            {
                bool ended = false;
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    const M ramping = act[p] & l.gateMode[p];
                    const V vca = l.vcaLevel[p];
                    const V target = l.gateOpen[p] ? both<V> (1.0) : V {};
                    const V coef = target > vca ? l.gateRise[p] : l.gateFall[p];
                    l.vcaLevel[p] = ramping ? vca + (target - vca) * coef : vca;
                    ended = ended || anyOf (ramping & l.releasing[p] & (l.vcaLevel[p] < 1e-5));
                }
                if (ended)
                {
                    heldMayChange = true;
                    for (int i = 0; i < numVoices; ++i)
                    {
                        auto& v = voices[(size_t) i];
                        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
                        if (act[p][q] != 0 && v.gateMode && v.envStage == envRelease && l.vcaLevel[p][q] < 1e-5)
                        {
                            l.vcaLevel[p][q] = 0.0;
                            envelopeMoved = envelopeMoved || ! (v.envLevel == 0.0);
                            v.envLevel = 0.0;
                            v.envStage = envIdle;
                            refreshLaneEnvelope (l, i, true);
                        }
                    }
                }
            }

            // Cutoff drift; a voice that reached its drift target draws a new one, in voice order.
            bool redraw = false;
            if constexpr (allHeld)
            {
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    const V drift = l.drift[p] + (l.driftTarget[p] - l.drift[p]) * 2e-6;
                    l.drift[p] = drift;
                    redraw = redraw || anyBelow (absOf (l.driftTarget[p] - drift), both<V> (0.05));
                }
            }
            else
            {
                M redrawn {};
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    const V drift = l.drift[p] + (l.driftTarget[p] - l.drift[p]) * 2e-6;
                    l.drift[p] = act[p] ? drift : l.drift[p];
                    redrawn |= act[p] & (absOf (l.driftTarget[p] - drift) < 0.05);
                }
                redraw = anyOf (redrawn);
            }
            if (redraw)
            {
                for (int i = 0; i < numVoices; ++i)
                {
                    const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
                    if (act[p][q] != 0 && std::abs (l.driftTarget[p][q] - l.drift[p][q]) < 0.05)
                        l.driftTarget[p][q] = (random.nextDouble() - 0.5) * 6.0;
                }
            }

            // Ladder filters and output amplitudes: first the cutoffs and input stages of all
            // registers, then the filters, so that their feedback paths overlap in the processor.
            V g[groupsOf<V>], x[groupsOf<V>], octaves[groupsOf<V>];
            M notFinite {};
            bool nonFinite = false;
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (! allHeld && ! anyOf (act[p]))
                    continue;
                octaves[p] = lfoHeard ? (l.cutoffFixed[p] + lfo[p] * b.lfoAmountOct) + (l.cutoffCents[p] + l.drift[p]) * (1.0 / 1200.0)
                                      : l.cutoffFixed[p] + (l.cutoffCents[p] + l.drift[p]) * (1.0 / 1200.0);
                if constexpr (allHeld)
                    nonFinite = nonFinite || anyNotFinite (octaves[p]);
                else
                    notFinite |= act[p] & ~isFinite (octaves[p]);
            }
            if constexpr (! allHeld)
                nonFinite = anyOf (notFinite);

            // The cutoffs and the filters' coefficients, exact or along their slopes; the feedback
            // estimates; then the two saturations of every register in single precision at once (in
            // double on the exact path).
            const bool refresh = cutoffRefreshStep (everySample, refreshDue, refreshClock, envelopeMoved, nonFinite);
            LadderCoefficientsOf<V> coef[groupsOf<V>];
            V feedback[groupsOf<V>], saturated[groupsOf<V>];
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (! allHeld && ! anyOf (act[p]))
                {
                    feedback[p] = V {};
                    continue;
                }
                if (refresh && everySample)
                {
                    coef[p] = cutoffLadderCoefficients (octaves[p], b, k);
                    g[p] = coef[p].g;
                }
                else if (refresh)
                {
                    V slope, slopeG, slopeF, slopeI;
                    g[p] = cutoffGAndSlope (octaves[p], b, slope);
                    coef[p] = ladderCoefficientsAndSlopes (g[p], slope, k, slopeG, slopeF, slopeI);
                    const M a = act[p];
                    l.anchorOct[p] = a ? octaves[p] : l.anchorOct[p];
                    l.anchorG[p] = a ? g[p] : l.anchorG[p];
                    l.anchorSlope[p] = a ? slope : l.anchorSlope[p];
                    l.anchorCoef[0][p] = a ? coef[p].G : l.anchorCoef[0][p];
                    l.anchorCoef[1][p] = a ? coef[p].feedbackScale : l.anchorCoef[1][p];
                    l.anchorCoef[2][p] = a ? coef[p].inputScale : l.anchorCoef[2][p];
                    l.anchorCoefSlope[0][p] = a ? slopeG : l.anchorCoefSlope[0][p];
                    l.anchorCoefSlope[1][p] = a ? slopeF : l.anchorCoefSlope[1][p];
                    l.anchorCoefSlope[2][p] = a ? slopeI : l.anchorCoefSlope[2][p];
                }
                else
                {
                    const V step = octaves[p] - l.anchorOct[p];
                    g[p] = l.anchorG[p] + l.anchorSlope[p] * step;
                    coef[p] = ladderCoefficientsAlongSlope (g[p], step, l.anchorCoef[0][p], l.anchorCoef[1][p], l.anchorCoef[2][p],
                                                            l.anchorCoefSlope[0][p], l.anchorCoefSlope[1][p], l.anchorCoefSlope[2][p], k);
                    coef[p].feedbackGain = feedbackGain;
                }
                feedback[p] = ladderFeedbackArgument (coef[p], l.s0[p], l.s1[p], l.s2[p], l.s3[p]);
            }
            if (exact)
            {
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                {
                    x[p] = roundToFloat (saturateRoundedInput (roundToFloat (halfInput[p])));
                    saturated[p] = fastmath::tanhAny (feedback[p]);
                }
            }
            else
            {
                inFloatLanes (halfInput, x);
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                    saturated[p] = saturateFeedback (feedback[p]);
            }

            // The amplitudes' targets, which move with the amplifier levels only.
            if (! levelsMayStay || anyGateMode || levelsMoved)
            {
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                    ampTarget[p] = roundToFloat (l.vcaLevel[p]) * l.voiceGain[p];
            }

            V voiceOut[groupsOf<V>];
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (allHeld || allOf (act[p]))
                    ladderAndAmplitude<false> (l, p, act[p], coef[p], x[p], saturated[p], ampTarget[p], ladderGain, voiceOut[p]);
                else if (anyOf (act[p]))
                    ladderAndAmplitude<true> (l, p, act[p], coef[p], x[p], saturated[p], ampTarget[p], ladderGain, voiceOut[p]);
                else
                    voiceOut[p] = V {};
                if constexpr (! allHeld)
                    l.everActive[p] |= act[p];
            }

            if (! levelsMayStay || anyGateMode || levelsMoved)
            {
                // The active voices' amplifier levels, clamped to [0, 1].
                V level[groupsOf<V>];
                #pragma GCC unroll 3
                for (int p = 0; p < groups; ++p)
                    level[p] = keepActive<! allHeld> (act[p], clampedLevel (l.vcaLevel[p]), V {});
                const double levelSum = sumOfVoices (level);
                busGainTarget = 1.0 / std::sqrt (std::max (1.0, 0.55 * levelSum));
                levelsMoved = false;
            }
            busNormGain += (busGainTarget - busNormGain) * 0.002;
            busSample (s, voiceOut);

            if constexpr (allHeld)
                if (heldMayChange && ! allLanesHeld (l))
                {
                    finishPending();
                    return s + 1;
                }
        }
        finishPending();
        return numSamples;
    };

    for (int s = 0; s < numSamples;)
        s = ! l.heldStale && allLanesHeld (l) ? samples (std::true_type {}, s) : samples (std::false_type {}, s);

    cutoffRefreshDue = refreshDue;
    cutoffClock = refreshClock;

    // The lanes stay ahead of the voices until something outside the runs reads or writes them.
    lanesCurrent = true;
    lanesCurrentWidth = widthOf<V>;
    lanesAhead = true;
}

template <typename V>
void VoicePool::checkLaneLadders (lanes::VoiceLanes<V>& l) noexcept
{
    // The six voices' lanes lie first in each state's registers, so three pairs of each state
    // cover them; only when some state is out of range (or not a number) does the voice by
    // voice check look for it.
    const __m128d limit = _mm_set1_pd (100.0), magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    __m128d fine = _mm_castsi128_pd (_mm_set1_epi64x (-1));
    for (const V* state : { l.s0, l.s1, l.s2, l.s3 })
    {
        const auto* x = reinterpret_cast<const double*> (state);
        for (int i = 0; i < numVoices; i += 2)
            fine = _mm_and_pd (fine, _mm_cmple_pd (_mm_and_pd (_mm_loadu_pd (x + i), magnitude), limit));
    }
    if (_mm_movemask_pd (fine) == 3)
        return;

    for (int i = 0; i < numVoices; ++i)
    {
        const int p = i / lanes::widthOf<V>, q = i % lanes::widthOf<V>;
        const bool fine = (std::abs (l.s0[p][q]) <= 100.0) & (std::abs (l.s1[p][q]) <= 100.0)
                        & (std::abs (l.s2[p][q]) <= 100.0) & (std::abs (l.s3[p][q]) <= 100.0);
        if (! fine)
            l.s0[p][q] = l.s1[p][q] = l.s2[p][q] = l.s3[p][q] = 0.0;
    }
}

} // namespace vnx
