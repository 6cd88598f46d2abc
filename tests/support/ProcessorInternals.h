#pragma once

// The tests' and benchmarks' view of the processor's and the performance engine's internals:
// what a test sets up or inspects directly because no host or editor call reaches it.
#include "engine/VNXProcessor.h"

struct VNXTestAccess
{
    // The processor's rooms
    static vnx::PerformEngine& perform (VNXProcessor& p)           { return p.perform; }
    static vnx::VoicePool& voices (VNXProcessor& p)                { return p.voices; }
    static vnx::NoteQueue& noteQueue (VNXProcessor& p)             { return p.noteQueue; }
    static vnx::ChorusState& chorus (VNXProcessor& p)              { return p.chorus; }
    static vnx::EffectsChain& effects (VNXProcessor& p)            { return p.effects; }
    static const vnx::ParamSnapshot& blockParams (VNXProcessor& p) { return p.blockParams; }
    static bool& settledSilenceRoad (VNXProcessor& p)              { return p.settledSilenceRoad; }
    static int64_t settledSilenceBlocks (const VNXProcessor& p)    { return p.settledSilenceBlocks; }

    // The hand-overs between the audio and the message thread
    static std::atomic<int>& pendingProgram (VNXProcessor& p)      { return p.pendingProgram; }
    static std::atomic<int>& detectedKeyRoot (VNXProcessor& p)     { return p.detectedKeyRoot; }
    static std::atomic<int>& detectedKeyScale (VNXProcessor& p)    { return p.detectedKeyScale; }
    static std::atomic<int>& programChangeCounter (VNXProcessor& p) { return p.state.programChangeCounter; }

    // The performance engine's editor-facing records
    static std::atomic<int>& latch (vnx::PerformEngine& e, int pitchClass) { return e.latchMask[(size_t) pitchClass]; }
    static std::atomic<int>& momentaryModifiers (vnx::PerformEngine& e)    { return e.momentaryModifierMask; }
    static std::atomic<int>& lastPitchClass (vnx::PerformEngine& e)        { return e.lastPitchClass; }
    static vnx::PlateQueue& plateQueue (vnx::PerformEngine& e)             { return e.plateQueue; }
    static std::array<float, 12>& keyWeights (vnx::PerformEngine& e)       { return e.pitchClassWeights; }

    /** Changes the display record under its lock, as the audio thread does. */
    template <typename Change>
    static void changeDisplay (vnx::PerformEngine& e, Change&& change)
    {
        vnx::ScopedDisplayLock lock (e.displayLock);
        change (e.chordDisplay);
    }
};
