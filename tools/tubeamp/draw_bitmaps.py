#!/usr/bin/python3
"""Draws the tube-amp editor's eight bitmaps and packs them for embedding in the plug-in.

  tools/tubeamp/draw_bitmaps.py [output file]
  (default: plugins/tubeamp/resources/emberamp_bitmaps.bin)

Resources: 128 background (614 x 111), 129..134 knob film strips for the six parameters
(50 x 3800: 76 frames of 50 x 50 stacked top to bottom, pointer from -135 to +135 degrees),
135 splash picture (614 x 111). All 24-bit.

Pack format (little-endian): per bitmap "EMBM", u32 id, u32 width, u32 height, u32 byte count,
then that many bytes of zlib-compressed RGB rows, top row first. The pack ends after the last
bitmap.
"""
import math
import os
import struct
import sys
import zlib

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WIDTH, HEIGHT = 614, 111
KNOB, FRAMES = 50, 76
KNOBS = [  # (label, left edge, cap colour)
    ("GAIN", 257, (214, 120, 48)),
    ("BASS", 327, (196, 160, 90)),
    ("MIDS", 377, (196, 160, 90)),
    ("TREBLE", 427, (196, 160, 90)),
    ("PRESENCE", 477, (196, 160, 90)),
    ("DRIVE", 547, (214, 70, 40)),
]

# 5 x 7 capitals and digits for the panel's labels, one string of 7 rows per glyph.
FONT = {
    "A": "01110100011000111111100011000110001", "B": "11110100011000111110100011000111110",
    "C": "01110100011000010000100001000101110", "D": "11110100011000110001100011000111110",
    "E": "11111100001000011110100001000011111", "F": "11111100001000011110100001000010000",
    "G": "01110100011000010111100011000101111", "H": "10001100011000111111100011000110001",
    "I": "01110001000010000100001000010001110", "K": "10001100101010011000101001001010001",
    "L": "10000100001000010000100001000011111", "M": "10001110111010110101100011000110001",
    "N": "10001110011010110011100011000110001", "O": "01110100011000110001100011000101110",
    "P": "11110100011000111110100001000010000", "R": "11110100011000111110101001001010001",
    "S": "01111100001000001110000010000111110", "T": "11111001000010000100001000010000100",
    "U": "10001100011000110001100011000101110", "V": "10001100011000110001100010101000100",
    "W": "10001100011000110101101011101110001", "X": "10001100010101000100010101000110001",
    "Y": "10001100010101000100001000010000100", "Z": "11111000010001000100010001000011111",
    "0": "01110100011001110101110011000101110", "1": "00100011000010000100001000010001110",
    "2": "01110100010000100010001000100011111", ".": "00000000000000000000000000110001100",
    " ": "00000000000000000000000000000000000", "-": "00000000000000011111000000000000000",
}


def text(img, s, x, y, scale, colour):
    for ch in s:
        glyph = FONT.get(ch, FONT[" "])
        for row in range(7):
            for col in range(5):
                if glyph[row * 5 + col] == "1":
                    img[y + row * scale:y + (row + 1) * scale, x + col * scale:x + (col + 1) * scale] = colour
        x += 6 * scale
    return x


def text_width(s, scale):
    return len(s) * 6 * scale - scale


def panel(top, bottom):
    y = np.linspace(0.0, 1.0, HEIGHT)[:, None, None]
    img = (np.array(top)[None, None, :] * (1 - y) + np.array(bottom)[None, None, :] * y)
    img = np.repeat(img, WIDTH, axis=1)
    # A faint brushed texture, fixed by its seed so that the bitmaps never change by chance.
    rng = np.random.default_rng(128)
    img += rng.normal(0.0, 2.0, (1, WIDTH, 1))
    return img


