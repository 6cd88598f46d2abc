/*
 * Draws text with hard pixel edges, copies sprites and resamples whole images. For text,
 * drawPixelText builds a key, looks it up in the caller's cache and has renderPixelText make a
 * text and shadow image pair only on a miss, so repeated paints cost two image draws. The two
 * scaling functions work on raw pixel memory and return without touching the destination when a
 * size is empty or the formats differ.
 */
#include "PixelText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vnx::ui
{

juce::String pixelTextKey (const juce::String& text, float height, int width,
                           juce::Justification justification, juce::uint32 colour, int yOffset)
{
    // The separators keep neighbouring numbers apart: without them width 12 with flags 4 and width
    // 1 with flags 24 would both read "124".
    return text + "#" + juce::String (height) + "#" + juce::String (width) + "#"
         + juce::String (justification.getFlags()) + "#" + juce::String::toHexString ((juce::int64) colour)
         + "#" + juce::String (yOffset);
}

// Draws the line at four times the size, then reduces every 4 x 4 block to one pixel that is
// either fully set or left clear. This gives crisp glyphs instead of the grey edges of normal
// antialiasing.
PixelTextImages renderPixelText (const juce::Font& font, float height, const juce::String& text,
                                 int width, int heightPixels, juce::Justification justification,
                                 juce::uint32 colour, juce::uint32 shadowColour)
{
    const int bigW = 4 * width, bigH = 4 * heightPixels;
    // Both images start transparent and are at least 1 x 1, so an empty area still returns valid,
    // blank images.
    PixelTextImages result { juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, heightPixels), true),
                             juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, heightPixels), true) };
    if (width <= 0 || heightPixels <= 0)
        return result;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font.withHeight (4.0f * height), text, 0.0f, 0.0f);

    const auto box = glyphs.getBoundingBox (0, -1, false);
    // Text that is not horizontally centred starts 8 large pixels in, which is 2 pixels in the
    // result; right justification is not handled separately.
    float startX = justification.testFlags (juce::Justification::horizontallyCentred)
                     ? ((float) bigW - box.getWidth()) / 2.0f
                     : 8.0f;
    // Removes the offset of the glyph box itself, so that startX becomes a plain shift for the
    // glyphs.
    startX -= box.getX();
    // Rounded to a multiple of 4 so that the vertical shift is a whole number of final pixels:
    // 41.3 becomes 40, or 10 pixels.
    const float shiftY = std::round ((((float) bigH - box.getHeight()) / 2.0f - box.getY()) / 4.0f) * 4.0f;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = glyphs.getGlyph (i);
        // Snaps the glyphs one by one, since their natural advances are fractions of a final
        // pixel. A left edge of 30 with startX 8.7 gives 38.7, which moves to 40. Without this the
        // same letter could come out differently along the line.
        const float newX = std::round ((glyph.getLeft() + startX) / 4.0f) * 4.0f;
        glyph.moveBy (newX - glyph.getLeft(), shiftY);
    }

    // The software image type keeps the pixels in ordinary memory, where the loop below can read
    // them directly as PixelARGB.
    juce::Image big (juce::Image::ARGB, bigW, bigH, true, juce::SoftwareImageType());
    {
        // The inner scope ends the graphics context before the pixels are read, so drawing is
        // finished by then. With white on a transparent image, alpha alone tells how much of a
        // pixel is covered.
        juce::Graphics bg (big);
        bg.setColour (juce::Colours::white);
        glyphs.draw (bg);
    }

    const juce::Colour textColour (colour), shadow (shadowColour);
    const juce::Image::BitmapData src (big, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData textPixels (result.text, juce::Image::BitmapData::writeOnly);
    juce::Image::BitmapData shadowPixels (result.shadow, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < heightPixels; ++y)
        for (int x = 0; x < width; ++x)
        {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
            {
                const auto* row = src.getPixelPointer (4 * x, 4 * y + dy);
                for (int dx = 0; dx < 4; ++dx)
                    sum += reinterpret_cast<const juce::PixelARGB*> (row + dx * src.pixelStride)->getAlpha();
            }
            // Sixteen alpha values add up to at most 4080, so the pixel is set only when more than
            // half covered. Eight opaque samples make 2040 and leave it clear.
            if (sum >= 2041)
            {
                textPixels.setPixelColour (x, y, textColour);
                // The shadow uses the same mask in the same place; drawPixelText adds its
                // one-pixel offset.
                shadowPixels.setPixelColour (x, y, shadow);
            }
        }

    return result;
}

