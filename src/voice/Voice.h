#pragma once

#include <array>
#include <cstdint>

namespace vnx
{

/** Envelope stages of a voice. */
enum EnvStage : int
{
    envIdle    = 0,
    envAttack  = 1,
    envDecay   = 2,
    envSustain = 3,
    envRelease = 4
};

/** The state of one synth voice: oscillator, filter, envelope, amplifier and LFO.
    Plain data; the pool and the per-sample functions in VoiceDsp.h work on it. */
struct Voice
{
    // Oscillator
    double phase = 0.0;
    double phaseInc = 0.0;
    double subPhase = 0.0;
    double subPhaseInc = 0.0;

    // Ladder filter
    std::array<double, 4> ladderState { 0.0, 0.0, 0.0, 0.0 };
    double ladderG = 0.1;
    double ladderK = 0.0;
    double ladderGain = 1.0;
    // The last exact cutoff evaluation: octaves, g and dg / d(octave) there.
    double cutoffAnchorOct = 0.0;
    double cutoffAnchorG = 0.0;
    double cutoffAnchorSlope = 0.0;
    // The ladder coefficients G, feedbackScale and inputScale there, and their slopes.
    std::array<double, 3> ladderAnchor { 0.0, 0.0, 0.0 };
    std::array<double, 3> ladderAnchorSlope { 0.0, 0.0, 0.0 };

    // Envelope and amplifier
    int envStage = envIdle;
    double vcaLevel = 0.0;
    double voiceSampleRate = 48000.0;
    double attackStep = 0.01;
    double decayTime = 0.5;
    double releaseTime = 0.5;
    double decayCurve = 0.02;
    double releaseCurve = 0.02;
    // exp (-step / time) of the decay and release, and the times they were computed for.
    double decayFactor = 1.0, decayFactorTime = -1.0;
    double releaseFactor = 1.0, releaseFactorTime = -1.0;
    double sustainLevel = 1.0;
    double envLevel = 0.0;
    int stepCounter = 0;
    int samplesPerStep = 200;
    bool gateMode = false;
    double gateRiseCoef = 0.1;
    double gateFallCoef = 0.1;

    // LFO
    double lfoPhase = 0.0;
    double lfoPhaseInc = 0.0;
    double timeSinceNoteOn = 1e9;
    double lfoDelayTime = 0.0;
    double lfoFadeTime = 0.5;

    // Pitch and glide
    double freqCurrent = 261.6;
    double freqTarget = 261.6;
    double glideCoef = 1.0;

    // Output
    double ampLevel = 0.0;
    double driftCents = 0.0;
    double driftTargetCents = 0.0;

    // Allocation
    int note = -1;
    int voiceIndex = 0;
    bool gate = false;
    int64_t noteOnStamp = 0;

    /** Sounding or still fading out: the sample loop renders only active voices. */
    bool isActive() const noexcept { return gate || envStage != envIdle || ampLevel >= 1e-5; }

    /** Free for a new note: not held, no envelope stage, output faded out. */
    bool isFree() const noexcept { return ! gate && envStage == envIdle && ampLevel < 1e-5; }
};

} // namespace vnx
