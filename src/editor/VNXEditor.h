#pragma once

#include "PanelLayout.h"
#include "PixelLnF.h"
#include "PixelText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <vector>

class VNXProcessor;

/** The instrument's window: one component with no children that paints the whole 800 x 600
    panel from embedded pixel art and decides by fixed hit rectangles what a gesture means.
    Shown at 50 to 200 % by a transform of the whole component.

    State is public so the panel's tests can look at exactly what a gesture changed. */
class VNXEditor : public juce::AudioProcessorEditor,
                  private juce::Timer
{
public:
    explicit VNXEditor (VNXProcessor&);
    ~VNXEditor() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** One tick of the 33 ms timer (status countdown, display refresh, repaint). */
    void timerCallback() override;

    /** The parameter's plain value (0..127 knob, choice index, 0/1 switch); 0 when unknown. */
    float getParameterValue (const juce::String& id) const;

    /** Snaps a plain value to the parameter's range and sets it, notifying the host. */
    void setParameterValue (const juce::String& id, float plainValue);

    /** Shows text in the preset display for 30 ticks. */
    void setStatus (const juce::String& text);

    /** Stores a UI size in the processor and applies it. */
    void applyUiScale (int percent);

    /** Draws pixel text with the editor's cache. */
    void drawText (juce::Graphics& g, const juce::Font& font, float height, const juce::String& text,
                   juce::Rectangle<int> area, juce::Justification justification, juce::uint32 colour,
                   juce::uint32 shadowColour, int yOffset);

    /** How popup menus are put on screen. Replaced by tests, which have no desktop to show a
        menu on and pick the item themselves. */
    using MenuPresenter = std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&,
                                              std::function<void (int)>)>;
    MenuPresenter showMenu;

    /** How the save dialog is put on screen; replaced by tests, which answer it themselves.
        The callback receives the chosen file, or an empty File when cancelled. */
    using SaveDialogPresenter = std::function<void (juce::FileChooser&, std::function<void (const juce::File&)>)>;
    SaveDialogPresenter showSaveDialog;

    /** What the preset display shows now: the status message while it lasts, else the preset
        name, in upper case. */
    juce::String presetDisplayText() const;

    //==============================================================================
    VNXProcessor& processor;
    vnx::ui::TextCache textCache;
    PixelLnF lookAndFeel;

    juce::Image backgroundImage, pressedPanelImage, spriteSheet, keyboardStrip, monoLabel;
    juce::Font displayFont { 20.0f }, panelFont { 16.0f }, tinyFont { 8.0f };
    juce::Font narrowFont { 16.0f };   // the panel font's narrower form, for chord display texts

    int draggedSlider = -1, draggedSwitch = -1, pressedButton = -1;
    int pressedKey = -1;
    bool pressedKeyIsBlack = false;
    int plateZone = -1;
    bool platePressed = false;
    bool logoHover = false;
    bool setKeyMode = false;
    juce::uint32 menuClosedAt = 0;
    int lastMenu = -1;
    int shownRoot = -1;
    std::array<int, 3> flashTicks {};
    std::array<int, 12> shownPlateNotes { 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67 };
    juce::String statusText;
    int statusTicks = 0;
    int lastProgramCounter = 0;
    int lastDisplayCounter = -1;
    int ticksOpen = 0;
    juce::String chordNameText, chordNotesText, chordDegreeText;
    std::unique_ptr<juce::FileChooser> saveChooser;

private:
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    void endGesture();   // ends the press in progress: fader gesture, plate, held key
    void paintPanel (juce::Graphics& g);

    juce::Image designFrame, scaledFrame;   // the panel at design size and at screen size

   #if JUCE_WINDOWS
    // When the window last saw the display's vertical blank (see timerCallback).
    juce::uint32 lastVBlankMs = 0;
    juce::VBlankAttachment vBlank { this, [this] { lastVBlankMs = juce::Time::getMillisecondCounter(); } };
   #endif

    // Panel controls (PanelControls.cpp)
    bool pressControl (const juce::MouseEvent& e);
    void dragFader (int row, float pointerY);
    void dragSwitch (int row, float pointerY);
    void pressButton (int row);
    bool buttonLit (int row) const;
    void paintControls (juce::Graphics& g);

    // Keyboard and strum plate
    bool pressKeyboardOrPlate (int x, int y);
    void dragPlate (int x);
    void paintKeyboard (juce::Graphics& g);
    int modifierMaskToShow() const;
    void paintPlate (juce::Graphics& g, bool labels);

    // Displays and menus
    bool pressDisplayArea (int x, int y);
    void openSizeMenu (juce::Point<int> screenPosition);
    void openKeyFieldMenu (int which);
    void openPresetMenu();
    void openSaveDialog();
    void stepPreset (int step);
    void refreshChordDisplay();
    void paintPressedPresetButtons (juce::Graphics& g);
    void paintDisplays (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VNXEditor)
};

namespace vnx
{
struct NoteList;
}

namespace vnx::ui
{
/** The chord display's notes line: each note's name and octave (note 60 is "C3"), separated
    by single spaces. */
juce::String chordNotesText (const vnx::NoteList& notes);

/** The chord display's degree line: "V IN D MINOR" + two spaces + the modifier text. */
juce::String chordDegreeText (int degree, int keyRoot, int keyScale, const juce::String& modifierText);

/** The chord display's three texts. */
inline const juce::Rectangle<int> kChordNameArea { 206, 417, 90, 22 }, kChordNotesArea { 301, 417, 250, 22 },
                                  kChordDegreeArea { 556, 417, 230, 22 };

/** One line of the chord display as drawn: its text, font (at height 16) and rectangle. */
struct DisplayLine
{
    juce::String text;
    const juce::Font* font = nullptr;
    juce::Rectangle<int> area;
};

/** A chord display text laid out so it is drawn in full: in the chord font when it fits the
    rectangle, else in its narrower form. With splitAtGap a text too long for one line in either
    is drawn as two, broken at its first double space (the degree line's modifiers go below the
    key), each line again in the chord font or its narrower form. */
std::vector<DisplayLine> fitDisplayText (const juce::String& text, juce::Rectangle<int> area,
                                         const juce::Font& font, const juce::Font& narrowFont, bool splitAtGap);

/** Whether text in font at height fits area's width when drawn by drawPixelText (two pixels in
    from the left, one pixel of shadow on the right). */
bool fitsWidth (const juce::Font& font, float height, const juce::String& text, int width);

/** The strum plate's labels: each zone's note name, and its octave marker ("C2") where the
    octave differs from the zone before (always for zone 0), else empty. */
struct PlateLabel { juce::String note, octave; };
std::array<PlateLabel, 12> plateLabels (const std::array<int, 12>& plateNotes);

/** The status value text of a fader while sync is on: the division name for del_time,
    lfo_rate and strum at normalised position n; empty for every other parameter. */
juce::String syncValueText (const juce::String& paramId, float n, bool arpOn);
}
