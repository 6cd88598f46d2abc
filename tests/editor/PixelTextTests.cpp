/*
 * Renders text in the editor's four pixel fonts and examines the result pixel by pixel: exact
 * colours without soft edges, placement, caching, and glyph shapes equal to the bitmap tables in
 * make_fonts.py. renderPixelText returns separate text and shadow images, while drawPixelText
 * paints through a TextCache that the test owns; the fonts are borrowed from the fixture's editor.
 * litColumns, sameImage and litPattern reduce images to something that can be compared. One test
 * also takes a snapshot of the whole panel at double scale to see that nothing falls off the pixel
 * grid.
 */
#include "EditorTestSupport.h"

using namespace vnx::ui;

namespace
{
// A face, the height it is rendered at and the size of the box around the text. The name is turned
// into a font by PixelTextTest::font.
struct FontCase { const char* name; float height; int width, rectHeight; };
constexpr FontCase kFontCases[] = {
    { "display", 20.0f, 300, 42 },
    { "panel",   16.0f, 200, 22 },
    { "narrow",  16.0f, 200, 22 },
    { "tiny",     8.0f, 120, 12 },
};

struct PixelTextTest : vnxtest::EditorFixture
{
    // Names other than the first three give the tiny font. The reference points into the editor
    // and is valid only while that editor lives.
    const juce::Font& font (const char* name) const
    {
        const juce::String n (name);
        return n == "display" ? editor->displayFont : n == "panel" ? editor->panelFont
             : n == "narrow" ? editor->narrowFont : editor->tinyFont;
    }

    // Returns the leftmost and rightmost columns with a visible pixel, or -1 for both when the
    // image is blank. Columns are scanned from left to right, so first is set once and last is
    // overwritten until the end.
    static std::pair<int, int> litColumns (const juce::Image& image)
    {
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                {
                    if (first < 0) first = x;
                    last = x;
                }
        return { first, last };
    }

    // The loops cover the size of a, so both images are expected to have the same dimensions.
    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return false;
        return true;
    }
};

TEST_F (PixelTextTest, EveryPixelIsTransparentOrExactlyTheColour)
{
    for (const auto& fc : kFontCases)
        for (const char* text : { "MEL MINOR", "LOADED  BASS 1", "+ - / . # % : '", "M7B5 SUS4 1/16T" })
        {
            const auto images = renderPixelText (font (fc.name), fc.height, text, fc.width, fc.rectHeight,
                                                 juce::Justification::centred, 0xffff2b2b, 0xff3a0d0d);
            int lit = 0;
            for (int y = 0; y < fc.rectHeight; ++y)
                for (int x = 0; x < fc.width; ++x)
                {
                    // Both colours are opaque, so a smoothed edge would show up as a third value
                    // with partial alpha.
                    const auto t = images.text.getPixelAt (x, y).getARGB();
                    const auto s = images.shadow.getPixelAt (x, y).getARGB();
                    ASSERT_TRUE (t == 0 || t == 0xffff2b2b) << fc.name << " " << text << " at " << x << "," << y;
                    // Text and shadow must be lit at the same coordinates: the shadow image is the
                    // same shape in another colour, with no offset of its own.
                    ASSERT_EQ (s == 0, t == 0) << fc.name << " " << text;
                    if (s != 0)
                    {
                        ASSERT_EQ (s, 0xff3a0d0du);
                    }
                    lit += t != 0;
                }
            EXPECT_GT (lit, 10) << fc.name << " " << text;
        }
}

TEST_F (PixelTextTest, EveryNeededCharacterRendersAndDiffersFromTheOthers)
{
    const juce::String chars ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-/.#%:'");
    for (const auto& fc : kFontCases)
    {
        std::vector<juce::Image> glyphs;
        for (auto c : chars)
        {
            auto images = renderPixelText (font (fc.name), fc.height, juce::String::charToString (c), 30, fc.rectHeight,
                                           juce::Justification::centred, 0xffffffff, 0);
            // A first column of -1 would mean that the character drew nothing.
            EXPECT_GE (litColumns (images.text).first, 0) << fc.name << " '" << juce::String::charToString (c) << "'";
            glyphs.push_back (images.text);
        }
        // Starting j after i compares a pair once: 44 characters make 44 * 43 / 2 = 946 pairs per
        // face. The glyphs sit in boxes of equal size, so they can be compared in place.
        for (size_t i = 0; i < glyphs.size(); ++i)
            for (size_t j = i + 1; j < glyphs.size(); ++j)
                EXPECT_FALSE (sameImage (glyphs[i], glyphs[j]))
                    << fc.name << ": '" << juce::String::charToString (chars[(int) i]) << "' looks like '" << juce::String::charToString (chars[(int) j]) << "'";
    }
}

