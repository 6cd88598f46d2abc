#include "VoicePool.h"
#include "VoiceLaneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnx
{

int VoicePool::widestLaneWidth() noexcept
{
    // The CPU's and the system's support (the wide registers' state is saved on a switch).
    // AVX-512 only on processors that also have VBMI2 (from Ice Lake and Zen 4 on): the first
    // generations lower the clock of the whole core while they run 512-bit arithmetic, which
    // would slow the host's other work more than six voices in one register gain.
    __builtin_cpu_init();   // also safe before static constructors have run
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512vbmi2") && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return 8;
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? 4 : 2;
}

VoicePool::VoicePool (juce::Random& randomSource)
    : laneWidth (widestLaneWidth()),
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
    voicesWritten();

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
void VoicePool::beginBlock (const ParamSnapshot& params, double hostBpm, bool paramsMayHaveChanged) noexcept
{
    // The knob mappings (several exp, pow and log calls) are recomputed only when a parameter,
    // the host tempo or the rate changed since the last block.
    if (! blockValuesValid
        || (paramsMayHaveChanged && std::memcmp (&params.values, &blockParams.values, sizeof (params.values)) != 0)
        || std::memcmp (&hostBpm, &blockBpm, sizeof (double)) != 0)
    {
        syncVoices();   // the lanes are stored with the block values they ran with
        blockParams = params;
        blockBpm = hostBpm;
        blockValuesValid = true;
        deriveBlockValues (params, hostBpm);
        voiceKnobsApplied = false;
    }

    // Nothing else writes these voice fields, so once applied they hold until the knob mappings
    // change again or a prepare; the ladder check runs every block but in a settled silence.
    if (voiceKnobsApplied)
    {
        // Idle voices' filters hold what they held when the silence settled.
        if (! silenceSettled)
            checkLadderStates();
        return;
    }
    voiceKnobsApplied = true;
    voicesWritten();   // the voices' knob values and the block values the lanes are formed from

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

void VoicePool::checkLadderStates() noexcept
{
    if (! lanesAhead)
    {
        // Nothing is ahead of the voices to write back first: a reset only has to tell the
        // lanes to load again.
        for (auto& v : voices)
            if (checkLadderState (v))
                voicesWritten();
        return;
    }
    // The lanes are the voices' newest state: a reset there is what a reset of the voices and
    // a reload of the lanes would give.
    withCurrentLanes (*this, [this] (auto& l) { checkLaneLadders (l); });
}

void VoicePool::storeCurrentLanes() noexcept
{
    withCurrentLanes (*this, [this] (auto& l) { storeLanes (l); });
    lanesAhead = false;
}

double VoicePool::ampLevelOf (int index) const noexcept
{
    if (! lanesAhead)
        return voices[(size_t) index].ampLevel;
    return withCurrentLanes (*this, [index] (const auto& l)
    {
        constexpr int width = lanes::widthOf<std::decay_t<decltype (l.s0[0])>>;
        return l.ampLevel[index / width][index % width];
    });
}

bool VoicePool::anyVoiceActive() const noexcept
{
    // Voice::isActive, with the output level from wherever it is newest.
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.gate || v.envStage != envIdle || ampLevelOf (i) >= 1e-5)
            return true;
    }
    return false;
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
    voicesWritten();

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
    voicesWritten();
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
    syncVoices();   // the allocation reads the voices' levels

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
double VoicePool::renderVoices() noexcept
{
    voicesWritten();   // the voice-by-voice chain moves the voices themselves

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
            coef[i / 2] = cutoffLadderCoefficients (Vec2 { octaves[i], octaves[i + 1] }, block, k);
            g[i] = coef[i / 2].g[0];  g[i + 1] = coef[i / 2].g[1];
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

    // The filters' feedback estimates and their saturations two voices at a time; the input
    // stages in single precision four voices at a time (in double on the exact path).
    std::array<double, 8> feedback {}, saturated {};
    for (size_t i = 0; i < lanes; i += 2)
    {
        const auto& c = coef[i / 2];
        const Vec2 f = ladderFeedbackArgument (c, Vec2 { state[0][i], state[0][i + 1] }, Vec2 { state[1][i], state[1][i + 1] },
                                               Vec2 { state[2][i], state[2][i + 1] }, Vec2 { state[3][i], state[3][i + 1] });
        feedback[i] = f[0];  feedback[i + 1] = f[1];
        const Vec2 t = exactVoices ? fastmath::tanhAny (f) : saturateFeedback (f);
        saturated[i] = t[0];  saturated[i + 1] = t[1];
    }

    if (! exactVoices)
    {
        for (size_t i = 0; i < lanes; i += 4)
        {
            const fastmath::Vec4f a { (float) halfInput[i], (float) halfInput[i + 1], (float) halfInput[i + 2], (float) halfInput[i + 3] };
            const fastmath::Vec4f xv = saturateInputFloat (a);
            for (size_t j = 0; j < 4; ++j)
                x[i + j] = (double) xv[j];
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
    // already clear costs a plain load, not a locked exchange, every block. In a settled
    // silence nothing can show a note again before a voice is written.
    if (displaysClearWhileSettled)
        return;
    for (const auto& v : voices)
        if (! v.gate && v.envStage == envIdle)
        {
            auto& shown = voiceDisplayNotes[(size_t) v.voiceIndex];
            if (shown.load (std::memory_order_relaxed) != -1)
                shown.store (-1, std::memory_order_relaxed);
        }
    displaysClearWhileSettled = silenceSettled;
}

//==============================================================================
// The block renderer (VoiceLaneRenderer.h) at the baseline's width and with AVX2; the AVX-512
// copy is compiled in a file of its own (VoicePoolAvx512.cpp).

// The SSE2 build is the baseline and rounds exactly like the voice-by-voice chain; processors
// with AVX2 and FMA take four voices per register, in a copy of the renderer compiled for them
// (everything inlined into it), whose multiply-adds are fused.
__attribute__ ((target ("avx2,fma"), flatten))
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
            silenceSettled = true;
            settledSample = out[s];
            std::fill (out + s + 1, out + numSamples, out[s]);
            return;
        }
    }
}

void VoicePool::renderBlock (double* out, int numSamples) noexcept
{
    // No voice can start inside a run, so a run that begins with every voice idle stays silent.
    lastRunSettled = silenceSettled;
    if (silenceSettled)
    {
        settleBend();
        silenceRemaining = 0;
        const __m128d v = _mm_set1_pd (settledSample);
        int s = 0;
        for (; s + 8 <= numSamples; s += 8)
        {
            _mm_storeu_pd (out + s, v);
            _mm_storeu_pd (out + s + 2, v);
            _mm_storeu_pd (out + s + 4, v);
            _mm_storeu_pd (out + s + 6, v);
        }
        for (; s < numSamples; ++s)
            out[s] = settledSample;
        return;
    }
    if (! anyVoiceActive())
    {
        silenceRemaining = 0;   // nothing left to fade
        return renderSilentBlock (out, numSamples);
    }

    if (laneWidth == 8)
        renderBlockAvx512 (out, numSamples);
    else if (laneWidth == 4)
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
    voicesWritten();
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
