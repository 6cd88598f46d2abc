#!/usr/bin/env python3
"""Builds VORNEX's three pixel typefaces from the bitmaps below.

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


# The LCD face: the same 5 x 7 dot matrix at 2 x 2 design pixels a dot, so every stroke and
# every gap is two pixels wide and still one whole pixel when the panel is shown at 50 %. Its
# zero is narrower than the O and carries no slash.
LCD_GLYPHS = dict(GLYPHS_5x7)
LCD_GLYPHS['0'] = [" ## ", "#  #", "#  #", "#  #", "#  #", "#  #", " ## "]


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
    space_width = {7: 4}.get(len(glyphs['A']), 3)
    sp = font.createChar(32)
    sp.width = space_width * px
    font.generate(path)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "assets"
    # LCD: 20 rows of 1 design pixel at height 20; 5 x 7 glyphs of 2 x 2 pixel dots, 14 rows tall.
    build(LCD_GLYPHS, "Vornex LCD", 20, 16, 2, 50, out + "/VornexLCD.ttf")
    # Panel: 16 rows of 1 design pixel at height 16.
    build(GLYPHS_5x7, "Vornex Panel", 16, 12, 1, 64, out + "/VornexPanel.ttf")
    # Tiny: 8 rows of 1 design pixel at height 8.
    build(GLYPHS_3x5, "Vornex Tiny", 8, 6, 1, 128, out + "/VornexTiny.ttf")
