/*
 * Drives a real editor and processor by hand: the tests call the timer, click at design
 * coordinates and answer menus and dialogs through callbacks, then read back the editor's texts,
 * counters and painted pixels. Processor changes reach the display on a timer tick, so a test that
 * alters the processor directly ticks before it looks. The later tests turn to drawing: they
 * measure rendered chord lines on their own, then compare snapshots with and without the texts at
 * several scales, to show that nothing is cut, spills over or vanishes.
 */
#include "EditorTestSupport.h"
#include "presets/PresetLibrary.h"
#include "perform/ChordBuilder.h"

#include <set>
#include <string_view>

using namespace vnx::ui;

namespace
{
using Displays = vnxtest::EditorFixture;

TEST_F (Displays, StatusLasts30TicksAndANewOneRestartsTheCount)
{
    processor->setPresetName ("Bass 1");
    editor->timerCallback();   // the first tick refreshes the display copy
    EXPECT_EQ (editor->presetDisplayText(), "BASS 1");

    editor->setStatus ("CHORUS II");
    for (int i = 0; i < 29; ++i)
        editor->timerCallback();
    EXPECT_EQ (editor->presetDisplayText(), "CHORUS II");
    // CHORUS II has one tick left here. If the new status took over the old count, SUS4 would be
    // gone after the first of the next 29 ticks; with a fresh count it outlasts all of them and
    // ends on the 30th, when the preset name returns.
    editor->setStatus ("SUS4");
    for (int i = 0; i < 29; ++i)
        editor->timerCallback();
    EXPECT_EQ (editor->presetDisplayText(), "SUS4");
    editor->timerCallback();
    EXPECT_EQ (editor->presetDisplayText(), "BASS 1");
}

TEST_F (Displays, ProgramChangeShowsItsNotice)
{
    processor->setPresetName ("Soft Pad");
    // The name alone raises no notice; the tick compares this counter with the value it saw last.
    ++VNXTestAccess::programChangeCounter (*processor);
    editor->timerCallback();
    EXPECT_EQ (editor->statusText, "PC  SOFT PAD");
    // Cleared by hand so that the second tick can show the notice is given once per change: the
    // counter has not moved since, so the text must stay empty.
    editor->statusText = {};
    editor->timerCallback();
    EXPECT_EQ (editor->statusText, "");
}

TEST_F (Displays, ChordDisplayIsCopiedWhenTheCounterMoves)
{
    vnxtest::setParam (*processor, "key_root", 7.0f);
    vnxtest::setParam (*processor, "key_scale", 0.0f);
    // The order matters: the display data is filled in first, noteDisplayChange then announces it,
    // and the tick after that copies it into the editor's own texts.
    VNXTestAccess::changeDisplay (VNXTestAccess::perform (*processor), [] (vnx::ChordDisplay& d)
    {
        d.displayChordNotes = {};
        // These give G2 B2 D3 F3: the octave shown is the note number divided by 12, less 2, so 55
        // gives 4 - 2 = 2 and 62 gives 5 - 2 = 3.
        for (int n : { 55, 59, 62, 65 })
            d.displayChordNotes.push_back (n);
        d.displayChordName.assign ("G7");
        // Degrees count from 0, so this one is shown as I.
        d.displayDegree = 0;
        d.displayChordRoot = 55;
        d.displayModifierText.assign ("7");
        d.plateNotes = { 43, 47, 50, 53, 55, 59, 62, 65, 67, 71, 74, 77 };
    });
    processor->noteDisplayChange();
    editor->timerCallback();

    EXPECT_EQ (editor->chordNameText, "G7");
    EXPECT_EQ (editor->chordNotesText, "G2 B2 D3 F3");
    EXPECT_EQ (editor->chordDegreeText, "I IN G MAJOR  7");
    EXPECT_EQ (editor->shownRoot, 55);
    EXPECT_EQ (editor->shownPlateNotes[11], 77);

    vnx::NoteList none;
    EXPECT_EQ (chordNotesText (none), "");
    // A degree past the end is held at the last one: 9 shows as VII, where wrapping round seven
    // degrees would give III. The two spaces before the modifier text stay even when that text is
    // empty.
    EXPECT_EQ (chordDegreeText (9, 6, 1, ""), "VII IN F# MINOR  ");
}

TEST_F (Displays, ArrowsStepPresetsOrSayThereAreNone)
{
    click (688 + 15, 16 + 8);   // up arrow
    EXPECT_EQ (editor->flashTicks[0], 5);
    EXPECT_TRUE (editor->statusText.startsWith ("LOADED  ")) << editor->statusText;
    const auto first = processor->getPresetName();
    click (688 + 15, 36 + 8);   // down arrow
    EXPECT_EQ (editor->flashTicks[1], 5);
    // Needs at least two presets with different names in the user folder, or a step could land on
    // the same name.
    EXPECT_NE (processor->getPresetName(), first);

    // The folder goes while the editor is open, so the next click passes only if the editor
    // notices that the presets are gone and does not step through a remembered list.
    vnx::getUserPresetFolder().deleteRecursively();
    click (688 + 15, 16 + 8);
    EXPECT_EQ (editor->statusText, "NO PRESETS SAVED");
    // The arrow's flash starts at 5 and has to be over after five ticks.
    for (int i = 0; i < 5; ++i)
        editor->timerCallback();
    EXPECT_EQ (editor->flashTicks[0], 0);
}

TEST_F (Displays, PresetsMenuLoadsAndSaves)
{
    click (727 + 29, 16 + 18);
    ASSERT_EQ (menusShown, 1);
    EXPECT_EQ (editor->flashTicks[2], 5);
    const auto items = menuItems();
    ASSERT_GE (items.size(), 2);   // submenus have no id of their own
    EXPECT_EQ (items[0], "Save preset...");
    EXPECT_EQ (items[items.size() - 1], juce::String ("VORNEX  V") + VNX_VERSION_STRING);

    // The first preset of the first submenu.
    int firstPresetId = 0;
    // The true makes the iterator descend into submenus, where the presets are. The id range
    // leaves out the other entries: the save item, the version line and the submenu headings.
    for (juce::PopupMenu::MenuItemIterator it (shownMenu, true); it.next();)
        if (it.getItem().itemID >= vnx::kFirstPresetItemId && it.getItem().itemID < vnx::kVersionItemId)
        {
            firstPresetId = it.getItem().itemID;
            break;
        }
    ASSERT_GT (firstPresetId, 0);
    menuDone (firstPresetId);
    EXPECT_TRUE (editor->statusText.startsWith ("LOADED  ")) << editor->statusText;

    // Save: the dialog starts at MyPatch.vnxpreset in the user folder; answering it writes.
    juce::File offered;
    std::function<void (const juce::File&)> answer;
    // Takes the place of the real dialog. The completion callback is kept, so the test decides
    // when the dialog is answered and with which file.
    editor->showSaveDialog = [&] (juce::FileChooser& chooser, std::function<void (const juce::File&)> done)
    {
        offered = chooser.getResult();
        answer = std::move (done);
    };
    click (727 + 29, 16 + 18);
    menuDone (vnx::kSavePresetItemId);
    ASSERT_TRUE (answer);
    // The chooser has to stay alive until the answer comes, because the dialog finishes after the
    // menu callback has returned.
    ASSERT_NE (editor->saveChooser, nullptr);

    const auto target = vnx::getUserPresetFolder().getChildFile ("Bass 1.vnxpreset");
    answer (target);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (editor->statusText, "SAVED  BASS 1");
    // Thirty ticks use up the SAVED status. What shows next is the preset name, which proves that
    // saving also renamed the current preset after the file.
    for (int i = 0; i < 30; ++i)
        editor->timerCallback();
    EXPECT_EQ (editor->presetDisplayText(), "BASS 1");

    // Cancelling changes nothing.
    answer (juce::File());
    // An empty File is what JUCE reports for a cancelled dialog, so the name from the earlier save
    // must still stand.
    EXPECT_EQ (processor->getPresetName(), "Bass 1");
}

TEST_F (Displays, SavingWhereTheFolderCannotBeWrittenSaysSo)
{
    // a file where the preset folder should be: it can be neither created nor written
    const auto folder = vnx::getUserPresetFolder();
    folder.deleteRecursively();
    // Without this obstacle the save below would succeed and the test would prove nothing, hence
    // the assert.
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    std::function<void (const juce::File&)> answer;
    editor->showSaveDialog = [&] (juce::FileChooser&, std::function<void (const juce::File&)> done) { answer = std::move (done); };
    click (727 + 29, 16 + 18);
    menuDone (vnx::kSavePresetItemId);
    // The warning is already up while the dialog is open, before any file has been chosen.
    EXPECT_EQ (editor->presetDisplayText(), "FOLDER CANNOT BE WRITTEN");

    ASSERT_TRUE (answer);
    // Removes the first warning, so the check below can pass only if the failed save raises its
    // own.
    editor->statusText = {};
    answer (folder.getChildFile ("Lead.vnxpreset"));
    EXPECT_EQ (editor->presetDisplayText(), "FOLDER CANNOT BE WRITTEN");
    // Frees the path again, so that a preset folder can be created there later.
    folder.deleteFile();
}

TEST_F (Displays, RootMenuSetsTheKeyAndDoesNotReopenAtOnce)
{
    click (20 + 40, 278 + 5);
    ASSERT_EQ (menusShown, 1);
    EXPECT_TRUE (menuItems().contains ("D*"));
    // Menu ids are one above the parameter value, because 0 means the menu was dismissed: item 7
    // sets key_root to 6, which is F#.
    menuDone (7);
    EXPECT_EQ (plain ("key_root"), 6.0f);
    EXPECT_EQ (editor->statusText, "ROOT  F#");

    // The click that closed the menu (its completion comes just before the press) does not
    // reopen it; the next click does.
    click (20 + 40, 278 + 5);
    // Still one: this click was swallowed. It also used up the guard, which is why the next click
    // opens the menu without any wait.
    EXPECT_EQ (menusShown, 1);
    click (20 + 40, 278 + 5);
    EXPECT_EQ (menusShown, 2);
    menuDone (0);                  // dismissed: nothing changes
    EXPECT_EQ (plain ("key_root"), 6.0f);
    // Moving the closing time back stands in for waiting, so the test does not sleep. It has to
    // follow menuDone, which starts the guard afresh.
    editor->menuClosedAt -= 400;   // once 350 ms have passed, a click opens it again at once
    click (20 + 40, 278 + 5);
    EXPECT_EQ (menusShown, 3);
    menuDone (0);

    // SCALE is its own field: ROOT's guard does not block it.
    click (20 + 40, 314 + 5);
    EXPECT_EQ (menusShown, 4);
    // Item 9 is scale index 8, the last of the nine scales.
    menuDone (9);
    EXPECT_EQ (editor->statusText, "SCALE  MEL MINOR");
}

TEST_F (Displays, VersionBoxShowsWhileHoveringTheLogo)
{
    editor->mouseMove (event (100, 30, {}));
    const auto shot = snapshot();
    // Two sample points inside the box, one red and one near black. Once the pointer has left the
    // logo, the red one must be gone.
    EXPECT_EQ (shot.getPixelAt (20, 56).getARGB(), 0xffff2b2bu);
    EXPECT_EQ (shot.getPixelAt (21, 72).getARGB(), 0xff0e0e10u);
    editor->mouseMove (event (300, 300, {}));
    EXPECT_NE (snapshot().getPixelAt (20, 56).getARGB(), 0xffff2b2bu);
}

} // namespace

