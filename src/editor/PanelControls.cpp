// Faders, lever switches and push buttons: hit tests, gestures and drawing, all driven by the
// layout tables in PanelLayout.h.
#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"

#include <cmath>
#include <cstring>

namespace vnx::ui
{

// Ids that match none of the names here count as toggles, so a new parameter with several choices
// has to be added to the selector list or its buttons would just write 0 and 1.
ButtonKind buttonKind (const ButtonSpec& b) noexcept
{
    const auto is = [&b] (const char* id) { return std::strcmp (b.id, id) == 0; };
    if (is ("__set"))     return ButtonKind::setKey;
    if (is ("__min"))     return ButtonKind::minor;
    if (is ("transpose")) return ButtonKind::transpose;
    if (is ("range") || is ("mod_oct") || is ("ext_mode") || is ("chorus") || is ("plate_mode"))
        return ButtonKind::selector;
    return ButtonKind::toggle;
}

// Takes the fader's normalised position and returns a note division, or an empty string for a
// parameter that has none; dragFader then falls back to the parameter's own text.
juce::String syncValueText (const juce::String& paramId, float n, bool arpOn)
{
    if (paramId == "del_time" || paramId == "lfo_rate")
    {
        const int k = juce::jlimit (0, 10, (int) std::lround (n * 10.0f));
        // The table runs from short to long divisions, so the LFO rate reads it backwards: raising
        // a rate must shorten the note. At n = 0.8, k is 8: the delay shows "1/4" and the LFO
        // shows entry 2, "1/16".
        return kSyncDivisionNames[(size_t) (paramId == "del_time" ? k : 10 - k)];
    }
    if (paramId == "strum")
    {
        // Both strum tables have ten entries, hence the factor 9. At n = 0.5, 4.5 rounds to 5,
        // which is "1/32." for the strum or "ARP 1/8" for the arpeggiator.
        const int k = juce::jlimit (0, 9, (int) std::lround (n * 9.0f));
        return arpOn ? juce::String ("ARP ") + kArpDivisionNames[(size_t) k]
                     : juce::String (kStrumDivisionNames[(size_t) k]);
    }
    return {};
}

} // namespace vnx::ui

using namespace vnx::ui;

// Tries faders, then switches, then buttons, and the first hit takes the press. The row is stored
// before the action runs, and false means that no control was under the pointer.
bool VNXEditor::pressControl (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    for (size_t row = 0; row < kSliders.size(); ++row)
        if (inside (faderHitRect (kSliders[row]), p.x, p.y))
        {
            draggedSlider = (int) row;
            // The gesture opens before the first value change so that the host can treat the drag
            // as one edit. JUCE expects a matching endChangeGesture when it is over.
            if (auto* param = findParameter (kSliders[row].paramId))
                param->beginChangeGesture();
            dragFader ((int) row, e.position.y);
            return true;
        }

    for (size_t row = 0; row < kSwitches.size(); ++row)
        if (inside (kSwitches[row].hit, p.x, p.y))
        {
            draggedSwitch = (int) row;
            dragSwitch ((int) row, e.position.y);
            return true;
        }

    for (size_t row = 0; row < kButtons.size(); ++row)
        if (inside (buttonHitRect (kButtons[row]), p.x, p.y))
        {
            pressedButton = (int) row;
            pressButton ((int) row);
            processor.noteDisplayChange();
            return true;
        }

    return false;
}

void VNXEditor::dragFader (int row, float pointerY)
{
    const auto& spec = kSliders[(size_t) row];
    // The 6 pixels put the pointer near the middle of the 13-pixel cap. For a fader at y = 119,
    // pointer 125 gives 1, 171.5 gives 0.5 and 218 gives 0; the clamp covers the margins of the
    // press area.
    const float n = juce::jlimit (0.0f, 1.0f, 1.0f - (pointerY - (float) spec.y - 6.0f) / (float) kFaderTravel);

    auto* param = findParameter (spec.paramId);
    if (param == nullptr)
        return;

    param->setValueNotifyingHost (n);

    juce::String value;
    if (getParameterValue ("sync") > 0.5f)
        value = syncValueText (spec.paramId, n, getParameterValue ("arp") > 0.5f);
    if (value.isEmpty())
        value = param->getCurrentValueAsText();

    setStatus (juce::String (spec.label) + "  " + value);
}

void VNXEditor::dragSwitch (int row, float pointerY)
{
    const auto& spec = kSwitches[(size_t) row];
    // Picks the nearer cap position, with a tie going to on. For yOff 119 and yOn 138 the centres
    // are 125 and 144, so the lever flips at 134.5.
    const bool on = std::abs (pointerY - (float) spec.yOn - 6.0f) <= std::abs (pointerY - (float) spec.yOff - 6.0f);
    setParameterValue (spec.paramId, on ? 1.0f : 0.0f);

    // Read after the value is set, so the status shows the new state.
    if (auto* param = findParameter (spec.paramId))
        setStatus (param->getName (20) + "  " + param->getCurrentValueAsText());
}

