// Draws VORNEX's panel artwork. Every control is placed from the editor's own layout tables, so
// a control moved there moves in the picture and in the hit test together.
#include "PanelArt.h"
#include "editor/PanelLayout.h"
#include "editor/PixelText.h"

#if VNX_HAS_ASSETS
 #include "VornexAssets.h"
#endif

namespace vnx::art
{
using namespace vnx::ui;

namespace
{
// Palette
constexpr juce::uint32 kChassis = 0xff141518, kChassisLine = 0xff1b1c20;
// Colours are 0xAARRGGBB. The body, red and blue each come as a face with a light and a dark
// shade, the three colours that raised() takes.
constexpr juce::uint32 kBody = 0xff25262b, kBodyLight = 0xff35363c, kBodyDark = 0xff0d0e10;
constexpr juce::uint32 kRed = 0xffb4231c, kRedLight = 0xffe0473c, kRedDark = 0xff6e130f;
constexpr juce::uint32 kBlue = 0xff1f57b4, kBlueLight = 0xff4a7fd6, kBlueDark = 0xff112f66;
constexpr juce::uint32 kCaption = 0xffd2d3d8, kCaptionShadow = 0xff050506;
constexpr juce::uint32 kTick = 0xff5f6168;

// Returns the named embedded typeface at the given height. When the build has no assets, the name
// is not found or the data makes no typeface, it falls through to JUCE's default font, so the
// artwork can still be drawn, only with other lettering.
juce::Font assetFont (const char* name, float height)
{
   #if VNX_HAS_ASSETS
    int size = 0;
    if (const void* data = VornexAssets::getNamedResource (name, size))
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size))
            return juce::Font (typeface).withHeight (height);
   #else
    juce::ignoreUnused (name);
   #endif
    return juce::Font (height);
}

// Drawing tools for one image, in whole design pixels. It keeps a reference to the Graphics, which
// must outlive it, and holds the text cache and the two fonts that its drawPixelText calls share.
struct Painter
{
    explicit Painter (juce::Graphics& context) : g (context) {}

    juce::Graphics& g;
    TextCache cache;
    juce::Font panel = assetFont ("VornexPanel_ttf", 16.0f);
    juce::Font tiny = assetFont ("VornexTiny_ttf", 8.0f);

    // Shapes are built from whole-pixel rectangles like this one, which keeps their edges sharp.
    // Later fills cover earlier ones, so the order of calls decides what is seen.
    void fill (int x, int y, int w, int h, juce::uint32 c) { g.setColour (juce::Colour (c)); g.fillRect (x, y, w, h); }
    void pixel (int x, int y, juce::uint32 c) { fill (x, y, 1, 1, c); }

    /** A raised box: light top-left edge, dark bottom-right edge. */
    void raised (int x, int y, int w, int h, juce::uint32 face, juce::uint32 light, juce::uint32 dark)
    {
        fill (x, y, w, h, face);
        fill (x, y, w, 1, light);
        fill (x, y, 1, h, light);
        // The dark edges go on after the light ones and so win the two shared corners, top right
        // and bottom left.
        fill (x, y + h - 1, w, 1, dark);
        fill (x + w - 1, y, 1, h, dark);
    }

    /** A sunken window: dark top-left edge, light bottom-right edge. */
    void sunken (int x, int y, int w, int h, juce::uint32 face)
    {
        // The frame lies one pixel outside the given rectangle on each side, so callers must leave
        // that margin free.
        fill (x - 1, y - 1, w + 2, h + 2, 0xff050506);
        fill (x, y, w, h, face);
        fill (x - 1, y + h, w + 2, 1, 0xff3a3b41);
        fill (x + w, y - 1, 1, h + 2, 0xff3a3b41);
    }

    /** Dark red display glass: faint scanlines and a lighter top edge. */
    void lcdGlass (int x, int y, int w, int h)
    {
        // Paints only the odd rows and the top one; the rows between keep the colour already
        // there. sunken() must therefore come first to lay down the face.
        for (int row = 1; row < h; row += 2)
            fill (x, y + row, w, 1, 0xff130505);
        fill (x, y, w, 1, 0xff260a0a);
    }