TEST_F (PixelTextTest, LeftTextStartsTwoPixelsInAndCentredTextIsCentred)
{
    for (const auto& fc : kFontCases)
    {
        const auto left = renderPixelText (font (fc.name), fc.height, "E1", 61, fc.rectHeight,
                                           juce::Justification::centredLeft, 0xffffffff, 0);
        // The inset is the same 2 pixels for the four faces, whatever their height.
        EXPECT_EQ (litColumns (left.text).first, 2) << fc.name;

        const auto centred = renderPixelText (font (fc.name), fc.height, "E1", 61, fc.rectHeight,
                                              juce::Justification::centred, 0xffffffff, 0);
        const auto [first, last] = litColumns (centred.text);
        // The framework's layout box includes the one-dot gap after the last glyph.
        const int gap = juce::String (fc.name) == "display" ? 2 : 1;
        // In a box 61 wide the last column is 60, so first is the left margin and 60 - last the
        // right one. Columns 24 to 35 give margins of 24 and 25. One pixel is allowed for
        // rounding, plus the gap.
        EXPECT_LE (std::abs (first - (60 - last)), 1 + gap) << fc.name << " " << first << ".." << last;
    }
}

TEST_F (PixelTextTest, SameTextRendersOnceAndEmptyTextDrawsNothing)
{
    juce::Image target (juce::Image::ARGB, 200, 40, true);
    juce::Graphics g (target);
    TextCache cache;

    drawPixelText (cache, g, editor->panelFont, 16.0f, "", { 0, 0, 200, 22 }, juce::Justification::centred, 0xffffffff, 0xff000000, 0);
    // Empty text must leave before the cache is touched, so it takes up no entry.
    EXPECT_TRUE (cache.empty());
    EXPECT_EQ (litColumns (target).first, -1);

    drawPixelText (cache, g, editor->panelFont, 16.0f, "DM7", { 0, 0, 200, 22 }, juce::Justification::centred, 0xffffffff, 0xff000000, 0);
    // Copies of a juce::Image share their pixel data, and == compares that shared data by
    // identity. Keeping this copy lets the test tell a reused image from a new one that looks the
    // same.
    const auto first = cache.begin()->second.text;
    // Only the position differs from the call before, so the same entry must serve both.
    drawPixelText (cache, g, editor->panelFont, 16.0f, "DM7", { 0, 10, 200, 22 }, juce::Justification::centred, 0xffffffff, 0xff000000, 0);
    ASSERT_EQ (cache.size(), 1u);
    EXPECT_TRUE (cache.begin()->second.text == first);   // the same pixel data, not a re-render

    // The text colour is part of the key, because the cached image is already coloured.
    drawPixelText (cache, g, editor->panelFont, 16.0f, "DM7", { 0, 0, 200, 22 }, juce::Justification::centred, 0xffff0000, 0xff000000, 0);
    EXPECT_EQ (cache.size(), 2u);
}

TEST_F (PixelTextTest, CacheEmptiesWholeOnceItHoldsMoreThan300Texts)
{
    juce::Image target (juce::Image::ARGB, 100, 20, true);
    juce::Graphics g (target);
    TextCache cache;
    // The limit is checked before an entry is added. The text "300" finds 300 entries, which is
    // not more than 300, and becomes the 301st.
    for (int i = 0; i < 301; ++i)
        drawPixelText (cache, g, editor->tinyFont, 8.0f, juce::String (i), { 0, 0, 100, 12 }, juce::Justification::centred, 0xffffffff, 0, 0);
    EXPECT_EQ (cache.size(), 301u);
    // Now 301 entries are found, so the cache is emptied and holds only the new text.
    drawPixelText (cache, g, editor->tinyFont, 8.0f, "NEW", { 0, 0, 100, 12 }, juce::Justification::centred, 0xffffffff, 0, 0);
    EXPECT_EQ (cache.size(), 1u);
}

