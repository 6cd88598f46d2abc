#include "VoicePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnx
{

namespace
{
    /** Whether this processor (and the system, for the wide registers' state) supports AVX2. */
    bool processorHasAvx2() noexcept
    {
        __builtin_cpu_init();   // also safe before static constructors have run
        return __builtin_cpu_supports ("avx2") != 0;
    }
}

VoicePool::VoicePool (juce::Random& randomSource)
    : useAvx2Lanes (processorHasAvx2()),
      random (randomSource),
      feedbackTable (resonanceFeedbackTable())   // the costly search runs here, never on the audio thread
{
    for (int i = 0; i < numVoices; ++i)
    {
        voices[(size_t) i].voiceIndex = i;
        voiceGain[(size_t) i] = std::pow (10.0, kVoiceGainDb[(size_t) i] / 20.0);
    }
}

void VoicePool::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    block.sampleRate = sampleRate;
    block.invSampleRate = 1.0 / sampleRate;
    block.incScale = block.invSampleRate;
    blockValuesValid = false;
    voiceKnobsApplied = false;
    cutoffRefreshDue = true;
    bendTarget = bendSemitones = 0.0;
    bendCoef = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));

    noiseFilterCoef = onePoleCoefficient (3000.0, sampleRate);
    highPass.setHighPass (1, sampleRate);

    for (int i = 0; i < numVoices; ++i)
    {
        auto& v = voices[(size_t) i];
        v.ladderState = { 0.0, 0.0, 0.0, 0.0 };
        v.gate = false;
        v.note = -1;
        v.envStage = envIdle;
        v.vcaLevel = 0.0;
        v.ampLevel = 0.0;
        voiceDisplayNotes[(size_t) i].exchange (-1);
    }

    resetNoteRefCounts();
    clearMonoStack();
    monoNote = -1;
    outputHeld.fill (false);
    silenceRemaining = 0;
}

//==============================================================================
void VoicePool::beginBlock (const ParamSnapshot& params, double hostBpm) noexcept
{
    // The knob mappings (several exp, pow and log calls) are recomputed only when a parameter,
    // the host tempo or the rate changed since the last block.
    if (! blockValuesValid || std::memcmp (&params.values, &blockParams.values, sizeof (params.values)) != 0
        || std::memcmp (&hostBpm, &blockBpm, sizeof (double)) != 0)
    {
        blockParams = params;
        blockBpm = hostBpm;
        blockValuesValid = true;
        deriveBlockValues (params, hostBpm);
        voiceKnobsApplied = false;
    }

    // Nothing else writes these voice fields, so once applied they hold until the knob mappings
    // change again or a prepare; the ladder check runs every block.
    if (voiceKnobsApplied)
    {
        for (auto& v : voices)
            checkLadderState (v);
        return;
    }
    voiceKnobsApplied = true;

    const auto& k = voiceKnobs;
    for (auto& v : voices)
    {
        v.gateMode = k.gateMode;
        v.voiceSampleRate = sampleRate;
        v.samplesPerStep = k.stepLength;
        v.attackStep = k.attackStep;
        v.decayTime = k.decayTime;
        v.releaseTime = k.releaseTime;
        v.decayCurve = k.decayCurve;
        v.releaseCurve = k.releaseCurve;
        v.decayFactor = k.decayFactor;
        v.decayFactorTime = k.decayTime;
        v.releaseFactor = k.releaseFactor;
        v.releaseFactorTime = k.releaseTime;
        v.sustainLevel = k.sustain;
        v.gateRiseCoef = k.riseCoef;
        v.gateFallCoef = k.fallCoef;
        v.lfoPhaseInc = k.lfoInc;
        v.lfoDelayTime = k.lfoDelay;
        v.lfoFadeTime = k.lfoFade;
        checkLadderState (v);
    }
}

