/*
 * Feeds key numbers and settings to the chord, strum-plate and note-name functions and compares
 * what comes back, without a processor or rendered audio. Chords are tested in three ways: a table
 * of exact results, a sweep that asks only for general rules of a playable chord, and a comparison
 * of plain against voiced chords for the same key. Note lists are turned into space-separated
 * strings first, so that a mismatch prints both chords whole. The random parts use fixed seeds, so
 * a failing setting comes up again on the next run.
 */
#include "perform/ChordBuilder.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace vnx;

namespace
{
    // The roots are pitch classes, counted in semitones above C; the scale numbers index
    // kScaleSteps.
    constexpr int C = 0, D = 2, A = 9;
    constexpr int major = 0, minor = 1, harmMinor = 7;

    uint32_t mods (std::initializer_list<int> bits)
    {
        uint32_t m = 0;
        for (int b : bits)
            m |= modifierBit (b);
        return m;
    }

    std::vector<int> toVector (const NoteList& l) { return { l.begin(), l.end() }; }

    std::string join (const std::vector<int>& v)
    {
        std::string s;
        for (int n : v)
            s += (s.empty() ? "" : " ") + std::to_string (n);
        return s;
    }

    // The rows fill this struct by position, so a new field belongs at the end with a default, as
    // root has, or every row has to change.
    struct Case
    {
        const char* what;
        int key;
        int keyRoot, keyScale;
        uint32_t modifiers;
        int spread, invert;
        bool smooth;
        int transpose;
        std::vector<int> notes;
        const char* name;      // nullptr: not checked
        const char* text;      // nullptr: not checked
        // The root is the note before transposition: the row transposed by -12 starts at 38 and
        // still expects root 50.
        int root = -1;         // -1: not checked
    };
}

