#pragma once

#include "Chorus.h"
#include "StereoReverb.h"
#include "../engine/Parameters.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vnx
{

//==============================================================================
// Tables

/** "Satch" curves: drive and output gain at the knob breakpoints, linear in between. */
inline constexpr std::array<double, 6> kSatchBreakpoints { 0.0, 25.0, 51.0, 76.0, 102.0, 127.0 };
inline constexpr std::array<double, 6> kSatchDrive { 1.0, 3.5, 9.0, 14.0, 18.0, 22.0 };
inline constexpr std::array<double, 6> kSatchOutputGain { 1.0, 0.6, 0.38, 0.30, 0.27, 0.26 };

/** Tempo-synced delay lengths in beats, shortest first; read backwards for the synced LFO. */
inline constexpr std::array<double, 11> kDelaySyncBeats {
    1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0, 1.0 / 2.0,
    2.0 / 3.0, 3.0 / 4.0, 1.0, 2.0, 4.0
};

/** The note values the panel shows for kDelaySyncBeats. */
inline constexpr std::array<const char*, 11> kDelaySyncNoteNames {
    "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2", "1/1"
};

//==============================================================================
// Pure mappings

struct SatchGains
{
    double drive = 1.0;
    double outputGain = 1.0;
};

/** Drive and output gain at a knob position 0..127 (satchAmount x 127). */
SatchGains satchGains (double position) noexcept;

/** One sample through the shaper, mixed with the dry value by amount (0..1). */
inline float saturate (float value, float drive, float outputGain, float amount) noexcept
{
    const float c = juce::jlimit (-1.0f, 1.0f, drive * value);
    const float shaped = 1.5f * (c - c * c * c / 3.0f) * outputGain;
    return value + (shaped - value) * amount;
}

/** Delay length in seconds for the del_time knob (0..127), the sync switch and the tempo. */
double delayLengthSeconds (float delTime, bool synced, double bpm) noexcept;

/** The delay length in samples: at least 1, at most 1.9 s and the line's capacity. */
float delayLengthSamples (double seconds, double sampleRate, int lineCapacity) noexcept;

/** Master knob (0..127) to linear gain: -30 dB at 0, 0 dB at 127. */
double masterGain (float master) noexcept;

/** Master stage for one sample: gain, then the soft limiter that is transparent to 0.8 and
    approaches 1.2. A non-finite sample comes out as silence. */
inline float masterSample (float s, float gain) noexcept
{
    const float x = 1.15f * gain * s;

    if (! (std::abs (x) <= 0.8f))
    {
        if (std::isnan (x))
            return 0.0f;

        if (std::isinf (s))   // an infinite input, not a loud finite one: treat as a fault
            return 0.0f;

        const float over = 0.8f + std::tanh (2.5f * (std::abs (x) - 0.8f)) / 2.5f;
        return x < 0.0f ? -over : over;
    }

    return x;
}

//==============================================================================
/** The echo's memory: a one-channel linear-interpolating delay line with the same mechanics
    and the same output, sample for sample, as the framework's DelayLine with linear
    interpolation, used as pop-then-push once per sample. Everything is inline and modulo-free,
    which is most of its cost per sample. The read and write positions of that use are always
    equal, so one position serves both: each sample reads delayInt and delayInt + 1 places
    ahead of it, writes at it and steps it back by one. */
struct EchoLine
{
    std::vector<float> buffer;
    int totalSize = 4;   // the longest delay plus one
    int position = 0;
    int delayInt = 0;
    float delayFrac = 0.0f;

    /** Sizes and clears the memory. Allocates. */
    void setMaximumDelayInSamples (int maximumDelay)
    {
        totalSize = std::max (4, maximumDelay + 1);
        buffer.assign ((size_t) totalSize, 0.0f);
        position = 0;
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    /** The delay in samples, clamped to 0..the maximum; split into whole and fractional part. */
    void setDelay (float delayInSamples) noexcept
    {
        const float d = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), delayInSamples);
        delayInt = (int) std::floor (d);
        delayFrac = d - (float) delayInt;
    }

    /** Clears the memory and the position. */
    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        position = 0;
    }

    /** The delayed sample; call once per sample, before push. */
    float pop() const noexcept
    {
        int i1 = position + delayInt;   // both below 2 x totalSize: one subtraction wraps them
        if (i1 >= totalSize)
            i1 -= totalSize;
        int i2 = i1 + 1;
        if (i2 >= totalSize)
            i2 -= totalSize;
        const float v1 = buffer[(size_t) i1], v2 = buffer[(size_t) i2];
        return v1 + delayFrac * (v2 - v1);
    }

    /** Writes the sample and moves on to the next. */
    void push (float x) noexcept
    {
        buffer[(size_t) position] = x;
        position = position == 0 ? totalSize - 1 : position - 1;
    }
};

//==============================================================================
/** The three per-sample smoothed amounts. They start at 0 and are never reset, so preset
    changes glide in over about 10 ms. */