TEST_F (PixelTextTest, ZeroShadowColourLeavesOnlyTheText)
{
    juce::Image target (juce::Image::ARGB, 100, 20, true);
    {
        // The block ends the Graphics context before the pixels of target are read.
        juce::Graphics g (target);
        TextCache cache;
        drawPixelText (cache, g, editor->tinyFont, 8.0f, "BASS", { 0, 0, 100, 12 }, juce::Justification::centred, 0xff262626, 0, 0);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const auto p = target.getPixelAt (x, y).getARGB();
            // A shadow drawn in spite of its zero colour would leave or blend in a third value.
            ASSERT_TRUE (p == 0 || p == 0xff262626) << x << "," << y;
        }
}

TEST_F (PixelTextTest, PanelAt200PercentIsMadeOfWholeTwoByTwoBlocks)
{
    // The status text and the version box are switched on so that the snapshot contains them too.
    editor->setStatus ("LOADED  BASS 1");
    editor->logoHover = true;
    const auto shot = snapshot (2.0f);
    ASSERT_EQ (shot.getWidth(), 1600);
    int broken = 0;
    // Records the first seven positions only, which keeps the failure message short while broken
    // counts them all.
    juce::String where;
    // Steps through the 2 x 2 blocks and compares the top left pixel with its three neighbours.
    // Anything smoothed or placed on an odd pixel breaks a block.
    for (int y = 0; y < shot.getHeight(); y += 2)
        for (int x = 0; x < shot.getWidth(); x += 2)
        {
            const auto p = shot.getPixelAt (x, y);
            if (shot.getPixelAt (x + 1, y) != p || shot.getPixelAt (x, y + 1) != p || shot.getPixelAt (x + 1, y + 1) != p)
                if (++broken < 8)
                    where << x << "," << y << " ";
        }
    EXPECT_EQ (broken, 0) << where;
}

} // namespace