void VoicePool::deriveBlockValues (const ParamSnapshot& params, double hostBpm) noexcept
{
    cutoffRefreshDue = true;
    auto& b = block;
    b.sampleRate = sampleRate;
    b.invSampleRate = 1.0 / sampleRate;
    b.incScale = bendSemitones == 0.0 ? b.invSampleRate : b.invSampleRate * fastmath::exp2 (bendSemitones * (1.0 / 12.0));

    b.sawOn = params.on (P::wave_saw);
    b.pulseOn = params.on (P::wave_pulse);
    b.pwmFromLfo = params.integer (P::pwm_src) == 0;
    b.manualWidth = manualPulseWidth (params.get (P::dco_pwm));
    b.pwmDepth = 0.5 - b.manualWidth;
    b.vibratoCents = vibratoCents (params.get (P::dco_lfo));
    b.subGain = subOscillatorGain (params.get (P::dco_sub));
    b.noiseGain = noiseGainFor (params.get (P::dco_noise));
    b.rangeIndex = std::clamp (params.integer (P::range), 0, 2);
    b.porta = params.get (P::porta);

    const double polarity = params.integer (P::vcf_pol) == 1 ? -1.0 : 1.0;
    b.cutoffBaseOct = cutoffBaseOctaves (params.get (P::vcf_freq));
    b.envAmountOct = polarity * (double) (params.get (P::vcf_env) * 0.1f);
    b.lfoAmountOct = (double) (params.get (P::vcf_lfo) * 3.5f) / 127.0;
    b.keyTrack = params.get (P::vcf_kybd) / 127.0;
    const float res = params.get (P::vcf_res);
    b.resonanceK = feedbackTable[std::isfinite (res) ? (size_t) std::clamp (std::lround (res), 0L, 127L) : 0];
    b.maxCutoff = 0.47 * sampleRate;
    b.piOverSampleRate = 3.141592653589793238462643383279502884 / sampleRate;

    b.vcaGain = vcaLevelGain (params.get (P::vca_level));

    highPass.setHighPass (params.integer (P::hpf), sampleRate);

    // The knob mappings are the same for every voice; compute them once.
    auto& k = voiceKnobs;
    k.gateMode = params.integer (P::vca_mode) == 1;
    k.stepLength = samplesPerEnvelopeStep (sampleRate);
    k.attackStep = attackStepFor (attackTimeMs (params.get (P::env_a)));
    k.decayTime = decayReleaseTimeMs (params.get (P::env_d)) * 0.001;
    k.releaseTime = decayReleaseTimeMs (params.get (P::env_r)) * 0.001;
    k.decayCurve = decayReleaseCurve (params.get (P::env_d));
    k.releaseCurve = decayReleaseCurve (params.get (P::env_r));
    constexpr double stepSeconds = 1.0 / kEnvelopeStepsPerSecond;   // as envelopeControlStep has it
    k.decayFactor = std::exp (-stepSeconds / k.decayTime);
    k.releaseFactor = std::exp (-stepSeconds / k.releaseTime);
    k.sustain = params.get (P::env_s) / 127.0;
    k.riseCoef = 1.0 - std::exp (-1.0 / (sampleRate * 0.0018));
    k.fallCoef = 1.0 - std::exp (-1.0 / (sampleRate * 0.0022));

    const double rate = params.on (P::sync) ? syncedLfoRateHz (params.get (P::lfo_rate), hostBpm)
                                            : lfoRateHz (params.get (P::lfo_rate));
    // Keep the LFO below one cycle per two samples, whatever tempo a host reports.
    k.lfoInc = std::min (rate / sampleRate, 0.5);
    k.lfoDelay = lfoDelaySeconds (params.get (P::lfo_delay));
    k.lfoFade = lfoFadeSeconds (params.get (P::lfo_delay));
}

void VoicePool::setPitchBend (double semitones) noexcept
{
    bendTarget = std::isfinite (semitones) ? std::clamp (semitones, -2.0, 2.0) : 0.0;
}

