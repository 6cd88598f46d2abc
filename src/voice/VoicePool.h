#pragma once
#include <cstring>

#include "Voice.h"
#include "VoiceDsp.h"
#include "VoiceLanes.h"
#include "../engine/NoteQueue.h"
#include "../engine/Parameters.h"

#include <array>
#include <atomic>

namespace vnx
{

/** One entry of the per-block log of played notes, which becomes the MIDI output. */
struct PlayedNote
{
    int offset = 0;
    int note = 0;
    int velocity = 0;
    bool noteOn = false;
};

struct PlayedNoteLog
{
    /** Room for everything one block can log, so the MIDI output is never cut: each of the
        block's 128 events logs at most three entries (a mono note-on ends the mono note and a
        plate note on its key, then starts), and releasing everything (a new prepare before
        the block, All Notes Off in it) ends at most the 128 notes held at the block's start
        and the notes started in it. */
    static constexpr int capacity = 4 * BlockEventList::capacity + 2 * 129;
    std::array<PlayedNote, capacity> entries {};
    int count = 0;

    /** Never past the capacity (see above); the guard keeps a mistake from writing outside. */
    void add (int offset, int note, int velocity, bool noteOn) noexcept
    {
        if (count < capacity)
            entries[(size_t) count++] = { offset, note, velocity, noteOn };
    }

    void clear() noexcept { count = 0; }
};

/** Keys held on the monophonic path, oldest first. A key appears at most once, so 128 slots
    always suffice and nothing allocates. */
struct MonoNoteStack
{
    std::array<int, 128> keys {};
    int count = 0;

    bool empty() const noexcept { return count == 0; }
    int last() const noexcept   { return keys[(size_t) count - 1]; }
    void clear() noexcept       { count = 0; }

    void remove (int note) noexcept
    {
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (keys[(size_t) i] != note)
                keys[(size_t) kept++] = keys[(size_t) i];
        count = kept;
    }

    void push (int note) noexcept
    {
        remove (note);
        if (count < (int) keys.size())
            keys[(size_t) count++] = note;
    }
};

/** The six-voice pool: note allocation with stealing, per-note reference counts for notes held
    by several sources, the monophonic path on voice 0, the played-note log, and the voice bus. */
class VoicePool
{
public:
    static constexpr int numVoices = 6;

    explicit VoicePool (juce::Random& randomSource);

    /** Silences every voice and recomputes the rate-dependent filter coefficients. */
    void prepare (double newSampleRate) noexcept;

    /** Derives the block's voice values from the parameters and sets up every voice. A caller
        that knows the snapshot is the one of the last block says so (paramsMayHaveChanged
        false), which spares comparing it. */
    void beginBlock (const ParamSnapshot& params, double hostBpm, bool paramsMayHaveChanged = true) noexcept;

    /** Plays one block event: source -3 takes the monophonic path, all others the polyphonic one.
        Notes outside 0..127 are ignored. */
    void dispatchEvent (const BlockEvent& e, PlayedNoteLog& log) noexcept;

    /** One sample of all active voices, summed and normalised, computed voice by voice: the
        plain form of the voice chain, which renderBlock matches bit for bit in the SSE2 lanes
        and within the fused lanes' roundings in the others. */
    double renderVoices() noexcept;

    /** One sample of the voice bus after normalisation, high-pass and VCA level, rounded to
        single precision: the chorus input. Voice by voice; see renderBlock. */
    double renderSample() noexcept
    {
        return finishBusSample (renderVoices());
    }

    /** The next numSamples samples of the voice bus, exactly as numSamples calls of
        renderSample would give them, with the six voices in lanes of SIMD registers. Events
        must be dispatched between runs, never inside one. */
    void renderBlock (double* out, int numSamples) noexcept;