namespace
{
/** The lit columns of a rendered line: (first, last), or (-1, -1) when nothing is lit. */
std::pair<int, int> litSpan (const juce::Image& image)
{
    int first = -1, last = -1;
    // Columns run left to right, so first is set once and last moves on with every lit column; one
    // lit pixel settles a column. With columns 3 and 7 lit the result is (3, 7).
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() != 0)
            {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return { first, last };
}

/** A line is drawn in full when its rendering in its own rectangle lights as many pixels as in
    a rectangle far too wide to cut anything, and stays clear of both edges. */
void expectDrawnInFull (const vnx::ui::DisplayLine& line, juce::Justification justification)
{
    auto count = [] (const juce::Image& image)
    {
        int lit = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                lit += image.getPixelAt (x, y).getAlpha() != 0;
        return lit;
    };
    const auto own = vnx::ui::renderPixelText (*line.font, 16.0f, line.text, line.area.getWidth(),
                                               line.area.getHeight(), justification, 0xffffffff, 0);
    // Always left-justified, whatever the caller asked for: only the number of lit pixels is
    // compared, not where they lie.
    const auto wide = vnx::ui::renderPixelText (*line.font, 16.0f, line.text, 1000, line.area.getHeight(),
                                                juce::Justification::centredLeft, 0xffffffff, 0);
    const auto [first, last] = litSpan (own.text);
    EXPECT_EQ (count (own.text), count (wide.text)) << line.text << " is cut";
    // In a 50-pixel area the lit columns must lie within 1 to 48. A line that draws nothing fails
    // here too: its counts agree at 0, but its first column is -1.
    EXPECT_GE (first, 1) << line.text;
    EXPECT_LE (last, line.area.getWidth() - 2) << line.text << " touches the next text";
}
} // namespace

