#!/usr/bin/env python3
"""Builds VORNEX's three pixel typefaces from the bitmaps and segment tables below.

    python3 tools/art/make_fonts.py assets/

needs Debian's python3-fontforge and writes VornexLCD.ttf (preset display), VornexPanel.ttf
(panel, chord display, menus) and VornexTiny.ttf (key and plate labels). The TTFs are committed;
run this only after changing a glyph.

Each font is drawn on a grid whose rows add up to the height the editor uses it at (20, 16 and 8
design pixels), so one font pixel lands on a whole number of design pixels and survives the
editor's 4 x 4 coverage threshold unchanged.
"""
import sys
import fontforge

# 5 x 7 capitals, digits and signs ('#' = lit). Used by the panel font at 1 design pixel per dot
# and by the LCD font at 2.
GLYPHS_5x7 = {
    'A': [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    'B': ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    'C': [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    'D': ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    'E': ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    'F': ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    'G': [" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"],
    'H': ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    'I': ["###", " # ", " # ", " # ", " # ", " # ", "###"],
    'J': ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    'K': ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    'L': ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    'M': ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    'N': ["#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"],
    'O': [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    'P': ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    'Q': [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    'R': ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    'S': [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    'T': ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    'U': ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    'V': ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    'W': ["#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "],
    'X': ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    'Y': ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    'Z': ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    '0': [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    '1': ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    '2': [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    '3': ["#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "],
    '4': ["   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "],
    '5': ["#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "],
    '6': ["  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "],
    '7': ["#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "],
    '8': [" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "],
    '9': [" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "],
    '+': ["     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "],
    '-': ["     ", "     ", "     ", "#####", "     ", "     ", "     "],
    '/': ["    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "],
    '.': ["  ", "  ", "  ", "  ", "  ", "##", "##"],
    ',': ["  ", "  ", "  ", "  ", "##", " #", "# "],
    '#': [" # # ", " # # ", "#####", " # # ", "#####", " # # ", " # # "],
    '%': ["##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"],
    ':': ["  ", "##", "##", "  ", "##", "##", "  "],
    "'": ["#", "#", "#", " ", " ", " ", " "],
    '(': ["  #", " # ", "#  ", "#  ", "#  ", " # ", "  #"],
    ')': ["#  ", " # ", "  #", "  #", "  #", " # ", "#  "],
    '_': ["     ", "     ", "     ", "     ", "     ", "     ", "#####"],
    '!': ["#", "#", "#", "#", "#", " ", "#"],
    '?': [" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "],
    '&': [" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"],
    '=': ["     ", "     ", "#####", "     ", "#####", "     ", "     "],
    '*': ["     ", "  #  ", "# # #", " ### ", "# # #", "  #  ", "     "],
    '<': ["   #", "  # ", " #  ", "#   ", " #  ", "  # ", "   #"],
    '>': ["#   ", " #  ", "  # ", "   #", "  # ", " #  ", "#   "],
    '[': ["###", "#  ", "#  ", "#  ", "#  ", "#  ", "###"],
    ']': ["###", "  #", "  #", "  #", "  #", "  #", "###"],
}

# 3 x 5 (M, N, W wider) for labels on keys and plate zones.
GLYPHS_3x5 = {
    'A': ["###", "# #", "###", "# #", "# #"], 'B': ["## ", "# #", "## ", "# #", "## "],
    'C': ["###", "#  ", "#  ", "#  ", "###"], 'D': ["## ", "# #", "# #", "# #", "## "],
    'E': ["###", "#  ", "## ", "#  ", "###"], 'F': ["###", "#  ", "## ", "#  ", "#  "],
    'G': ["###", "#  ", "# #", "# #", "###"], 'H': ["# #", "# #", "###", "# #", "# #"],
    'I': ["###", " # ", " # ", " # ", "###"], 'J': ["  #", "  #", "  #", "# #", "###"],
    'K': ["# #", "# #", "## ", "# #", "# #"], 'L': ["#  ", "#  ", "#  ", "#  ", "###"],
    'M': ["#   #", "## ##", "# # #", "#   #", "#   #"], 'N': ["#  #", "## #", "# ##", "#  #", "#  #"],
    'O': [" # ", "# #", "# #", "# #", " # "], 'P': ["###", "# #", "###", "#  ", "#  "],
    'Q': [" # ", "# #", "# #", "# #", " ##"], 'R': ["## ", "# #", "## ", "# #", "# #"],
    'S': [" ##", "#  ", " # ", "  #", "## "], 'T': ["###", " # ", " # ", " # ", " # "],
    'U': ["# #", "# #", "# #", "# #", "###"], 'V': ["# #", "# #", "# #", "# #", " # "],
    'W': ["#   #", "#   #", "# # #", "## ##", "#   #"], 'X': ["# #", "# #", " # ", "# #", "# #"],
    'Y': ["# #", "# #", "###", " # ", " # "], 'Z': ["###", "  #", " # ", "#  ", "###"],
    '0': ["###", "# #", "# #", "# #", "###"], '1': [" # ", "## ", " # ", " # ", "###"],
    '2': ["###", "  #", "###", "#  ", "###"], '3': ["###", "  #", " ##", "  #", "###"],
    '4': ["# #", "# #", "###", "  #", "  #"], '5': ["###", "#  ", "###", "  #", "###"],
    '6': ["###", "#  ", "###", "# #", "###"], '7': ["###", "  #", "  #", " # ", " # "],
    '8': ["###", "# #", "###", "# #", "###"], '9': ["###", "# #", "###", "  #", "###"],
    '+': ["   ", " # ", "###", " # ", "   "], '-': ["   ", "   ", "###", "   ", "   "],
    '/': ["  #", "  #", " # ", "#  ", "#  "], '.': [" ", " ", " ", " ", "#"],
    ',': ["  ", "  ", "  ", " #", "# "],
    '#': ["# #", "###", "# #", "###", "# #"], '%': ["# #", "  #", " # ", "#  ", "# #"],
    ':': [" ", "#", " ", "#", " "], "'": ["#", "#", " ", " ", " "],
    '(': [" #", "# ", "# ", "# ", " #"], ')': ["# ", " #", " #", " #", "# "],
    '_': ["   ", "   ", "   ", "   ", "###"], '!': ["#", "#", "#", " ", "#"],
    '?': ["###", "  #", " ##", "   ", " # "], '&': [" # ", "# #", " # ", "# #", " ##"],
    '=': ["   ", "###", "   ", "###", "   "], '*': ["# #", " # ", "# #", "   ", "   "],
    '<': ["  #", " # ", "#  ", " # ", "  #"], '>': ["#  ", " # ", "  #", " # ", "#  "],
    '[': ["##", "# ", "# ", "# ", "##"], ']': ["##", " #", " #", " #", "##"],
}


# The LCD face: a fourteen-segment display, 12 x 16 design pixels, segments two pixels wide.
LCD_W, LCD_H = 12, 16


def _box(x0, x1, y0, y1):
    return [(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)]


def _diagonal(top, mirror_x, mirror_y):
    # A two-pixel-wide staircase from a corner towards the centre.
    pts = []
    for y in range(2, 7):
        x0 = 2 + (y - 2) // 2
        for x in (x0, x0 + 1):
            px = LCD_W - 1 - x if mirror_x else x
            py = LCD_H - 1 - y if mirror_y else y
            pts.append((px, py))
    return pts


SEGMENTS = {
    'a': _box(2, 9, 0, 1), 'd': _box(2, 9, 14, 15), 'g1': _box(2, 4, 7, 8), 'g2': _box(7, 9, 7, 8),
    'f': _box(0, 1, 2, 6), 'e': _box(0, 1, 9, 13), 'b': _box(10, 11, 2, 6), 'c': _box(10, 11, 9, 13),
    'i': _box(5, 6, 2, 6), 'l': _box(5, 6, 9, 13),
    'h': _diagonal(True, False, False), 'j': _diagonal(True, True, False),
    'k': _diagonal(True, False, True), 'm': _diagonal(True, True, True),
}

SEGMENT_GLYPHS = {
    'A': "a b c e f g1 g2", 'B': "a b c d i l g2", 'C': "a d e f", 'D': "a b c d i l",
    'E': "a d e f g1", 'F': "a e f g1", 'G': "a c d e f g2", 'H': "b c e f g1 g2", 'I': "a d i l",
    'J': "b c d e", 'K': "e f g1 j m", 'L': "d e f", 'M': "b c e f h j", 'N': "b c e f h m",
    'O': "a b c d e f", 'P': "a b e f g1 g2", 'Q': "a b c d e f m", 'R': "a b e f g1 g2 m",
    'S': "a h g2 c d", 'T': "a i l", 'U': "b c d e f", 'V': "e f k j", 'W': "b c e f k m",
    'X': "h j k m", 'Y': "h j l", 'Z': "a d j k",
    '0': "a b c d e f j k", '1': "b c j", '2': "a b d e g1 g2", '3': "a b c d g2", '4': "b c f g1 g2",
    '5': "a c d f g1 g2", '6': "a c d e f g1 g2", '7': "a b c", '8': "a b c d e f g1 g2",
    '9': "a b c d f g1 g2",
    '+': "g1 g2 i l", '-': "g1 g2", '/': "j k", '_': "d", '=': "g1 g2 d", '*': "g1 g2 h i j k l m",
    '(': "j m", ')': "h k", '<': "j m", '>': "h k", '[': "a d e f", ']': "a b c d", '?': "a b g2 l",
    '&': "a d e h g1 m",
}

# Signs that segments cannot draw, as pixel lists in the same 12 x 16 cell.
PIXEL_SIGNS = {
    '.': _box(0, 1, 14, 15),
    ',': _box(1, 2, 12, 13) + [(1, 14), (0, 15)],
    ':': _box(0, 1, 4, 5) + _box(0, 1, 10, 11),
    "'": _box(0, 1, 0, 5),
    '!': _box(0, 1, 0, 10) + _box(0, 1, 14, 15),
    '#': _box(3, 4, 2, 13) + _box(7, 8, 2, 13) + _box(0, 11, 5, 6) + _box(0, 11, 9, 10),
    '%': _box(0, 2, 1, 3) + _box(9, 11, 12, 14) + [(x, y) for y in range(1, 15) for x in (11 - (y - 1) * 11 // 13,)]
         + [(x + 1, y) for y in range(1, 15) for x in (10 - (y - 1) * 10 // 13,)],
}


def segment_bitmaps():
    def bitmap(points):
        width = max(x for x, _ in points) + 1
        rows = [[' '] * width for _ in range(LCD_H)]
        for x, y in points:
            rows[y][x] = '#'
        return [''.join(r) for r in rows]

    glyphs = {ch: bitmap([pt for name in names.split() for pt in SEGMENTS[name]])
              for ch, names in SEGMENT_GLYPHS.items()}
    for ch, points in PIXEL_SIGNS.items():
        glyphs[ch] = bitmap(points)
    return glyphs


def build(glyphs, family, rows_total, rows_ascent, dot, unit, path):
    """rows_total font pixels of unit font units each make up ascent + descent; a glyph dot is
    dot x dot font pixels; glyph bitmaps sit on the baseline."""
    font = fontforge.font()
    font.encoding = "UnicodeFull"
    font.familyname = family
    font.fontname = family.replace(" ", "")
    font.fullname = family
    font.copyright = "Copyright the VORNEX authors. GPL-3.0-or-later with the font exception."
    font.version = "1.0"
    ascent = rows_ascent * unit
    descent = (rows_total - rows_ascent) * unit
    font.em = ascent + descent
    font.ascent = ascent
    font.descent = descent
    for attr, value in (("os2_typoascent", ascent), ("os2_typodescent", -descent),
                        ("os2_winascent", ascent), ("os2_windescent", descent),
                        ("hhea_ascent", ascent), ("hhea_descent", -descent)):
        setattr(font, attr, value)
    font.os2_typolinegap = 0
    font.hhea_linegap = 0
    for attr in ("os2_typoascent_add", "os2_typodescent_add", "os2_winascent_add",
                 "os2_windescent_add", "hhea_ascent_add", "hhea_descent_add"):
        setattr(font, attr, False)

    px = dot * unit
    def add(codepoint, bitmap):
        g = font.createChar(codepoint)
        pen = g.glyphPen()
        height = len(bitmap)
        width = max(len(r) for r in bitmap) if bitmap else 0
        if height == LCD_H and width < LCD_W and codepoint not in map(ord, ".,:'!"):
            width = LCD_W   # segment glyphs keep the full cell, so text does not jitter
        for r, line in enumerate(bitmap):
            for c, ch in enumerate(line):
                if ch != '#':
                    continue
                x0, y0 = c * px, (height - 1 - r) * px
                pen.moveTo((x0, y0)); pen.lineTo((x0, y0 + px))
                pen.lineTo((x0 + px, y0 + px)); pen.lineTo((x0 + px, y0)); pen.closePath()
        pen = None
        g.removeOverlap()
        g.correctDirection()
        g.width = (width + 1) * px

    for ch, bitmap in glyphs.items():
        add(ord(ch), bitmap)
        if ch.isalpha():
            add(ord(ch.lower()), bitmap)   # lower case shows as capitals
    space_width = {LCD_H: 8, 7: 4}.get(len(glyphs['A']), 3)
    sp = font.createChar(32)
    sp.width = space_width * px
    font.generate(path)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "assets"
    # LCD: 20 rows of 1 design pixel at height 20; fourteen-segment glyphs 16 rows tall.
    build(segment_bitmaps(), "Vornex LCD", 20, 17, 1, 50, out + "/VornexLCD.ttf")
    # Panel: 16 rows of 1 design pixel at height 16.
    build(GLYPHS_5x7, "Vornex Panel", 16, 12, 1, 64, out + "/VornexPanel.ttf")
    # Tiny: 8 rows of 1 design pixel at height 8.
    build(GLYPHS_3x5, "Vornex Tiny", 8, 6, 1, 128, out + "/VornexTiny.ttf")
