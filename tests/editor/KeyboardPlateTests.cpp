/*
 * Plays the drawn keyboard and the plate with synthetic mouse events and follows the effect into
 * the processor: held notes, entries in the plate queue and the key root. KeyboardPlate supplies
 * the readers for these. KeyboardMarks works in the other direction, writing state into the
 * processor and looking for its marks in a snapshot. Parameters set by a test decide which note a
 * key stands for, so they are set before the press.
 */
#include "EditorTestSupport.h"

using namespace vnx::ui;

namespace
{
struct KeyboardPlate : vnxtest::EditorFixture
{
    // Draining empties the queue, so a call returns what was pushed since the previous one.
    // Entries from 0 to 11 are zones and -2 is the release.
    std::vector<int> drainPlate()
    {
        std::vector<int> entries;
        VNXTestAccess::plateQueue (VNXTestAccess::perform (*processor)).drain ([&] (int e) { entries.push_back (e); });
        return entries;
    }

    std::vector<int> notesOn (int channel = 1)
    {
        std::vector<int> notes;
        for (int n = 0; n < 128; ++n)
            if (processor->getKeyboardState().isNoteOn (channel, n))
                notes.push_back (n);
        return notes;
    }

    /** Velocity of the note-ons the keyboard state sends on, as the processor merges them. */
    struct Recorder : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int ch, int note, float velocity) override { events.push_back ({ ch, note, velocity }); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
        struct E { int channel, note; float velocity; };
        std::vector<E> events;
    };

    // White keys repeat every 28 pixels from x 9: key 0 gives 21 and key 7 gives 9 + 196 + 12 =
    // 217.
    static float whiteKeyCentre (int w) { return 9.0f + 28.0f * (float) w + 12.0f; }
};

TEST_F (KeyboardPlate, KeysPlayNotesFromTheModifierOctaveSetting)
{
    struct Case { float modOct; int whiteKey; int note; const char* status; };
    // White key 0 is note 36 at mod_oct 0, and a step of mod_oct adds 12. Key 3 lies 5 semitones
    // up, so at mod_oct 1 it is 36 + 12 + 5 = 53.
    const Case cases[] = {
        { 0, 0, 36, "BASS" }, { 0, 7, 48, "" }, { 2, 0, 60, "BASS" }, { 2, 7, 72, "" }, { 1, 3, 53, "MAJ" },
    };
    for (const auto& c : cases)
    {
        vnxtest::setParam (*processor, "mod_oct", c.modOct);
        // Playable keys are expected to leave the status empty, so the modifier name from the case
        // before has to go.
        editor->statusText = {};
        Recorder recorder;
        processor->getKeyboardState().addListener (&recorder);
        press (whiteKeyCentre (c.whiteKey), 520);
        // The state keeps a plain pointer to the recorder. It is removed before the ASSERT below,
        // which returns from the test on failure and would destroy a recorder that is still
        // registered.
        processor->getKeyboardState().removeListener (&recorder);

        ASSERT_EQ (recorder.events.size(), 1u) << c.note;
        EXPECT_EQ (recorder.events[0].channel, 1);
        EXPECT_EQ (recorder.events[0].note, c.note);
        EXPECT_NEAR (recorder.events[0].velocity, 0.9f, 1e-6f);
        EXPECT_EQ (editor->statusText, c.status);
        release (whiteKeyCentre (c.whiteKey), 520);
        EXPECT_TRUE (notesOn().empty());
    }
}

TEST_F (KeyboardPlate, GapsBelowTheBlackKeysBelongToNoKey)
{
    vnxtest::setParam (*processor, "mod_oct", 0.0f);
    // x 34 is in the column of the first black key, but y 510 is below its end, and the white keys
    // do not claim that strip either.
    press (34, 510);
    EXPECT_TRUE (notesOn().empty());
    EXPECT_EQ (editor->pressedKey, -1);
    release (34, 510);

    press (34, 498);   // the first black key reaches down to y 498
    EXPECT_EQ (notesOn(), std::vector<int> { 37 });
    EXPECT_TRUE (editor->pressedKeyIsBlack);
    release (34, 498);
}

TEST_F (KeyboardPlate, SetKeyModeSetsTheRootFromAPlayableKeyAndSoundsNothing)
{
    vnxtest::setParam (*processor, "key_scale", 0.0f);
    click (21 + 8, 373 + 5);   // SET
    ASSERT_TRUE (editor->setKeyMode);

    press (whiteKeyCentre (0), 520);   // a modifier key still sounds and keeps the mode
    EXPECT_FALSE (notesOn().empty());
    release (whiteKeyCentre (0), 520);
    EXPECT_TRUE (editor->setKeyMode);

    press (whiteKeyCentre (8), 520);   // the grey D
    // In this mode the press only picks the root: no note starts and no key counts as pressed.
    EXPECT_TRUE (notesOn().empty());
    EXPECT_EQ (editor->pressedKey, -1);
    EXPECT_FALSE (editor->setKeyMode);
    // The root is a pitch class counted from C, so D is 2.
    EXPECT_EQ (plain ("key_root"), 2.0f);
    EXPECT_EQ (editor->statusText, "KEY  D MAJOR");
    release (whiteKeyCentre (8), 520);
}

