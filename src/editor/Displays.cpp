// The preset display, chord display, version box, preset buttons and the ROOT / SCALE fields.
#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"
#include "../presets/PresetLibrary.h"

using namespace vnx::ui;

namespace
{
// The order carries meaning: pressDisplayArea steps back on index 0, steps forward on 1 and opens
// the menu on 2. The same index picks the entry in flashTicks there and in
// paintPressedPresetButtons, so a reordered table needs both looked at.
constexpr std::array<Rect, 3> kPresetButtonRects { kUpArrowRect, kDownArrowRect, kPresetsButtonRect };

juce::Rectangle<int> toJuce (Rect r) { return { r.x, r.y, r.w, r.h }; }
} // namespace

// Returns true when the press was used here, false when it landed on none of these areas. The key
// fields are tested before the buttons, so their widened edges win where the two meet.
bool VNXEditor::pressDisplayArea (int x, int y)
{
    // Widens the target by 2 pixels on each side: x 10, width 20 becomes x 8, width 24.
    const auto grown = [] (Rect r) { return Rect { r.x - 2, r.y - 2, r.w + 4, r.h + 4 }; };

    if (inside (grown (kRootFieldRect), x, y))  { openKeyFieldMenu (1); return true; }
    if (inside (grown (kScaleFieldRect), x, y)) { openKeyFieldMenu (2); return true; }

    for (size_t i = 0; i < kPresetButtonRects.size(); ++i)
        if (inside (kPresetButtonRects[i], x, y))
        {
            // Set before the action runs; paintPressedPresetButtons draws the pressed look while
            // this count is above zero.
            flashTicks[i] = 5;
            if (i == 0)      stepPreset (-1);
            else if (i == 1) stepPreset (+1);
            else             openPresetMenu();
            return true;
        }

    return false;
}

void VNXEditor::stepPreset (int step)
{
    juce::String status;
    processor.stepPreset (step, status);
    // An empty status means nothing to report, and whatever the display shows now stays.
    if (status.isNotEmpty())
        setStatus (status);
}

namespace
{
// Calls itself for each submenu, so nesting can go to any depth, and each level gets the
// look-and-feel on its own menu.
void addPresetItems (juce::PopupMenu& menu, const std::vector<vnx::PresetMenuItem>& items, juce::LookAndFeel& lnf)
{
    menu.setLookAndFeel (&lnf);
    for (const auto& item : items)
    {
        switch (item.kind)
        {
            case vnx::PresetMenuItem::Kind::separator:
                menu.addSeparator();
                break;
            case vnx::PresetMenuItem::Kind::submenu:
            {
                juce::PopupMenu sub;
                // Filled before it is added, because addSubMenu takes the menu by value and later
                // items would not reach it.
                addPresetItems (sub, item.subItems, lnf);
                menu.addSubMenu (item.text, sub, item.enabled, nullptr, item.ticked);
                break;
            }
            case vnx::PresetMenuItem::Kind::item:
                menu.addItem (item.itemId, item.text, item.enabled, item.ticked);
                break;
        }
    }
}
} // namespace

void VNXEditor::openPresetMenu()
{
    // Shared with the callback, so the chosen id is read against the very menu that was shown,
    // even after this method has returned.
    auto content = std::make_shared<vnx::PresetMenu> (processor.buildPresetMenu());
    juce::PopupMenu menu;
    addPresetItems (menu, content->items, lookAndFeel);

    // Becomes null if the editor is deleted while the menu is open; the callback checks it before
    // touching anything.
    juce::Component::SafePointer<VNXEditor> safe (this);
    showMenu (menu,
              juce::PopupMenu::Options().withTargetComponent (this)
                                        .withTargetScreenArea (localAreaToGlobal (juce::Rectangle<int> (727, 54, 58, 1))),
              [safe, content] (int chosen)
              {
                  if (safe == nullptr)
                      return;
                  juce::String status;
                  // The result is passed on unfiltered, zero included, unlike in openKeyFieldMenu.
                  // A request for the save dialog takes precedence, and any status text is then
                  // dropped.
                  const auto action = safe->processor.handlePresetMenuResult (*content, chosen, status);
                  if (action == VNXProcessor::MenuAction::openSaveDialog)
                      safe->openSaveDialog();
                  else if (status.isNotEmpty())
                      safe->setStatus (status);
              });
}

namespace
{
constexpr const char* kFolderNotWritable = "FOLDER CANNOT BE WRITTEN";

bool canWriteInto (const juce::File& folder)
{
    // Not a pure query: a missing folder is created on the way. createDirectory also succeeds when
    // the folder already exists, so write access is asked for separately.
    return folder.createDirectory().wasOk() && folder.isDirectory() && folder.hasWriteAccess();
}
} // namespace