//==============================================================================
int VoicePool::findVoiceFor (int note) const noexcept
{
    for (const auto& v : voices)
        if (v.note == note && (v.gate || v.envStage != envIdle))
            return v.voiceIndex;

    for (const auto& v : voices)
        if (v.isFree())
            return v.voiceIndex;

    for (const auto& v : voices)
        if (! v.gate)
            return v.voiceIndex;

    int oldest = 0;
    for (const auto& v : voices)
        if (v.noteOnStamp < voices[(size_t) oldest].noteOnStamp)
            oldest = v.voiceIndex;
    return oldest;
}

void VoicePool::voiceNoteOn (int index, int note) noexcept
{
    auto& v = voices[(size_t) index];

    v.note = note;
    v.noteOnStamp = ++noteOnCounter;
    cutoffRefreshDue = true;
    v.freqTarget = noteFrequency (note, block.rangeIndex);

    // Legato: a voice retargeted while its key is still held glides to the new pitch.
    if (block.porta > 0.5 && v.gate)
    {
        v.glideCoef = glideCoefficient (block.porta, sampleRate);
    }
    else
    {
        v.freqCurrent = v.freqTarget;
        v.glideCoef = 1.0;
    }

    v.timeSinceNoteOn = 0.0;
    v.lfoPhase = 0.0;
    v.envStage = envAttack;     // from the current level: no click on a retrigger
    v.gate = true;
    v.driftTargetCents = (random.nextDouble() - 0.5) * 6.0;
    voiceDisplayNotes[(size_t) index].exchange (note);
}

void VoicePool::releaseVoice (int index) noexcept
{
    auto& v = voices[(size_t) index];
    v.gate = false;
    v.envStage = envRelease;
    voiceDisplayNotes[(size_t) index].exchange (-1);
}

void VoicePool::releaseAllGated (PlayedNoteLog& log, int offset) noexcept
{
    // Everything the output holds on ends here, the notes of stolen voices too.
    for (int note = 0; note < 128; ++note)
        logNoteOff (log, offset, note);

    for (const auto& v : voices)
        if (v.gate)
            releaseVoice (v.voiceIndex);

    // The keys held on the mono path are let go with their note: the queue that would have
    // brought their releases forgets them too.
    resetNoteRefCounts();
    clearMonoStack();
    monoNote = -1;
}

//==============================================================================
void VoicePool::logNoteOn (PlayedNoteLog& log, int offset, int note, int velocity) noexcept
{
    // A note the output already holds (another source, or the mono path and a plate note on
    // one note) ends there before it starts again, so the output never holds a note twice.
    logNoteOff (log, offset, note);
    log.add (offset, note, velocity, true);
    outputHeld[(size_t) note] = true;
}

void VoicePool::logNoteOff (PlayedNoteLog& log, int offset, int note) noexcept
{
    if (! outputHeld[(size_t) note])
        return;
    log.add (offset, note, 64, false);
    outputHeld[(size_t) note] = false;
}

void VoicePool::dispatchEvent (const BlockEvent& e, PlayedNoteLog& log) noexcept
{
    if (e.note < 0 || e.note > 127)
        return;

    if (e.source == sourceEndAll)
    {
        releaseAllGated (log, e.offset);
        if (e.on)
            startSilence();
        return;
    }

    if (e.source == sourceMono)
    {
        if (e.on)
            monoNoteOn (e.note, e.velocity, e.offset, log);
        else
            monoNoteOff (e.note, e.velocity, e.offset, log);
    }
    else
    {
        if (e.on)
            polyNoteOn (e.note, e.velocity, e.offset, log);
        else
            polyNoteOff (e.note, e.offset, log);
    }
}

void VoicePool::polyNoteOn (int note, int velocity, int offset, PlayedNoteLog& log) noexcept
{
    auto& count = noteRefCounts[(size_t) (note & 127)];

    ++count;
    voiceNoteOn (findVoiceFor (note), note);
    logNoteOn (log, offset, note, velocity);
}

