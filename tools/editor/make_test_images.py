#!/usr/bin/env python3
"""Draws the images, film strips, fonts and archives that the engine editor's tests and fuzzers
read: small TGA files (plain and gzip-compressed), a bitmap font with its marker row, and a
resource archive. Run from anywhere; the output is deterministic and committed.

    tools/editor/make_test_images.py [--check]
"""
import gzip
import io
import os
import struct
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WIDGET_DATA = os.path.join(ROOT, "engine", "editor", "widgets", "tests", "data")
TGA_CORPUS = os.path.join(ROOT, "engine", "editor", "graphics", "fuzz", "tga_corpus")
GZIP_CORPUS = os.path.join(ROOT, "engine", "editor", "graphics", "fuzz", "gzip_corpus")
PAK_CORPUS = os.path.join(ROOT, "engine", "document", "resources", "fuzz", "corpus")

MARKER = 0xFF000000


def tga(width, height, pixels, depth=32, top_first=True):
    """pixels: rows of 0xAARRGGBB words, top row first."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, depth,
                         0x20 if top_first else 0)
    rows = pixels if top_first else list(reversed(pixels))
    body = bytearray()
    for row in rows:
        for p in row:
            body += struct.pack("<I", p)[: depth // 8]
    return header + bytes(body)


def gz(data, name):
    out = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=out, mtime=0) as f:
        f.write(data)
    return out.getvalue()


def strip(width, frame_height, frames):
    """A film strip: frame n is filled with grey level n, so a test reads the frame from a pixel."""
    return [[0xFF000000 | (n * 0x010101) for _ in range(width)]
            for n in range(frames) for _ in range(frame_height)]


def font(cell_width, glyph_height, cells):
    """Cell n is cell_width wide, separated by one marker pixel; its glyph is a solid block whose
    red byte is 255 so the coverage mask is opaque."""
    width = 1 + cells * (cell_width + 1)
    height = glyph_height + 5
    rows = [[0xFF000000] * width for _ in range(height)]
    for n in range(cells):
        x0 = 1 + n * (cell_width + 1)
        for x in range(x0, x0 + cell_width):
            for y in range(glyph_height):
                rows[y][x] = 0xFFFFFFFF
            rows[height - 2][x] = 0xFF808080
    return width, height, rows


def solid(width, height, colour):
    return [[colour] * width for _ in range(height)]


def archive(entries):
    """VOSPAK version 1: the index first, then the entries' data in order."""
    index_size = sum(len(name) + 1 + 8 for name, _ in entries)
    offset = 14 + index_size
    index, data = bytearray(), bytearray()
    for name, blob in entries:
        index += name.encode() + b"\0" + struct.pack("<II", offset + len(data), len(blob))
        data += blob
    return b"VOSPAK" + struct.pack("<II", 1, len(entries)) + bytes(index) + bytes(data)


def outputs():
    files = {}
    knob = tga(20, 640, strip(20, 10, 64), depth=24)
    files[os.path.join(WIDGET_DATA, "Knob.tga")] = knob
    w, h, rows = font(6, 8, 128)
    font_tga = tga(w, h, rows, depth=24)
    files[os.path.join(WIDGET_DATA, "Font.tgz")] = gz(font_tga, "Font.tga")
    files[os.path.join(WIDGET_DATA, "Button.tga")] = tga(30, 12, solid(30, 12, 0xFF2040C0))
    files[os.path.join(WIDGET_DATA, "Handle.tga")] = tga(10, 10, solid(10, 10, 0xFFE0E0E0))
    files[os.path.join(WIDGET_DATA, "Back.tga")] = tga(100, 10, solid(100, 10, 0xFF303030), 24)

    small24 = tga(2, 2, [[0xFF112233, 0xFF445566], [0xFF778899, 0xFFAABBCC]], 24, False)
    small32 = tga(3, 1, [[0x80112233, 0x00445566, 0xFF778899]], 32, True)
    files[os.path.join(TGA_CORPUS, "small24")] = small24
    files[os.path.join(TGA_CORPUS, "small32")] = small32
    files[os.path.join(TGA_CORPUS, "small24-gzip")] = gz(small24, "a.tga")
    files[os.path.join(TGA_CORPUS, "font")] = tga(*font(3, 2, 4)[:2], font(3, 2, 4)[2], 24)
    files[os.path.join(GZIP_CORPUS, "small32")] = gz(small32, "b.tga")
    files[os.path.join(GZIP_CORPUS, "truncated")] = gz(small24, "c.tga")[:-12]

    layout = (b'<?xml version="1.0"?>\n<Layout>\n'
              b'  <Knob Name="Gain" Strip="Knob.tga" Frames="64" PositionX="10" PositionY="20"/>\n'
              b'</Layout>\n')
    files[os.path.join(PAK_CORPUS, "two-entries")] = archive([("Main.xml", layout),
                                                             ("Knob.tga", small24)])
    files[os.path.join(PAK_CORPUS, "empty")] = archive([])
    files[os.path.join(WIDGET_DATA, "ui.pak")] = archive([("Main.xml", layout), ("Knob.tga", knob)])
    return files


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for path, data in sorted(outputs().items()):
        if check:
            if not os.path.exists(path) or open(path, "rb").read() != data:
                stale.append(os.path.relpath(path, ROOT))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if stale:
        print("out of date (run tools/editor/make_test_images.py):", *stale, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
