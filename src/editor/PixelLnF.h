#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the editor's popup menus: the framework's defaults with the panel's own font.
    The editor sets popupFont and the menu colours. */
class PixelLnF : public juce::LookAndFeel_V4
{
public:
    juce::Font getPopupMenuFont() override { return popupFont; }

    /** Section headers in the items' own pixel font: the framework's header asks for a bold form,
        which the pixel face does not have, and falls back to a smooth sans-serif. */
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override
    {
        g.setFont (popupFont);
        g.setColour (findColour (juce::PopupMenu::headerTextColourId));
        g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                          (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
    }

    juce::Font popupFont { 18.0f };
};