    void caption (int centreX, int top, const juce::String& text, juce::uint32 colour = kCaption)
    {
        // Centres the text in a box 60 pixels wide around centreX, so a caption has at most 30
        // pixels to each side. The box starts one pixel above the given top.
        drawPixelText (cache, g, tiny, 8.0f, text, { centreX - 30, top - 1, 60, 7 }, juce::Justification::centred,
                       colour, kCaptionShadow, 0);
    }

    void title (int x0, int x1, int y, const juce::String& text, juce::uint32 shadow)
    {
        // x1 is the last column inside the section, hence the + 1 for the width: columns 10 to 19
        // are 10 pixels.
        drawPixelText (cache, g, panel, 16.0f, text, { x0, y, x1 - x0 + 1, 12 }, juce::Justification::centred,
                       0xfff4f4f4, shadow, 0);
    }

    void screw (int x, int y)
    {
        // In the middle row only the two ends are marked; the fill after the loops puts the slot
        // into the three columns between them. The upper two rows are lighter, as if lit from
        // above.
        static const char* rows[] = { " ### ", "#####", "#   #", "#####", " ### " };
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                if (rows[r][c] == '#')
                    pixel (x + c, y + r, r < 2 ? 0xff55575e : 0xff2c2d32);
        fill (x + 1, y + 2, 3, 1, 0xff0b0b0c);
    }

    void ledSocket (int x, int y)
    {
        // The same 7 x 7 outline with blank corners as the lit LED in drawSprites, so the lit
        // picture covers the socket exactly when laid at the same place.
        static const char* rows[] = { " ##### ", "#######", "#######", "#######", "#######", "#######", " ##### " };
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 7; ++c)
                if (rows[r][c] == '#')
                    pixel (x + c, y + r, (r == 0 || c == 0 || r == 6 || c == 6) ? 0xff050505 : 0xff3b1010);
        pixel (x + 2, y + 2, 0xff552020);
    }

    void buttonFace (int x, int y)
    {
        // A dark 19 x 12 backing leaves a one-pixel rim around the 17 x 10 face. The pressed
        // button sprite has the same face size and the same one-pixel inset, so the two must
        // change together.
        fill (x - 1, y - 1, 19, 12, 0xff050506);
        raised (x, y, 17, 10, 0xff8d8f96, 0xffc3c5cc, 0xff55575d);
        fill (x + 4, y + 4, 9, 1, 0xff7c7e85);
    }

    void section (const SectionSpec& s, int headerY, int bottomY, bool upper)
    {
        const int w = s.x1 - s.x0 + 1;
        // The body covers the full height from headerY, then the 12-pixel header bar is painted
        // over its top. bottomY is the first row below the section.
        raised (s.x0, headerY, w, bottomY - headerY, kBody, kBodyLight, kBodyDark);
        raised (s.x0, headerY, w, 12, upper ? kRed : kBlue, upper ? kRedLight : kBlueLight, upper ? kRedDark : kBlueDark);
        title (s.x0, s.x1, headerY, s.title, upper ? kRedDark : kBlueDark);
    }

    void fader (const SliderSpec& s, const juce::String& label)
    {
        const int cx = s.x + 12;
        for (int i = 0; i <= 10; ++i)
        {
            // Eleven marks divide the travel into tenths, rounded to whole pixels; marks 0, 5 and
            // 10 are longer. The offset of 6 equals the row of the white index line within the
            // fader cap sprite, so a cap placed at s.y plus its travel points at the marks.
            const int ty = s.y + 6 + (int) std::lround (kFaderTravel * i / 10.0);
            const int len = (i % 5 == 0) ? 5 : 3;
            // The left marks end at the same column whatever their length, and the right ones
            // start at the same column, so both sides keep a straight edge next to the slot.
            fill (s.x + 7 - len, ty, len, 1, kTick);
            fill (s.x + 18, ty, len, 1, kTick);
        }
        fill (cx - 3, s.y + 2, 6, kFaderTravel + 9, 0xff050506);
        fill (cx - 2, s.y + 3, 4, kFaderTravel + 7, 0xff0e0e10);
        fill (cx + 3, s.y + 2, 1, kFaderTravel + 9, 0xff3a3b41);
        caption (cx, s.y - 14, label);
    }

    void lever (const SwitchSpec& s, const juce::String& offText, const juce::String& onText, const juce::String& label)
    {
        const int cx = s.x + 7;
        // Off is the upper position and yOn must lie below yOff, since the height of the slot
        // comes from their difference. The well runs from one row above yOff to 13 rows below yOn.
        fill (s.x - 1, s.yOff - 1, 16, s.yOn - s.yOff + 15, 0xff050506);
        fill (s.x, s.yOff, 14, s.yOn - s.yOff + 13, 0xff17181b);
        fill (cx - 1, s.yOff + 3, 2, s.yOn - s.yOff + 7, 0xff000000);
        caption (cx, s.yOff - 9, offText);
        caption (cx, s.yOn + 16, onText);
        // The name of the switch goes on a fixed row, 105, shared with the RANGE caption; an empty
        // label draws nothing.
        if (label.isNotEmpty())
            caption (cx, 105, label);
    }
};