void VNXEditor::pressButton (int row)
{
    const auto& spec = kButtons[(size_t) row];
    const juce::String description (spec.description);

    switch (buttonKind (spec))
    {
        case ButtonKind::toggle:
        {
            const bool turnOn = getParameterValue (spec.id) < 0.5f;
            setParameterValue (spec.id, turnOn ? 1.0f : 0.0f);
            setStatus (description + (turnOn ? "  ON" : "  OFF"));
            break;
        }
        case ButtonKind::selector:
            setParameterValue (spec.id, (float) spec.value);
            setStatus (description);
            break;
        case ButtonKind::transpose:
        {
            // The button's value is the step, +1 or -1. At the limit of 12 semitones a further
            // press leaves the value as it is.
            const int next = juce::jlimit (-12, 12, (int) getParameterValue ("transpose") + spec.value);
            setParameterValue ("transpose", (float) next);
            setStatus ("TRANSPOSE  " + juce::String (next >= 0 ? "+" : "") + juce::String (next));
            break;
        }
        case ButtonKind::minor:
        {
            // Only scale 1 switches to 0. Any other scale goes to 1 first, so from scale 5 two
            // presses end at 0.
            const int next = (int) getParameterValue ("key_scale") == 1 ? 0 : 1;
            setParameterValue ("key_scale", (float) next);
            setStatus (juce::String ("SCALE  ") + kScaleNames[(size_t) next]);
            break;
        }
        case ButtonKind::setKey:
            // Only arms or cancels the mode. The root itself is set by the next playable key in
            // pressKeyboardOrPlate, which also clears the flag.
            setKeyMode = ! setKeyMode;
            setStatus (setKeyMode ? "SET KEY: PLAY THE ROOT" : "SET CANCELLED");
            break;
    }
}

// Derived from the current parameter values instead of a stored lamp state, so lamps also follow
// changes that did not come from a button press.
bool VNXEditor::buttonLit (int row) const
{
    const auto& spec = kButtons[(size_t) row];
    switch (buttonKind (spec))
    {
        case ButtonKind::toggle:    return getParameterValue (spec.id) > 0.5f;
        case ButtonKind::selector:  return (int) getParameterValue (spec.id) == spec.value;
        case ButtonKind::setKey:    return setKeyMode;
        case ButtonKind::minor:     return (int) getParameterValue ("key_scale") == 1;
        case ButtonKind::transpose: return false;
    }
    return false;
}

void VNXEditor::paintControls (juce::Graphics& g)
{
    for (const auto& spec : kSliders)
    {
        const auto* param = findParameter (spec.paramId);
        const float n = param != nullptr ? param->getValue() : 0.0f;
        // The inverse of dragFader: n = 0.5 rounds 46.5 to 47, placing the cap of a fader at y =
        // 119 on row 166. A parameter that is not found draws its cap at the bottom.
        drawSprite (g, spriteSheet, spec.x, spec.y + (int) std::lround (kFaderTravel * (1.0f - n)), kSpriteFaderCap);
    }

    for (const auto& spec : kSwitches)
        drawSprite (g, spriteSheet, spec.x, (int) getParameterValue (spec.paramId) == 0 ? spec.yOff : spec.yOn,
                    kSpriteLeverCap);

    // The MONO button has no face in the background: borrow the one above it, then its label.
    drawSprite (g, backgroundImage, kMonoFaceSource.x, kMonoFaceDestY, kMonoFaceSource);
    // Must come before the button loop: the MONO lamp at (315, 374) lies inside this patch and
    // would be covered by it.
    drawSprite (g, backgroundImage, kMonoSocketSource.x, kMonoSocketDestY, kMonoSocketSource);
    // The label is centred on x = 308 and its bottom edge sits at row 370, whatever the image's
    // size.
    if (monoLabel.isValid())
        drawSprite (g, monoLabel, 308 - monoLabel.getWidth() / 2, 370 - monoLabel.getHeight(),
                    { 0, 0, monoLabel.getWidth(), monoLabel.getHeight() });

    for (size_t row = 0; row < kButtons.size(); ++row)
    {
        const auto& spec = kButtons[row];
        if (spec.ledX >= 0 && buttonLit ((int) row))
            drawSprite (g, spriteSheet, spec.ledX, spec.ledY, kSpriteLed);
        if ((int) row == pressedButton)
            drawSprite (g, spriteSheet, spec.x - 1, spec.y - 1, kSpriteButtonPressed);
    }
}
