#pragma once

// The musical rules of the chord engine as pure functions: the key and scale, the twelve
// modifier keys, how one key becomes a chord (buildChord), the chord's name and modifier text,
// and which notes the strum plate's twelve zones play (computePlateNotes).
//
// Everything here uses fixed-capacity storage so that the audio thread can build chords
// without touching the heap.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vnx
{

//==============================================================================
/** A short list of MIDI notes with fixed capacity. A chord has at most 12 notes (a four-note
    form, four extensions, spread copies and a bass note); the rest is headroom. */
struct NoteList
{
    static constexpr int capacity = 24;
    std::array<int, capacity> data {};
    int count = 0;

    void push_back (int note) noexcept
    {
        if (count < capacity)
            data[(size_t) count++] = note;
    }

    void insertFront (int note) noexcept
    {
        if (count >= capacity)
            --count;
        for (int i = count; i > 0; --i)
            data[(size_t) i] = data[(size_t) i - 1];
        data[0] = note;
        ++count;
    }

    void clear() noexcept                        { count = 0; }
    int size() const noexcept                    { return count; }
    bool empty() const noexcept                  { return count == 0; }
    int operator[] (int i) const noexcept        { return data[(size_t) i]; }
    int& operator[] (int i) noexcept             { return data[(size_t) i]; }
    const int* begin() const noexcept            { return data.data(); }
    const int* end() const noexcept              { return data.data() + count; }
    int* begin() noexcept                        { return data.data(); }
    int* end() noexcept                          { return data.data() + count; }

    bool contains (int note) const noexcept
    {
        for (int n : *this)
            if (n == note)
                return true;
        return false;
    }

    /** Sorts ascending and removes repeated notes. */
    void sortUnique() noexcept;

    bool operator== (const NoteList& other) const noexcept
    {
        if (count != other.count)
            return false;
        for (int i = 0; i < count; ++i)
            if (data[(size_t) i] != other.data[(size_t) i])
                return false;
        return true;
    }

    bool operator!= (const NoteList& other) const noexcept { return ! (*this == other); }
};

/** A short 8-bit text with fixed capacity; longer appends are cut off. */
template <size_t N>
struct FixedText
{
    std::array<char, N> chars {};
    size_t length = 0;

    void clear() noexcept { length = 0; chars[0] = 0; }

    void append (std::string_view s) noexcept
    {
        for (char c : s)
        {
            if (length + 1 >= N)
                break;
            chars[length++] = c;
        }
        chars[length] = 0;
    }

    void assign (std::string_view s) noexcept { clear(); append (s); }

    const char* c_str() const noexcept       { return chars.data(); }
    std::string_view view() const noexcept   { return { chars.data(), length }; }
    bool empty() const noexcept              { return length == 0; }

    bool operator== (std::string_view s) const noexcept { return view() == s; }
    bool operator!= (std::string_view s) const noexcept { return view() != s; }
};

//==============================================================================
/** Semitone offsets of the seven degrees above the key root, one row per key_scale choice. */
inline constexpr std::array<std::array<int, 7>, 9> kScaleSteps {{
    { 0, 2, 4, 5, 7, 9, 11 },   // MAJOR
    { 0, 2, 3, 5, 7, 8, 10 },   // MINOR
    { 0, 2, 3, 5, 7, 9, 10 },   // DORIAN
    { 0, 1, 3, 5, 7, 8, 10 },   // PHRYGIAN
    { 0, 2, 4, 6, 7, 9, 11 },   // LYDIAN
    { 0, 2, 4, 5, 7, 9, 10 },   // MIXOLYDIAN
    { 0, 1, 3, 5, 6, 8, 10 },   // LOCRIAN
    { 0, 2, 3, 5, 7, 8, 11 },   // HARM MINOR
    { 0, 2, 3, 5, 7, 9, 11 },   // MEL MINOR
}};

inline constexpr std::array<const char*, 9> kScaleNames {
    "MAJOR", "MINOR", "DORIAN", "PHRYGIAN", "LYDIAN", "MIXOLYDIAN", "LOCRIAN", "HARM MINOR", "MEL MINOR"
};

inline constexpr std::array<const char*, 12> kNoteNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"
};

/** Labels of the modifier keys, by modifier bit. */
inline constexpr std::array<const char*, 12> kModifierNames {
    "BASS", "6", "7", "11", "9", "MAJ", "SUS2", "MIN", "M7B5", "SUS4", "5", "DIM"
};

/** Modifier bits: modifier key k (the k-th key of the modifier octave) owns bit k. */
enum ModifierBit : int
{
    modBass = 0, modSixth = 1, modSeventh = 2, modEleventh = 3, modNinth = 4, modMaj = 5,
    modSus2 = 6, modMin = 7, modHalfDim = 8, modSus4 = 9, modPower = 10, modDim = 11
};

constexpr uint32_t modifierBit (int bit) noexcept { return 1u << bit; }

