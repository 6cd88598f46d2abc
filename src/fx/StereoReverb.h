#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace vnx
{

/** The effects chain's reverb: eight parallel damped combs and four series all-passes per
    channel, with the framework reverb's tunings, parameter meaning and 10 ms parameter
    smoothing, and the same output sample for sample. It differs only in cost. Each ring runs over a chunk of samples at a time, the eight combs side by side, which
    gives exactly the per-sample result since the rings share nothing but their input.
    setSampleRate allocates; processing never does and takes any length.
*/
class StereoReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    StereoReverb();

    void setParameters (const Parameters& newParams) noexcept;
    const Parameters& getParameters() const noexcept { return parameters; }

    /** Sizes the delay rings for the rate and clears them. Allocates. */
    void setSampleRate (double sampleRate);

    /** Clears every ring and damping state. */
    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* samples, int numSamples) noexcept;

    static bool processorHasAvx2() noexcept;

    /** The rings run in the AVX2 build of their code where the processor has it, else in the
        SSE2 build; both give the same samples. Tests and benchmarks switch it to run either. */
    bool useAvx2 = processorHasAvx2();

private:
    static constexpr int numCombs = 8, numAllPasses = 4;

    struct Ring
    {
        std::vector<float> buffer;
        int size = 1;
        int index = 0;
        float last = 0.0f;   // comb damping state; unused by the all-passes

        void setSize (int newSize);
        void clear() noexcept;
    };

    static constexpr int chunkSize = 64;

    /** Adds the eight combs' outputs over a chunk into sum, in ring order. */
    static void runCombs (Ring* eight, const float* input, const float* damp, const float* oneMinusDamp,
                          const float* feedbackLevel, float* sum, int n) noexcept;
    /** The four series all-passes over a chunk, in place. */
    static void runAllPasses (Ring* four, float* samples, int n) noexcept;
    /** One channel's combs into out (cleared first), then its all-passes over out. */
    static void runChannel (Ring* eightCombs, Ring* fourAllPasses, const float* input, const float* damp,
                            const float* oneMinusDamp, const float* feedbackLevel, float* out, int n) noexcept;
    static void runChannelAvx2 (Ring* eightCombs, Ring* fourAllPasses, const float* input, const float* damp,
                                const float* oneMinusDamp, const float* feedbackLevel, float* out, int n) noexcept;

    /** Both channels' combs and all-passes in the AVX2 build, the eight combs of a channel in
        one 256-bit register; settled says the damping and feedback hold one value through the
        chunk, and then only their first entries are read. The same samples as runChannel on
        each channel. */
    template <bool settled>
    void runStereoAvx2 (const float* input, const float* damp, const float* oneMinusDamp,
                        const float* feedbackLevel, float* outL, float* outR, int n) noexcept;

    template <bool stereo>
    void process (float* left, float* right, int numSamples) noexcept;

    void updateDamping() noexcept;

    /** True when every ring and damping state holds +0. */
    bool ringsAreZero() const noexcept;

    /** A run of +0 input into rings that hold only +0 leaves the rings at +0 and the output at
        +0 (the input itself), so only the ring positions move; false when that does not apply. */
    bool skipSilentRun (const float* left, const float* right, int numSamples) noexcept;

    bool atRest = true;       // every ring known to hold only +0
    int silentSamples = 0;    // +0 input since the rings were last checked

    Parameters parameters;
    float gain = 0.015f;

    std::array<std::array<Ring, numCombs>, 2> combs;
    std::array<std::array<Ring, numAllPasses>, 2> allPasses;

    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};

} // namespace vnx