void drawPixelText (TextCache& cache, juce::Graphics& g, const juce::Font& font, float height,
                    const juce::String& text, juce::Rectangle<int> area,
                    juce::Justification justification, juce::uint32 colour,
                    juce::uint32 shadowColour, int yOffset)
{
    if (text.isEmpty())
        return;

    const auto key = pixelTextKey (text, height, area.getWidth(), justification, colour, yOffset);
    auto found = cache.find (key);
    if (found == cache.end())
    {
        // The whole cache is emptied before the insertion, not after it, so the iterator taken
        // from emplace stays valid for the draws below. The cache can hold kTextCacheLimit + 1
        // entries before this happens.
        if (cache.size() > kTextCacheLimit)
            cache.clear();
        found = cache.emplace (key, renderPixelText (font, height, text, area.getWidth(), area.getHeight(),
                                                     justification, colour, shadowColour)).first;
    }

    // The shadow goes first, one pixel right and down, so that the text covers it where they
    // overlap.
    g.drawImageAt (found->second.shadow, area.getX() + 1, area.getY() + yOffset + 1);
    g.drawImageAt (found->second.text, area.getX(), area.getY() + yOffset);
}

// Copies at the source's own size, with no scaling. An invalid image draws nothing, so callers
// need not check for missing artwork, and sprites outside the clip region are skipped early.
void drawSprite (juce::Graphics& g, const juce::Image& image, int x, int y, Rect source)
{
    if (! image.isValid())
        return;
    if (! g.clipRegionIntersects ({ x, y, source.w, source.h }))
        return;
    g.drawImage (image, x, y, source.w, source.h, source.x, source.y, source.w, source.h);
}

// Nearest-neighbour scaling: a destination pixel takes one source pixel unchanged, so edges stay
// sharp and no new colours appear.
void enlargeNearest (const juce::Image& source, juce::Image& destination)
{
    const int sw = source.getWidth(), sh = source.getHeight();
    const int dw = destination.getWidth(), dh = destination.getHeight();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || source.getFormat() != destination.getFormat())
        return;

    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    const int stride = src.pixelStride;

    std::vector<int> columnOffset ((size_t) dw);
    // Byte offsets are worked out once and reused for every row. From 800 to 1200 columns, x = 5
    // reads source column 5 * 800 / 1200 = 3. The 64-bit product avoids overflow on large images.
    for (int x = 0; x < dw; ++x)
        columnOffset[(size_t) x] = juce::jmin (sw - 1, (int) ((juce::int64) x * sw / dw)) * stride;

    int fastColumns = 0;
    // Counts the leading columns that can use four-byte moves, stopping before the last
    // destination column and before the first that reads the last source column. From 2 to 4
    // columns the sources are 0, 0, 1, 1, so the count is 2.
    while (fastColumns < dw - 1 && columnOffset[(size_t) fastColumns] < (sw - 1) * stride)
        ++fastColumns;

    int lastSourceRow = -1;
    const juce::uint8* previousRow = nullptr;
    for (int y = 0; y < dh; ++y)
    {
        const int sy = juce::jmin (sh - 1, (int) ((juce::int64) y * sh / dh));
        auto* out = dst.getLinePointer (y);
        // When enlarging, neighbouring rows often share a source row; at double height rows 0 and
        // 1 both use row 0, and the second is a plain copy. Starting at -1 makes the first row go
        // the long way, so previousRow is set before it is read.
        if (sy == lastSourceRow)
        {
            std::memcpy (out, previousRow, (size_t) (dw * stride));
            continue;
        }
        const auto* in = src.getLinePointer (sy);
        if (stride == 4)
        {
            auto* out32 = reinterpret_cast<juce::uint32*> (out);
            for (int x = 0; x < dw; ++x)
                out32[x] = *reinterpret_cast<const juce::uint32*> (in + columnOffset[(size_t) x]);
        }
        else if (stride == 3)
        {
            // Four-byte moves, each overlapping the next pixel, which is written right after;
            // the pixels from the source's last column on are copied byte-exact so that no
            // read or write passes the end of a row.
            for (int x = 0; x < fastColumns; ++x)
            {
                juce::uint32 pixel;
                std::memcpy (&pixel, in + columnOffset[(size_t) x], 4);
                std::memcpy (out + 3 * x, &pixel, 4);
            }
            for (int x = fastColumns; x < dw; ++x)
                std::memcpy (out + 3 * x, in + columnOffset[(size_t) x], 3);
        }
        else
        {
            for (int x = 0; x < dw; ++x)
                std::memcpy (out + x * stride, in + columnOffset[(size_t) x], (size_t) stride);
        }
        lastSourceRow = sy;
        previousRow = out;
    }
}