/** The chord shape before extensions. */
enum class ChordForm : int
{
    Diatonic, Major, Minor, Diminished, Augmented, Sus2, Sus4, HalfDiminished, Power,
    MinorAdd4, SevenSharpNine
};

struct ChordFormSpec
{
    int numNotes;
    std::array<int, 4> intervals;   // above the chord root
    const char* suffix;
};

/** Indexed by ChordForm. The diatonic form takes its notes and suffix from the scale. */
inline constexpr std::array<ChordFormSpec, 11> kChordForms {{
    { 3, { 0, 4, 7, 0 },   "" },      // Diatonic (placeholder: notes come from the scale)
    { 3, { 0, 4, 7, 0 },   "" },      // Major
    { 3, { 0, 3, 7, 0 },   "m" },     // Minor
    { 3, { 0, 3, 6, 0 },   "dim" },   // Diminished
    { 3, { 0, 4, 8, 0 },   "aug" },   // Augmented
    { 3, { 0, 2, 7, 0 },   "sus2" },  // Sus2
    { 3, { 0, 5, 7, 0 },   "sus4" },  // Sus4
    { 4, { 0, 3, 6, 10 },  "m7b5" },  // HalfDiminished
    { 3, { 0, 7, 12, 0 },  "5" },     // Power
    { 4, { 0, 3, 5, 7 },   "madd4" }, // MinorAdd4
    { 4, { 0, 4, 10, 15 }, "7#9" },   // SevenSharpNine
}};

/** Octave offsets at which one of the first three chord notes is placed, for one spread value. */
struct SpreadCopies
{
    int count;
    std::array<int, 3> octaves;
};

/** Row = spread 0..5; columns = first, second and third chord note. */
inline constexpr std::array<std::array<SpreadCopies, 3>, 6> kSpreadTable {{
    {{ { 1, { 0 } },          { 1, { 0 } },  { 1, { 0 } } }},
    {{ { 1, { 0 } },          { 1, { 1 } },  { 1, { 0 } } }},
    {{ { 1, { 0 } },          { 1, { -1 } }, { 2, { 0, 1 } } }},
    {{ { 1, { -1 } },         { 1, { 0 } },  { 2, { -1, 1 } } }},
    {{ { 3, { -1, 0, 2 } },   { 1, { 1 } },  { 2, { -1, 0 } } }},
    {{ { 3, { -1, 0, 2 } },   { 1, { 1 } },  { 2, { 0, 2 } } }},
}};

//==============================================================================
/** The input of buildChord. */
struct ChordSettings
{
    int keyRoot = 2;          // 0 = C .. 11 = B
    int keyScale = 1;         // row of kScaleSteps
    bool keyMode = true;
    int transpose = 0;        // -12..12
    int spread = 2;           // 0..5, clamped again when used
    int invert = 1;           // -5..5, clamped again when used
    bool smooth = false;
    uint32_t modifiers = 0;   // bit k = modifier key k; bits 0..11 are used
};

/** The output of buildChord. */
struct ChordResult
{
    NoteList notes;           // ascending, each 0..127
    int rootNote = 60;        // chord root before transposition
    int degree = 0;           // scale degree 0..6 of the chord root
    FixedText<32> chordName;
    FixedText<64> modifierText;
};

/** The chord form chosen by the modifier bits (first matching rule wins). */
ChordForm chordFormFor (uint32_t modifiers) noexcept;

/** The chord of one key. Pure; does not allocate. */
ChordResult buildChord (int key, const ChordSettings& settings) noexcept;

/** The modifier labels joined with "+", or "IN KEY" / "NOTE" when no bit is set. */
FixedText<64> modifierTextFor (uint32_t modifiers, bool keyMode) noexcept;

/** The notes of the strum plate's twelve zones, ascending: the chord's pitch classes (or the
    scale's in scale mode) from the chord root upward, placed so that twelve notes fit between
    36 and 120. */
std::array<int, 12> computePlateNotes (const NoteList& chordNotes, int rootNote,
                                       const ChordSettings& settings, bool scaleMode) noexcept;

inline std::array<int, 12> computePlateNotes (const ChordResult& chord, const ChordSettings& settings, bool scaleMode) noexcept
{
    return computePlateNotes (chord.notes, chord.rootNote, settings, scaleMode);
}

/** A MIDI note as its name and octave, n div 12 - 2: note 60 is "C3", note 62 "D3". */
inline FixedText<8> noteText (int note) noexcept
{
    FixedText<8> t;
    t.clear();
    if (note < 0 || note > 127)
        return t;
    t.append (kNoteNames[(size_t) (note % 12)]);
    const int octave = note / 12 - 2;
    if (octave < 0)
        t.append ("-");
    const int digit = octave < 0 ? -octave : octave;
    const char d[2] = { (char) ('0' + digit), 0 };
    t.append (d);
    return t;
}

/** The first note of the modifier octave for a mod_oct choice (0 "C1", 1 "C2", 2 "C3"). */
constexpr int modifierOctaveBase (int modOct) noexcept { return 12 * (modOct + 3); }

} // namespace vnx
