#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vnx::art
{

/** The five panel images, drawn from the editor's layout tables. */
struct Artwork
{
    juce::Image background, pressedPanel, sprites, keyboardStrip, monoLabel;
};

Artwork drawArtwork();

/** File names of the images under assets/, in Artwork order. */
inline constexpr const char* kArtworkFiles[5] {
    "background.png", "pressed_panel.png", "sprites.png", "keyboard_strip.png", "mono_label.png" };

} // namespace vnx::art