juce::Image newImage (int w, int h, bool transparent)
{
    // The image starts cleared, which for ARGB means fully transparent. The software type makes
    // JUCE keep and draw the pixels itself instead of using the system's native image kind.
    return juce::Image (transparent ? juce::Image::ARGB : juce::Image::RGB, w, h, true, juce::SoftwareImageType());
}

// Panel captions of the controls, row by row with the layout tables.
constexpr std::array<const char*, kSliders.size()> kSliderCaptions {
    "RATE", "DELAY", "LFO", "PWM", "SUB", "NOISE", "FREQ", "FREQ", "RES", "ENV", "LFO", "KYBD",
    "LEVEL", "A", "D", "S", "R", "TIME", "SPREAD", "INVERT", "STRUM", "DRIVE", "TIME", "FDBK", "MIX",
    "TIME", "SIZE", "MIX", "VOLUME" };

struct LeverCaptions { const char* off; const char* on; const char* label; };
// Matched to kSwitches by position, so a change of order in that table has to be repeated here.
// The off text is printed above the slot and the on text below it.
constexpr std::array<LeverCaptions, kSwitches.size()> kSwitchCaptions {{
    { "LFO", "MAN", "" }, { "+", "-", "POL" }, { "ENV", "GATE", "MODE" } }};

// The MONO button's caption is its own image, so its entry is empty.
constexpr std::array<const char*, kButtons.size()> kButtonCaptions {
    "4'", "8'", "16'", "PULSE", "SAW", "ON", "ARP", "TRANSP", "SET", "MIN", "", "SMOOTH", "SYNC",
    "C1", "C2", "C3", "ADD", "CHORD", "", "OFF", "I", "II", "HOLD", "CHORD", "SCALE" };

// The wordmark, drawn at four design pixels per dot.
constexpr const char* kLogoGlyphs[6][7] {
    { "##   ##", "##   ##", "##   ##", " ## ## ", " ## ## ", "  ###  ", "   #   " },
    { " ##### ", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", " ##### " },
    { "###### ", "##   ##", "##   ##", "###### ", "## ##  ", "##  ## ", "##   ##" },
    { "##   ##", "###  ##", "#### ##", "## ####", "##  ###", "##   ##", "##   ##" },
    { "#######", "##     ", "##     ", "###### ", "##     ", "##     ", "#######" },
    { "##   ##", " ## ## ", "  ###  ", "  ###  ", "  ###  ", " ## ## ", "##   ##" },
};

void drawLogo (Painter& p)
{
    const int ox = 22, oy = 15, dot = 4;
    for (int letter = 0; letter < 6; ++letter)
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 7; ++col)
                if (kLogoGlyphs[letter][row][col] == '#')
                {
                    // Letters are 7 dots wide with one dot of gap, so each starts 8 * 4 = 32
                    // pixels after the one before: letter 5 begins at 22 + 4 * 40 = 182.
                    const int x = ox + dot * (8 * letter + col), y = oy + dot * row;
                    // The shadow reaches one pixel right and down. Dots are painted left to right
                    // and top to bottom, so a neighbour on those sides covers it and shadow
                    // remains only along the outer edges of a letter.
                    p.fill (x + 1, y + 1, dot, dot, 0xff050506);
                    // The last letter is red in two bands; the others fade from white to grey in
                    // three, rows 0 to 1, 2 to 4 and 5 to 6.
                    const juce::uint32 shade = letter == 5 ? (row < 3 ? 0xffff4a3f : 0xffc8231b)
                                                          : (row < 2 ? 0xfff2f3f5 : row < 5 ? 0xffcfd0d6 : 0xffa6a8b0);
                    p.fill (x, y, dot, dot, shade);
                }
    drawPixelText (p.cache, p.g, p.tiny, 8.0f, "POLYPHONIC CHORD SYNTHESIZER", { 20, 45, 200, 8 },
                   juce::Justification::centredLeft, 0xff8c8e95, kCaptionShadow, 0);
}

