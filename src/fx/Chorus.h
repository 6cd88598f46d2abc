#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vnx
{

/** The two-mode stereo chorus that turns the mono voice bus into the stereo signal.

    Two taps read a short circular buffer, one per channel, modulated by one triangle LFO in
    opposite directions (centre 3.3 ms, depth 1.8 ms). Each tap passes three one-pole
    low-passes at 6 kHz and is added to the dry signal at +1.5 dB. The buffer is written every
    sample in every mode, so switching the chorus on never reads stale audio; the LFO stands
    still while the chorus is off.
*/
struct ChorusState
{
    static constexpr double centreMs = 3.3;
    static constexpr double depthMs = 1.8;
    static constexpr std::array<double, 3> lfoRates { 0.0, 0.52, 0.86 };   // Hz per mode

    struct OnePole
    {
        double state = 0.0;
        double coefficient = 0.1;
    };

    std::vector<float> buffer;
    int mask = 0;
    int writeIndex = 0;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    int mode = 0;
    std::array<OnePole, 6> filters {};   // three for the left tap, then three for the right
    double wetGain = std::pow (10.0, 0.075);
    double phaseIncrement = 0.0;          // lfoRates[mode] / sampleRate
    int zerosWritten = 0;                 // most recent buffer writes that were all +0, capped at the size
    int silentReadSpan = 1;               // writes behind the write index the taps can reach

    /** The builds of the taps' code: two lanes (SSE2), four (AVX2) or eight (AVX-512) samples'
        positions and reads at a time. All give the same samples. */
    enum class TapCode { sse2, avx2, avx512 };
    /** The widest build this processor runs. Tests and benchmarks switch it to run each. */
    TapCode tapCode = fastestTapCode();

    /** Always usable, even before the host prepares the processor. */
    ChorusState() { prepare (sampleRate); }

    /** Sizes and clears the buffer for the rate and sets the tap filters. Allocates. */
    void prepare (double newSampleRate);

    /** 0 off, 1 "I", 2 "II"; out-of-range values are clamped. Takes effect at the next sample. */
    void setMode (int newMode) noexcept
    {
        mode = newMode < 0 ? 0 : (newMode > 2 ? 2 : newMode);
        phaseIncrement = lfoRates[(size_t) mode] / sampleRate;
    }

    /** The two tap delays in milliseconds at an LFO phase: left first. */
    static void tapDelaysMs (double phase, double& leftMs, double& rightMs) noexcept
    {
        const double m = depthMs * (4.0 * std::abs (phase - 0.5) - 1.0);
        leftMs = centreMs + m;
        rightMs = centreMs - m;
    }

    /** One sample of the mono bus in, the left and right outputs out. */
    void processSample (double x, double& left, double& right) noexcept
    {
        float in = (float) x;
        if (! std::isfinite (in))   // a broken bus sample must not poison the buffer and filters
            in = 0.0f;

        buffer[(size_t) writeIndex] = in;
        zerosWritten = isPositiveZero (x) ? std::min (zerosWritten + 1, mask + 1) : 0;

        if (mode == 0)
        {
            left = right = in;
        }
        else
        {
            lfoPhase += phaseIncrement;
            if (lfoPhase >= 1.0)
                lfoPhase -= 1.0;

            double leftMs, rightMs;
            tapDelaysMs (lfoPhase, leftMs, rightMs);

            double wetL = readCubic (leftMs * 0.001 * sampleRate);
            double wetR = readCubic (rightMs * 0.001 * sampleRate);

            for (int k = 0; k < 3; ++k)
            {
                wetL = lowPass (filters[(size_t) k], wetL);
                wetR = lowPass (filters[(size_t) k + 3], wetR);
            }

            left = (float) ((double) in + wetGain * wetL);
            right = (float) ((double) in + wetGain * wetR);
        }

        writeIndex = (writeIndex + 1) & mask;
    }

    /** A run of mono bus samples in, left and right out (right may be nullptr). The same
        results as processSample sample by sample, at a fraction of the cost: both taps share
        one SSE2 register, so their read positions, cubic reads and filter chains run as one
        stream of two-lane double arithmetic, in the same operation order as the scalar code
        (bit-identical; no fused multiply-adds on this target). The state lives in locals for
        the run, and the LFO, tap positions and filters need no library calls. The AVX2
        build works out four samples' tap positions at a time and reads four samples of a tap
        in one register, each lane with the same operations. Returns true when the run was silent through and through and every
        output sample written is +0 (what the effects' silence check would find).
        busIsPositiveZero: the caller knows every bus sample is +0, so the silence check need
        not look at them. */
    bool processBlock (const double* bus, float* left, float* right, int numSamples, bool busIsPositiveZero = false) noexcept;

    /** Whether a run of +0 would only move the write position and the LFO: the buffer holds
        nothing but +0 and, with the chorus on, so does every filter. */
    bool holdsOnlySilence() const noexcept
    {
        if (zerosWritten <= mask)
            return false;
        if (mode != 0)
            for (const auto& f : filters)
                if (! isPositiveZero (f.state))
                    return false;
        return true;
    }

    /** A run of +0 into a chorus that holdsOnlySilence: the write position and the LFO move
        as processBlock would move them, in one step, and the output is +0. */
    void passSilence (float* left, float* right, int numSamples) noexcept;

    /** Four-point (Catmull-Rom) read at d samples behind the sample just written. */
    float readCubic (double d) const noexcept
    {
        const double pos = (double) writeIndex - d;
        int i = (int) pos;             // truncation, then down for negative fractions: floor
        if ((double) i > pos)
            --i;
        const double f = pos - (double) i;

        const double y0 = buffer[(size_t) ((i - 1) & mask)];
        const double y1 = buffer[(size_t) (i & mask)];
        const double y2 = buffer[(size_t) ((i + 1) & mask)];
        const double y3 = buffer[(size_t) ((i + 2) & mask)];

        return (float) catmullRom (y0, y1, y2, y3, f);
    }

    /** Catmull-Rom between y1 and y2 at the fraction f, in Horner form: for one read, and for
        lanes of reads (the block passes' vectors), with the same operations in the same order. */
    template <typename T>
    [[gnu::always_inline]] static inline T catmullRom (T y0, T y1, T y2, T y3, T f) noexcept
    {
        return y1 + f * (0.5 * (y2 - y0)
                         + f * ((y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3)
                                + f * (1.5 * (y1 - y2) + 0.5 * (y3 - y0))));
    }

    static bool processorHasAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }
    /** AVX-512 where the voices take it too (see VoicePool::widestLaneWidth), else AVX2 or SSE2. */
    static TapCode fastestTapCode() noexcept
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
            && __builtin_cpu_supports ("avx512vbmi2")
            && __builtin_cpu_supports ("avx2"))
            return TapCode::avx512;
        return processorHasAvx2() ? TapCode::avx2 : TapCode::sse2;
    }

