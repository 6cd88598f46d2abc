#pragma once

// Knob mappings and fixed tables of the voice: pure functions of parameter values, evaluated
// once per block (or once per note-on), never per sample.
#include <array>
#include <cstddef>

namespace vnx
{

/** Tuning offset in cents of MIDI notes 36..96 (index = note - 36). */
inline constexpr std::array<float, 61> kNoteTuningCents {{
    0.27f, -3.23f, -1.96f, -6.28f, -6.81f, -4.44f, 0.03f, -1.45f, -1.27f, 0.0f, -4.33f, -1.93f,
    0.27f, -3.23f, -1.96f, -1.63f, -2.42f, -0.31f, 0.03f, -1.45f, -1.27f, 0.0f, -1.23f, -1.93f,
    -2.49f, -0.62f, -1.96f, -1.63f, -0.23f, -0.31f, 0.03f, -1.45f, -1.27f, 0.0f, 0.32f, -0.47f,
    -1.11f, -0.62f, -0.73f, -0.47f, -0.23f, -0.31f, 0.03f, -0.53f, -0.4f, 0.0f, 0.32f, -1.2f,
    -1.11f, -0.62f, 0.5f, -0.47f, -0.78f, 0.21f, -0.46f, -0.53f, -1.27f, -0.82f, -0.84f, -1.2f,
    -1.11f
}};

/** Fixed cutoff offset of each voice, in cents. */
inline constexpr std::array<double, 6> kVoiceCutoffCents { 3.6, -4.7, 19.1, 3.1, -12.2, -8.8 };

/** Fixed output gain of each voice, in dB. */
inline constexpr std::array<double, 6> kVoiceGainDb { 0.07, -0.01, -0.13, 0.32, 0.0, -0.23 };

/** Resonance knob breakpoints (every 8 steps from 0 to 120) and the peak height asked of each. */
inline constexpr std::array<float, 16> kResonancePeakDb {{
    1.2f, 1.2f, 3.2f, 6.2f, 6.8f, 7.4f, 9.4f, 7.9f, 12.3f, 13.1f, 15.1f, 17.1f, 19.7f, 19.1f, 26.8f, 29.6f
}};

/** One breakpoint of a knob mapping. */
struct Breakpoint
{
    float x;
    float value;
};

//==============================================================================
// Pitch

/** Frequency in Hz of a MIDI note for the footage switch (0 "16'", 1 "8'", 2 "4'"). */
double noteFrequency (int note, int rangeIndex) noexcept;

/** Pitch bend in semitones for a 14-bit pitch wheel value (8192 centre): -2 at 0, +2 at 16383. */
inline double pitchWheelSemitones (int wheelValue) noexcept
{
    const int offset = (wheelValue < 0 ? 0 : (wheelValue > 16383 ? 16383 : wheelValue)) - 8192;
    return 2.0 * (double) offset / (offset >= 0 ? 8191.0 : 8192.0);
}

/** Glide smoothing coefficient per sample for the portamento knob. */
double glideCoefficient (double porta, double sampleRate) noexcept;

/** Vibrato depth in cents for the DCO LFO knob. */
double vibratoCents (double dcoLfo) noexcept;

/** Manual pulse width for the PWM knob: 0.5 (square) down to 0. */
double manualPulseWidth (double dcoPwm) noexcept;

/** Sub-oscillator gain for the sub level knob (nothing up to 11). */
double subOscillatorGain (double dcoSub) noexcept;

/** Share of the noise source for the noise knob. */
inline double noiseGainFor (double dcoNoise) noexcept { return dcoNoise / 127.0 * 0.35; }

/** Band-limited step correction for phase t in [0, 1) and increment dt. */
inline double polyBlep (double t, double dt) noexcept
{
    if (t < dt)
    {
        const double x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

//==============================================================================
// Envelope, amplifier and LFO

double attackTimeMs (double envA) noexcept;
double decayReleaseTimeMs (double knob) noexcept;
double decayReleaseCurve (double knob) noexcept;
double lfoRateHz (double lfoRate) noexcept;
/** LFO rate when locked to the host tempo: one cycle per kDelaySyncBeats entry, read from the
    long end for low knob values. */
double syncedLfoRateHz (double lfoRate, double hostBpm) noexcept;
double lfoDelaySeconds (double lfoDelay) noexcept;
double lfoFadeSeconds (double lfoDelay) noexcept;

/** Envelope control steps per second; every step is this long whatever the sample rate. */
inline constexpr double kEnvelopeStepsPerSecond = 240.0;

/** Envelope increase per control step for an attack time in ms. */
double attackStepFor (double attackMs) noexcept;

/** Samples per envelope control step at a sample rate. */
int samplesPerEnvelopeStep (double sampleRate) noexcept;

/** Voice bus gain for the VCA level knob: -24 dB at 0, 0 dB at 127. */
double vcaLevelGain (double vcaLevel) noexcept;

//==============================================================================
// Filter

/** Feedback amount of the ladder for the resonance knob (30-step search for the peak height).
    Costly; use resonanceFeedbackTable() on the audio thread. */
double resonanceToFeedback (double vcfRes) noexcept;

/** resonanceToFeedback for the 128 whole knob values, computed once on first use. */
const std::array<double, 128>& resonanceFeedbackTable() noexcept;

/** Cutoff base in octaves above 5.98 Hz for the frequency knob. */
double cutoffBaseOctaves (double vcfFreq) noexcept;

/** Cutoff in Hz for an offset in octaves above 5.98 Hz (capped at 13 octaves, at least 5 Hz). */
double cutoffFromOctaves (double octaves) noexcept;

/** G of a one-pole trapezoidal low-pass at f Hz, the corner capped at 0.45 x sampleRate. */
double onePoleCoefficient (double frequency, double sampleRate) noexcept;

} // namespace vnx