TEST_F (KeyboardPlate, ReleaseTurnsOffEveryNoteOfChannelOne)
{
    // This note does not come from the mouse, so it ends only if the release clears the whole
    // channel and not just the clicked key. Note 91 on channel 2 shows that the clearing stops
    // there.
    processor->getKeyboardState().noteOn (1, 90, 1.0f);
    processor->getKeyboardState().noteOn (2, 91, 1.0f);
    click (whiteKeyCentre (10), 520);
    EXPECT_TRUE (notesOn (1).empty());
    EXPECT_EQ (notesOn (2), std::vector<int> { 91 });
}

TEST_F (KeyboardPlate, PlateGesturesPushZonesAndAlwaysTheRelease)
{
    drainPlate();
    click (205, 550);
    EXPECT_EQ (drainPlate(), (std::vector<int> { 0, -2 }));
    click (788, 550);
    EXPECT_EQ (drainPlate(), (std::vector<int> { 11, -2 }));

    // The pointer moves one pixel at a time, yet a zone is pushed only when it differs from the
    // last one, so 584 drags yield each zone once.
    press (205, 550);
    for (int x = 205; x <= 788; ++x)
        drag ((float) x, 550);
    drag (0, 700);   // outside, to the left: zone 0 again
    release (0, 700);
    EXPECT_EQ (drainPlate(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, -2 }));

    // Moving left of the plate stays in zone 0 and adds no entry, but the release is still pushed.
    press (205, 550);
    drag (150, 550);
    release (150, 550);
    EXPECT_EQ (drainPlate(), (std::vector<int> { 0, -2 }));
}

TEST_F (KeyboardPlate, DefaultPlateLabelsNameTheNotesWithOctaveMarkers)
{
    const auto labels = plateLabels (editor->shownPlateNotes);
    const char* names[] = { "C", "D", "E", "F", "G", "A", "B", "C", "D", "E", "F", "G" };
    for (size_t j = 0; j < 12; ++j)
    {
        EXPECT_EQ (labels[j].note, names[j]);
        EXPECT_EQ (labels[j].octave, j == 0 ? "C2" : j == 7 ? "C3" : "") << j;
    }
}

// The keyboard marks: the strip's pressed artwork where a key sounds, stars for modifiers.
struct KeyboardMarks : KeyboardPlate
{
    // Compares one pixel at the same spot inside the key, in the window and in the strip image.
    // For key 7 that is (217, 509) against (212, 100).
    bool whiteKeyShownPressed (const juce::Image& shot, int w)
    {
        return shot.getPixelAt (9 + 28 * w + 12, 449 + 60) == editor->keyboardStrip.getPixelAt (4 + 28 * w + 12, 40 + 60);
    }
    bool starOnWhiteModifier (const juce::Image& shot, int w)
    {
        return shot.getPixelAt (15 + 28 * w + 6, 505 + 6) == editor->spriteSheet.getPixelAt (kSpriteStar.x + 6, kSpriteStar.y + 6);
    }
};

TEST_F (KeyboardMarks, SoundingNotesFollowTheModifierOctave)
{
    // Note 72 stays the same while the keyboard moves under it: at mod_oct 2 key 0 is 60 and 72 is
    // key 7; at mod_oct 1 key 0 is 48 and 72 is key 14.
    vnxtest::setParam (*processor, "mod_oct", 2.0f);
    VNXTestAccess::voices (*processor).voiceDisplayNotes[0].store (72);
    auto shot = snapshot();
    EXPECT_TRUE (whiteKeyShownPressed (shot, 7));
    EXPECT_FALSE (whiteKeyShownPressed (shot, 14));

    vnxtest::setParam (*processor, "mod_oct", 1.0f);
    shot = snapshot();
    EXPECT_FALSE (whiteKeyShownPressed (shot, 7));
    EXPECT_TRUE (whiteKeyShownPressed (shot, 14));
    VNXTestAccess::voices (*processor).voiceDisplayNotes[0].store (-1);
}

TEST_F (KeyboardMarks, LatchedModifiersShowOnlyWithHold)
{
    auto& perform = VNXTestAccess::perform (*processor);
    // Latches are stored per pitch class, so the last pitch class has to match the one latched on
    // the next line.
    VNXTestAccess::lastPitchClass (perform).store (2);
    // The bit number matches the key's distance from C in semitones: 4 is E, the third white key,
    // and 0 is C.
    VNXTestAccess::latch (perform, 2).store (1 << 4);          // "9", the third white modifier key
    VNXTestAccess::momentaryModifiers (perform).store (1 << 0); // BASS held now

    vnxtest::setParam (*processor, "plate_hold", 0.0f);
    auto shot = snapshot();
    EXPECT_FALSE (starOnWhiteModifier (shot, 2));
    EXPECT_TRUE (starOnWhiteModifier (shot, 0));

    vnxtest::setParam (*processor, "plate_hold", 1.0f);
    shot = snapshot();
    EXPECT_TRUE (starOnWhiteModifier (shot, 2));
    EXPECT_TRUE (starOnWhiteModifier (shot, 0));
}

} // namespace