void drawArrowButton (Painter& p, Rect r, bool up, bool pressed)
{
    // The dark frame lies one pixel outside the rectangle. When pressed, the light and dark edges
    // trade places, so the button looks pushed in, and the arrow moves down a pixel.
    p.fill (r.x - 1, r.y - 1, r.w + 2, r.h + 2, 0xff050506);
    if (pressed)
        p.raised (r.x, r.y, r.w, r.h, 0xff3c3d43, 0xff2a2b30, 0xff4a4b52);
    else
        p.raised (r.x, r.y, r.w, r.h, 0xff4a4c53, 0xff6c6e76, 0xff26272b);
    const juce::uint32 c = pressed ? 0xffff3b30 : 0xffe6e7ea;
    const int cx = r.x + r.w / 2, top = r.y + 5 + (pressed ? 1 : 0);
    for (int i = 0; i < 5; ++i)
    {
        // Builds the triangle from five bars, 2, 4, 6, 8 and 10 pixels wide. For up the narrow bar
        // is on top; for down the row is mirrored, so i = 0 lands on row 4.
        const int row = up ? i : 4 - i;
        p.fill (cx - i - 1, top + row, 2 * i + 2, 1, c);
    }
}

void drawPresetsButton (Painter& p, bool pressed)
{
    const auto r = kPresetsButtonRect;
    p.fill (r.x - 1, r.y - 1, r.w + 2, r.h + 2, 0xff050506);
    if (pressed)
        p.raised (r.x, r.y, r.w, r.h, 0xff3c3d43, 0xff2a2b30, 0xff4a4b52);
    else
        p.raised (r.x, r.y, r.w, r.h, 0xff4a4c53, 0xff6c6e76, 0xff26272b);
    // The pressed text turns red and moves down one pixel, as the arrows do, so the three top bar
    // buttons react alike.
    drawPixelText (p.cache, p.g, p.panel, 16.0f, "PRESETS", { r.x, r.y + (pressed ? 1 : 0), r.w, r.h },
                   juce::Justification::centred, pressed ? 0xffff3b30 : 0xffeeeef0, 0xff111114, 0);
}

