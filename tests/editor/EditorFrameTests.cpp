/*
 * Sends synthetic mouse events to a real editor and checks what concerns the window as a whole:
 * the size menu, hover state, the end of a drag and what stays behind when the editor is
 * destroyed. The fixture captures a menu together with its completion callback, so a test
 * right-clicks and then calls menuDone itself with the chosen id. Results are mostly read from the
 * processor, which outlives the editor; a test may therefore destroy the editor or build another
 * on the same processor.
 */
#include "EditorTestSupport.h"

using vnxtest::EditorFixture;

namespace
{
using EditorFrame = EditorFixture;

TEST_F (EditorFrame, RightClickOnAFaderOpensTheSizeMenuAndMovesNothing)
{
    const float before = plain ("vcf_freq");
    vnxtest::GestureCounter gestures (processor->getParameterTree().getParameter ("vcf_freq"));

    rightClick (343 + 12, 119 + 60);

    EXPECT_EQ (menusShown, 1);
    // menuItems() appends the star to a ticked item, so a fresh processor is expected to be at
    // 100%.
    EXPECT_EQ (menuItems(), juce::StringArray ({ "50%", "100%*", "150%", "200%" }));
    EXPECT_EQ (plain ("vcf_freq"), before);
    // A begun gesture tells the host that the parameter is being touched even if its value stays
    // put, so it is checked apart from the value.
    EXPECT_EQ (gestures.begins, 0);
    EXPECT_EQ (editor->draggedSlider, -1);
}

TEST_F (EditorFrame, MenuSectionHeadersUseThePixelFontOfTheItems)
{
    const juce::Rectangle<int> area (0, 0, 160, 24);
    auto draw = [&] (auto&& paint)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        paint (g);
        return image;
    };

    auto& lnf = editor->lookAndFeel;
    const auto header = draw ([&] (juce::Graphics& g) { lnf.drawPopupMenuSectionHeader (g, area, "UI SIZE"); });
    const auto inItemFont = draw ([&] (juce::Graphics& g)
    {
        g.setFont (lnf.getPopupMenuFont());
        g.setColour (lnf.findColour (juce::PopupMenu::headerTextColourId));
        // The expected geometry: 12 pixels in, 160 - 16 = 144 wide and (int) (24 * 0.8f) = 19
        // high, with the text at the bottom left.
        g.drawFittedText ("UI SIZE", 12, 0, area.getWidth() - 16, (int) (area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
    });

    int lit = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            ASSERT_EQ (header.getPixelAt (x, y).getARGB(), inItemFont.getPixelAt (x, y).getARGB()) << x << "," << y;
            lit += header.getPixelAt (x, y).getAlpha() != 0;
        }
    // Two blank images would match as well, so some pixels must be lit.
    EXPECT_GT (lit, 20);
}

TEST_F (EditorFrame, ChoosingASizeScalesTheWindowAndItsHitAreasAndIsRemembered)
{
    rightClick (400, 20);
    ASSERT_TRUE (menuDone);
    menuDone (150);

    EXPECT_EQ (processor->getUiScale(), 150);
    // The editor keeps its own 800 pixel width; only its bounds in the parent carry the scale, 800
    // * 1.5 = 1200.
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getBoundsInParent(), juce::Rectangle<int> (0, 0, 1200, 900));

    // A press at the scaled position of the MASTER fader's bottom reaches that fader.
    juce::Component parent;
    parent.setSize (1200, 900);
    parent.addAndMakeVisible (*editor);
    const auto local = editor->getLocalPoint (&parent, juce::Point<float> (1.5f * 754.0f, 1.5f * (280.0f + 6.0f + 93.0f)));
    press (local.x, local.y);
    release (local.x, local.y);
    EXPECT_NEAR (plain ("master"), 0.0f, 0.01f);
    parent.removeChildComponent (editor.get());