namespace
{
/** A face's design as make_fonts.py builds it: the bitmap table named table (with the LCD
    face's own zero when lcdZero), one string a row. */
std::map<juce::juce_wchar, juce::StringArray> fontDesign (const char* table, bool lcdZero = false)
{
    // The script is read from the source tree at run time. If it cannot be read, the text is empty
    // and so is the returned map, which the caller's check on the number of glyphs catches.
    const auto source = juce::File (VNX_SOURCE_DIR "/tools/art/make_fonts.py").loadFileAsString();
    // Collects the quoted strings between the first [ and the first ] after it: [" ## ", "#  #"]
    // becomes two rows. Spaces inside the quotes are kept, since they are the unlit dots.
    auto rowsOf = [] (juce::String list)
    {
        juce::StringArray rows;
        list = list.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
        while (list.contains ("\""))
        {
            // One turn drops everything through the opening quote, takes the text up to the
            // closing quote, then drops through that quote as well.
            list = list.fromFirstOccurrenceOf ("\"", false, false);
            rows.add (list.upToFirstOccurrenceOf ("\"", false, false));
            list = list.fromFirstOccurrenceOf ("\"", false, false);
        }
        return rows;
    };

    // entries read  'X': [" ## ", ...]  or  "'": [...], several to a line
    std::map<juce::juce_wchar, juce::StringArray> glyphs;
    // The table ends at the first closing brace that starts a line.
    const auto body = source.fromFirstOccurrenceOf (juce::String (table) + " = {", false, false)
                            .upToFirstOccurrenceOf ("\n}", false, false);
    // The bound keeps i + 3, the furthest character looked at, inside the text.
    for (int i = 0; i + 4 < body.length(); ++i)
    {
        const auto q = body[i];
        // Matches a quote, one character, the same quote and a colon. Comparing the two quotes
        // with each other lets the apostrophe appear as a key inside double quotes.
        if ((q == '\'' || q == '"') && body[i + 2] == q && body[i + 3] == ':')
        {
            const auto rest = body.substring (i + 3);
            glyphs[body[i + 1]] = rowsOf (rest);
            // rest starts at i + 3, so this lands on the closing bracket and the loop moves past
            // it. In 'A': ["#"] the bracket is at 6 in rest, giving i = 9. The rows are thus never
            // searched for keys.
            i += 3 + rest.indexOfChar (']');
        }
    }
    // Replaces the zero from the shared table; this assignment is expected on a single line of the
    // script.
    if (lcdZero)
        glyphs['0'] = rowsOf (source.fromFirstOccurrenceOf ("LCD_GLYPHS['0'] =", false, false).upToFirstOccurrenceOf ("\n", false, false));
    return glyphs;
}

/** The lit pixels of an image, cropped to their bounding box, one string a row. */
juce::StringArray litPattern (const juce::Image& image)
{
    // The box starts inside out, so a blank image leaves y0 above y1 and yields no rows.
    int x0 = image.getWidth(), x1 = -1, y0 = image.getHeight(), y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                x0 = juce::jmin (x0, x), x1 = juce::jmax (x1, x), y0 = juce::jmin (y0, y), y1 = juce::jmax (y1, y);

    juce::StringArray rows;
    for (int y = y0; y <= y1; ++y)
    {
        juce::String row;
        for (int x = x0; x <= x1; ++x)
            row << (image.getPixelAt (x, y).getAlpha() != 0 ? "#" : " ");
        rows.add (row);
    }
    return rows;
}

/** A design bitmap with each dot as a dot x dot block, cropped like litPattern. */
juce::StringArray designPattern (const juce::StringArray& design, int dot)
{
    // Room for 8 x 8 dots; a larger design would be cut off.
    juce::Image image (juce::Image::ARGB, 8 * dot, 8 * dot, true);
    // With dot 2, a # in row 1, column 3 fills x 6 to 7 and y 2 to 3.
    for (int r = 0; r < design.size(); ++r)
        for (int c = 0; c < design[r].length(); ++c)
            if (design[r][c] == '#')
                image.clear ({ c * dot, r * dot, dot, dot }, juce::Colours::white);
    return litPattern (image);
}
} // namespace

TEST_F (PixelTextTest, EveryGlyphReadsAsItsDesign)
{
    struct Face { const char* font; float height; const char* table; int rows, dot; bool lcdZero; };
    // The display and panel faces share one table, but the display draws a dot as 2 x 2 pixels and
    // has its own zero.
    constexpr Face faces[] = {
        { "display", 20.0f, "GLYPHS_5x7", 7, 2, true },
        { "panel",   16.0f, "GLYPHS_5x7", 7, 1, false },
        { "narrow",  16.0f, "GLYPHS_3x7", 7, 1, false },
        { "tiny",     8.0f, "GLYPHS_3x5", 5, 1, false },
    };

    for (const auto& face : faces)
    {
        const auto design = fontDesign (face.table, face.lcdZero);
        // The loop below passes without checking anything if the map is empty, so a table that was
        // not found or only partly read must stop the test here.
        ASSERT_GE (design.size(), 50u) << face.table;

        for (const auto& [c, rows] : design)
        {
            const auto name = juce::String::charToString (c);
            ASSERT_EQ (rows.size(), face.rows) << face.table << " '" << name << "'";
            const auto images = renderPixelText (font (face.font), face.height, name, 40, 42, juce::Justification::centred,
                                                 0xffffffff, 0);
            // Both sides are cropped to their lit pixels, so this compares shape and size but not
            // the position in the box.
            EXPECT_EQ (litPattern (images.text), designPattern (rows, face.dot)) << face.font << " '" << name << "'";

            // The LCD face is also read at 50 %, where the panel is shrunk nearest-neighbour:
            // every two-pixel dot keeps one pixel.
            if (face.dot == 2)
            {
                // Exactly half of the 40 x 42 box, so one pixel is taken from two in either
                // direction and the result must match the design at one pixel per dot.
                juce::Image half (juce::Image::ARGB, 20, 21, true);
                enlargeNearest (images.text, half);
                EXPECT_EQ (litPattern (half), designPattern (rows, 1)) << face.font << " '" << name << "' at 50 %";
            }
        }
    }
}