// Draws the keys at their layout positions shifted by dx and dy, which lets the same code serve
// the panel, with no shift, and the keyboard strip, with its own origin. White keys come first
// because the black ones overlap them.
void drawKeyboard (Painter& p, int dx, int dy, bool whitePressed, bool blackReleased)
{
    for (int w = 0; w < kNumWhiteKeys; ++w)
    {
        const auto r = whiteKeyRect (w);
        const int x = r.x + dx, y = r.y + dy;
        // The first seven white keys are the modifier keys and get gold shades; the rest are grey.
        const bool modifier = w < 7;
        juce::uint32 face, lip, edge;
        if (modifier)
        {
            face = whitePressed ? 0xffc2961c : 0xffe5bd33;
            lip = whitePressed ? 0xffa47c12 : 0xffc49c22;
            edge = 0xfff3d871;
        }
        else
        {
            face = whitePressed ? 0xffa6a8ad : 0xffc9cacf;
            lip = whitePressed ? 0xff8d8f95 : 0xffa9abb0;
            edge = 0xffe8e9ec;
        }
        p.fill (x, y, 25, 90, face);
        p.fill (x, y, 1, 86, edge);
        p.fill (x + 24, y, 1, 88, lip);
        // The lip ends at the same row in both states: released it covers rows 84 to 88, pressed
        // rows 82 to 88. Pressing makes it two rows taller upwards, leaving the key's outline
        // unchanged.
        p.fill (x + 1, y + 84 - (whitePressed ? 2 : 0), 23, 5 + (whitePressed ? 2 : 0), lip);
        // Darkening the two bottom corners makes the key look rounded.
        p.pixel (x, y + 89, 0xff0b0b0c);
        p.pixel (x + 24, y + 89, 0xff0b0b0c);
        if (whitePressed)
            p.fill (x + 3, y + 79, 19, 2, 0xffe8322a);
    }

    if (! blackReleased)
        return;

    for (int k = 0; k < kNumBlackKeys; ++k)
    {
        const auto r = blackKeyRect (k);
        const int x = r.x + dx, y = r.y + dy;
        // The backing shows one pixel to the left, to the right and below the 20 x 50 key,
        // separating it from the white keys. There is none above, where the key meets the bed.
        p.fill (x - 1, y, 22, 51, 0xff0b0b0c);
        p.fill (x, y, 20, 50, 0xff1e1f23);
        p.fill (x + 2, y, 1, 40, 0xff34353b);
        p.fill (x + 1, y + 40, 18, 9, 0xff2f3036);
        p.fill (x + 1, y + 40, 18, 1, 0xff45464d);
    }
}

void drawPressedBlackKeys (Painter& p, int stripY)
{
    // The lower 15 rows of each black key, pressed: the lip sinks and glows.
    for (int k = 0; k < kNumBlackKeys; ++k)
    {
        // The 5 subtracted here must equal the dx of -5 that drawArtwork gives drawKeyboard, so
        // the black and white keys of the strip share one horizontal origin.
        const int x = blackKeyRect (k).x - 5;
        p.fill (x, stripY, 20, 15, 0xff1e1f23);
        p.fill (x + 2, stripY, 1, 9, 0xff34353b);
        // The key is 50 rows high and the strip holds its rows 35 to 49, so this lip starts at key
        // row 44. The released lip starts at row 40: pressed, it has sunk by four rows.
        p.fill (x + 1, stripY + 9, 18, 5, 0xff3a1414);
        p.fill (x + 3, stripY + 10, 14, 2, 0xffe8322a);
    }
}