TEST_F (Displays, EveryChordNameAndDegreeLineIsDrawnInFull)
{
    // The transparent comparator lets the set be searched with a string_view, so the loop, which
    // runs over ten million times, builds a std::string only for a name it has not met.
    std::set<std::string, std::less<>> names, modifierTexts;
    int mostNotes = 0;
    vnx::ChordSettings settings;
    for (const bool keyMode : { true, false })
    for (int root = 0; root < 12; ++root)
        for (int scale = 0; scale < 9; ++scale)
            for (uint32_t modifiers = 0; modifiers < 4096; ++modifiers)
                for (int key = 60; key < 72; ++key)
                {
                    settings.keyMode = keyMode;
                    settings.keyRoot = root;
                    settings.keyScale = scale;
                    settings.modifiers = modifiers;
                    const auto chord = vnx::buildChord (key, settings);
                    // Points into chord, which lasts for one pass only; emplace makes the copy
                    // that is kept.
                    const std::string_view chordName (chord.chordName.c_str());
                    if (names.find (chordName) == names.end())
                        names.emplace (chordName);
                    mostNotes = std::max (mostNotes, chord.notes.count);
                    // Collected for a single key, root and scale in both key modes. This relies on
                    // the modifier text depending on the modifiers and not on those three; if that
                    // changes, the condition has to go.
                    if (key == 60 && root == 0 && scale == 0)
                        modifierTexts.insert (chord.modifierText.c_str());
                }
    // Guards against an empty pass: with no names the checks below would have nothing to fail on.
    ASSERT_GT (names.size(), 100u);

    for (const auto& name : names)
        for (const auto& line : vnx::ui::fitDisplayText (juce::String (name).toUpperCase(), vnx::ui::kChordNameArea,
                                                         editor->panelFont, editor->narrowFont, false))
            expectDrawnInFull (line, juce::Justification::centred);

    // the notes line at its longest: the most notes a chord has, each with the widest name
    juce::StringArray notes;
    for (int i = 0; i < mostNotes; ++i)
        notes.add ("C#-1");
    for (const auto& line : vnx::ui::fitDisplayText (notes.joinIntoString (" "), vnx::ui::kChordNotesArea,
                                                     editor->panelFont, editor->narrowFont, false))
        expectDrawnInFull (line, juce::Justification::centredLeft);

    // the widest degree, key and scale names with every modifier text
    for (const auto& text : modifierTexts)
    {
        const auto degree = juce::String ("VII IN F# MIXOLYDIAN  ") + text;
        for (const auto& line : vnx::ui::fitDisplayText (degree, vnx::ui::kChordDegreeArea, editor->panelFont, editor->narrowFont, true))
        {
            // The drawing check below measures a line only against its own area, so a line placed
            // outside the degree field would slip through without this.
            EXPECT_TRUE (vnx::ui::kChordDegreeArea.contains (line.area));
            expectDrawnInFull (line, juce::Justification::centredLeft);
        }
    }
}