def background():
    img = panel((58, 44, 38), (24, 18, 16))
    img[0:2, :] = (120, 96, 80)
    img[-2:, :] = (10, 8, 6)
    img[:, 252:254] = (12, 10, 8)
    img = np.clip(img, 0, 255).astype(np.uint8)
    text(img, "EMBERAMP", 24, 30, 4, (236, 168, 84))
    text(img, "TUBE AMP", 26, 72, 2, (200, 180, 160))
    text(img, "MERROW ENGINEERING", 26, 90, 1, (150, 130, 110))
    for label, left, _ in KNOBS:
        w = text_width(label, 1)
        text(img, label, left + 25 - w // 2, 90, 1, (226, 210, 190))
        # Scale dots around each knob's sweep.
        for k in range(11):
            a = math.radians(-135 + 27 * k)
            cx, cy = left + 25 + 28 * math.sin(a), 58 - 28 * math.cos(a)
            img[int(cy) - 1:int(cy) + 1, int(cx) - 1:int(cx) + 1] = (200, 190, 170)
    return img


def splash():
    img = panel((30, 30, 36), (8, 8, 12))
    img = np.clip(img, 0, 255).astype(np.uint8)
    title = "EMBERAMP"
    text(img, title, (WIDTH - text_width(title, 5)) // 2, 14, 5, (236, 168, 84))
    line = "A TUBE AMP BY MERROW ENGINEERING"
    text(img, line, (WIDTH - text_width(line, 2)) // 2, 62, 2, (210, 200, 190))
    line = "VERSION 1"
    text(img, line, (WIDTH - text_width(line, 1)) // 2, 88, 1, (150, 150, 160))
    return img


def knob_frame(value, cap, oversample=4):
    n = KNOB * oversample
    c = (n - 1) / 2.0
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
    dx, dy = xx - c, yy - c
    r = np.hypot(dx, dy) / oversample
    img = np.zeros((n, n, 3))
    alpha = np.zeros((n, n))
    # Skirt, body and cap, lit from the top.
    light = 0.75 + 0.25 * (-dy / (np.hypot(dx, dy) + 1e-9))
    for radius, colour in ((22.0, (20, 16, 14)), (20.0, (52, 46, 42)), (15.0, cap)):
        mask = r <= radius
        img[mask] = np.array(colour)[None, :] * light[mask][:, None]
        alpha[mask] = 1.0
    # Pointer from the centre towards the value's angle.
    a = math.radians(-135.0 + 270.0 * value)
    ux, uy = math.sin(a), -math.cos(a)
    along = (dx * ux + dy * uy) / oversample
    across = np.abs(dx * uy - dy * ux) / oversample
    pointer = (along > 4.0) & (along < 19.0) & (across < 1.6)
    img[pointer] = (245, 240, 228)
    # Panel colour behind the knob, so the strip is opaque like the rest of the panel.
    out = img.reshape(KNOB, oversample, KNOB, oversample, 3).mean(axis=(1, 3))
    cover = alpha.reshape(KNOB, oversample, KNOB, oversample).mean(axis=(1, 3))[..., None]
    return out, cover


def knob_strip(index, cap):
    bg = background()
    _, left, _ = KNOBS[index]
    behind = bg[33:83, left:left + KNOB].astype(np.float64)
    frames = []
    for f in range(FRAMES):
        img, cover = knob_frame(f / (FRAMES - 1), cap)
        frames.append(img * cover + behind * (1 - cover))
    return np.clip(np.concatenate(frames, axis=0), 0, 255).round().astype(np.uint8)


def pack(bitmaps):
    blob = bytearray()
    for ident, img in bitmaps:
        h, w, _ = img.shape
        data = zlib.compress(np.ascontiguousarray(img).tobytes(), 9)
        blob += b"EMBM" + struct.pack("<IIII", ident, w, h, len(data)) + data
    return bytes(blob)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "plugins", "tubeamp", "resources",
                                                             "emberamp_bitmaps.bin")
    bitmaps = [(128, background())]
    for i, (_, _, cap) in enumerate(KNOBS):
        bitmaps.append((129 + i, knob_strip(i, cap)))
    bitmaps.append((135, splash()))
    for ident, img in bitmaps:
        assert img.shape[2] == 3
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(pack(bitmaps))
    print(f"{out}: {os.path.getsize(out)} bytes")
    if os.environ.get("EMBERAMP_PREVIEW"):
        # Writes binary PPM previews next to the pack for a look by eye.
        for ident, img in bitmaps:
            h, w, _ = img.shape
            with open(f"{out}.{ident}.ppm", "wb") as f:
                f.write(b"P6 %d %d 255\n" % (w, h) + img.tobytes())


if __name__ == "__main__":
    main()