TEST (ChordBuilder, ExamplesGiveTheirExactNotesNamesAndTexts)
{
    // Four rows pin how a key halfway between two scale notes resolves: the lower degree wins. In
    // D minor 61 goes up to D (degree 0) rather than down to C (degree 6), in C major it goes down
    // to C, 66 goes to F rather than G, and 59 in C minor goes up to C. Other rows show that a
    // form bit changes the triad while the seventh still comes from the scale: MIN+7 on C in C
    // major gives 60 63 67 71, hence "Cmmaj7".
    const Case cases[] = {
        { "D minor tonic",              50, D, minor, 0, 2, 1, false, 0, { 50, 53, 57, 69 }, "Dm", "IN KEY", 50 },
        { "seventh",                    50, D, minor, mods ({ modSeventh }), 2, 1, false, 0, { 50, 53, 57, 60, 69 }, "Dm7", "7" },
        { "C# snaps to D",              61, D, minor, 0, 2, 1, false, 0, { 62, 65, 69, 81 }, "Dm", nullptr, 62 },
        { "C is degree VII",            60, D, minor, 0, 2, 1, false, 0, { 60, 64, 67, 79 }, "C", nullptr, 60 },
        { "spread 0 invert 0",          50, D, minor, 0, 0, 0, false, 0, { 50, 53, 57 }, "Dm", nullptr },
        { "smooth window 60..71",       50, D, minor, 0, 0, 1, true,  0, { 62, 65, 69 }, "Dm", nullptr },
        { "smooth with spread",         50, D, minor, 0, 2, 1, true,  0, { 62, 65, 69 }, "Dm", nullptr },
        { "MAJ+MIN+7 is 7#9",           50, D, minor, mods ({ modMaj, modMin, modSeventh }), 2, 1, false, 0, { 50, 54, 60, 65, 72 }, "D7#9", "7+MAJ+MIN" },
        { "BASS+9",                     50, D, minor, mods ({ modBass, modNinth }), 2, 1, false, 0, { 38, 50, 53, 57, 64, 69 }, "Dmadd9", "BASS+9" },
        { "7 9 11 in C major",          62, C, major, mods ({ modSeventh, modNinth, modEleventh }), 0, 0, false, 0, { 62, 65, 69, 72, 76, 79 }, "Dm79add11", nullptr },
        { "Bm7b5",                      59, C, major, mods ({ modSeventh }), 0, 0, false, 0, { 59, 62, 65, 69 }, "Bm7b5", nullptr },
        { "G#dim7",                     56, A, harmMinor, mods ({ modSeventh }), 0, 0, false, 0, { 56, 59, 62, 65 }, "G#dim7", nullptr },
        { "Caugmaj7",                   60, A, harmMinor, mods ({ modSeventh }), 0, 0, false, 0, { 60, 64, 68, 71 }, "Caugmaj7", nullptr },
        { "Caug diatonic",              60, A, harmMinor, 0, 0, 0, false, 0, { 60, 64, 68 }, "Caug", nullptr },
        { "Ammaj7",                     57, A, harmMinor, mods ({ modSeventh }), 0, 0, false, 0, { 57, 60, 64, 68 }, "Ammaj7", nullptr },
        { "MIN+7 on C major tonic",     60, C, major, mods ({ modMin, modSeventh }), 0, 0, false, 0, { 60, 63, 67, 71 }, "Cmmaj7", "7+MIN" },
        { "MIN+9 is madd9",             60, C, major, mods ({ modMin, modNinth }), 0, 0, false, 0, { 60, 63, 67, 74 }, "Cmadd9", "9+MIN" },
        { "MIN+7+9 is m79",             62, C, major, mods ({ modMin, modSeventh, modNinth }), 0, 0, false, 0, { 62, 65, 69, 72, 76 }, "Dm79", nullptr },
        { "C6maj7",                     60, C, major, mods ({ modSixth, modSeventh }), 0, 0, false, 0, { 60, 64, 67, 69, 71 }, "C6maj7", "6+7" },
        { "DIM+7 on C in D minor",      60, D, minor, mods ({ modDim, modSeventh }), 0, 0, false, 0, { 60, 63, 66, 70 }, "Cm7b5", "7+DIM" },
        { "MAJ on II with 7",           62, C, major, mods ({ modMaj, modSeventh }), 0, 0, false, 0, { 62, 66, 69, 72 }, "D7", nullptr },
        { "DIM+SUS4 is power",          60, C, major, mods ({ modDim, modSus4 }), 0, 0, false, 0, { 60, 67, 72 }, "C5", "SUS4+DIM" },
        { "C# ties to C in C major",    61, C, major, 0, 0, 0, false, 0, { 60, 64, 67 }, "C", nullptr, 60 },
        { "F# snaps to F",              66, C, major, 0, 0, 0, false, 0, { 65, 69, 72 }, "F", nullptr, 65 },
        { "B ties up to C in C minor",  59, C, minor, 0, 0, 0, false, 0, { 60, 63, 67 }, "Cm", nullptr, 60 },
        { "transpose keeps clamped neighbours", 108, C, major, 0, 2, 0, false, 12, { 112, 120, 127, 127 }, "C", nullptr, 108 },
        { "transpose shifts, name stays", 50, D, minor, 0, 0, 0, false, -12, { 38, 41, 45 }, "Dm", nullptr, 50 },
    };

    for (const auto& c : cases)
    {
        // Fresh settings for each row, so nothing carries over and key mode, which the table does
        // not list, keeps its default.
        ChordSettings s;
        s.keyRoot = c.keyRoot;
        s.keyScale = c.keyScale;
        s.modifiers = c.modifiers;
        s.spread = c.spread;
        s.invert = c.invert;
        s.smooth = c.smooth;
        s.transpose = c.transpose;

        const auto r = buildChord (c.key, s);
        EXPECT_EQ (join (toVector (r.notes)), join (c.notes)) << c.what;
        // The null check has to come first, because comparing a string view with a null char
        // pointer is undefined behaviour.
        if (c.name != nullptr)
        {
            EXPECT_EQ (r.chordName.view(), c.name) << c.what;
        }
        if (c.text != nullptr)
        {
            EXPECT_EQ (r.modifierText.view(), c.text) << c.what;
        }
        if (c.root >= 0)
        {
            EXPECT_EQ (r.rootNote, c.root) << c.what;
        }
    }
}

TEST (ChordBuilder, DegreeAndSingleNoteCase)
{
    ChordSettings s;
    // Degrees count from 0: in the default D minor, C is the seventh note and so degree 6.
    EXPECT_EQ (buildChord (60, s).degree, 6);
    EXPECT_EQ (buildChord (50, s).degree, 0);

    // Key mode off and no form bit: the key itself, inverted and transposed, named by the key.
    s.keyMode = false;
    // The single note is 61 + 12 for the inversion - 1 for the transposition = 72. The name stays
    // "C#" because it comes from the key, and the seventh and bass bits add no notes here but
    // still show in the text.
    s.invert = 1;
    s.transpose = -1;
    s.modifiers = mods ({ modSeventh, modBass });
    auto r = buildChord (61, s);
    EXPECT_EQ (join (toVector (r.notes)), "72");
    EXPECT_EQ (r.chordName.view(), "C#");
    EXPECT_EQ (r.modifierText.view(), "BASS+7");

    // Key mode is still off, so an empty modifier set reads "NOTE"; with key mode on the same set
    // reads "IN KEY".
    s.modifiers = 0;
    EXPECT_EQ (buildChord (61, s).modifierText.view(), "NOTE");

    // A form bit with key mode off builds the form with plain extensions.
    s.invert = 0;
    s.spread = 0;
    s.transpose = 0;
    // The offsets above the key are 0, 3, 7, 10, 14 and 17, which from 50 gives 50 53 57 60 64 67.
    // Spread and inversion were zeroed above so that this stack appears unvoiced.
    s.modifiers = mods ({ modMin, modSeventh, modNinth, modEleventh });
    r = buildChord (50, s);
    EXPECT_EQ (join (toVector (r.notes)), "50 53 57 60 64 67");
    EXPECT_EQ (r.chordName.view(), "Dm79add11");
}