TEST_F (Displays, LongChordTextsStayInsideTheirRectanglesAtEverySize)
{
    // the long name of the C# chord with BASS, 6, 11, 9 and M7B5 latched, eight notes on the lowest
    // octaves, and every modifier held
    const juce::String name ("C#M7B56ADD9ADD11"), notes ("C#-1 G-1 B-1 D#0 F#0 A#0 D#1 G#1"),
                       degree ("IV IN F# MIXOLYDIAN  BASS+6+7+11+9+MAJ+SUS2+MIN+M7B5+SUS4+5+DIM");
    const juce::Rectangle<int> areas[] = { kChordNameArea, kChordNotesArea, kChordDegreeArea };

    for (const float scale : { 0.5f, 1.0f, 1.5f, 2.0f })
    {
        // A snapshot without texts is the baseline, so any pixel that differs from it was painted
        // by the texts and not by the panel behind them.
        editor->chordNameText = editor->chordNotesText = editor->chordDegreeText = {};
        const auto empty = snapshot (scale);
        editor->chordNameText = name;
        editor->chordNotesText = notes;
        editor->chordDegreeText = degree;
        const auto shown = snapshot (scale);

        // every pixel the texts change lies inside one rectangle, clear of its left and right edges
        std::array<juce::Rectangle<int>, 3> changed {};
        int outside = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                if (shown.getPixelAt (x, y) != empty.getPixelAt (x, y))
                {
                    // Takes a screen pixel back to design coordinates, where the areas are
                    // defined: at scale 2, pixel 41 lies at 20.5.
                    const juce::Point<float> design ((float) x / scale, (float) y / scale);
                    bool inside = false;
                    for (size_t i = 0; i < 3; ++i)
                        if (areas[i].toFloat().contains (design))
                        {
                            // The first changed pixel replaces the empty box, whose default
                            // position at 0, 0 says nothing about the text.
                            changed[i] = changed[i].isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                              : changed[i].getUnion ({ x, y, 1, 1 });
                            inside = true;
                        }
                    outside += inside ? 0 : 1;
                }
        EXPECT_EQ (outside, 0) << scale;
        for (size_t i = 0; i < 3; ++i)
        {
            const auto area = areas[i].toFloat() * scale;
            // A text that painted nothing would leave no box to measure, so it must fail here.
            ASSERT_FALSE (changed[i].isEmpty()) << scale << " " << i;
            // The margin is one design pixel, taken as 0.99 to leave room for float rounding. At
            // scale 2 it is 1.98 screen pixels, so from an edge on a whole pixel the text must
            // start two columns in.
            EXPECT_GE ((float) changed[i].getX(), area.getX() + scale * 0.99f) << scale << " " << i;
            EXPECT_LE ((float) changed[i].getRight(), area.getRight() - scale * 0.99f) << scale << " " << i;
        }
    }
}