void VoicePool::polyNoteOff (int note, int offset, PlayedNoteLog& log) noexcept
{
    auto& count = noteRefCounts[(size_t) (note & 127)];

    if (count < 1)
        return;
    if (--count > 0)
        return;

    logNoteOff (log, offset, note);

    for (const auto& v : voices)
        if (v.gate && v.note == note)
            releaseVoice (v.voiceIndex);
}

void VoicePool::monoNoteOn (int note, int velocity, int offset, PlayedNoteLog& log) noexcept
{
    // Voice 0 may be playing a polyphonic note (the strum plate in mono mode): the output
    // ends the mono path's own note, whose note-on it logged, never that one.
    if (monoNote >= 0)
        logNoteOff (log, offset, monoNote);

    monoNoteStack.push (note);
    voiceNoteOn (0, note);
    monoNote = note;
    logNoteOn (log, offset, note, velocity);
}

void VoicePool::monoNoteOff (int note, int velocity, int offset, PlayedNoteLog& log) noexcept
{
    auto& v = voices[0];
    monoNoteStack.remove (note);

    if (! monoNoteStack.empty())
    {
        // Last-note priority: fall back to the newest key still held.
        const int back = monoNoteStack.last();
        if (back != monoNote)
        {
            if (monoNote >= 0)
                logNoteOff (log, offset, monoNote);
            voiceNoteOn (0, back);
            monoNote = back;
            logNoteOn (log, offset, back, velocity);
        }
        return;
    }

    if (monoNote >= 0)
    {
        logNoteOff (log, offset, monoNote);
        if (v.gate && v.note == monoNote)
            releaseVoice (0);
        monoNote = -1;
    }
}

//==============================================================================
double VoicePool::nextNoise() noexcept
{
    // With the noise knob at 0 the share is 0 whatever is drawn (the seed is random, so the
    // sequence itself is never part of the sound): nothing is drawn.
    if (block.noiseGain == 0.0)
        return 0.0;
    const double w = 2.0 * random.nextDouble() - 1.0;
    return onePoleStep (w, noiseFilterState, noiseFilterCoef) * block.noiseGain;
}