// Every key, scale, root, spread, invert and smooth setting, and every modifier set: the
// invariants of a playable chord. The full product is too large to enumerate, so the test
// covers every value of each dimension against the others in three passes.
TEST (ChordBuilder, EverySettingGivesAPlayableDeterministicChord)
{
    // Holds the first failure only. Later checks return at once, so a broken rule gives one
    // message instead of one for each of the millions of settings.
    std::string failure;
    auto check = [&failure] (int key, const ChordSettings& s, bool twice = false)
    {
        if (! failure.empty())
            return;

        const auto r = buildChord (key, s);
        // Without `twice` this is a copy and the comparison below cannot fail; only the random
        // pass pays for a second build.
        const auto again = twice ? buildChord (key, s) : r;
        auto fail = [&] (const char* why)
        {
            failure = std::string (why) + " key " + std::to_string (key) + " root " + std::to_string (s.keyRoot)
                    + " scale " + std::to_string (s.keyScale) + " spread " + std::to_string (s.spread)
                    + " invert " + std::to_string (s.invert) + " smooth " + std::to_string (s.smooth)
                    + " transpose " + std::to_string (s.transpose) + " mods " + std::to_string (s.modifiers)
                    + " -> " + join (toVector (r.notes));
        };

        if (r.notes.empty() || r.notes.size() > 12)                  return fail ("note count");
        if (r.notes != again.notes || r.chordName != again.chordName.view()) return fail ("not deterministic");
        for (int i = 0; i < r.notes.size(); ++i)
        {
            const int n = r.notes[i];
            if (n < 0 || n > 127)                                      return fail ("out of range");
            if (i > 0 && n < r.notes[i - 1])                           return fail ("not sorted");
            // Equal neighbours are accepted at 0 and 127 alone, where clamping can push different
            // notes onto the same limit, as in the table row that ends in 127 127.
            if (i > 0 && n == r.notes[i - 1] && n != 0 && n != 127)    return fail ("repeated note");
        }
        if (std::abs (r.rootNote - key) > 6)                           return fail ("root too far from key");
        if (r.degree < 0 || r.degree > 6)                              return fail ("degree");
        // The remainder is zero for negative multiples of 12 too, so low roots need no special
        // case. For key 60 in D minor: 60 - 2 - 10 = 48, which divides by 12. This must hold with
        // key mode off as well, unlike the name check below.
        if ((r.rootNote - s.keyRoot - kScaleSteps[(size_t) s.keyScale][(size_t) r.degree]) % 12 != 0)
                                                                       return fail ("root is not the degree's note");
        // The root itself is not range-checked and may lie below 0, so the second modulo keeps the
        // index in 0..11: -1 becomes 11.
        const std::string_view rootName = kNoteNames[(size_t) (((r.rootNote % 12) + 12) % 12)];
        if (s.keyMode && r.chordName.view().substr (0, rootName.size()) != rootName)
                                                                       return fail ("name does not start with the root");
        if (r.modifierText != modifierTextFor (s.modifiers, s.keyMode).view()) return fail ("modifier text");
    };

    ChordSettings s;

    // 1. Every modifier set on every key, default voicing.
    for (uint32_t m = 0; m < 4096; ++m)
        for (int key = 0; key < 128; ++key)
        {
            s.modifiers = m;
            check (key, s);
        }

    // 2. Every key, scale, root, spread, invert and smooth value, with a handful of modifier sets.
    for (uint32_t m : { 0u, mods ({ modSeventh, modNinth, modEleventh, modSixth, modBass }), mods ({ modMin, modSus4, modSeventh }),
                        mods ({ modMaj, modMin, modSeventh, modNinth }), mods ({ modHalfDim, modBass }) })
        for (int scale = 0; scale < 9; ++scale)
            for (int root = 0; root < 12; ++root)
                for (int spread = 0; spread <= 5; ++spread)
                    for (int invert = -5; invert <= 5; ++invert)
                        for (int smooth = 0; smooth < 2; ++smooth)
                            for (int key = 0; key < 128; ++key)
                            {
                                // Puts key mode and transposition, which these loops do not set,
                                // back to their defaults.
                                s = {};
                                s.keyScale = scale; s.keyRoot = root; s.spread = spread; s.invert = invert;
                                s.smooth = smooth != 0; s.modifiers = m;
                                check (key, s);
                            }

    // 3. A random walk through the whole product, out-of-range spread and invert included.
    std::mt19937 rng (1234);
    for (int i = 0; i < 300000; ++i)
    {
        s.keyRoot = (int) (rng() % 12);
        s.keyScale = (int) (rng() % 9);
        s.keyMode = rng() % 4 != 0;
        s.transpose = (int) (rng() % 25) - 12;
        // Gives spread -2..7 and, on the next line, inversion -7..7, past the 0..5 and -5..5 of
        // the second pass; such values must still give a playable chord.
        s.spread = (int) (rng() % 10) - 2;
        s.invert = (int) (rng() % 15) - 7;
        s.smooth = rng() % 2 != 0;
        // All 32 bits are random, so bits above the twelve of the first pass are set too and must
        // do no harm.
        s.modifiers = (uint32_t) rng();
        check ((int) (rng() % 128), s, true);
    }

    EXPECT_TRUE (failure.empty()) << failure;
}

