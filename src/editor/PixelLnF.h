#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the editor's popup menus: the framework's defaults with the panel's own font.
    The editor sets popupFont and the menu colours. */
class PixelLnF : public juce::LookAndFeel_V4
{
public:
    juce::Font getPopupMenuFont() override { return popupFont; }

    juce::Font popupFont { 18.0f };
};