// Paints the whole panel from back to front. Only the two arrows and the PRESETS button look at
// pressedState, so the two pictures made with it are the same everywhere else.
void drawPanel (juce::Image& image, bool pressedState)
{
    juce::Graphics g (image);
    Painter p (g);

    p.fill (0, 0, kDesignWidth, kDesignHeight, kChassis);
    for (int y = 0; y < kDesignHeight; y += 3)
        p.fill (0, y, kDesignWidth, 1, kChassisLine);
    p.fill (0, 65, kDesignWidth, 1, 0xff050506);
    p.fill (0, 66, kDesignWidth, 1, kRedDark);
    p.fill (0, 67, kDesignWidth, 1, 0xff050506);
    // Fixed positions for the four corners; they do not follow kDesignWidth or kDesignHeight when
    // those change.
    for (auto [sx, sy] : { std::pair { 3, 3 }, { 792, 3 }, { 3, 592 }, { 792, 592 } })
        p.screw (sx, sy);

    // Top bar: logo, preset display, arrows, PRESETS.
    drawLogo (p);
    const auto d = kPresetDisplayRect;
    // The window extends four pixels beyond the layout rectangle on each side, plus the one-pixel
    // frame that sunken() adds. The glass must get the same enlarged rectangle.
    p.sunken (d.x - 4, d.y - 4, d.w + 8, d.h + 8, 0xff160606);
    p.lcdGlass (d.x - 4, d.y - 4, d.w + 8, d.h + 8);
    drawPixelText (p.cache, g, p.tiny, 8.0f, "PRESET", { d.x - 2, d.y - 2, 60, 8 }, juce::Justification::centredLeft,
                   0xff5e1a16, 0, 0);
    drawArrowButton (p, kUpArrowRect, true, pressedState);
    drawArrowButton (p, kDownArrowRect, false, pressedState);
    drawPresetsButton (p, pressedState);

    // Sections with their header bars.
    for (const auto& s : kUpperSections)
        p.section (s, kUpperHeaderY, 230, true);
    for (const auto& s : kLowerSections)
        p.section (s, kLowerHeaderY, 395, false);

    // Captions are taken by index, so they have to stay in the order of the slider table.
    for (size_t i = 0; i < kSliders.size(); ++i)
        p.fader (kSliders[i], kSliderCaptions[i]);
    for (size_t i = 0; i < kSwitches.size(); ++i)
        p.lever (kSwitches[i], kSwitchCaptions[i].off, kSwitchCaptions[i].on, kSwitchCaptions[i].label);

    for (size_t i = 0; i < kButtons.size(); ++i)
    {
        const auto& b = kButtons[i];
        // Skips face, LED socket and caption alike for the MONO row. Its lettering is drawn into
        // the separate monoLabel image.
        if ((int) i == kMonoButtonRow)
            continue;
        p.buttonFace (b.x, b.y);
        // A negative ledX marks a button without an LED.
        if (b.ledX >= 0)
            p.ledSocket (b.ledX, b.ledY);
        // The face is 17 pixels wide, so its middle is at 8. With an LED the caption is centred at
        // 12 instead, further to the right.
        p.caption (b.x + (b.ledX >= 0 ? 12 : 8), b.y - 9, kButtonCaptions[i]);
    }
    // Transpose steppers carry their sign on the face.
    for (const auto& b : kButtons)
        if (buttonKind (b) == ButtonKind::transpose)
        {
            // A bar of 5 pixels makes the minus; a positive value adds an upright of 5 through its
            // middle at column 8, which makes it a plus.
            p.fill (b.x + 6, b.y + 4, 5, 1, 0xff1a1b1e);
            if (b.value > 0)
                p.fill (b.x + 8, b.y + 2, 1, 5, 0xff1a1b1e);
        }

    // Group captions.
    p.caption (105, 105, "RANGE");
    p.caption (268, 302, "MOD OCT");
    p.caption (309, 302, "EXT");

    // KEY fields.
    for (auto [field, label] : { std::pair { kRootFieldRect, "ROOT" }, { kScaleFieldRect, "SCALE" } })
    {
        p.caption (field.x + field.w / 2, field.y - 10, label);
        p.sunken (field.x - 1, field.y - 1, field.w + 2, field.h + 2, 0xff0c0c0e);
        // A small arrow pointing down at the right end of the field: three rows, 5, 3 and 1 pixels
        // wide.
        const int ax = field.x + field.w - 8, ay = field.y + 4;
        for (int i = 0; i < 3; ++i)
            p.fill (ax + i, ay + i, 5 - 2 * i, 1, 0xff9a9ca3);
    }

    // Chord display and its caption.
    drawPixelText (p.cache, g, p.panel, 16.0f, "MODIFIERS", { 12, 417, 120, 22 }, juce::Justification::centredLeft,
                   kCaption, kCaptionShadow, 0);
    // The same kind of arrow in gold, four rows of 7, 5, 3 and 1 pixels, next to the MODIFIERS
    // text and pointing down to the gold keys.
    for (int i = 0; i < 4; ++i)
        p.fill (108 + i, 426 + i, 7 - 2 * i, 1, 0xffe5bd33);
    const auto c = kChordDisplayRect;
    p.sunken (c.x - 2, c.y - 1, c.w + 3, c.h + 2, 0xff160606);
    p.lcdGlass (c.x - 2, c.y - 1, c.w + 3, c.h + 2);
    p.caption (c.x + 45, 406, "CHORD");
    p.caption (c.x + 95 + 20, 406, "NOTES");
    p.caption (c.x + 350 + 22, 406, "DEGREE");

    // Keyboard bed and keys.
    p.fill (kKeyboardLeft - 3, kKeyboardTop - 3, kKeyboardRight - kKeyboardLeft + 7, 96, 0xff050506);
    // A red line on the second row of the bed. The bed itself is 96 rows high: the 90 of a white
    // key and three above and below. It has to be painted before the keys, which cover its middle.
    p.fill (kKeyboardLeft - 2, kKeyboardTop - 2, kKeyboardRight - kKeyboardLeft + 5, 1, 0xff8a1914);
    drawKeyboard (p, 0, 0, false, true);

    // Strum plate with its red bar, and the plate buttons at the lower left.
    const auto pl = kStrumPlateRect;
    // Painted first, so that it shows as a one-pixel line left and right of the plate and its red
    // bar.
    p.fill (pl.x - 1, pl.y, pl.w + 2, 50, 0xff050506);
    for (int y = 0; y < pl.h; ++y)
    {
        // Two light rows form the upper edge; below them two close greys alternate from row to row
        // like brushed metal.
        const juce::uint32 shade = y < 2 ? 0xff4a4b52 : (y % 2 == 0 ? 0xff303137 : 0xff2b2c31);
        p.fill (pl.x, pl.y + y, pl.w, 1, shade);
    }
    // Eleven grooves divide the plate into twelve zones of 48 pixels. Each is a dark column beside
    // a light one: the first at columns 47 and 48. The zone width is a plain number here, so the
    // plate has to be 12 * 48 = 576 wide for equal zones.
    for (int z = 1; z < 12; ++z)
    {
        p.fill (pl.x + 48 * z - 1, pl.y + 2, 1, pl.h - 2, 0xff17181b);
        p.fill (pl.x + 48 * z, pl.y + 2, 1, pl.h - 2, 0xff3c3d43);
    }
    // One mark in the middle of each zone: 22 pixels, the mark of 4, then 22 again make 48.
    for (int z = 0; z < 12; ++z)
        p.fill (pl.x + 48 * z + 22, pl.y + pl.h - 6, 4, 2, 0xff1d1e22);
    p.raised (pl.x, pl.y + pl.h, pl.w, 19, kRed, kRedLight, kRedDark);

    drawPixelText (p.cache, g, p.panel, 16.0f, "PLATE", { 10, 552, 80, 12 }, juce::Justification::centredLeft,
                   kCaption, kCaptionShadow, 0);
    drawPixelText (p.cache, g, p.tiny, 8.0f, "SWEEP THE PLATE TO PICK", { 10, 573, 190, 8 },
                   juce::Justification::centredLeft, 0xff8c8e95, kCaptionShadow, 0);
    drawPixelText (p.cache, g, p.tiny, 8.0f, "THE NOTES OF THE CHORD", { 10, 581, 190, 8 },
                   juce::Justification::centredLeft, 0xff8c8e95, kCaptionShadow, 0);
}

