#!/usr/bin/python3
"""Makes the fonts folder of the Windows window tests from Debian's fonts, under the file names
that Windows gives its own fonts, which the program looks for:

  segoeui.ttf   DejaVu Sans, for Segoe UI
  consola.ttf   DejaVu Sans Mono, for Consolas
  seguisym.ttf  Symbola, for Segoe UI Symbol (monochrome outlines)
  seguiemj.ttf  a colour font of the window's emoji in COLR/CPAL layers, as Segoe UI Emoji draws
                them: Symbola's outlines of the symbol and emoji blocks filled with palette
                colours, and a disc for the two coloured circles Symbola lacks

Usage: make_test_fonts.py FOLDER DEJAVU_SANS DEJAVU_SANS_MONO SYMBOLA
"""
import shutil
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

PALETTE = [(0.86, 0.20, 0.18), (0.15, 0.55, 0.85), (0.95, 0.60, 0.10), (0.20, 0.65, 0.30),
           (0.55, 0.30, 0.75), (0.80, 0.45, 0.25)]
DISCS = {0x1F7E1: (0.98, 0.80, 0.10), 0x1F7E2: (0.25, 0.70, 0.30)}
# Technical symbols, dingbats and arrows; the emoji planes' pictographs and transport symbols.
BLOCKS = [(0x2300, 0x27FF), (0x1F300, 0x1F6FF)]


def disc(units_per_em):
    """A filled circle a little smaller than the em, drawn with four cubic-free quadratic arcs."""
    pen = TTGlyphPen(None)
    centre, radius = units_per_em // 2, units_per_em * 2 // 5
    k = int(radius * 0.4142)  # tan(22.5 degrees): off-curve points of eight quadratic segments
    cx, cy = centre, units_per_em * 3 // 10
    points = [(cx + radius, cy), (cx + radius, cy + k), (cx + int(radius * 0.7071), cy + int(radius * 0.7071)),
              (cx + k, cy + radius), (cx, cy + radius), (cx - k, cy + radius),
              (cx - int(radius * 0.7071), cy + int(radius * 0.7071)), (cx - radius, cy + k), (cx - radius, cy),
              (cx - radius, cy - k), (cx - int(radius * 0.7071), cy - int(radius * 0.7071)), (cx - k, cy - radius),
              (cx, cy - radius), (cx + k, cy - radius), (cx + int(radius * 0.7071), cy - int(radius * 0.7071)),
              (cx + radius, cy - k)]
    pen.moveTo(points[0])
    for index in range(1, len(points), 2):
        pen.qCurveTo(points[index], points[(index + 1) % len(points)])
    pen.closePath()
    return pen.glyph()


def colour_emoji(symbola_path, out_path):
    source = TTFont(symbola_path)
    units_per_em = source["head"].unitsPerEm
    cmap = source.getBestCmap()
    codepoints = sorted({c for c in cmap for low, high in BLOCKS if low <= c <= high} | set(DISCS))
    glyph_set = source.getGlyphSet()
    order, mapping, glyphs, metrics, layers = [".notdef"], {}, {".notdef": TTGlyphPen(None).glyph()}, {}, {}
    metrics[".notdef"] = (units_per_em // 2, 0)
    colours = []
    for index, codepoint in enumerate(codepoints):
        name = "u%04X" % codepoint
        if codepoint in cmap:
            recording = DecomposingRecordingPen(glyph_set)
            glyph_set[cmap[codepoint]].draw(recording)
            pen = TTGlyphPen(None)
            recording.replay(pen)
            glyphs[name] = pen.glyph()
            advance = glyph_set[cmap[codepoint]].width
            colour = PALETTE[index % len(PALETTE)]
        elif codepoint in DISCS:
            glyphs[name] = disc(units_per_em)
            advance = units_per_em
            colour = DISCS[codepoint]
        else:
            continue
        order.append(name)
        mapping[codepoint] = name
        metrics[name] = (advance, 0)
        colours.append(colour + (1.0,))
        layers[name] = [(name, len(colours) - 1)]
    builder = FontBuilder(units_per_em, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(mapping)
    builder.setupGlyf(glyphs)
    for name in order:
        glyphs[name].recalcBounds(builder.font["glyf"])
        metrics[name] = (metrics[name][0], getattr(glyphs[name], "xMin", 0))
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=units_per_em * 4 // 5, descent=-(units_per_em // 5))
    builder.setupNameTable({"familyName": "Quarrow Test Emoji", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=units_per_em * 4 // 5, sTypoDescender=-(units_per_em // 5),
                     usWinAscent=units_per_em, usWinDescent=units_per_em // 5)
    builder.setupPost()
    builder.setupCPAL([colours])
    builder.setupCOLR(layers)
    builder.save(out_path)


def main():
    folder, sans, mono, symbola = sys.argv[1:5]
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(sans, out / "segoeui.ttf")
    shutil.copyfile(mono, out / "consola.ttf")
    shutil.copyfile(symbola, out / "seguisym.ttf")
    colour_emoji(symbola, str(out / "seguiemj.ttf"))


if __name__ == "__main__":
    main()