    /** renderBlock, but a run that is the settled +0 silence throughout writes nothing and
        returns true: the caller reads zeros of its own for it. */
    bool renderBlockUnlessSettledAtZero (double* out, int numSamples) noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &settledSample, sizeof bits);
        if (silenceSettled && bits == 0)
        {
            lastRunSettled = true;
            settleBend();
            silenceRemaining = 0;
            return true;
        }
        renderBlock (out, numSamples);
        return false;
    }

    /** Every voice idle, the bus settled at +0, the knobs applied and every display slot clear:
        a block with no event, no moved parameter and the last block's tempo would then leave
        the pool as it is (passSettledBlock). */
    bool settledAtZero() const noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &settledSample, sizeof bits);
        return displaysClearWhileSettled && silenceSettled && bits == 0 && blockValuesValid && voiceKnobsApplied;
    }

    /** Such a block: what beginBlock, its runs and endBlock would have done, done directly. */
    void passSettledBlock() noexcept
    {
        lastRunSettled = true;
        settleBend();
        silenceRemaining = 0;
    }

    void voiceNoteOn (int voiceIndex, int note) noexcept;
    void releaseVoice (int voiceIndex) noexcept;

    /** Releases every held voice and clears the reference counts (mode changes of the
        performance engine, All Notes Off), logging a note-off at offset for every note the
        output still holds; the mono path forgets its held keys. */
    void releaseAllGated (PlayedNoteLog& log, int offset = 0) noexcept;

    /** All Sound Off: the voice bus fades to silence over silenceFadeSamples() samples of
        renderBlock, then every voice stops where it is. */
    void startSilence() noexcept;
    int silenceFadeSamples() const noexcept;
    void resetNoteRefCounts() noexcept { noteRefCounts.fill (0); }
    void clearMonoStack() noexcept     { monoNoteStack.clear(); }

    /** The pitch wheel's bend of every voice in semitones (clamped to +-2). The voices ease
        towards it per sample (about 5 ms), so steps of the wheel never click; prepare resets it. */
    void setPitchBend (double semitones) noexcept;
    double pitchBendSemitones() const noexcept { return bendSemitones; }

    /** End-of-block clean-up: voices that are neither held nor in an envelope stage show no note. */
    void endBlock() noexcept;

    //==============================================================================
    /** The six voices as the last run left them. A run keeps what it moves in its register
        lanes, so this first writes the lanes back into the voices. */
    const std::array<Voice, numVoices>& voiceStates() noexcept
    {
        syncVoices();
        return voices;
    }
    /** The voices, to be written from outside the pool before its next run (tests do, to
        inject faults): the next run then loads its lanes from them again. */
    std::array<Voice, numVoices>& voicesToChange() noexcept
    {
        voicesWritten();
        return voices;
    }

    int64_t noteOnCounter = 0;
    std::array<int, 128> noteRefCounts {};
    MonoNoteStack monoNoteStack;
    int monoNote = -1;      // the mono path's note the output holds on, -1 when none
    /** The notes the MIDI output holds. Every note-on and note-off of the log goes through
        logNoteOn / logNoteOff, so the output is paired whatever the voices do. */
    std::array<bool, 128> outputHeld {};
    std::array<std::atomic<int>, numVoices> voiceDisplayNotes { { -1, -1, -1, -1, -1, -1 } };
    double busNormGain = 1.0;

    HighPassStage highPass;
    double noiseFilterState = 0.0;
    double noiseFilterCoef = 0.1;

    /** The current block's derived values (valid after beginBlock). */
    VoiceBlockValues block;

    /** The voices per register renderBlock takes: 8 (AVX-512: all six in one register) or 4
        (AVX2) where the processor has them and FMA, else 2 (SSE2). The 4- and 8-lane renderers
        fuse multiply-adds, so their samples differ from the SSE2 lanes' by roundings (tests
        hold them within -120 dBFS); tests switch it to check each. */
    int laneWidth = 2;

    /** The widest lanes this processor runs: 8, 4 or 2. */
    static int widestLaneWidth() noexcept;

    /** The last renderBlock run was the settled silence throughout and every sample of it +0
        (so a stage after the voices need not look at its samples). */
    bool lastRunWasPositiveZero() const noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &settledSample, sizeof bits);
        return lastRunSettled && bits == 0;
    }

    /** The exact voice path, the reference the faster one is checked against: when set, the
        cutoffs and the filter coefficients are evaluated exactly (exp2, tan and the divisions)
        on every sample, and the filter's input and feedback saturations run in double
        precision. Otherwise the cutoffs are evaluated only where they can jump or sweep (a
        note-on, a knob change, an envelope step, the LFO on the cutoff) and every
        kCutoffRefreshInterval samples; in between only the slow drift moves them, and g and the
        coefficients follow their slopes from the last exact evaluation. The two saturations
        run in single precision. The difference stays far below -100 dBFS, which the tests
        check. Set before the first block. */
    bool exactVoices = false;

