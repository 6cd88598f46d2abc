// The on-screen keyboard (a modifier octave and three playable octaves) and the strum plate.
#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"

using namespace vnx::ui;

namespace
{
/** The key under a point: black keys first; the gaps between white keys belong to no key. */
struct KeyHit { int index = -1; bool black = false; int group = 0; int semitone = 0; };

// The index counts within its own colour, so white key 3 and black key 3 are different keys and
// the result needs its black flag to mean anything.
KeyHit findKey (int x, int y)
{
    // Black key rectangles overlap the top 50 rows of the white ones, so testing white keys first
    // would swallow them. Black key 7 is in group 7 / 5 = 1 at position 2, which is semitone 6.
    for (int k = 0; k < kNumBlackKeys; ++k)
        if (inside (blackKeyRect (k), x, y))
            return { k, true, k / 5, kBlackSemitones[(size_t) (k % 5)] };
    for (int w = 0; w < kNumWhiteKeys; ++w)
        if (inside (whiteKeyRect (w), x, y))
            return { w, false, w / 7, kWhiteSemitones[(size_t) (w % 7)] };
    return {};
}

// Scales x to one of twelve zones: x = 500 gives 295 * 12 / 584 = 6. The clamp matters for a drag
// that leaves the plate: x = 150 gives -1 and becomes 0, x = 789 gives 12 and becomes 11.
int plateZoneAt (int x)
{
    return juce::jlimit (0, 11, (x - kStrumPlateRect.x) * 12 / kStrumPlateRect.w);
}
} // namespace

// Returns true once the plate or a key has taken the press. A press that hits neither returns
// false and changes no state.
bool VNXEditor::pressKeyboardOrPlate (int x, int y)
{
    if (inside (kStrumPlateRect, x, y))
    {
        platePressed = true;
        plateZone = plateZoneAt (x);
        processor.pushPlateGesture (plateZone);
        return true;
    }

    if (y < kKeyboardTop || y > kKeyboardBottom + 1)
        return false;

    const auto key = findKey (x, y);
    if (key.index < 0)
        return false;

    const int modOctave = (int) getParameterValue ("mod_oct");
    // Group 0 starts at note 36 when mod_oct is 0. With mod_oct 1, group 2 and semitone 4 the note
    // is 48 + 24 + 4 = 76; paintKeyboard must invert this same mapping.
    const int note = 12 * (modOctave + 3) + 12 * key.group + key.semitone;

    // In set-key mode a playable key only chooses the root: the press is used up, no note is sent
    // and the mode ends. Modifier keys (group 0) still play and leave the mode on.
    if (key.group > 0 && setKeyMode)
    {
        setKeyMode = false;
        setParameterValue ("key_root", (float) (note % 12));
        const int scale = juce::jlimit (0, 8, (int) getParameterValue ("key_scale"));
        setStatus (juce::String ("KEY  ") + kNoteNames[(size_t) (note % 12)] + " " + kScaleNames[(size_t) scale]);
        return true;
    }

    // The index and the colour flag must be set together, because paintKeyboard uses the flag to
    // pick which array the index belongs to.
    pressedKey = key.index;
    pressedKeyIsBlack = key.black;
    processor.getKeyboardState().noteOn (1, note, 0.9f);
    if (key.group == 0)
        setStatus (kModifierNames[(size_t) key.semitone]);
    return true;
}

// Pushes a gesture only when the zone changes, so small movements inside one zone do not repeat
// it.
void VNXEditor::dragPlate (int x)
{
    const int zone = plateZoneAt (x);
    if (zone != plateZone)
    {
        plateZone = zone;
        processor.pushPlateGesture (zone);
    }
}