double VoicePool::renderVoices() noexcept
{
    using fastmath::Vec2;

    // With no voice sounding nothing draws the noise source (its sequence is never heard),
    // so silent stretches cost only the bus finisher; renderBlock does the same.
    if (std::none_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.isActive(); }))
    {
        settleBend();
        busNormGain += (1.0 - busNormGain) * 0.002;
        return 0.0;
    }

    advanceBend();
    const double noise = nextNoise();

    // Oscillators, envelopes and cutoffs voice by voice; then the filters two voices at a time
    // (one SSE2 register per pair), which also lets the processor overlap the pairs' independent
    // dependency chains; then the outputs voice by voice.
    std::array<int, numVoices> active {};
    std::array<double, numVoices> octaves {}, g {}, y4 {};
    std::array<double, 8> halfInput {}, x {};   // two float registers' worth: the lanes past count stay 0
    std::array<std::array<double, numVoices>, 4> state {};
    int count = 0;
    bool envelopeMoved = false, nonFinite = false;

    for (auto& v : voices)
    {
        if (! v.isActive())
            continue;

        const auto i = (size_t) count++;
        const double lfo = lfoValue (v, block);
        halfInput[i] = (double) (float) (0.5 * renderOscillators (v, lfo, noise, block));
        const double envBefore = v.envLevel;
        envelopeAndVca (v);
        envelopeMoved = envelopeMoved || ! (v.envLevel == envBefore);
        octaves[i] = cutoffOctaves (v, lfo, block, random);
        nonFinite = nonFinite || ! std::isfinite (octaves[i]);
        for (size_t st = 0; st < 4; ++st)
            state[st][i] = v.ladderState[st];
        active[i] = v.voiceIndex;
    }

    if (count == 0)
    {
        busNormGain += (1.0 - busNormGain) * 0.002;
        return 0.0;
    }

    // Unused lanes of the last pair hold zeros and are never written back.
    const auto lanes = (size_t) ((count + 1) & ~1);
    const double k = block.resonanceK;

    const bool refresh = cutoffRefreshNow (envelopeMoved, nonFinite);

    // The cutoffs and the filters' coefficients, two voices at a time: exact, or along their
    // slopes from the last exact evaluation.
    std::array<LadderCoefficientsOf<Vec2>, numVoices / 2> coef {};
    for (size_t i = 0; i < lanes; i += 2)
    {
        const size_t pairEnd = std::min (i + 2, (size_t) count);
        if (refresh && cutoffEverySample())
        {
            Vec2 slope;
            const Vec2 gv = cutoffGAndSlope (Vec2 { octaves[i], octaves[i + 1] }, block, slope);
            coef[i / 2] = ladderCoefficients (gv, k);
            g[i] = gv[0];  g[i + 1] = gv[1];
        }
        else if (refresh)
        {
            Vec2 slope, slopeG, slopeF, slopeI;
            const Vec2 gv = cutoffGAndSlope (Vec2 { octaves[i], octaves[i + 1] }, block, slope);
            coef[i / 2] = ladderCoefficientsAndSlopes (gv, slope, k, slopeG, slopeF, slopeI);
            g[i] = gv[0];  g[i + 1] = gv[1];
            for (size_t j = i; j < pairEnd; ++j)
            {
                auto& v = voices[(size_t) active[j]];
                const auto& c = coef[i / 2];
                v.cutoffAnchorOct = octaves[j];
                v.cutoffAnchorG = g[j];
                v.cutoffAnchorSlope = slope[j - i];
                v.ladderAnchor = { c.G[j - i], c.feedbackScale[j - i], c.inputScale[j - i] };
                v.ladderAnchorSlope = { slopeG[j - i], slopeF[j - i], slopeI[j - i] };
            }
        }
        else
        {
            Vec2 step {}, anchor[3] {}, anchorSlope[3] {};
            for (size_t j = i; j < pairEnd; ++j)
            {
                const auto& v = voices[(size_t) active[j]];
                step[j - i] = octaves[j] - v.cutoffAnchorOct;
                g[j] = v.cutoffAnchorG + v.cutoffAnchorSlope * step[j - i];
                for (size_t c = 0; c < 3; ++c)
                {
                    anchor[c][j - i] = v.ladderAnchor[c];
                    anchorSlope[c][j - i] = v.ladderAnchorSlope[c];
                }
            }
            coef[i / 2] = ladderCoefficientsAlongSlope (Vec2 { g[i], g[i + 1] }, step, anchor[0], anchor[1], anchor[2],
                                                        anchorSlope[0], anchorSlope[1], anchorSlope[2], k);
        }
        if (exactVoices)
        {
            const Vec2 xv = saturateRoundedInput (Vec2 { halfInput[i], halfInput[i + 1] });
            x[i] = (double) (float) xv[0];  x[i + 1] = (double) (float) xv[1];
        }
    }

    // The filters' feedback estimates two voices at a time; the two saturations in single
    // precision four voices at a time (in double on the exact path).
    std::array<double, 8> feedback {}, saturated {};
    for (size_t i = 0; i < lanes; i += 2)
    {
        const auto& c = coef[i / 2];
        const Vec2 f = ladderFeedbackArgument (c, Vec2 { state[0][i], state[0][i + 1] }, Vec2 { state[1][i], state[1][i + 1] },
                                               Vec2 { state[2][i], state[2][i + 1] }, Vec2 { state[3][i], state[3][i + 1] });
        feedback[i] = f[0];  feedback[i + 1] = f[1];
        if (exactVoices)
        {
            const Vec2 t = fastmath::tanhAny (f);
            saturated[i] = t[0];  saturated[i + 1] = t[1];
        }
    }

    if (! exactVoices)
    {
        for (size_t i = 0; i < lanes; i += 4)
        {
            const fastmath::Vec4f a { (float) halfInput[i], (float) halfInput[i + 1], (float) halfInput[i + 2], (float) halfInput[i + 3] };
            const fastmath::Vec4f f { (float) feedback[i], (float) feedback[i + 1], (float) feedback[i + 2], (float) feedback[i + 3] };
            const fastmath::Vec4f xv = saturateInputFloat (a), tv = saturateFeedbackFloat (f);
            for (size_t j = 0; j < 4; ++j)
            {
                x[i + j] = (double) xv[j];
                saturated[i + j] = (double) tv[j];
            }
        }
    }

    for (size_t i = 0; i < lanes; i += 2)
    {
        Vec2 s0 { state[0][i], state[0][i + 1] }, s1 { state[1][i], state[1][i + 1] };
        Vec2 s2 { state[2][i], state[2][i + 1] }, s3 { state[3][i], state[3][i + 1] };
        const Vec2 y = ladderStagesAny (Vec2 { x[i], x[i + 1] }, Vec2 { saturated[i], saturated[i + 1] }, coef[i / 2], s0, s1, s2, s3);
        y4[i] = y[0];  y4[i + 1] = y[1];
        state[0][i] = s0[0];  state[0][i + 1] = s0[1];
        state[1][i] = s1[0];  state[1][i + 1] = s1[1];
        state[2][i] = s2[0];  state[2][i + 1] = s2[1];
        state[3][i] = s3[0];  state[3][i + 1] = s3[1];
    }

    double sum = 0.0;
    double levelSum = 0.0;

    for (size_t i = 0; i < (size_t) count; ++i)
    {
        auto& v = voices[(size_t) active[i]];
        for (size_t st = 0; st < 4; ++st)
            v.ladderState[st] = state[st][i];

        const double filtered = finishLadder (v, y4[i], g[i], k);
        sum += outputAmplitude (v, filtered, voiceGain[(size_t) v.voiceIndex]);
        levelSum += std::clamp (v.vcaLevel, 0.0, 1.0);
    }

    busNormGain += (1.0 / std::sqrt (std::max (1.0, 0.55 * levelSum)) - busNormGain) * 0.002;
    return sum * busNormGain * 0.42;
}

