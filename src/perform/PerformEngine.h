#pragma once

#include "PerformState.h"
#include "../engine/NoteQueue.h"
#include "../engine/Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

struct VNXTestAccess;

namespace vnx
{

/** The performance engine: the chord router (chord keys, modifier keys, hold and its latches),
    strums, revoicing, the strum plate, the arpeggio and key following.

    Its inputs are the block's parameter snapshot, the sample clock and the tempo (beginBlock);
    its output goes only into the note queue it was given and into the display record the
    editor copies. The processor calls it in the order of one block:

        beginBlock -> handlePerformModeChanges -> (per MIDI note) countNoteForKeyFollowing,
        routeChordKey -> runPerformStages -> ... voices ... -> updateKeyEstimate

    Audio thread only, except where a function says otherwise: the display record is read
    under its spin lock, the masks and counters are atomics, and plate gestures arrive through
    a single-writer ring. Nothing here allocates after construction.
*/
class PerformEngine
{
public:
    /** The engine queues its notes into queue and draws strum humanising from random (shared
        with the voices' noise, so a seeded render repeats exactly). */
    PerformEngine (NoteQueue& queue, juce::Random& random);

    //==============================================================================
    // The block (audio thread)

    /** Forgets held keys and times kept on the old clock; the clock starts again at 0. */
    void preparePerform (double sampleRate);

    /** The block's inputs; the clock is the sample at the block's start. paramsChanged false
        says params holds the values of the last call's snapshot (the processor knows when no
        parameter moved): then nothing of them is copied or compared again. */
    void beginBlock (const ParamSnapshot& params, int64_t clock, double bpm, bool paramsChanged = true) noexcept;

    /** What a mode change asks of the voices, which the engine does not own. */
    struct ModeChanges
    {
        int engineResets = 0;        // times every gated voice must be released, in this order
        bool monoChanged = false;    // then the mono note stack is cleared
    };

    /** Hold, key mode, mono, arpeggio and plate-key changes at the top of the block. */
    ModeChanges handlePerformModeChanges (int numSamples)
    {
        // Most blocks: no parameter moved and no modifier chord waits for its deadline.
        if (! modesToCheck && modifierChordDeadline < 0)
            return {};
        return findModeChanges (numSamples);
    }

    /** A note-on of any route counts towards the key estimate. */
    void countNoteForKeyFollowing (int note);

    /** The note a plain or mono note-on leaves as the modifier chord's root. */
    void setLastRootNote (int note) noexcept { lastRootNote = note; }

    /** Every note of the key-mode route, in buffer order. */
    void routeChordKey (int64_t time, int note, bool isNoteOn, int velocity);

    /** Whether the key-mode route takes the note as a modifier key (in the modifier octave, or
        held down as one). The sustain pedal never holds these. */
    bool isModifierKey (int note) const noexcept;

    /** All Notes Off: forgets every held chord, the hold preview, the plate note and the
        arpeggio's notes (the caller ends their notes in the queue). */
    void letGoOfEverything();

    /** Revoicing, the strum plate and the arpeggio, after the block's MIDI is routed. */
    void runPerformStages (int numSamples)
    {
        // Most blocks: nothing asked for a revoicing, no plate gesture waits, no arpeggio runs.
        if (revoiceRequested.load (std::memory_order_acquire) || ! plateQueue.empty() || arpActive || arpNextTime >= 0)
            runStages (numSamples);
    }

    /** Nothing waits for a block: no mode to check, no modifier chord's deadline, no revoicing,
        plate gesture or arpeggio. A block without MIDI then does nothing here but set the
        clock (beginBlock) and decay the key weights (updateKeyEstimate). */
    bool waitsForNothing() const noexcept
    {
        return ! modesToCheck && modifierChordDeadline < 0 && ! arpActive && arpNextTime < 0 && nothingArrived();
    }

    /** Nothing came from the editor for the block: no revoicing asked for, no plate gesture. */
    bool nothingArrived() const noexcept
    {
        return plateQueue.empty() && ! revoiceRequested.load (std::memory_order_acquire);
    }

    /** Decays the pitch-class weights; every half second with key following on, a clearly more
        likely key is returned as changed. */
    KeyEstimate updateKeyEstimate (int numSamples) noexcept
    {
        return decayKeyWeights (numSamples) ? checkKey() : KeyEstimate {};
    }

    /** updateKeyEstimate in two steps, for the block: the decay, which says whether the key
        check is due (most blocks it is not, and no estimate need be formed), then the check. */
    bool decayKeyWeights (int numSamples) noexcept
    {
        if (! keyDecaySetFor (numSamples))
            setKeyDecay (numSamples);
        const auto decay = keyDecay;
        for (auto& w : pitchClassWeights)
            w *= decay;
        return keyCheckDue();
    }
    KeyEstimate checkKey() noexcept;