private:
    std::array<Voice, numVoices> voices {};

    /** The allocation rule: same note first, then a free voice, then a releasing one, then the
        oldest note-on. */
    int findVoiceFor (int note) const noexcept;
    void polyNoteOn (int note, int velocity, int offset, PlayedNoteLog& log) noexcept;
    void polyNoteOff (int note, int offset, PlayedNoteLog& log) noexcept;
    void monoNoteOn (int note, int velocity, int offset, PlayedNoteLog& log) noexcept;
    void monoNoteOff (int note, int velocity, int offset, PlayedNoteLog& log) noexcept;
    void logNoteOn (PlayedNoteLog& log, int offset, int note, int velocity) noexcept;
    void logNoteOff (PlayedNoteLog& log, int offset, int note) noexcept;
    double nextNoise() noexcept
    {
        // With the noise knob at 0 the share is 0 whatever is drawn (the seed is random, so the
        // sequence itself is never part of the sound): nothing is drawn.
        if (block.noiseGain == 0.0)
            return 0.0;
        const double w = 2.0 * random.nextDouble() - 1.0;
        return onePoleStep (w, noiseFilterState, noiseFilterCoef) * block.noiseGain;
    }
    double finishBusSample (double voiceSum) noexcept
    {
        return (double) (float) (highPass.processHighPass (voiceSum) * block.vcaGain);
    }
    /** One sample of the pitch bend's easing; updates the phase increment scale. */
    void advanceBend() noexcept
    {
        if (bendSemitones == bendTarget)
            return;
        bendSemitones += (bendTarget - bendSemitones) * bendCoef;
        if (std::abs (bendTarget - bendSemitones) < 1e-7)
            bendSemitones = bendTarget;
        block.incScale = block.invSampleRate * fastmath::exp2 (bendSemitones * (1.0 / 12.0));
    }
    /** Whether this sample evaluates the cutoffs exactly (see exactVoices); counts the
        samples in between. Called once per sample on which any voice sounds. */
    bool cutoffRefreshNow (bool envelopeMoved, bool nonFinite) noexcept
    {
        return cutoffRefreshStep (cutoffEverySample(), cutoffRefreshDue, cutoffClock, envelopeMoved, nonFinite);
    }
    /** cutoffRefreshNow on copies of the refresh state, which the block renderer keeps in
        registers through a run. */
    static bool cutoffRefreshStep (bool everySample, bool& due, int& clock, bool envelopeMoved, bool nonFinite) noexcept
    {
        const bool refresh = everySample || due || envelopeMoved || nonFinite || clock >= kCutoffRefreshInterval - 1;
        clock = refresh ? 0 : clock + 1;
        due = false;
        return refresh;
    }
    /** Every sample evaluates the cutoffs exactly: the slopes of the filter coefficients are
        never used, and the anchors are renewed before they could be. */
    bool cutoffEverySample() const noexcept { return exactVoices || block.lfoAmountOct != 0.0; }
    /** Nothing sounds: the bend can take its target at once. */
    void settleBend() noexcept
    {
        if (bendSemitones == bendTarget)
            return;
        bendSemitones = bendTarget;
        block.incScale = block.invSampleRate * fastmath::exp2 (bendSemitones * (1.0 / 12.0));
    }
    void renderBlockAvx2 (double* out, int numSamples) noexcept;
    void renderBlockAvx512 (double* out, int numSamples) noexcept;
    void renderSilentBlock (double* out, int numSamples) noexcept;
    void applySilenceFade (double* out, int numSamples) noexcept;
    int silenceRemaining = 0;
    template <typename V> void renderLanes (double* out, int numSamples) noexcept;
    // The register lanes, kept between runs so that a run does not clear them first: loadLanes
    // writes every lane of the six voices; the lanes past the sixth voice start from zero once
    // and never reach the bus or a decision.
    lanes::VoiceLanes<lanes::Vec8> widestLanes {};
    lanes::VoiceLanes<lanes::Vec4> wideLanes {};
    lanes::VoiceLanes<lanes::Vec2> narrowLanes {};
    template <typename V> void loadLanes (lanes::VoiceLanes<V>& l) noexcept;
    template <typename V> void reuseLanes (lanes::VoiceLanes<V>& l) noexcept;
    // The lanes of width lanesCurrentWidth hold the voices as the last run left them and no
    // voice was written since (every writer of a voice clears it), so the next run of that width
    // starts from them instead of loading the voices again.
    bool lanesCurrent = false;
    int lanesCurrentWidth = 0;
    // A run leaves what it moves (oscillators, filters, levels, drift) in those lanes alone:
    // the voices' copies of these fields are behind them until syncVoices writes the lanes
    // back. Only ever set while lanesCurrent is.
    bool lanesAhead = false;
    /** Writes the lanes back into the voices if they are ahead of them. Every reader of the
        fields a run moves, other than the runs themselves, calls it first. */
    void syncVoices() noexcept
    {
        if (lanesAhead)
            storeCurrentLanes();
    }
    [[gnu::noinline]] void storeCurrentLanes() noexcept;   // kept out of the renderers: rarely due
    /** Calls visit with the lanes of lanesCurrentWidth (of pool, const or not). */
    template <typename Pool, typename Visit>
    static decltype (auto) withCurrentLanes (Pool& pool, Visit&& visit)
    {
        if (pool.lanesCurrentWidth == 8)
            return visit (pool.widestLanes);
        if (pool.lanesCurrentWidth == 4)
            return visit (pool.wideLanes);
        return visit (pool.narrowLanes);
    }
    /** A voice's smoothed output level, from the lanes while they are ahead. */
    double ampLevelOf (int index) const noexcept;
    bool anyVoiceActive() const noexcept;
    /** The once-a-block ladder check of every voice, on the lanes while they are ahead. */
    void checkLadderStates() noexcept;
    template <typename V> void checkLaneLadders (lanes::VoiceLanes<V>& l) noexcept;
    // Every voice idle, and the silent bus at its fixed point (a step of the bus gain and the
    // finisher leaves their states bit for bit as they were): each further sample of the bus is
    // settledSample until a voice, the block values or the bus states are written again.
    bool silenceSettled = false, lastRunSettled = false;
    bool displaysClearWhileSettled = false;   // an endBlock since the settle cleared every display slot
    double settledSample = 0.0;
    /** Every writer of a voice, of the block values or of the bus states calls this, before
        it writes. */
    void voicesWritten() noexcept
    {
        syncVoices();
        lanesCurrent = false;
        silenceSettled = false;
        displaysClearWhileSettled = false;
    }
    template <typename V> void storeLanes (lanes::VoiceLanes<V>& l) noexcept;
    template <typename V> void refreshLaneEnvelope (lanes::VoiceLanes<V>& l, int index, bool active) noexcept;

    juce::Random& random;
    double sampleRate = 48000.0;
    std::array<double, numVoices> voiceGain {};
    double bendTarget = 0.0, bendSemitones = 0.0, bendCoef = 1.0;
    int cutoffClock = 0;            // samples since the last exact cutoff evaluation
    bool cutoffRefreshDue = true;   // a note-on, a knob change or a fault since then
    /** The envelope and LFO values every voice takes at the start of a block. */
    struct VoiceKnobValues
    {
        bool gateMode = false;
        int stepLength = 200;
        double attackStep = 0.01, decayTime = 0.5, releaseTime = 0.5, decayCurve = 0.02, releaseCurve = 0.02;
        double sustain = 1.0, riseCoef = 0.1, fallCoef = 0.1, lfoInc = 0.0, lfoDelay = 0.0, lfoFade = 0.5;
        double decayFactor = 1.0, releaseFactor = 1.0;   // per envelope step
    };
    void deriveBlockValues (const ParamSnapshot& params, double hostBpm) noexcept;
    VoiceKnobValues voiceKnobs;
    ParamSnapshot blockParams;      // what the block values and voiceKnobs were derived from
    double blockBpm = 0.0;
    bool blockValuesValid = false;
    bool voiceKnobsApplied = false;   // voiceKnobs written into every voice since they last changed
    const std::array<double, 128>& feedbackTable;
};

} // namespace vnx