// Draws the small movable or lit parts onto one sheet, each at the rectangle the shared layout
// gives it. Pixels not painted stay transparent, so the panel shows through around the LED and the
// star.
void drawSprites (juce::Image& image)
{
    juce::Graphics g (image);
    Painter p (g);

    // Pressed button: the face sunk by a pixel.
    {
        const auto r = kSpriteButtonPressed;
        p.fill (r.x, r.y, r.w, r.h, 0xff050506);
        // Light and dark edges are swapped against buttonFace(), and the groove sits one row lower
        // within the face, so the button seems to sink without changing its size.
        p.raised (r.x + 1, r.y + 1, 17, 10, 0xff65676e, 0xff45474d, 0xff8a8c93);
        p.fill (r.x + 5, r.y + 6, 9, 1, 0xff56585e);
    }
    // Lit LED.
    {
        // One letter per pixel: o is the dark rim, W the highlight, r a deeper red at the lower
        // right and R the bright red that remains. Blanks are skipped, which keeps the corners
        // transparent.
        const auto r = kSpriteLed;
        static const char* rows[] = { " ooooo ", "oRRRRRo", "oRWRRRo", "oRRRRRo", "oRRRRRo", "oRRRRro", " ooooo " };
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
            {
                const char ch = rows[y][x];
                if (ch == ' ') continue;
                p.pixel (r.x + x, r.y + y, ch == 'o' ? 0xff7a0f0a : ch == 'W' ? 0xffffd0c8 : ch == 'r' ? 0xffc8231b : 0xffff3b30);
            }
    }
    // Fader cap: a black grip with a white index line across its middle.
    {
        const auto r = kSpriteFaderCap;
        // The dark fill leaves a one-pixel outline around the cap. The grip lines at rows 3 and 9
        // lie evenly on both sides of the index line at row 6, the row that the marks in fader()
        // are set to.
        p.fill (r.x, r.y, r.w, r.h, 0xff050506);
        p.raised (r.x + 1, r.y + 1, r.w - 2, r.h - 2, 0xff2e2f34, 0xff5a5c63, 0xff1a1b1e);
        p.fill (r.x + 2, r.y + 3, r.w - 4, 1, 0xff3e3f45);
        p.fill (r.x + 2, r.y + 9, r.w - 4, 1, 0xff3e3f45);
        p.fill (r.x + 1, r.y + 6, r.w - 2, 1, 0xfff0f0f2);
    }
    // Lever cap: a chrome bat.
    {
        const auto r = kSpriteLeverCap;
        p.fill (r.x, r.y, r.w, r.h, 0xff050506);
        p.raised (r.x + 1, r.y + 1, r.w - 2, r.h - 2, 0xffa9abb2, 0xffe4e5e9, 0xff5f6168);
        p.fill (r.x + 3, r.y + 6, r.w - 6, 1, 0xff6e7077);
    }
    // Star: marks modifiers and the chord root.
    {
        const auto r = kSpriteStar;
        // Drawn as a 13 x 13 pattern; the loops below rely on each row having 13 characters.
        static const char* rows[] = {
            "      #      ", "      #      ", "     ###     ", "     ###     ", "#############", " ########### ",
            "   #######   ", "    #####    ", "   #######   ", "   ### ###   ", "  ###   ###  ", "  ##     ##  ", " #         # " };
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x)
                if (rows[y][x] == '#')
                    p.pixel (r.x + x, r.y + y, 0xffe8322a);
    }
}

} // namespace