void VoicePool::endBlock() noexcept
{
    // Only the audio thread writes these (the editor reads them): an idle voice whose slot is
    // already clear costs a plain load, not a locked exchange, every block.
    for (const auto& v : voices)
        if (! v.gate && v.envStage == envIdle)
        {
            auto& shown = voiceDisplayNotes[(size_t) v.voiceIndex];
            if (shown.load (std::memory_order_relaxed) != -1)
                shown.store (-1, std::memory_order_relaxed);
        }
}

//==============================================================================
// The block renderer: the voice chain of renderVoices with the six voices in register lanes.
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
void VoicePool::storeLanes (const lanes::VoiceLanes<V>& l) noexcept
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
    if constexpr (std::is_same_v<V, Vec4>)
        lanesOfThisWidth = &wideLanes;
    else
        lanesOfThisWidth = &narrowLanes;
    VoiceLanes<V>& l = *lanesOfThisWidth;
    loadLanes (l);

    // The block's values stay as they are through the run (only the bend's increment scale
    // moves, read from the pool below): a copy of them cannot change under the lanes' stores,
    // so their tests and broadcasts are formed once per run.
    const VoiceBlockValues b = block;
    const double k = b.resonanceK;
    const double ladderGain = 1.0 + 0.55 * k;
    const double feedbackGain = k / 0.9;   // as the coefficients carry it, divided once per run
    bool anyGateMode = false;
    for (const auto& v : voices)
        anyGateMode = anyGateMode || v.gateMode;

    // The wheel only moves between runs: a settled bend stays settled through this one.
    const bool bending = bendSemitones != bendTarget;
    double incScale = block.incScale;

    // The cutoff refresh state and the precision switches, in locals through the run.
    const bool exact = exactVoices;
    const bool everySample = cutoffEverySample();
    bool refreshDue = cutoffRefreshDue;
    int refreshClock = cutoffClock;

    // While every voice is held (gated or in an envelope stage), every lane is active, and the
    // run takes a copy of the sample loop with the activity masks known to be all set: no
    // per-lane selection and no skipped register to test. It hands over to the general loop
    // after the first sample on which an envelope stage changed and a voice stopped being held.
    const auto samples = [&] (auto allHeldTag, int from) __attribute__ ((always_inline)) -> int
    {
        constexpr bool allHeld = decltype (allHeldTag)::value;

        // Every lane of a held run is active on its first sample already.
        if constexpr (allHeld)
            for (int p = 0; p < groups; ++p)
                l.everActive[p] = M {} - 1;

        // In a held run with no voice in GATE mode the amplifier levels move only on envelope
        // steps, so the bus gain's target is formed again only on the samples that took one.
        constexpr bool levelsMayStay = allHeld;
        bool levelsMoved = true;
        double busGainTarget = 1.0;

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
                out[s] = finishBusSample (0.0);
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
                    lfoAndOscillators<false> (l, p, act[p], noise, incScale, b, lfo[p], halfInput[p]);
                else if (anyOf (act[p]))
                    lfoAndOscillators<true> (l, p, act[p], noise, incScale, b, lfo[p], halfInput[p]);
                else
                    lfo[p] = halfInput[p] = V {};
            }

            // Envelope control steps, due every samplesPerStep active samples of a voice.
            bool envelopeMoved = false;
            M stepDue {};
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                l.stepCount[p] += act[p] ? both<V> (1.0) : V {};
                stepDue |= act[p] & (l.stepCount[p] >= l.stepLength[p]);
            }
            bool heldMayChange = false;
            if (anyOf (stepDue))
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
            M redraw {};
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                const V drift = l.drift[p] + (l.driftTarget[p] - l.drift[p]) * 2e-6;
                l.drift[p] = act[p] ? drift : l.drift[p];
                redraw |= act[p] & (absOf (l.driftTarget[p] - drift) < 0.05);
            }
            if (anyOf (redraw))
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
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (! allHeld && ! anyOf (act[p]))
                    continue;
                octaves[p] = (l.cutoffFixed[p] + lfo[p] * b.lfoAmountOct) + (l.cutoffCents[p] + l.drift[p]) * (1.0 / 1200.0);
                notFinite |= act[p] & ~isFinite (octaves[p]);
            }
            const bool nonFinite = anyOf (notFinite);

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
                    V slope;
                    g[p] = cutoffGAndSlope (octaves[p], b, slope);
                    coef[p] = ladderCoefficients (g[p], k);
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
                    x[p] = roundToFloat (saturateRoundedInput (halfInput[p]));
                    saturated[p] = fastmath::tanhAny (feedback[p]);
                }
            }
            else
            {
                inFloatLanes<FloatStage::input> (halfInput, x);
                inFloatLanes<FloatStage::feedback> (feedback, saturated);
            }

            V voiceOut[groupsOf<V>], level[groupsOf<V>];
            #pragma GCC unroll 3
            for (int p = 0; p < groups; ++p)
            {
                if (allHeld || allOf (act[p]))
                    ladderAndAmplitude<false> (l, p, act[p], coef[p], x[p], saturated[p], ladderGain, voiceOut[p], level[p]);
                else if (anyOf (act[p]))
                    ladderAndAmplitude<true> (l, p, act[p], coef[p], x[p], saturated[p], ladderGain, voiceOut[p], level[p]);
                else
                    voiceOut[p] = level[p] = V {};
                if constexpr (! allHeld)
                    l.everActive[p] |= act[p];
            }

            // Sum in voice order, as the voice-by-voice chain does.
            double sum = 0.0;
            for (int i = 0; i < numVoices; ++i)
                sum += voiceOut[i / widthOf<V>][i % widthOf<V>];

            if (! levelsMayStay || anyGateMode || levelsMoved)
            {
                double levelSum = 0.0;
                for (int i = 0; i < numVoices; ++i)
                    levelSum += level[i / widthOf<V>][i % widthOf<V>];
                busGainTarget = 1.0 / std::sqrt (std::max (1.0, 0.55 * levelSum));
                levelsMoved = false;
            }
            busNormGain += (busGainTarget - busNormGain) * 0.002;
            out[s] = finishBusSample (sum * busNormGain * 0.42);

            if constexpr (allHeld)
                if (heldMayChange && ! allLanesHeld (l))
                    return s + 1;
        }
        return numSamples;
    };

    for (int s = 0; s < numSamples;)
        s = ! l.heldStale && allLanesHeld (l) ? samples (std::true_type {}, s) : samples (std::false_type {}, s);

    cutoffRefreshDue = refreshDue;
    cutoffClock = refreshClock;

    storeLanes (l);
}