void VNXEditor::openSaveDialog()
{
    // Said at once: the dialog still opens, since another folder may take the file.
    const auto folder = vnx::getUserPresetFolder();
    if (! canWriteInto (folder))
        setStatus (kFolderNotWritable);

    // Held in a member because a FileChooser must outlive its asynchronous dialog; a local one
    // would be destroyed when this method returns.
    saveChooser = std::make_unique<juce::FileChooser> ("Save preset", folder.getChildFile ("MyPatch.vnxpreset"), "*.vnxpreset");

    juce::Component::SafePointer<VNXEditor> safe (this);
    showSaveDialog (*saveChooser, [safe] (const juce::File& chosen)
    {
        if (safe == nullptr)
            return;
        juce::String status;
        // On failure the processor's status is not shown. An empty File, which a cancelled chooser
        // gives, stays silent; otherwise the folder is tested again to tell an unwritable folder
        // from a failed save.
        if (safe->processor.savePresetFile (chosen, status))
            safe->setStatus (status);
        else if (chosen != juce::File())
            safe->setStatus (canWriteInto (chosen.getParentDirectory()) ? "CANNOT SAVE  " + vnx::presetNameForFile (chosen).toUpperCase()
                                                                        : juce::String (kFolderNotWritable));
    });
}

juce::String VNXEditor::presetDisplayText() const
{
    return (statusTicks > 0 ? statusText : processor.getPresetName()).toUpperCase();
}

// Takes one copy of the record and caches the texts from it, so name, notes and degree belong to
// the same chord when paintDisplays draws them. The key is read here too, so a changed root or
// scale reaches the degree text at the next refresh.
void VNXEditor::refreshChordDisplay()
{
    const auto record = processor.copyChordDisplay();
    chordNameText = juce::String (record.displayChordName.c_str()).toUpperCase();
    chordNotesText = vnx::ui::chordNotesText (record.displayChordNotes);
    chordDegreeText = vnx::ui::chordDegreeText (record.displayDegree, (int) getParameterValue ("key_root"),
                                                (int) getParameterValue ("key_scale"),
                                                juce::String (record.displayModifierText.c_str()));
    shownRoot = record.displayChordRoot;
    shownPlateNotes = record.plateNotes;
}

namespace vnx::ui
{
juce::String chordNotesText (const vnx::NoteList& notes)
{
    juce::String text;
    for (int i = 0; i < notes.count; ++i)
    {
        const int n = notes.data[(size_t) i];
        // Note 60 gives name index 0 and octave 60 / 12 - 2 = 3. The second modulo keeps the index
        // within 0 to 11.
        text << kNoteNames[(size_t) (((n % 12) + 12) % 12)] << juce::String (n / 12 - 2) << " ";
    }
    return text.trim();
}

juce::String chordDegreeText (int degree, int keyRoot, int keyScale, const juce::String& modifierText)
{
    // Out-of-range values are clamped to the tables, so a degree of 9 reads entry 6. The double
    // space before the modifier is the gap at which fitDisplayText may split the line.
    return juce::String (kDegreeNames[(size_t) juce::jlimit (0, 6, degree)]) + " IN "
         + kNoteNames[(size_t) juce::jlimit (0, 11, keyRoot)] + " " + kScaleNames[(size_t) juce::jlimit (0, 8, keyScale)]
         + "  " + modifierText;
}

bool fitsWidth (const juce::Font& font, float height, const juce::String& text, int width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font.withHeight (height), text, 0.0f, 0.0f);
    const auto box = glyphs.getBoundingBox (0, -1, true);
    // The right edge is rounded up and 4 pixels are kept free in all. At width 100 an edge of 95.2
    // fits (96 + 3 <= 99), while 96.3 does not (97 + 3 > 99).
    return std::ceil (box.getRight()) + 2.0f + 1.0f <= (float) width - 1.0f;
}

// The returned lines point to the two fonts passed in, so those must outlive the result.
std::vector<DisplayLine> fitDisplayText (const juce::String& text, juce::Rectangle<int> area,
                                         const juce::Font& font, const juce::Font& narrowFont, bool splitAtGap)
{
    auto line = [&] (const juce::String& t, juce::Rectangle<int> r)
    {
        // The font is chosen for each line by itself, so after a split a short half can use the
        // normal font while the other is narrow.
        return DisplayLine { t, fitsWidth (font, 16.0f, t, r.getWidth()) ? &font : &narrowFont, r };
    };

    // One line is kept if the narrow font fits it, or if it may not or cannot be split; in the
    // latter cases it can still be too wide.
    if (fitsWidth (narrowFont, 16.0f, text, area.getWidth()) || ! splitAtGap || ! text.contains ("  "))
        return { line (text, area) };

    auto top = area;
    // removeFromBottom also shrinks top. An odd height leaves the extra pixel above: 33 becomes 17
    // and 16.
    const auto bottom = top.removeFromBottom (area.getHeight() / 2);
    return { line (text.upToFirstOccurrenceOf ("  ", false, false), top),
             line (text.fromFirstOccurrenceOf ("  ", false, false), bottom) };
}
} // namespace vnx::ui