// Makes the five images and returns them together; writing them to files is left to the caller.
// Each image gets its own Painter, so nothing carries over from one to the next.
Artwork drawArtwork()
{
    Artwork art;
    // The two panels need no alpha because drawPanel fills their whole area first. The sprites,
    // the strip and the label are made with alpha, since parts of them stay unpainted.
    art.background = newImage (kDesignWidth, kDesignHeight, false);
    drawPanel (art.background, false);
    art.pressedPanel = newImage (kDesignWidth, kDesignHeight, false);
    drawPanel (art.pressedPanel, true);

    art.sprites = newImage (kSpriteSheetWidth, kSpriteSheetHeight, true);
    drawSprites (art.sprites);

    art.keyboardStrip = newImage (kKeyboardStripWidth, kKeyboardStripHeight, true);
    {
        // The inner block ends the Graphics, and the Painter that refers to it, as soon as the
        // strip is drawn. The Painter is declared second and so is destroyed first.
        juce::Graphics g (art.keyboardStrip);
        Painter p (g);
        // Rows 40..130 hold every white key pressed (with the released black keys over them),
        // rows 155..169 the pressed lower part of each black key; x is 5 left of the panel.
        drawKeyboard (p, -5, 40 - kKeyboardTop, true, true);
        drawPressedBlackKeys (p, 155);
    }

    art.monoLabel = newImage (kMonoLabelWidth, kMonoLabelHeight, true);
    {
        juce::Graphics g (art.monoLabel);
        Painter p (g);
        drawPixelText (p.cache, g, p.tiny, 8.0f, "MONO", { 0, 0, kMonoLabelWidth, kMonoLabelHeight - 1 },
                       juce::Justification::centred, kCaption, kCaptionShadow, 0);
    }
    return art;
}

} // namespace vnx::art