private:
    /** The chorus in either mode 1 or 2 over a run, from the write index on. */
    void processTaps (const double* bus, float* left, float* right, int numSamples) noexcept;
    void processTapsSse2 (const double* bus, float* left, float* right, int numSamples) noexcept;
    void processTapsAvx2 (const double* bus, float* left, float* right, int numSamples) noexcept;
    void processTapsAvx512 (const double* bus, float* left, float* right, int numSamples) noexcept;

    static bool isPositiveZero (double x) noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits == 0;
    }

    /** Counts the run's trailing +0 samples into zerosWritten, after the run is written. */
    void noteZerosWritten (const double* bus, int numSamples) noexcept;

    /** The amount every one of the next numSamples steps of the LFO phase from p0 adds, where
        all of them add the same and p0 + k x that is exactly where k steps take the phase (for
        k up to numSamples); 0 where that cannot be shown. */
    static double exactLfoStep (double p0, double increment, int numSamples) noexcept;

    /** Moves the LFO on by numSamples steps at once, exactly where each step would have
        taken it; false (and nothing moved) where that cannot be shown. */
    bool advanceLfoInOneStep (int numSamples) noexcept;
    static double binadeTop (double p) noexcept;

    /** The last advance in one step: for a phase in [from, below), this increment and this
        run length, exactLfoStep gives delta again. */
    struct OneStep
    {
        double from = 1.0, below = 0.0, increment = 0.0, delta = 0.0;
        int length = 0;
    } oneStep;

    /** The LFO numSamples steps on: in one step where that is exact, else step by step. */
    void advanceLfo (int numSamples) noexcept;

    /** A silent run into a silent chorus, done without the taps; false when it does not apply. */
    bool processSilentRun (const double* bus, float* left, float* right, int numSamples, bool busIsPositiveZero) noexcept;

    /** One sample of a trapezoidal one-pole low-pass: with v = c (in - s) the output is s + v
        and the next state s + 2v. Written as s' = (1 - 2c) s + 2c in and an output of (s + s') / 2,
        the state's own recurrence is one multiply and one add deep (the filters are the chorus's
        longest chain from sample to sample). */
    static double lowPass (OnePole& p, double in) noexcept
    {
        const double next = (1.0 - 2.0 * p.coefficient) * p.state + (2.0 * p.coefficient) * in;
        const double out = 0.5 * (p.state + next);
        p.state = next;
        return out;
    }
};

} // namespace vnx
