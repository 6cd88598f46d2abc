/*
 * Operates the panel's faders, levers and buttons through the editor's mouse callbacks and
 * compares the parameter, the status text and the pixels of a snapshot. Positions come mostly from
 * the kSliders, kSwitches and kButtons tables, indexed by row, so reordering a table points these
 * tests at other controls. A click takes effect before the call returns, and the result can be
 * read at once. Faders wrap their changes in a host gesture, while the lever changes its parameter
 * without one.
 */
#include "EditorTestSupport.h"

using namespace vnx::ui;

namespace
{
using PanelControls = vnxtest::EditorFixture;

TEST_F (PanelControls, FaderJumpsToThePointerWithOneGesture)
{
    const auto& vcf = kSliders[7];
    vnxtest::GestureCounter gestures (processor->getParameterTree().getParameter ("vcf_freq"));

    // The cap's middle sits under the pointer: a quarter of the travel down is 0.75.
    press ((float) vcf.x + 12, (float) vcf.y + 6 + 93 * 0.25f);
    // Values run upwards, so a quarter of the way down is 1 - 0.25. One pixel is 1 / 93 of the
    // travel, about 0.011, and the tolerance stays just below that.
    EXPECT_NEAR (processor->getParameterTree().getParameter ("vcf_freq")->getValue(), 0.75f, 0.01f);
    EXPECT_TRUE (editor->statusText.startsWith ("VCF FREQ  "));

    // The drag goes on outside the fader, and the value stops exactly at the end of its range.
    drag ((float) vcf.x + 12, (float) vcf.y - 40);
    EXPECT_FLOAT_EQ (processor->getParameterTree().getParameter ("vcf_freq")->getValue(), 1.0f);
    drag ((float) vcf.x + 12, (float) vcf.y + 300);
    EXPECT_FLOAT_EQ (processor->getParameterTree().getParameter ("vcf_freq")->getValue(), 0.0f);
    release ((float) vcf.x + 12, (float) vcf.y + 300);

    // Press, both drags and release form a single gesture, so a host sees one continuous edit.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (PanelControls, FaderCapIsDrawnWhereTheValueIs)
{
    vnxtest::setParam (*processor, "master", 0.0f);
    const auto shot = snapshot();
    // The cap's white index line is at its row 6: at the bottom of MASTER's travel.
    const auto& m = kSliders[28];
    EXPECT_EQ (shot.getPixelAt (m.x + 12, m.y + 93 + 6), editor->spriteSheet.getPixelAt (kSpriteFaderCap.x + 12, kSpriteFaderCap.y + 6));
}

TEST_F (PanelControls, LeverSwitchesAtTheMidpointAndSendsNoGesture)
{
    const auto& pwm = kSwitches[0];
    vnxtest::GestureCounter gestures (processor->getParameterTree().getParameter ("pwm_src"));
    // The average of the handle's two centres, each 6 pixels below its offset. Offsets of 100 and
    // 120, for example, would give (106 + 126) / 2 = 116.
    const float mid = ((float) pwm.yOff + 6 + (float) pwm.yOn + 6) / 2.0f;

    // Half a pixel above the midpoint still selects off; the midpoint itself already counts as on.
    press ((float) pwm.x + 7, mid - 0.5f);
    EXPECT_EQ (plain ("pwm_src"), 0.0f);
    drag ((float) pwm.x + 7, mid);
    EXPECT_EQ (plain ("pwm_src"), 1.0f);
    EXPECT_EQ (editor->statusText, "PWM Source  MAN");
    drag ((float) pwm.x + 7, 0.0f);
    EXPECT_EQ (plain ("pwm_src"), 0.0f);
    release ((float) pwm.x + 7, 0.0f);
    EXPECT_EQ (gestures.begins + gestures.ends, 0);
}

TEST_F (PanelControls, TransposeSteppersClampAndShowTheSignedAmount)
{
    struct Case { float start; int row; float expected; const char* status; };
    // Row 7 steps up and row 10 down, with limits at +12 and -12. A click at a limit leaves the
    // value alone but still writes the status, and zero is shown with a plus sign.
    const Case cases[] = {
        { 12, 7, 12, "TRANSPOSE  +12" },
        { -1, 7, 0, "TRANSPOSE  +0" },
        { 0, 10, -1, "TRANSPOSE  -1" },
        { -12, 10, -12, "TRANSPOSE  -12" },
    };
    for (const auto& c : cases)
    {
        vnxtest::setParam (*processor, "transpose", c.start);
        click ((float) kButtons[(size_t) c.row].x + 8, (float) kButtons[(size_t) c.row].y + 5);
        EXPECT_EQ (plain ("transpose"), c.expected) << c.status;
        EXPECT_EQ (editor->statusText, c.status);
    }
}

TEST_F (PanelControls, SyncedFadersShowDivisionNames)
{
    struct Case { const char* id; bool arp; bool top; const char* status; };
    // The top of the travel means the longest division for the delay but the shortest for the LFO.
    // With arp on, the strum fader shows an arp division instead.
    const Case cases[] = {
        { "del_time", false, true,  "DELAY TIME  1/1" },
        { "del_time", false, false, "DELAY TIME  1/32" },
        { "lfo_rate", false, true,  "LFO RATE  1/32" },
        { "lfo_rate", false, false, "LFO RATE  1/1" },
        { "strum",    false, true,  "STRUM  1/8" },
        { "strum",    true,  false, "STRUM  ARP 1/32" },
    };
    vnxtest::setParam (*processor, "sync", 1.0f);
    for (const auto& c : cases)
    {
        vnxtest::setParam (*processor, "arp", c.arp ? 1.0f : 0.0f);
        // The iterator is dereferenced at once, so an id in the table above must exist in
        // kSliders. Wrapping paramId in a juce::String compares the text and not the pointers.
        const auto& s = *std::find_if (kSliders.begin(), kSliders.end(), [&] (auto& r) { return juce::String (r.paramId) == c.id; });
        // The travel covers y + 6 to y + 99, so y lies above it and y + 105 below it. Both are
        // still inside the press area and clamp to the ends.
        click ((float) s.x + 12, c.top ? (float) s.y : (float) s.y + 105);
        EXPECT_EQ (editor->statusText, c.status);
    }

    vnxtest::setParam (*processor, "sync", 0.0f);
    click ((float) kSliders[22].x + 12, (float) kSliders[22].y);
    EXPECT_EQ (editor->statusText, "DELAY TIME  " + processor->getParameterTree().getParameter ("del_time")->getCurrentValueAsText());
}

TEST_F (PanelControls, ButtonKindsActAndReport)
{
    struct Case { int row; const char* id; float expected; const char* status; };
    // The cases share one editor and their order matters: the second click on MONO, the scale
    // button or SET undoes what the first one did.
    const Case cases[] = {
        { 18, "mono", 1, "MONO - 202 VOICING  ON" },
        { 18, "mono", 0, "MONO - 202 VOICING  OFF" },
        { 21, "chorus", 2, "CHORUS II" },
        { 0, "range", 2, "RANGE 4'" },
        { 9, "key_scale", 0, "SCALE  MAJOR" },    // default scale is MINOR
        { 9, "key_scale", 1, "SCALE  MINOR" },
        { 8, nullptr, 0, "SET KEY: PLAY THE ROOT" },
        { 8, nullptr, 0, "SET CANCELLED" },
    };
    for (const auto& c : cases)
    {
        const int before = processor->displayChangeCount();
        click ((float) kButtons[(size_t) c.row].x + 8, (float) kButtons[(size_t) c.row].y + 5);
        if (c.id != nullptr)
        {
            EXPECT_EQ (plain (c.id), c.expected) << c.status;
        }
        EXPECT_EQ (editor->statusText, c.status);
        // A click counts as one display change, even for SET, which has no parameter to check
        // here.
        EXPECT_EQ (processor->displayChangeCount(), before + 1);
    }
}

TEST_F (PanelControls, MonoLightsItsLampAtItsOwnPlace)
{
    const auto lampCentre = [this] (const juce::Image& shot) { return shot.getPixelAt (315 + 3, 374 + 3); };
    const auto litColour = editor->spriteSheet.getPixelAt (kSpriteLed.x + 3, kSpriteLed.y + 3);

    // The lamp must differ from the lit colour beforehand, or the check after the click would
    // prove nothing.
    EXPECT_NE (lampCentre (snapshot()), litColour);
    click (296 + 8, 373 + 5);
    EXPECT_EQ (editor->statusText, "MONO - 202 VOICING  ON");
    EXPECT_EQ (lampCentre (snapshot()), litColour);
}

TEST_F (PanelControls, HitAreasFollowTheTables)
{
    // Just inside and just outside each control's press area (x - 3 .. x + 26 for faders,
    // x - 2 .. x + 18 for buttons).
    const auto& f = kSliders[0];
    click ((float) f.x - 4, (float) f.y + 50);
    EXPECT_EQ (editor->statusText, "");
    // The lowest accepted row, y + 108, is below the end of travel at y + 99, so the value clamps
    // to 0.
    click ((float) f.x - 3, (float) f.y + 108);
    EXPECT_EQ (plain ("lfo_rate"), 0.0f);

    const auto& b = kButtons[5];   // KEY MODE, on by default
    // One pixel too far right: a hit would have switched KEY MODE off.
    click ((float) b.x + 19, (float) b.y);
    EXPECT_EQ (plain ("key_on"), 1.0f);
    click ((float) b.x + 18, (float) b.y + 11);
    EXPECT_EQ (plain ("key_on"), 0.0f);
}

TEST_F (PanelControls, PressedButtonShowsUntilRelease)
{
    press (363 + 8, 305 + 5);
    EXPECT_EQ (editor->pressedButton, 20);
    const auto pressed = snapshot();
    // The sprite is sampled one pixel further in both directions than the button, because the
    // pressed image is drawn from one pixel up and left of the table position.
    EXPECT_EQ (pressed.getPixelAt (363 + 4, 305 + 5), editor->spriteSheet.getPixelAt (kSpriteButtonPressed.x + 5, kSpriteButtonPressed.y + 6));
    release (363 + 8, 305 + 5);
    EXPECT_EQ (editor->pressedButton, -1);
}

} // namespace
