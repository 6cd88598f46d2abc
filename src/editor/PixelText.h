#pragma once

#include "PanelLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace vnx::ui
{

/** One rendered text: the text pixels and their drop shadow, each the size of its target. */
struct PixelTextImages
{
    juce::Image text, shadow;
};

/** Rendered texts by key; emptied whole once it grows past kTextCacheLimit entries. */
using TextCache = std::map<juce::String, PixelTextImages>;
constexpr size_t kTextCacheLimit = 300;

/** The cache key of one text in one style. */
juce::String pixelTextKey (const juce::String& text, float height, int width,
                           juce::Justification justification, juce::uint32 colour, int yOffset);

/** Renders text hard-edged into a width x height pair of images: laid out at four times the
    size, every glyph moved onto a whole design pixel, then each 4 x 4 block becomes one pixel
    of the colour when more than half of it is covered, else stays transparent. */
PixelTextImages renderPixelText (const juce::Font& font, float height, const juce::String& text,
                                 int width, int heightPixels, juce::Justification justification,
                                 juce::uint32 colour, juce::uint32 shadowColour);

/** Draws text (rendered once, then from the cache) into area, shadow one pixel down-right.
    Only the horizontally-centred flag of justification matters; text is always centred
    vertically, then moved by yOffset. An empty text draws nothing. */
void drawPixelText (TextCache& cache, juce::Graphics& g, const juce::Font& font, float height,
                    const juce::String& text, juce::Rectangle<int> area,
                    juce::Justification justification, juce::uint32 colour,
                    juce::uint32 shadowColour, int yOffset);

/** Draws the source rectangle of image unscaled at (x, y), unless the image is invalid or the
    target lies outside the clip region. */
void drawSprite (juce::Graphics& g, const juce::Image& image, int x, int y, Rect source);

/** Fills destination with source enlarged (or shrunk) pixel by pixel, nearest neighbour. Both
    images have the same pixel format. */
void enlargeNearest (const juce::Image& source, juce::Image& destination);

/** Fills a destination no larger than source with the mean of the source pixels each of its
    pixels covers. Shrinking pixel art by nearest neighbour drops whole one-pixel strokes (at
    50 % every other column and row of the text vanishes); the mean keeps every stroke as a
    fainter one, so small text stays readable. Both images have the same pixel format. */
void shrinkByArea (const juce::Image& source, juce::Image& destination);

} // namespace vnx::ui