    // Dismissing changes nothing; the next editor opens at the stored size.
    rightClick (400, 20);
    // JUCE reports 0 for a menu closed without a choice.
    menuDone (0);
    EXPECT_EQ (processor->getUiScale(), 150);
    editor = makeEditor();
    EXPECT_EQ (editor->getBoundsInParent(), juce::Rectangle<int> (0, 0, 1200, 900));
    rightClick (400, 20);
    EXPECT_TRUE (menuItems().contains ("150%*"));
}

TEST_F (EditorFrame, MenuCompletionAfterTheEditorIsGoneDoesNothing)
{
    rightClick (400, 20);
    // JUCE menus finish asynchronously, so the callback can outlive the editor and must cope with
    // that.
    auto done = menuDone;
    editor.reset();
    done (200);
    EXPECT_EQ (processor->getUiScale(), 100);
}

TEST_F (EditorFrame, WithoutAnyImageTheEditorStillPaintsAndReacts)
{
    editor->backgroundImage = editor->pressedPanelImage = editor->spriteSheet = editor->keyboardStrip = editor->monoLabel = {};

    click (296 + 8, 373 + 5);   // MONO
    EXPECT_EQ (plain ("mono"), 1.0f);
    EXPECT_EQ (editor->statusText, "MONO - 202 VOICING  ON");

    const auto shot = snapshot();
    int red = 0;
    for (int y = 14; y < 56; ++y)
        for (int x = 248; x < 670; ++x)
            red += shot.getPixelAt (x, y).getARGB() == 0xffff2b2bu;
    EXPECT_GT (red, 50);   // the status text is drawn in the preset display
}

TEST_F (EditorFrame, ReleaseEndsTheDragAndTheFaderGesture)
{
    vnxtest::GestureCounter gestures (processor->getParameterTree().getParameter ("env_a"));
    press (596 + 12, 150);
    drag (596 + 12, 160);
    EXPECT_EQ (editor->draggedSlider, 13);
    release (596 + 12, 160);
    EXPECT_EQ (editor->draggedSlider, -1);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (EditorFrame, HoveringTheLogoShowsTheVersionBox)
{
    editor->mouseMove (event (219, 52, {}));
    EXPECT_TRUE (editor->logoHover);
    editor->mouseMove (event (220, 52, {}));
    EXPECT_FALSE (editor->logoHover);

    // Leaving the window straight from the logo hides the box too.
    editor->mouseMove (event (100, 20, {}));
    // Outside the window no further mouseMove arrives to clear the flag, so mouseExit has to.
    editor->mouseExit (event (100, -1, {}));
    EXPECT_FALSE (editor->logoHover);
}

TEST_F (EditorFrame, ClosingTheWindowMidGestureLeavesNothingHeld)
{
    vnxtest::GestureCounter gestures (processor->getParameterTree().getParameter ("env_a"));
    press (596 + 12, 150);
    // No mouseUp comes before the destruction, so the editor itself has to end the gesture;
    // otherwise the host would go on seeing the parameter as held.
    editor.reset();
    EXPECT_EQ (gestures.ends, 1);

    editor = makeEditor();
    press (9 + 28 * 8 + 12, 520);   // the grey D key
    ASSERT_TRUE (processor->getKeyboardState().isNoteOn (1, 62));
    editor.reset();
    EXPECT_FALSE (processor->getKeyboardState().isNoteOn (1, 62));

    // Discards older entries, so that pushed holds only zone 1 from the press and the -2 that
    // marks the release.
    VNXTestAccess::plateQueue (VNXTestAccess::perform (*processor)).drain ([] (int) {});
    editor = makeEditor();
    press (300, 550);
    editor.reset();
    std::vector<int> pushed;
    VNXTestAccess::plateQueue (VNXTestAccess::perform (*processor)).drain ([&] (int e) { pushed.push_back (e); });
    EXPECT_EQ (pushed, (std::vector<int> { 1, -2 }));
}

} // namespace
