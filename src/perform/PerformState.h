#pragma once

// Plain records and tables of the performance engine's runtime: held chords, the chord display
// record, strum and arpeggio timing, and the key estimate of key following.

#include "ChordBuilder.h"
#include "PerformSync.h"

#include <array>
#include <cstdint>

namespace vnx
{

/** A chord held by its key (the MIDI note that triggered it). */
struct HeldChord
{
    int key = -1;
    NoteList notes;
};

/** At most one chord per key, so the held list never needs more than 128 entries. */
constexpr int kMaxHeldChords = 128;

/** The chord last built for display and the strum plate's zone notes. Guarded by the
    processor's displayLock; the editor copies it when displayChangeCounter has changed. */
struct ChordDisplay
{
    NoteList displayChordNotes;
    int displayChordRoot = 60;
    int displayDegree = 0;
    FixedText<32> displayChordName;
    FixedText<64> displayModifierText;
    std::array<int, 12> plateNotes { 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67 };
};

/** A musical duration in beats as a fraction, so sample times come out exact. */
struct BeatFraction
{
    int numerator;
    int denominator;
};

/** Strum gap per strum value 1..10 when synced (index 0 unused). */
inline constexpr std::array<BeatFraction, 11> kStrumSyncBeats {{
    { 0, 1 }, { 1, 32 }, { 1, 16 }, { 1, 12 }, { 1, 8 }, { 1, 6 }, { 3, 16 }, { 1, 4 }, { 1, 3 }, { 3, 8 }, { 1, 2 }
}};

/** Arpeggio step per strum value 1..10 when synced (index 0 unused). */
inline constexpr std::array<BeatFraction, 11> kArpSyncBeats {{
    { 0, 1 }, { 1, 8 }, { 1, 6 }, { 1, 4 }, { 1, 3 }, { 3, 8 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 1, 1 }, { 2, 1 }
}};

/** The note values the editor shows for the strum and arpeggio settings (index 0 unused). */
inline constexpr std::array<const char*, 11> kStrumSyncLabels {
    "", "1/128", "1/64", "1/32T", "1/32", "1/16T", "1/32.", "1/16", "1/8T", "1/16.", "1/8"
};
inline constexpr std::array<const char*, 11> kArpSyncLabels {
    "", "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2"
};

/** Samples in count x (beats at tempo), truncated; tempo below 20 BPM counts as 20. */
inline int64_t syncedSamples (BeatFraction beats, int64_t count, double sampleRate, double bpm) noexcept
{
    const double tempo = bpm >= 20.0 ? bpm : 20.0;
    return (int64_t) (sampleRate * 60.0 * beats.numerator * (double) count / (beats.denominator * tempo));
}

/** Samples in count x (milliseconds), truncated. */
inline int64_t msSamples (int64_t milliseconds, double sampleRate) noexcept
{
    return (int64_t) (sampleRate * (double) milliseconds / 1000.0);
}

/** The key estimate of key following. */
struct KeyEstimate
{
    bool changed = false;   // a different key is clearly more likely
    int root = -1;
    int scale = -1;         // 0 major, 1 minor
};

/** Scores every major key, then every minor key, against the pitch-class weights; a key
    replaces the current one (root, scale) only when it scores above 0.8 + 1.15 x the current
    key's score. Scales other than major and minor score 0. */
KeyEstimate estimateKey (const std::array<float, 12>& weights, int currentRoot, int currentScale) noexcept;

} // namespace vnx