// Gathers marks from modifiers, sounding voices and the pressed key first, then draws in layers:
// white keys, black keys, stars, names. Later layers overlap earlier ones, so the order matters.
void VNXEditor::paintKeyboard (juce::Graphics& g)
{
    std::array<bool, kNumWhiteKeys> whiteMarked {};
    std::array<bool, kNumBlackKeys> blackMarked {};
    const int modOctave = (int) getParameterValue ("mod_oct");

    // Turns a group and semitone into a key index: group 2, semitone 6 has no white index, so it
    // marks black key 5 * 2 + 2 = 12.
    const auto markSemitone = [&] (int group, int s)
    {
        if (kWhiteKeyIndex[(size_t) s] >= 0)
            whiteMarked[(size_t) (7 * group + kWhiteKeyIndex[(size_t) s])] = true;
        else
            blackMarked[(size_t) (5 * group + kBlackKeyIndex[(size_t) s])] = true;
    };

    const int modifiers = modifierMaskToShow();
    for (int s = 0; s < 12; ++s)
        if ((modifiers >> s) & 1)
            markSemitone (0, s);

    bool anySounding = false;
    for (int voice = 0; voice < vnx::VoicePool::numVoices; ++voice)
    {
        const int v = processor.voiceDisplayNote (voice);
        if (v < 0)
            continue;
        anySounding = true;
        // Counts from the first playable octave, one above the modifiers. With mod_oct 1, note 76
        // gives 76 - 60 = 16, hence group 2, semitone 4. Notes outside the 36 keys get no mark but
        // still count as sounding.
        const int r = v - 12 * (modOctave + 4);
        if (r >= 0 && r <= 35)
            markSemitone (1 + r / 12, r % 12);
    }

    if (pressedKey >= 0)
    {
        if (pressedKeyIsBlack)
            blackMarked[(size_t) juce::jlimit (0, kNumBlackKeys - 1, pressedKey)] = true;
        else
            whiteMarked[(size_t) juce::jlimit (0, kNumWhiteKeys - 1, pressedKey)] = true;
    }

    for (int w = 0; w < kNumWhiteKeys; ++w)
        if (whiteMarked[(size_t) w])
            drawSprite (g, keyboardStrip, 9 + 28 * w, 449, { 4 + 28 * w, 40, 25, 91 });

    // A marked white key's sprite spans the full key height and reaches under its black
    // neighbours, so in the modifier group the black keys are restored from the background.
    const bool modifierWhiteMarked = std::any_of (whiteMarked.begin(), whiteMarked.begin() + 7, [] (bool b) { return b; });
    for (int group = 0; group < 4; ++group)
        for (int p = 0; p < 5; ++p)
        {
            const int x = 9 + kGroupWidth * group + kBlackKeyX[(size_t) p];
            if (group == 0 && modifierWhiteMarked)
                drawSprite (g, backgroundImage, x, 449, { x, 449, 20, 46 });
            // Must follow the background patch, which covers rows 449 to 494 and would paint over
            // this mark starting at row 484.
            if (blackMarked[(size_t) (5 * group + p)] && keyboardStrip.isValid())
                drawSprite (g, keyboardStrip, x, 484, { 4 + kGroupWidth * group + kBlackKeyX[(size_t) p], 155, 20, 15 });
        }

    for (int s = 0; s < 12; ++s)
        if ((modifiers >> s) & 1)
        {
            if (kWhiteKeyIndex[(size_t) s] >= 0)
                drawSprite (g, spriteSheet, 15 + 28 * kWhiteKeyIndex[(size_t) s], 505, kSpriteStar);
            else
                drawSprite (g, spriteSheet, 13 + kBlackKeyX[(size_t) kBlackKeyIndex[(size_t) s]], 457, kSpriteStar);
        }

    for (int j = 0; j < 7; ++j)
        drawText (g, tinyFont, 8.0f, kModifierNames[(size_t) kWhiteSemitones[(size_t) j]], { 9 + 28 * j, 520, 25, 12 },
                  juce::Justification::centred, 0xff262626, 0, 0);
    for (int j = 0; j < 5; ++j)
        drawText (g, tinyFont, 8.0f, kModifierNames[(size_t) kBlackSemitones[(size_t) j]], { kBlackKeyX[(size_t) j] + 7, 471, 24, 11 },
                  juce::Justification::centred, 0xffffffff, 0xff141414, 0);

    // The offsets are those of the modifier stars moved right by one group: 15 + 196 = 211 for
    // white keys and 13 + 196 = 209 for black ones.
    if (anySounding && shownRoot >= 0)
    {
        const int r = shownRoot - 12 * (modOctave + 4);
        if (r >= 0 && r <= 35)
        {
            const int s = r % 12, octave = r / 12;
            if (kWhiteKeyIndex[(size_t) s] >= 0)
                drawSprite (g, spriteSheet, 211 + 28 * (kWhiteKeyIndex[(size_t) s] + 7 * octave), 505, kSpriteStar);
            else
                drawSprite (g, spriteSheet, 209 + kGroupWidth * octave + kBlackKeyX[(size_t) kBlackKeyIndex[(size_t) s]], 457, kSpriteStar);
        }
    }
}

// Painted in two passes chosen by the flag: false draws only the translucent highlight of the
// pressed zone, true draws only the note names.
void VNXEditor::paintPlate (juce::Graphics& g, bool labels)
{
    if (! labels)
    {
        if (platePressed && plateZone >= 0)
        {
            g.setColour (juce::Colour (0x8cff2b2b));
            g.fillRect (205 + 48 * plateZone, 541, 48, 30);
        }
        return;
    }

    const auto labelTexts = plateLabels (shownPlateNotes);
    for (int j = 0; j < 12; ++j)
    {
        drawText (g, tinyFont, 8.0f, labelTexts[(size_t) j].note, { 205 + 48 * j, 577, 48, 14 },
                  juce::Justification::centred, 0xffffffff, 0xff5a0a0a, -5);
        drawText (g, tinyFont, 8.0f, labelTexts[(size_t) j].octave, { 207 + 48 * j, 577, 18, 14 },
                  juce::Justification::centredLeft, 0xffffd9d9, 0xff5a0a0a, -5);
    }
}

// Bit s of the result stands for semitone s of the modifier octave. Latched modifiers are added
// only while plate_hold is on.
int VNXEditor::modifierMaskToShow() const
{
    int mask = processor.momentaryModifiers();
    if (getParameterValue ("plate_hold") > 0.5f)
    {
        // The second modulo keeps a negative value in range: -1 becomes -1 + 12 = 11.
        const int pitchClass = ((processor.lastChordPitchClass() % 12) + 12) % 12;
        mask |= processor.latchesFor (pitchClass);
    }
    return mask & 0xfff;
}

namespace vnx::ui
{
// The octave tag is set only where the octave changes, and names the C that starts it. Notes 52,
// 55, 60 get "C2", nothing, "C3".
std::array<PlateLabel, 12> plateLabels (const std::array<int, 12>& plateNotes)
{
    std::array<PlateLabel, 12> labels;
    int previousOctave = 0;
    for (size_t j = 0; j < 12; ++j)
    {
        const int n = juce::jlimit (0, 127, plateNotes[j]);
        const int octave = n / 12 - 2;
        labels[j].note = kNoteNames[(size_t) (n % 12)];
        // The first label needs its own test, because notes 24 to 35 give octave 0, the same as
        // the starting value.
        if (j == 0 || octave != previousOctave)
            labels[j].octave = "C" + juce::String (octave);
        previousOctave = octave;
    }
    return labels;
}
} // namespace vnx::ui