// The SSE2 build is the baseline; processors with AVX2 take four voices per register, in a
// copy of the renderer compiled for them (everything inlined into it). Neither uses fused
// multiply-adds, so both round exactly like the voice-by-voice chain.
__attribute__ ((target ("avx2"), flatten))
void VoicePool::renderBlockAvx2 (double* out, int numSamples) noexcept
{
    renderLanes<lanes::Vec4> (out, numSamples);
}

void VoicePool::renderSilentBlock (double* out, int numSamples) noexcept
{
    // Per sample the bus gain eases towards unity and the finisher runs on zero input. Once a
    // step leaves the gain and the finisher's states bit for bit as they were, every further
    // step does the same, so the rest of the run repeats that sample.
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; };
    settleBend();

    for (int s = 0; s < numSamples; ++s)
    {
        const double gain = busNormGain, hp = highPass.hpState, shelf = highPass.shelfState;
        busNormGain += (1.0 - busNormGain) * 0.002;
        out[s] = finishBusSample (0.0);

        if (sameBits (gain, busNormGain) && sameBits (hp, highPass.hpState) && sameBits (shelf, highPass.shelfState))
        {
            std::fill (out + s + 1, out + numSamples, out[s]);
            return;
        }
    }
}

void VoicePool::renderBlock (double* out, int numSamples) noexcept
{
    // No voice can start inside a run, so a run that begins with every voice idle stays silent.
    if (std::none_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.isActive(); }))
    {
        silenceRemaining = 0;   // nothing left to fade
        return renderSilentBlock (out, numSamples);
    }

    if (useAvx2Lanes)
        renderBlockAvx2 (out, numSamples);
    else
        renderLanes<lanes::Vec2> (out, numSamples);

    if (silenceRemaining > 0)
        applySilenceFade (out, numSamples);
}