// Averages all the source pixels under each destination pixel. The destination may not exceed the
// source in either direction; this guarantees at least one source pixel per block, so the division
// below cannot be by zero.
void shrinkByArea (const juce::Image& source, juce::Image& destination)
{
    const int sw = source.getWidth(), sh = source.getHeight();
    const int dw = destination.getWidth(), dh = destination.getHeight();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || dw > sw || dh > sh
        || source.getFormat() != destination.getFormat())
        return;

    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    const int stride = src.pixelStride;

    // Each destination pixel covers the source columns [x0, x1) and rows [y0, y1); at 50 % that is
    // a 2 x 2 block. Channels are summed in integers and rounded to the nearest value.
    std::vector<int> columnStart ((size_t) dw + 1);
    // The extra entry closes the last span. From 5 to 2 columns the starts are 0, 2, 5, so the
    // blocks are 2 and 3 columns wide and no source column is skipped or counted twice.
    for (int x = 0; x <= dw; ++x)
        columnStart[(size_t) x] = (int) ((juce::int64) x * sw / dw);

    std::vector<juce::uint32> sums ((size_t) (dw * stride));
    for (int y = 0; y < dh; ++y)
    {
        const int y0 = (int) ((juce::int64) y * sh / dh), y1 = (int) ((juce::int64) (y + 1) * sh / dh);
        // The sums belong to a single destination row and must be cleared before the next one.
        std::fill (sums.begin(), sums.end(), 0u);

        for (int sy = y0; sy < y1; ++sy)
        {
            const auto* in = src.getLinePointer (sy);
            for (int x = 0; x < dw; ++x)
                for (int sx = columnStart[(size_t) x]; sx < columnStart[(size_t) x + 1]; ++sx)
                    for (int c = 0; c < stride; ++c)
                        sums[(size_t) (x * stride + c)] += in[sx * stride + c];
        }

        auto* out = dst.getLinePointer (y);
        for (int x = 0; x < dw; ++x)
        {
            const auto count = (juce::uint32) ((columnStart[(size_t) x + 1] - columnStart[(size_t) x]) * (y1 - y0));
            // Adding half the count rounds to nearest instead of down: a sum of 10 over 4 pixels
            // gives (10 + 2) / 4 = 3.
            for (int c = 0; c < stride; ++c)
                out[x * stride + c] = (juce::uint8) ((sums[(size_t) (x * stride + c)] + count / 2) / count);
        }
    }
}

} // namespace vnx::ui
