/*
 * Turns one played key plus the modifier bits into a named, voiced chord, and lays a chord or
 * scale across twelve plate zones. buildChord snaps the key to the scale, picks the form, pushes
 * chord tones and then extensions, copies octaves, sorts, inverts or folds, adds the bass and
 * transposes. Stages depend on the note order left by the one before, so they can't be swapped
 * freely. computePlateNotes works from the resulting notes and root, or takes its pitch classes
 * from the scale instead. No state is kept between calls.
 */
#include "ChordBuilder.h"

#include <algorithm>

namespace vnx
{

void NoteList::sortUnique() noexcept
{
    // std::unique drops only adjacent repeats, hence the sort first. Shrinking count leaves stale
    // values past the end.
    std::sort (begin(), end());
    count = (int) (std::unique (begin(), end()) - begin());
}

ChordForm chordFormFor (uint32_t modifiers) noexcept
{
    auto has = [modifiers] (int bit) { return (modifiers & modifierBit (bit)) != 0; };

    // Combinations are tested before the single bits they contain, otherwise MAJ+SUS4 would stop
    // at Major. Order also decides among single bits: MAJ+MIN without 7 gives Minor.
    if (has (modMaj) && has (modMin) && has (modSeventh)) return ChordForm::SevenSharpNine;
    if (has (modMaj) && has (modSus4))                    return ChordForm::Augmented;
    if (has (modDim) && has (modSus4))                    return ChordForm::Power;
    if (has (modMin) && has (modSus4))                    return ChordForm::MinorAdd4;
    if (has (modPower))                                   return ChordForm::Power;
    if (has (modHalfDim))                                 return ChordForm::HalfDiminished;
    if (has (modDim))                                     return ChordForm::Diminished;
    if (has (modMin))                                     return ChordForm::Minor;
    if (has (modMaj))                                     return ChordForm::Major;
    if (has (modSus4))                                    return ChordForm::Sus4;
    if (has (modSus2))                                    return ChordForm::Sus2;
    return ChordForm::Diatonic;
}

FixedText<64> modifierTextFor (uint32_t modifiers, bool keyMode) noexcept
{
    FixedText<64> text;
    text.clear();

    for (int bit = 0; bit < 12; ++bit)
    {
        if ((modifiers & modifierBit (bit)) == 0)
            continue;
        if (! text.empty())
            text.append ("+");
        // Labels follow bit order: bits 0 and 2 give "BASS+7". All twelve with separators take 42
        // characters, so none are cut.
        text.append (kModifierNames[(size_t) bit]);
    }

    if (text.empty())
        text.assign (keyMode ? "IN KEY" : "NOTE");

    return text;
}

namespace
{
    // The % operator keeps the dividend's sign, so -1 % 12 is -1 and unusable as an index; this
    // gives 11.
    int positiveMod (int a, int m) noexcept { return ((a % m) + m) % m; }

    /** Degree arithmetic across octaves: step (9) is the second degree an octave up. */
    struct Scale
    {
        const std::array<int, 7>& steps;
        int step (int i) const noexcept { return steps[(size_t) (i % 7)] + 12 * (i / 7); }
    };