//==============================================================================
int VoicePool::silenceFadeSamples() const noexcept
{
    return std::max (1, (int) std::lround (0.003 * sampleRate));
}

void VoicePool::startSilence() noexcept
{
    silenceRemaining = silenceFadeSamples();
}

void VoicePool::applySilenceFade (double* out, int numSamples) noexcept
{
    // A straight 3 ms ramp of the voice bus down to zero: no click, and the voices are silent
    // well within 5 ms. Samples after its end in the same run are zero.
    const double length = (double) silenceFadeSamples();
    for (int s = 0; s < numSamples; ++s)
    {
        out[s] *= (double) silenceRemaining / length;
        if (silenceRemaining > 0)
            --silenceRemaining;
    }

    if (silenceRemaining > 0)
        return;

    // The fade has ended: every voice stops, and the high-pass forgets the bus it was fed, so
    // the next run starts from exact silence. The queue holds new note-ons until here.
    for (auto& v : voices)
    {
        v.gate = false;
        v.envStage = envIdle;
        v.envLevel = 0.0;
        v.vcaLevel = 0.0;
        v.ampLevel = 0.0;
        v.ladderState = { 0.0, 0.0, 0.0, 0.0 };
        voiceDisplayNotes[(size_t) v.voiceIndex].exchange (-1);
    }
    highPass.hpState = 0.0;
    highPass.shelfState = 0.0;
}

} // namespace vnx