struct EffectsSmoothing
{
    float satchAmount = 0.0f;
    float delayMix = 0.0f;
    float delayFeedback = 0.0f;
};

/** Everything after the chorus, over a whole block: saturation and delay in one pass, then the
    reverb, then the master stage. Storage is reserved in the constructor and prepare; the
    block itself never allocates and accepts any length. */
class EffectsChain
{
public:
    static constexpr int delayCapacity = 192000;

    EffectsChain();

    /** Prepares and clears the delay line and the reverb. Allocates. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** The whole chain over channel 0 (and 1 when present) of the block. paramsChanged false
        says params holds the values of the last call's snapshot: with the tempo the same too
        and no prepare since, the block's settings are those of the last block and are not
        worked out again. allPositiveZero true says the caller knows every sample of the first
        two channels is +0 (the chorus ran silent), so the silence check need not look. */
    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples, const ParamSnapshot& params, double hostBpm,
                       bool paramsChanged = true, bool allPositiveZero = false) noexcept;

    /** Whether a block of +0 in both channels, with the last block's parameters and tempo,
        would leave the chain exactly as it is and give +0 out: the settings are worked out,
        the line holds only zeros, the amounts are settled without saturation and the reverb
        is off. */
    bool passesSilenceUnchanged() const noexcept;

    // The stages one by one, as processBlock runs them. right may be nullptr (one channel).
    void beginBlock (const ParamSnapshot& params, double hostBpm) noexcept;
    void processSatchAndDelay (float* left, float* right, int numSamples) noexcept;
    void processReverb (float* left, float* right, int numSamples) noexcept;
    void processMaster (float* left, float* right, int numSamples) noexcept;

    /** With the saturation amount settled, the shaper runs over the block ahead of the delay
        (the same samples as the combined per-sample loop). Tests switch it off to compare. */
    bool presaturate = true;

    /** With the amounts settled, the delay runs four samples at a time, eight where the
        processor has AVX2 (the same samples as the per-sample loop). Tests switch it off to
        compare. */
    bool vectorDelay = true;

    /** Without the reverb, the delay's eight-sample steps apply the master gain as they store,
        where every product stays inside the limiter's transparent range (the same samples as
        the master's own pass). Tests switch it off to compare. */
    bool fuseMaster = true;

    /** How many exact zeros were written into the delay line in a row, up to its size. */
    int zerosInLine() const noexcept { return zerosPushed; }

    /** Lets the shaper, the reverb, the delay and the master run their AVX2 builds where the
        processor has it (the default), or holds them to the SSE2 build; the samples are the same. */
    void setAvx2Allowed (bool allowed) noexcept
    {
        reverb.useAvx2 = allowed && StereoReverb::processorHasAvx2();
        delayAvx2 = reverb.useAvx2;
    }

    EffectsSmoothing smoothing;
    float delaySamples = 1.0f;       // the length set on the line this block
    bool reverbActive = false;       // whether the reverb ran this block

    /** A silent block into a line that holds only zeros, with the amounts settled and no
        saturation, leaves the signal, the line and the amounts as they are: processBlock then
        skips the saturation, delay and (without reverb) master passes. Tests switch it off
        to compare with the full passes. */
    bool skipSilence = true;

private:
    double sampleRate = 48000.0;

    // Targets and gains of the current block.
    float satchTarget = 0.0f, mixTarget = 0.0f, feedbackTarget = 0.0f;
    float smoothingCoefficient = 0.0f;
    float masterGainValue = 1.0f;
    float masterKnob = -1.0f;   // the knob value masterGainValue was computed for
    float delayKnob = -1.0f;    // the time knob, sync switch and tempo delaySamples is for
    bool delaySynced = false;
    double delayBpm = 0.0;
    double settingsBpm = 0.0;      // the tempo beginBlock last ran with
    bool settingsStale = true;     // no beginBlock since the last prepare

    // Saturation gains for the amount they were last looked up at.
    float gainsAmount = -1.0f, drive = 1.0f, outputGain = 1.0f;
    bool presaturated = false;   // this block's saturation already ran, before the delay
    std::array<float, 3> lastReverbKnobs { -1.0f, -1.0f, -1.0f };   // rev_mix, rev_size, rev_time last set

    /** processSatchAndDelay, where withMaster lets the delay's eight-sample steps apply the
        master too; returns how many samples from the start already have it. */
    int runSatchAndDelay (float* left, float* right, int numSamples, bool withMaster) noexcept;
    template <bool stereo>
    int satchAndDelay (float* left, float* right, int numSamples, bool withMaster) noexcept;
    bool silentAndSettled (const float* left, const float* right, int numSamples, bool& allPositiveZero) const noexcept;
    bool lineSilentAndSettled() const noexcept;

    int zerosPushed = 0;   // exact zeros written into the line in a row (up to its size)
    bool delayAvx2 = StereoReverb::processorHasAvx2();   // shaper, delay and master eight samples a step (setAvx2Allowed)

    EchoLine delayLine;
    StereoReverb reverb;
};

} // namespace vnx