TEST_F (Displays, AtHalfSizeEveryStrokeOfTheChordTextsStaysVisible)
{
    // Shrinking by nearest neighbour keeps one pixel of every 2 x 2 block, so one-pixel strokes at
    // odd columns or rows vanished and the chord texts could not be read at 50 %. Every pixel the
    // texts change at design size must still change its screen pixel at half size.
    const juce::Rectangle<int> areas[] = { kChordNameArea, kChordNotesArea, kChordDegreeArea };
    // All four snapshots come from this one helper, so they differ only in scale and in whether
    // the texts are there.
    const auto paintTexts = [this] (float scale, bool withText)
    {
        editor->chordNameText = withText ? juce::String ("C#M7B56ADD9ADD11") : juce::String();
        editor->chordNotesText = withText ? juce::String ("C#-1 G-1 B-1 D#0 F#0 A#0 D#1 G#1") : juce::String();
        editor->chordDegreeText = withText ? juce::String ("IV IN F# MIXOLYDIAN  BASS+6+11+9+M7B5") : juce::String();
        return snapshot (scale);
    };

    const auto empty = paintTexts (1.0f, false), shown = paintTexts (1.0f, true);
    const auto emptyHalf = paintTexts (0.5f, false), shownHalf = paintTexts (0.5f, true);

    int strokes = 0, lost = 0;
    for (const auto& area : areas)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (shown.getPixelAt (x, y) != empty.getPixelAt (x, y))
                {
                    ++strokes;
                    // Four design pixels share one screen pixel at half size: (41, 30) and (40,
                    // 31) both map to (20, 15). Each stroke pixel is looked up separately, so a
                    // screen pixel that fails to change counts once for every stroke pixel it
                    // should have shown.
                    lost += shownHalf.getPixelAt (x / 2, y / 2) == emptyHalf.getPixelAt (x / 2, y / 2) ? 1 : 0;
                }

    // Makes sure the texts were really painted; with no strokes, none could be lost.
    EXPECT_GT (strokes, 200);
    EXPECT_EQ (lost, 0);
}
