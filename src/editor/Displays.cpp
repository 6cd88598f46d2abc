// The preset display, chord display, version box, preset buttons and the ROOT / SCALE fields.
#include "VNXEditor.h"
#include "../engine/VNXProcessor.h"

using namespace vnx::ui;

namespace
{
constexpr std::array<Rect, 3> kPresetButtonRects { kUpArrowRect, kDownArrowRect, kPresetsButtonRect };

juce::Rectangle<int> toJuce (Rect r) { return { r.x, r.y, r.w, r.h }; }
} // namespace

bool VNXEditor::pressDisplayArea (int x, int y)
{
    const auto grown = [] (Rect r) { return Rect { r.x - 2, r.y - 2, r.w + 4, r.h + 4 }; };

    if (inside (grown (kRootFieldRect), x, y))  { openKeyFieldMenu (1); return true; }
    if (inside (grown (kScaleFieldRect), x, y)) { openKeyFieldMenu (2); return true; }

    for (size_t i = 0; i < kPresetButtonRects.size(); ++i)
        if (inside (kPresetButtonRects[i], x, y))
        {
            flashTicks[i] = 5;
            return true;
        }

    return false;
}

void VNXEditor::openKeyFieldMenu (int which)
{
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
            drawSprite (g, pressedPanelImage, r.x, r.y, r);
        }
}

void VNXEditor::paintDisplays (juce::Graphics& g)
{
    const auto presetText = (statusTicks > 0 ? statusText : processor.presetName).toUpperCase();
    drawText (g, displayFont, 20.0f, presetText, toJuce (kPresetDisplayRect), juce::Justification::centred,
              0xffff2b2b, 0xff3a0d0d, 5);

    drawText (g, panelFont, 16.0f, chordNameText, { 206, 417, 90, 22 }, juce::Justification::centred,
              0xffff2b2b, 0xff3a0d0d, 0);
    drawText (g, panelFont, 16.0f, chordNotesText, { 301, 417, 250, 22 }, juce::Justification::centredLeft,
              0xd9ff2b2b, 0xff3a0d0d, 0);
    drawText (g, panelFont, 16.0f, chordDegreeText, { 556, 417, 230, 22 }, juce::Justification::centredLeft,
              0xb2ff2b2b, 0xff3a0d0d, 0);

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