    /** Raises the lowest or lowers the highest note |invert| times. */
    void invertNotes (NoteList& notes, int invert) noexcept
    {
        const int i = std::clamp (invert, -5, 5);
        for (int k = 0; k < std::abs (i) && ! notes.empty(); ++k)
        {
            if (i > 0)
                notes[0] += 12;
            else
                notes[notes.size() - 1] -= 12;
            // Sorting after each move exposes the next lowest or highest note: 60 64 67 inverted
            // twice goes to 64 67 72, then 67 72 76. A note landing on another merges with it.
            notes.sortUnique();
        }
    }
}

ChordResult buildChord (int key, const ChordSettings& settings) noexcept
{
    ChordResult result;
    const uint32_t modifiers = settings.modifiers & 0xfffu;
    auto has = [modifiers] (int bit) { return (modifiers & modifierBit (bit)) != 0; };

    const int keyRoot = std::clamp (settings.keyRoot, 0, 11);
    const Scale scale { kScaleSteps[(size_t) std::clamp (settings.keyScale, 0, 8)] };
    const ChordForm form = chordFormFor (modifiers);

    // Scale degree: the key's pitch class relative to the key root snaps to the nearest step
    // (circular distance, ties to the lower degree).
    int m = positiveMod (key % 12 - keyRoot, 12);
    int degree = -1;
    for (int j = 0; j < 7; ++j)
        if (scale.steps[(size_t) j] == m)
            degree = j;

    if (degree < 0)
    {
        int best = 99;
        for (int j = 0; j < 7; ++j)
        {
            const int d = std::abs (scale.steps[(size_t) j] - m);
            const int circular = std::min (d, 12 - d);
            // The strict comparison keeps the lower degree on a tie. Key 61 in D minor gives m =
            // 11, one semitone from both step 0 and step 10, so degree 0 wins and the root becomes
            // 62.
            if (circular < best)
            {
                best = circular;
                degree = j;
            }
        }
        m = scale.steps[(size_t) degree];
    }

    // Chord root: the snapped scale note nearest the key, at most six semitones away.
    const int v = 12 * (key / 12) + (keyRoot + m) % 12;
    // v lies in the key's own octave and can be eleven semitones off. Key 60 in B major snaps to B
    // with v = 71, so the root drops to 59.
    int root = v;
    if (v - key >= 7)
        root = v - 12;
    else if (key - v >= 7)
        root = v + 12;

    // Scale steps count from this note, not from the chord root. Key 64 in D minor has m = 2 and
    // tonic 62, so its third is 62 + step (3) = 67.
    const int tonic = root - m;
    const int J = degree;
    result.rootNote = root;
    result.degree = degree;

    // Quality of the scale's own triad on this degree.
    ChordForm quality = ChordForm::Major;
    {
        const int t3 = scale.step (J + 2) - scale.step (J);
        const int t5 = scale.step (J + 4) - scale.step (J);
        if (t3 == 4)
            quality = t5 == 8 ? ChordForm::Augmented : ChordForm::Major;
        else if (t3 == 3)
            quality = t5 == 7 ? ChordForm::Minor : (t5 == 6 ? ChordForm::Diminished : ChordForm::Major);
    }

    // Used for naming only; the notes below are chosen by form.
    const ChordForm effective = form == ChordForm::Diatonic ? quality : form;
    // Without a form key outside key mode, extensions, bass, spread and smooth are ignored and the
    // unsnapped key sounds, though invert still shifts it by octaves.
    const bool singleNote = form == ChordForm::Diatonic && ! settings.keyMode;
    auto& notes = result.notes;

    if (singleNote)
    {
        notes.push_back (key);
        result.chordName.assign (kNoteNames[(size_t) (key % 12)]);
        invertNotes (notes, settings.invert);
    }
    else
    {
        FixedText<32> suffix;
        suffix.assign (kChordForms[(size_t) effective].suffix);

        if (form == ChordForm::Diatonic)
        {
            notes.push_back (root);
            notes.push_back (tonic + scale.step (J + 2));
            notes.push_back (tonic + scale.step (J + 4));
        }
        else
        {
            const auto& spec = kChordForms[(size_t) form];
            for (int i = 0; i < spec.numNotes; ++i)
                notes.push_back (root + spec.intervals[(size_t) i]);
        }

        if (has (modSixth))
        {
            notes.push_back (root + 9);
            suffix.append ("6");
        }

        // These two forms already contain the interval 10.
        if (has (modSeventh) && form != ChordForm::HalfDiminished && form != ChordForm::SevenSharpNine)
        {
            const int seventh = settings.keyMode ? tonic + scale.step (J + 6) : root + 10;
            notes.push_back (seventh);

            // Replaces "dim" rather than extending it. The seventh degree of a major scale has its
            // seventh at 10, giving "m7b5"; in harmonic minor it is 9, giving "dim7".
            if (effective == ChordForm::Diminished)
                suffix.assign (seventh - root == 10 ? "m7b5" : "dim7");
            else
                suffix.append (seventh - root == 11 ? "maj7" : "7");
        }

        if (has (modNinth))
        {
            notes.push_back (settings.keyMode ? tonic + scale.step (J + 8) : root + 14);
            suffix.append (has (modSeventh) ? "9" : "add9");
        }

        if (has (modEleventh))
        {
            notes.push_back (settings.keyMode ? tonic + scale.step (J + 10) : root + 17);
            suffix.append ("add11");
        }

        result.chordName.assign (kNoteNames[(size_t) positiveMod (root, 12)]);
        result.chordName.append (suffix.view());

        // Spread: each of the first three notes becomes its octave copies.
        {
            // Must precede sorting, because the index still identifies the chord tone here. Spread
            // 2 turns 60 64 67 into 60 52 67 79.
            const auto& row = kSpreadTable[(size_t) std::clamp (settings.spread, 0, 5)];
            NoteList spread;
            for (int i = 0; i < notes.size(); ++i)
            {
                if (i < 3)
                    for (int c = 0; c < row[(size_t) i].count; ++c)
                        spread.push_back (notes[i] + 12 * row[(size_t) i].octaves[(size_t) c]);
                else
                    spread.push_back (notes[i]);
            }
            notes = spread;
        }

        notes.sortUnique();

        if (settings.smooth)
        {
            // A fixed twelve-semitone window; invert moves the window.
            const int c = 58 + 2 * std::clamp (settings.invert, -5, 5);
            for (auto& n : notes)
                n = positiveMod (n - c, 12) + c;
            // Octave copies fold onto the same note: with invert 0, 52 60 67 79 becomes 60 64 67.
            notes.sortUnique();
        }
        else
        {
            invertNotes (notes, settings.invert);
        }

        // Added last so that inversion and folding can't move it. Being an octave below both the
        // root and the lowest note, it keeps the list ascending.
        if (has (modBass))
            notes.insertFront ((notes.empty() ? root : std::min (notes[0], root)) - 12);
    }

    for (auto& n : notes)
        n = std::clamp (n + settings.transpose, 0, 127);

    result.modifierText = modifierTextFor (modifiers, settings.keyMode);
    return result;
}

std::array<int, 12> computePlateNotes (const NoteList& chordNotes, int rootNote,
                                       const ChordSettings& settings, bool scaleMode) noexcept
{
    std::array<bool, 12> inSet {};
    int k = 0;
    auto add = [&] (int pc)
    {
        pc = positiveMod (pc, 12);
        if (! inSet[(size_t) pc])
        {
            inSet[(size_t) pc] = true;
            ++k;
        }
    };

    if (scaleMode)
    {
        for (int step : kScaleSteps[(size_t) std::clamp (settings.keyScale, 0, 8)])
            add (settings.keyRoot + step);
    }
    else
    {
        for (int n : chordNotes)
            add (n);
    }

    // Also keeps k from being zero in the division below.
    if (k == 0)
        add (rootNote);

    // Twelve notes need 12 / k octaves, rounded up: a triad needs four, so it starts no higher
    // than 72.
    const int ceiling = 120 - ((k + 11) / k) * 12;
    int s = rootNote;
    while (s > ceiling)
    {
        if (s - 12 < 36)
            break;
        s -= 12;
    }

    // Lifts s into 36..47 with its pitch class unchanged: 31 becomes 43.
    if (s < 36)
        s = 47 - positiveMod (47 - s, 12);

    std::array<int, 12> plate {};
    int collected = 0;
    // s is only a lower bound; if its pitch class is not in the set, the first zone takes the next
    // one above.
    for (int n = s; collected < 12 && n <= 120; ++n)
        if (inSet[(size_t) positiveMod (n, 12)])
            plate[(size_t) collected++] = n;

    // A single pitch class runs out before twelve zones: from 36 it yields eight notes, and the
    // other four zones repeat 120.
    const int last = collected > 0 ? plate[(size_t) collected - 1] : std::clamp (s, 36, 120);
    for (int i = collected; i < 12; ++i)
        plate[(size_t) i] = last;

    return plate;
}

} // namespace vnx