    /** Whether updateKeyEstimate (numSamples) gives the same with denormals kept as with them
        flushed: no decay to work out for a new block length, no key check due, and every
        weight 0 or far above the denormal range, where its decay stays too. */
    bool keyFollowingIsDenormalFree (int numSamples) const noexcept
    {
        if (! keyDecaySetFor (numSamples) || keyCheckDue())
            return false;
        // Bitwise, not short-circuit: the twelve looks run side by side. A NaN counts as near.
        int near = 0;
        for (const float w : pitchClassWeights)
            near |= (int) (w != 0.0f) & (int) ! (std::abs (w) >= 0x1p-100f);
        return near == 0;
    }

    //==============================================================================
    // What crosses to the editor and the state (any thread)

    /** A strum plate gesture from the editor: zone 0..11, or a negative value for release. */
    void pushPlateGesture (int zone) noexcept { plateQueue.push (zone); }

    /** The chord display record, copied under its lock. */
    ChordDisplay copyChordDisplay();

    /** Grows whenever something the editor shows may have changed. */
    int displayChangeCount() const noexcept        { return displayChangeCounter.load(); }
    void noteDisplayChange() noexcept               { ++displayChangeCounter; }

    /** Bits of the modifier keys held down now (bit k: modifier k of the octave). */
    int momentaryModifiers() const noexcept         { return momentaryModifierMask.load (std::memory_order_relaxed); }

    /** The pitch class of the last chord key (the latch row hold edits). */
    int lastChordPitchClass() const noexcept        { return lastPitchClass.load (std::memory_order_relaxed); }

    /** The hold latches, one modifier bit mask per chord pitch class. */
    int latchesFor (int pitchClass) const noexcept  { return latchMask[(size_t) pitchClass].load (std::memory_order_relaxed); }
    std::array<int, 12> latches() const noexcept;
    void setLatches (const std::array<int, 12>& masks) noexcept;

    //==============================================================================
    // Read by tests of the engine's bookkeeping (audio thread's state)
    int heldChordCount() const noexcept             { return (int) heldChords.size(); }
    int plateNoteSounding() const noexcept          { return plateNote; }

private:
    ModeChanges findModeChanges (int numSamples);
    void runStages (int numSamples);
    ChordSettings readChordSettings() const noexcept;
    uint32_t modifierMaskFor (int key) const noexcept;
    void playChord (int key, int64_t time, int velocity);
    void releaseChord (int key, int64_t releaseTime = -1);
    void publishChord (const ChordResult& result, const ChordSettings& settings);
    void startModifierChord (int64_t time, int64_t deadline);
    void releaseModifierChord();
    void revoiceHeldChords();
    void resetChordEngine();
    void handArpeggioOver();
    void drainPlateQueue();
    void stepArpeggio (int numSamples);
    void setKeyDecay (int numSamples) noexcept;
    bool keyDecaySetFor (int numSamples) const noexcept
    {
        return numSamples == keyDecayBlockLength && sampleRate == keyDecayRate;
    }
    bool keyCheckDue() const noexcept
    {
        return blockParams.on (P::key_host) && sampleClock - lastKeyCheckTime > (int64_t) (0.5 * sampleRate);
    }

    NoteQueue& noteQueue;
    juce::Random& random;

    // The block's inputs
    ParamSnapshot blockParams = ParamSnapshot::defaults();
    int64_t sampleClock = 0;
    double sampleRate = 48000.0;
    double hostBpm = 120.0;

    std::atomic<int> displayChangeCounter { 0 };
    bool modesToCheck = true;   // the parameters moved since handlePerformModeChanges last looked

    std::vector<HeldChord> heldChords;            // reserved for kMaxHeldChords, in key order
    ChordDisplay chordDisplay;
    DisplaySpinLock displayLock;
    std::array<int, 12> heldModifierNotes { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    std::atomic<int> momentaryModifierMask { 0 };
    std::array<std::atomic<int>, 12> latchMask {};
    std::atomic<int> lastPitchClass { 2 };
    std::atomic<bool> revoiceRequested { false };
    int lastRootNote = 62;

    bool modifierChordActive = false;
    int modifierChordKey = -1;
    int64_t modifierChordDeadline = -1;

    bool previousPlateHold = false, previousKeyOn = true, previousMono = false;
    int previousPlateMode = -1, previousKeyRoot = -1, previousKeyScale = -1;

    PlateQueue plateQueue;
    int plateNote = -1;

    bool arpActive = false, previousArpActive = false;
    std::array<int, 128> arpNotes {};
    int arpNoteCount = 0;
    int arpIndex = 0;
    int arpDirection = 1;
    int64_t arpNextTime = -1;

    std::array<float, 12> pitchClassWeights {};
    float keyDecay = 1.0f;            // the weights' decay per block of keyDecayBlockLength samples
    int keyDecayBlockLength = -1;
    double keyDecayRate = 0.0;
    int64_t lastKeyCheckTime = 0;

    std::array<HeldChord, kMaxHeldChords> revoiceScratch;

    friend struct ::VNXTestAccess;   // tests that set up a display or latch state directly
};

} // namespace vnx