void VNXEditor::openKeyFieldMenu (int which)
{
    // A press on the field that closes its open menu would otherwise open it again. With the menu
    // closed at 1000 ms, a press at 1200 is swallowed; clearing lastMenu lets the next one open it
    // at once.
    if (lastMenu == which && juce::Time::getMillisecondCounter() - menuClosedAt < 350)
    {
        lastMenu = -1;
        return;
    }

    const bool isRoot = which == 1;
    const int current = (int) getParameterValue (isRoot ? "key_root" : "key_scale");

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    if (isRoot)
        for (int i = 0; i < 12; ++i)
            menu.addItem (i + 1, kNoteNames[(size_t) i], true, i == current);
    else
        for (int i = 0; i < 9; ++i)
            menu.addItem (i + 1, kScaleNames[(size_t) i], true, i == current);

    const auto field = toJuce (isRoot ? kRootFieldRect : kScaleFieldRect);
    juce::Component::SafePointer<VNXEditor> safe (this);
    showMenu (menu, juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (localAreaToGlobal (field)),
              [safe, isRoot, which] (int chosen)
              {
                  if (safe == nullptr)
                      return;
                  // Recorded before the early return below, since a dismissal without a choice is
                  // the case the reopening test needs.
                  safe->menuClosedAt = juce::Time::getMillisecondCounter();
                  safe->lastMenu = which;
                  if (chosen <= 0)
                      return;
                  if (isRoot)
                  {
                      safe->setParameterValue ("key_root", (float) (chosen - 1));
                      safe->setStatus (juce::String ("ROOT  ") + kNoteNames[(size_t) juce::jlimit (0, 11, chosen - 1)]);
                  }
                  else
                  {
                      safe->setParameterValue ("key_scale", (float) (chosen - 1));
                      safe->setStatus (juce::String ("SCALE  ") + kScaleNames[(size_t) juce::jlimit (0, 8, chosen - 1)]);
                  }
              });
}

void VNXEditor::paintPressedPresetButtons (juce::Graphics& g)
{
    for (size_t i = 0; i < kPresetButtonRects.size(); ++i)
        if (flashTicks[i] > 0 && pressedPanelImage.isValid())
        {
            const auto r = kPresetButtonRects[i];
            // The rectangle's own corner is also the position in the image, so the pressed image
            // must share the panel's layout.
            drawSprite (g, pressedPanelImage, r.x, r.y, r);
        }
}

void VNXEditor::paintDisplays (juce::Graphics& g)
{
    drawText (g, displayFont, 20.0f, presetDisplayText(), toJuce (kPresetDisplayRect), juce::Justification::centred,
              0xffff2b2b, 0xff3a0d0d, 5);

    // The height 16 here and below must match the one fitDisplayText measures with, or its choice
    // of font no longer holds.
    for (const auto& line : vnx::ui::fitDisplayText (chordNameText, kChordNameArea, panelFont, narrowFont, false))
        drawText (g, *line.font, 16.0f, line.text, line.area, juce::Justification::centred, 0xffff2b2b, 0xff3a0d0d, 0);
    for (const auto& line : vnx::ui::fitDisplayText (chordNotesText, kChordNotesArea, panelFont, narrowFont, false))
        drawText (g, *line.font, 16.0f, line.text, line.area, juce::Justification::centredLeft, 0xd9ff2b2b, 0xff3a0d0d, 0);
    // Of the three chord texts only this one may split into two lines.
    for (const auto& line : vnx::ui::fitDisplayText (chordDegreeText, kChordDegreeArea, panelFont, narrowFont, true))
        drawText (g, *line.font, 16.0f, line.text, line.area, juce::Justification::centredLeft, 0xb2ff2b2b, 0xff3a0d0d, 0);

    // Drawn last, so the box covers whatever lies beneath it.
    if (logoHover)
    {
        const auto box = toJuce (kVersionBoxRect);
        g.setColour (juce::Colour (0xff0e0e10));
        g.fillRect (box);
        g.setColour (juce::Colour (0xffff2b2b));
        g.drawRect (box, 1);
        drawText (g, panelFont, 16.0f, "VORNEX  V" VNX_VERSION_STRING, { 24, 57, 162, 16 },
                  juce::Justification::centred, 0xffff2b2b, 0, 0);
    }
}