// Spread, inversion and the fixed window only move notes by octaves: the harmony stays.
TEST (ChordBuilder, VoicingNeverChangesThePitchClasses)
{
    std::mt19937 rng (99);
    for (int i = 0; i < 20000; ++i)
    {
        ChordSettings s;
        s.keyRoot = (int) (rng() % 12);
        s.keyScale = (int) (rng() % 9);
        s.modifiers = (uint32_t) rng() & 0xffeu;   // no bass: it adds a pitch class of its own octave only
        s.spread = 0; s.invert = 0; s.smooth = false;
        // Keys 48..71 leave room for octave moves on both sides. Near the limits a clamp would
        // change the pitch class: 130 is an A#, but clamped to 127 it becomes a G.
        const int key = 48 + (int) (rng() % 24);
        const auto plain = buildChord (key, s);

        // Only the voicing fields change between the two builds, so a difference in harmony or
        // name must come from them.
        s.spread = (int) (rng() % 6);
        s.invert = (int) (rng() % 11) - 5;
        s.smooth = rng() % 2 != 0;
        const auto voiced = buildChord (key, s);

        // One bit per pitch class, so octaves and doublings collapse: 50 53 57 and 50 53 57 69
        // both set bits 2, 5 and 9.
        unsigned a = 0, b = 0;
        for (int n : plain.notes) a |= 1u << (n % 12);
        for (int n : voiced.notes) b |= 1u << (n % 12);
        ASSERT_EQ (a, b) << "key " << key << " mods " << s.modifiers;
        ASSERT_EQ (plain.chordName.view(), voiced.chordName.view());
    }
}

TEST (StrumPlate, ZoneNotesFollowTheChordOrTheScale)
{
    ChordSettings dMinor;   // key D, MINOR

    NoteList dm;
    for (int n : { 50, 53, 57, 69 })
        dm.push_back (n);

    // The 69 is 57 an octave up, so it adds no step of its own: D F A repeats every three zones,
    // and the twelve zones end at 57 + 36 = 93.
    const auto chord = computePlateNotes (dm, 50, dMinor, false);
    EXPECT_EQ (join ({ chord.begin(), chord.end() }), "50 53 57 62 65 69 74 77 81 86 89 93");
    const auto scale = computePlateNotes (dm, 50, dMinor, true);
    EXPECT_EQ (join ({ scale.begin(), scale.end() }), "50 52 53 55 57 58 60 62 64 65 67 69");

    // With no chord the zones climb in octaves of the root's pitch class, and once the next octave
    // would leave the range the last note repeats.
    NoteList empty;
    const auto fresh = computePlateNotes (empty, 60, dMinor, false);
    EXPECT_EQ (join ({ fresh.begin(), fresh.end() }), "36 48 60 72 84 96 108 120 120 120 120 120");

    NoteList top;
    for (int i = 0; i < 4; ++i)
        top.push_back (127);
    // Four equal notes count as one pitch class, G, taken from the chord and not from root 110.
    // The zones stop at 115 although 127 is a valid note, while the case above reaches 120, so the
    // ceiling lies between the two.
    const auto clamped = computePlateNotes (top, 110, dMinor, false);
    EXPECT_EQ (join ({ clamped.begin(), clamped.end() }), "43 55 67 79 91 103 115 115 115 115 115 115");
}

TEST (ChordNames, NotesAreWrittenWithTheirOctave)
{
    // The octave is note / 12 - 2, which makes 60 C3. For 127 that is 10 - 2 = 8 with remainder 7,
    // hence G8.
    EXPECT_EQ (noteText (60).view(), "C3");
    EXPECT_EQ (noteText (62).view(), "D3");
    EXPECT_EQ (noteText (0).view(), "C-2");
    EXPECT_EQ (noteText (127).view(), "G8");
    EXPECT_EQ (noteText (49).view(), "C#2");
}
