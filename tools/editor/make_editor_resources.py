#!/usr/bin/env python3
"""Draws the engine editor's resource set and packs it into one resource archive: the layout of
every panel (the widget names and classes the panels look up), the backgrounds, knob and meter
film strips, buttons, lamps, speaker and microphone pictures, and the bitmap fonts. Everything is
drawn from geometry and a small pixel font defined here; the output is deterministic.

    tools/editor/make_editor_resources.py [--check] [--folder DIR] [--archive FILE]

--check compares with the committed archive; --folder also writes every entry as a loose file
(handy for looking at the pictures); --archive writes the archive there instead of over the
committed one (the round-trip test packs into a folder of its own).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_test_images import archive, gz, tga  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUTPUT = os.path.join(ROOT, "engine", "editor", "panels", "resources", "Editor.pak")

W, H = 851, 510
MODULE_Y = 60          # the module area lies between the upper and the lower strip
LOWER_Y = 440

# A 3 x 5 pixel font: rows top to bottom, '#' is ink. Lower case shares the capitals.
GLYPHS = {
    "A": ".#./#.#/###/#.#/#.#", "B": "##./#.#/##./#.#/##.", "C": ".##/#../#../#../.##",
    "D": "##./#.#/#.#/#.#/##.", "E": "###/#../##./#../###", "F": "###/#../##./#../#..",
    "G": ".##/#../#.#/#.#/.##", "H": "#.#/#.#/###/#.#/#.#", "I": "###/.#./.#./.#./###",
    "J": "..#/..#/..#/#.#/.#.", "K": "#.#/#.#/##./#.#/#.#", "L": "#../#../#../#../###",
    "M": "#.#/###/###/#.#/#.#", "N": "##./#.#/#.#/#.#/#.#", "O": ".#./#.#/#.#/#.#/.#.",
    "P": "##./#.#/##./#../#..", "Q": ".#./#.#/#.#/##./.##", "R": "##./#.#/##./#.#/#.#",
    "S": ".##/#../.#./..#/##.", "T": "###/.#./.#./.#./.#.", "U": "#.#/#.#/#.#/#.#/###",
    "V": "#.#/#.#/#.#/#.#/.#.", "W": "#.#/#.#/###/###/#.#", "X": "#.#/#.#/.#./#.#/#.#",
    "Y": "#.#/#.#/.#./.#./.#.", "Z": "###/..#/.#./#../###",
    "0": "###/#.#/#.#/#.#/###", "1": ".#./##./.#./.#./###", "2": "##./..#/.#./#../###",
    "3": "##./..#/.#./..#/##.", "4": "#.#/#.#/###/..#/..#", "5": "###/#../##./..#/##.",
    "6": ".##/#../###/#.#/###", "7": "###/..#/.#./.#./.#.", "8": "###/#.#/###/#.#/###",
    "9": "###/#.#/###/..#/##.", ".": ".../.../.../.../.#.", "-": ".../.../###/.../...",
    "+": ".../.#./###/.#./...", ":": ".../.#./.../.#./...", "/": "..#/..#/.#./#../#..",
    "(": ".#./#../#../#../.#.", ")": ".#./..#/..#/..#/.#.", "<": "..#/.#./#../.#./..#",
    ">": "#../.#./..#/.#./#..", "%": "#.#/..#/.#./#../#.#", "'": ".#./.#./.../.../...",
    "!": ".#./.#./.#./.../.#.", "?": "##./..#/.#./.../.#.", ",": ".../.../.../.#./#..",
    "=": ".../###/.../###/...", "_": ".../.../.../.../###", "#": "#.#/###/#.#/###/#.#",
}


def glyph(ch):
    return GLYPHS.get(ch.upper()) if ch != " " else "..././.../.../..."


class Canvas:
    """0xAARRGGBB pixels, top row first."""

    def __init__(self, width, height, colour=0xFF000000):
        self.w, self.h = width, height
        self.px = [[colour] * width for _ in range(height)]

    def rect(self, x, y, w, h, colour):
        x0, y0, x1, y1 = max(0, x), max(0, y), min(self.w, x + w), min(self.h, y + h)
        for yy in range(y0, y1):
            self.px[yy][x0:x1] = [colour] * (x1 - x0)

    def frame(self, x, y, w, h, colour, t=1):
        self.rect(x, y, w, t, colour)
        self.rect(x, y + h - t, w, t, colour)
        self.rect(x, y, t, h, colour)
        self.rect(x + w - t, y, t, h, colour)

    def vgradient(self, top, bottom):
        for yy in range(self.h):
            self.px[yy] = [mix(top, bottom, yy / max(1, self.h - 1))] * self.w

    def disc(self, cx, cy, r, colour, ring=None):
        """A filled circle; with ring=(r_inner) only the band between r_inner and r."""
        for yy in range(max(0, int(cy - r - 1)), min(self.h, int(cy + r + 2))):
            dy = yy + 0.5 - cy
            if abs(dy) > r:
                continue
            half = math.sqrt(r * r - dy * dy)
            x0, x1 = max(0, int(round(cx - half))), min(self.w, int(round(cx + half)))
            if ring is None:
                self.px[yy][x0:x1] = [colour] * (x1 - x0)
            else:
                for xx in range(x0, x1):
                    dx = xx + 0.5 - cx
                    if dx * dx + dy * dy >= ring * ring:
                        self.px[yy][xx] = colour

    def line(self, x0, y0, x1, y1, colour, width=2):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            self.rect(int(x0 + (x1 - x0) * t - width / 2), int(y0 + (y1 - y0) * t - width / 2),
                      width, width, colour)

    def text(self, x, y, s, colour, scale=2):
        for ch in s:
            g = glyph(ch)
            if g:
                for row, bits in enumerate(g.split("/")):
                    for col, b in enumerate(bits):
                        if b == "#":
                            self.rect(x + col * scale, y + row * scale, scale, scale, colour)
            x += 4 * scale

    def blit(self, other, x, y):
        for yy in range(other.h):
            if 0 <= y + yy < self.h:
                self.px[y + yy][x:x + other.w] = other.px[yy][: max(0, self.w - x)]

    def tga(self):
        # A picture without transparency goes out as 24 bits: the editor copies such an image
        # instead of blending it, so what lay below cannot shine through.
        opaque = all(p >> 24 == 0xFF for row in self.px for p in row)
        return gz(tga(self.w, self.h, self.px, 24 if opaque else 32), "image.tga")


def mix(a, b, t):
    out = 0xFF000000
    for shift in (16, 8, 0):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= int(round(ca + (cb - ca) * t)) << shift
    return out


def text_width(s, scale=2):
    return len(s) * 4 * scale


def font_image(scale, ink=0xFFFFFFFF):
    """256 cells, each separated by a marker pixel; the glyph sits on a black field, the marker
    row under it (second row from the bottom) marks each cell's width."""
    cell_w, glyph_h = 3 * scale + scale, 5 * scale + 1
    width = 1 + 256 * (cell_w + 1)
    height = glyph_h + 5
    c = Canvas(width, height, 0xFF000000)
    for code in range(256):
        x0 = 1 + code * (cell_w + 1)
        g = glyph(chr(code)) if 32 <= code < 127 else None
        if g:
            for row, bits in enumerate(g.split("/")):
                for col, b in enumerate(bits):
                    if b == "#":
                        c.rect(x0 + col * scale, row * scale + 1, scale, scale, ink)
        c.rect(x0, height - 2, cell_w, 1, 0xFF808080)
    return c.tga()


# Looks of the amp layouts: layout name, title, panel colour, trim colour, knob strip.
AMPS = [
    ("AmpFender", "TWEED CLEAN", 0xFFD8C8A0, 0xFF402818, "KnobCream"),
    ("AmpMesa", "MODERN LEAD", 0xFF202020, 0xFFB0B0B0, "KnobBlack"),
    ("AmpBassman", "VINTAGE TWEED", 0xFFC8B080, 0xFF503020, "KnobCream"),
    ("AmpSupro", "VINTAGE COMBO", 0xFF5A6E8C, 0xFFE0E0E0, "KnobChrome"),
    ("AmpVox", "BRITISH 30", 0xFF303030, 0xFFC09040, "KnobChrome"),
    ("AmpMarshall", "BRITISH LEAD", 0xFF181818, 0xFFD0B060, "KnobGold"),
    ("AmpStandard", "STANDARD", 0xFF404850, 0xFFD0D0D0, "KnobBlack"),
    ("AmpTHD", "BIVALVE", 0xFF6A1E1E, 0xFFE0D0C0, "KnobChrome"),
]
CABS = [
    ("CabSReverb", "OPEN COMBO", 0xFF303030, 0xFFC0C0C0),
    ("CabMesa", "MODERN", 0xFF1E1E1E, 0xFF909090),
    ("CabMarshall", "CLOSED BACK", 0xFF141414, 0xFFD0B060),
    ("CabStandard", "STANDARD", 0xFF3A3A40, 0xFFD0D0D0),
    ("CabVox", "OPEN BACK", 0xFF2A1E14, 0xFFC09040),
]
KNOB_COLOURS = {"KnobCream": (0xFFF0E6C8, 0xFF202020), "KnobBlack": (0xFF202020, 0xFFF0F0F0),
                "KnobChrome": (0xFFB8BCC4, 0xFF101010), "KnobGold": (0xFFC8A040, 0xFF101010),
                "KnobDisabled": (0xFF606060, 0xFF909090)}
KNOB_SIZE, KNOB_FRAMES = 48, 64
TUBE_FRAMES, METER_FRAMES = 16, 32
SPEAKERS = [  # (cones as (x, y, r) inside the picture), the three speaker states
    [(255, 150, 110)],
    [(155, 150, 95), (355, 150, 95)],
    [(165, 80, 70), (365, 80, 70), (165, 260, 70), (365, 260, 70)],
]
SPEAKER_POS = (150, 70)
SPEAKER_SIZE = (520, 360)
MIC_SIZE = 40
MIC_COLOURS = [0xFFB0B0B8, 0xFFC8C8D0, 0xFF9090A0, 0xFF404048, 0xFF202024, 0xFF585860]


def knob_strip(face, mark, size=KNOB_SIZE, frames=KNOB_FRAMES):
    c = Canvas(size, size * frames, 0x00000000)
    r = size / 2 - 3
    for f in range(frames):
        cy = f * size + size / 2
        c.disc(size / 2, cy, r + 2, 0xFF080808)
        c.disc(size / 2, cy, r, face)
        angle = math.radians(-135 + 270 * f / (frames - 1))
        c.line(size / 2 + math.sin(angle) * r * 0.3, cy - math.cos(angle) * r * 0.3,
               size / 2 + math.sin(angle) * r * 0.9, cy - math.cos(angle) * r * 0.9, mark, 3)
    return c.tga()


def tube_strip():
    w, h = 24, 56
    c = Canvas(w, h * TUBE_FRAMES, 0x00000000)
    for f in range(TUBE_FRAMES):
        glow = mix(0xFF301008, 0xFFFF9020, f / (TUBE_FRAMES - 1))
        y = f * h
        c.rect(3, y + 4, w - 6, h - 14, 0xFF8090A0)
        c.rect(5, y + 6, w - 10, h - 18, glow)
        c.rect(2, y + h - 10, w - 4, 8, 0xFF202020)
    return c.tga()


def meter_strip():
    w, h = 90, 50
    c = Canvas(w, h * METER_FRAMES, 0xFF000000)
    for f in range(METER_FRAMES):
        y = f * h
        c.rect(0, y, w, h, 0xFFF0E8C8)
        c.frame(0, y, w, h, 0xFF202020, 2)
        for tick in range(6):
            a = math.radians(-50 + 100 * tick / 5)
            c.line(w / 2 + math.sin(a) * 34, y + h - 6 - math.cos(a) * 34,
                   w / 2 + math.sin(a) * 40, y + h - 6 - math.cos(a) * 40,
                   0xFFC02020 if tick == 5 else 0xFF202020, 2)
        a = math.radians(-50 + 100 * f / (METER_FRAMES - 1))
        c.line(w / 2, y + h - 6, w / 2 + math.sin(a) * 38, y + h - 6 - math.cos(a) * 38,
               0xFF101010, 2)
    return c.tga()


def button(w, h, face, label="", ink=0xFF101010, pressed=False):
    c = Canvas(w, h, 0xFF101010)
    c.rect(1, 1, w - 2, h - 2, mix(face, 0xFF000000, 0.3) if pressed else face)
    c.rect(1, 1, w - 2, 1, mix(face, 0xFFFFFFFF, 0.4))
    if label:
        c.text((w - text_width(label, 1) + 1) // 2 + (1 if pressed else 0), (h - 5) // 2, label,
               ink, 1)
    return c.tga()


def button_images(files, name, w, h, face, label="", ink=0xFF101010):
    """A push button's picture and its pressed picture, for push(name)."""
    files[name + ".tgz"] = button(w, h, face, label, ink)
    files[name + "Pressed.tgz"] = button(w, h, face, label, ink, pressed=True)


def arrow(w, h, up, face=0xFF505860, pressed=False):
    c = Canvas(w, h, 0xFF101010)
    c.rect(1, 1, w - 2, h - 2, mix(face, 0xFF000000, 0.4) if pressed else face)
    for row in range(h // 2 - 1):
        half = row if up else (h // 2 - 2 - row)
        c.rect(w // 2 - half, h // 4 + row, 2 * half + 1, 1, 0xFFE0E0E0)
    return c.tga()


def lamp(on):
    c = Canvas(14, 14, 0x00000000)
    c.disc(7, 7, 7, 0xFF202020)
    c.disc(7, 7, 5, 0xFFFF3020 if on else 0xFF501010)
    if on:
        c.disc(5.5, 5.5, 1.6, 0xFFFFC0B0)
    return c.tga()


def toggle(on, pressed=False):
    c = Canvas(22, 36, 0x00000000)
    c.rect(2, 2, 18, 32, 0xFF303030 if not pressed else 0xFF202020)
    c.frame(2, 2, 18, 32, 0xFF808080)
    c.rect(6, 6 if on else 18, 10, 12, 0xFFD8D8D8)
    return c.tga()


def module_background(top, bottom, trim, title=""):
    """The backdrop of a module page, which fills the editor between the upper and lower strip."""
    return background(W, LOWER_Y - MODULE_Y, top, bottom, trim, title)


def background(w, h, top, bottom, trim, title=""):
    c = Canvas(w, h)
    c.vgradient(top, bottom)
    c.frame(0, 0, w, h, trim, 3)
    if title:
        c.text(20, 14, title, trim, 3)
    return c


def amp_background(title, panel, trim):
    c = module_background(mix(panel, 0xFFFFFFFF, 0.12), panel, trim,
                   title + " AMP")
    c.rect(20, 270, 811, 2, trim)
    for i, label in enumerate(["GAIN", "BASS", "MIDDLE", "TREBLE", "PRESENCE", "REVERB",
                               "VOLUME"]):
        x = 40 + i * 90
        c.text(x + (KNOB_SIZE - text_width(label, 1)) // 2, 116 - MODULE_Y + 4, label, trim, 1)
    for x, label in [(40, "PREAMP"), (320, "EQ"), (600, "POWER AMP")]:
        c.text(x, 292, label, trim, 2)
    return c.tga()


def speaker_picture(state):
    c = Canvas(*SPEAKER_SIZE, 0xFF1A1A1A)
    c.frame(0, 0, SPEAKER_SIZE[0], SPEAKER_SIZE[1], 0xFF606060, 6)
    for y in range(10, SPEAKER_SIZE[1] - 10, 6):
        c.rect(10, y, SPEAKER_SIZE[0] - 20, 1, 0xFF262626)
    for (x, y, r) in SPEAKERS[state]:
        c.disc(x, y, r, 0xFF303030)
        c.disc(x, y, r - 6, 0xFF4A4A4A)
        c.disc(x, y, r * 0.35, 0xFF202020)
    return c.tga()


def mic_picture(model, far):
    c = Canvas(MIC_SIZE, MIC_SIZE, 0x00000000)
    body = MIC_COLOURS[model]
    size = 12 if far else 18
    c.disc(MIC_SIZE / 2, MIC_SIZE / 2, size, 0xFF080808)
    c.disc(MIC_SIZE / 2, MIC_SIZE / 2, size - 3, body)
    for k in range(3):
        c.disc(MIC_SIZE / 2, MIC_SIZE / 2, size - 6 - 3 * k, mix(body, 0xFF000000, 0.3),
               ring=size - 7 - 3 * k)
    return c.tga()


def strip_background(w, h, title):
    c = background(w, h, 0xFF30343A, 0xFF1C1E22, 0xFF707880)
    c.text(8, 6, title, 0xFFB0B8C0, 1)
    return c.tga()


# ---- layouts ----------------------------------------------------------------------------------

def attrs(**kw):
    return " ".join('%s="%s"' % (k, v) for k, v in kw.items())


def el(tag, children=None, **kw):
    if not children:
        return "<%s %s/>" % (tag, attrs(**kw))
    return "<%s %s>%s</%s>" % (tag, attrs(**kw), "".join(children), tag)


def layout(elements):
    body = "\n".join("  " + e for e in elements)
    return ('<?xml version="1.0"?>\n<Layout>\n%s\n</Layout>\n' % body).encode()


# The pictures of each kind of check box: unchecked, checked, and the same two pressed. A kind
# without pressed pictures of its own shows the plain ones while pressed.
CHECKBOX_IMAGES = {"Switch": ("ToggleOff", "ToggleOn", "ToggleOffPressed", "ToggleOnPressed"),
                   "Led": ("LampOff", "LampOn"),
                   "Small": ("SmallOff", "SmallOn"),
                   "Grid": ("GridOff", "GridOn"),
                   # A stomp box's footswitch and lamp read "on" while it is not bypassed.
                   "Foot": ("FootOn", "FootOff"),
                   "StompLed": ("StompLedOn", "StompLedOff"),
                   "Tick": ("NoTick", "Tick"),
                   "Bypass": ("BypassOff", "BypassOn"),
                   "Mute": ("MuteOff", "MuteOn")}


def checkbox(name, x, y, kind, **kw):
    images = CHECKBOX_IMAGES[kind]
    pressed = images[2:] or images
    return el("CheckBox", Name=name, PositionX=x, PositionY=y, Unchecked=images[0] + ".tgz",
              Checked=images[1] + ".tgz", UncheckedPressed=pressed[0] + ".tgz",
              CheckedPressed=pressed[1] + ".tgz", **kw)


def switches(top, rows):
    """Each (name, x, y, kind) row: a check box, and for a "Switch" its lamp 4 right, 40 below."""
    items = []
    for name, x, y, kind in rows:
        items.append(checkbox(name + kind, x, top + y, kind))
        if kind == "Switch":
            items.append(checkbox(name + "Led", x + 4, top + y + 40, "Led"))
    return items


def push(name, x, y, image, **kw):
    return el("PushButton", Name=name, PositionX=x, PositionY=y, Released=image + ".tgz",
              Pressed=image + "Pressed.tgz", Highlight=image + ".tgz", **kw)


def knob(name, x, y, strip, frames=KNOB_FRAMES, **kw):
    return el("Knob", Name=name, PositionX=x, PositionY=y, Strip=strip + ".tgz", Frames=frames,
              MouseRange=128, **kw)


def text(name, x, y, w, h, font="Small.tgz", colour=(230, 230, 230), align=1, value="",
         tag="StaticText", **kw):
    return el(tag, Name=name, PositionX=x, PositionY=y, SizeW=w, SizeH=h, Font=font,
              ColorR=colour[0], ColorG=colour[1], ColorB=colour[2], Alignment=align, Text=value,
              **kw)


def edit(name, x, y, w, h, font="Large.tgz", colour=(240, 240, 200)):
    return text(name, x, y, w, h, font, colour, tag="EditText")


def menu(name, x, y):
    return el("Menu", Name=name, PositionX=x, PositionY=y, Font="Small.tgz", ColorR=20,
              ColorG=20, ColorB=20)


def image(picture, x=0, y=0, name=None):
    """A picture under the controls; named only where a panel shows or hides it."""
    named = {"Name": name} if name else {}
    return el("StaticImage", **named, Image=picture, PositionX=x, PositionY=y)


def group(name, x, y, w, h):
    """The area a panel fills with a sub-panel of its own."""
    return el("Group", Name=name, PositionX=x, PositionY=y, SizeW=w, SizeH=h)


def states(name, x, y, picture, count, children=None, **kw):
    """A multi-state button showing picture % state for each of its count states."""
    return el("MultiStateButton", children, Name=name, PositionX=x, PositionY=y, **kw,
              **{"Image%d" % k: picture % k for k in range(count)})


def radio(name, x, y, group_name, value, picture):
    """A radio button showing picture + "Off.tgz" / "On.tgz", pressed or not."""
    off, on = picture + "Off.tgz", picture + "On.tgz"
    return el("RadioButton", Name=name, PositionX=x, PositionY=y, Group=group_name, Index=value,
              Unchecked=off, Checked=on, UncheckedPressed=off, CheckedPressed=on)


def on_off_images(files, name, w, h, label, on=0xFF60C0F0, off=0xFF404850, off_ink=0xFFB0B0B0):
    """The lit and the dark picture of a button that stays on: name + "On.tgz" / "Off.tgz"."""
    files[name + "On.tgz"] = button(w, h, on, label)
    files[name + "Off.tgz"] = button(w, h, off, label, off_ink)


# Where a model selector puts its parts from the up button's corner: the model button's x,
# the label's box (x, y, w, h) and the menu's x.
SELECTOR_SHAPES = {"Module": dict(button=24, label=(28, 10, 200, 14), menu=24),
                   "Cabinet": dict(button=24, label=(28, 10, 102, 14), menu=24),
                   "Stomp": dict(button=22, label=(24, 12, 108, 10), menu=0),
                   "Rack": dict(button=22, label=(26, 10, 200, 14), menu=22)}


def selector(prefix, x, y, menu_y, shape="Module", button_image="ModelButton"):
    """Step buttons, the model label, the model button over the label and its menu."""
    geometry = SELECTOR_SHAPES[shape]
    lx, ly, lw, lh = geometry["label"]
    return [
        push(prefix + "UpButton", x, y, "ArrowUp"),
        push(prefix + "DownButton", x, y + 18, "ArrowDown"),
        push(prefix + "ModelButton", x + geometry["button"], y, button_image),
        text(prefix + "ModelLabel", x + lx, y + ly, lw, lh),
        menu(prefix + "Menu", x + geometry["menu"], menu_y),
    ]


def amp_layout(name, strip):
    top = MODULE_Y
    items = [image(name + "Back.tgz", 0, top)]
    names = ["Gain", "Bass", "Mid", "Treble", "Presence", "Reverb", "Volume"]
    for i, n in enumerate(names):
        x = 40 + i * 90
        items.append(knob(n + "Knob", x, top + 70, strip))
        if n != "Volume":
            items.append(knob(n + "DisabledKnob", x, top + 70, "KnobDisabled", Visible=0))
    for i in range(4):
        items.append(knob("Tube%d" % (i + 1), 680 + i * 36, top + 60, "Tube", TUBE_FRAMES))
    items.append(knob("Meter", 700, top + 140, "Meter", METER_FRAMES))
    items += switches(top, [("Bypass", 40, 160, "Switch"), ("EqMatch", 380, 160, "Switch"),
                            ("PowerAmpMatch", 660, 260, "Switch"), ("", 800, 12, "Grid")])
    items += selector("Pre", 40, top + 310, top + 120)
    items += selector("Eq", 320, top + 310, top + 140)
    items += selector("PowerAmp", 600, top + 310, top + 200)
    return layout(items)


def cab_layout(name):
    top = MODULE_Y
    items = [image(name + "Back.tgz", 0, top),
             states("Speaker", SPEAKER_POS[0], SPEAKER_POS[1], "Speaker%d.tgz", 3),
             states("Mic", 385, 200, "Mic%d.tgz", 12)]
    items += switches(top, [("Bypass", 20, 40, "Switch"), ("CabinetMatch", 20, 120, "Switch")])
    items += [
        checkbox("MicAxisSwitch", 700, top + 40, "Small"),
        checkbox("MicDistSwitch", 700, top + 70, "Small"),
        checkbox("Grid", 800, top + 12, "Grid"),
        el("Slider", Name="AmbienceSlider", PositionX=690, PositionY=top + 110, Back="SliderBack.tgz",
           Handle="SliderHandle.tgz", Vertical=0),
    ]
    items += selector("Cabinet", 2, top + 320, top + 20, "Cabinet", "SlotButton")
    items += selector("Mic", 702, top + 320, top + 180, "Cabinet", "SlotButton")
    return layout(items)


def cab_background(title, panel, trim):
    c = module_background(mix(panel, 0xFFFFFFFF, 0.1), panel, trim)
    c.text(12, 14, title, trim, 2)
    for y, label in [(44, "ON AXIS / OFF"), (74, "NEAR / FAR"), (100, "AMBIENCE")]:
        c.text(730, y, label, trim, 1)
    c.text(4, 300, "CABINET", trim, 1)
    c.text(704, 300, "MICROPHONE", trim, 1)
    return c.tga()


NAV = ["Tuner", "Stomp", "Amp", "Cab", "Rack"]


def lower_layout():
    y = LOWER_Y
    items = [image("LowerBack.tgz", 0, y),
             group("InputArea", 10, y + 8, 150, 54),
             group("MiniTunerArea", 170, y + 8, 150, 54),
             group("SelectedValueArea", 330, y + 8, 190, 24),
             group("MiscButtonsArea", 330, y + 38, 190, 24),
             group("OutputArea", 690, y + 8, 150, 54)]
    for n in NAV:
        items.append(push("To%sLeftButton" % n, 530, y + 10, "Nav%sLeft" % n))
        items.append(push("To%sRightButton" % n, 610, y + 10, "Nav%sRight" % n))
    return layout(items)


CHAIN_COLUMNS = ["Tuner", "Stomp", "Amp", "Cab", "Rack"]
# Cable segments of the patch pictures by state: A to A, B to B, A to B, B to A, and the single
# line of a chain that is not split.
PATCH_STATES = [["AA"], ["AA", "BB"], ["M"], ["AA", "AB"], ["AB", "BA"], ["AA", "BA"],
                ["AA", "BB", "AB"], ["BB"], ["AA", "BB", "BA"]]


def patch_picture(segments):
    c = Canvas(6, 34, 0xFF202428)
    rows = {"A": 8, "B": 26}
    for seg in segments:
        if seg == "M":
            c.rect(0, 16, 6, 2, 0xFFE0C040)
            continue
        y0, y1 = rows[seg[0]], rows[seg[1]]
        c.line(0, y0, 5, y1, 0xFFE0C040, 2)
    return c.tga()


def chain_files():
    f = {}
    for state, segments in enumerate(PATCH_STATES):
        f["Patch%d.tgz" % state] = patch_picture(segments)
    f["Link.tgz"] = button(4, 16, 0xFFE0C040)
    items = []
    for col, name in enumerate(CHAIN_COLUMNS):
        x = col * 46
        if name == "Tuner":
            items.append(radio("TunerChainRadioButton", x, 0, "ChainGroup", 0, "ChainTuner"))
            on_off_images(f, "ChainTuner", 40, 34, "T")
        else:
            for row, chain in enumerate("AB"):
                items.append(radio("%s%sChainRadioButton" % (name, chain), x, row * 18,
                                   "ChainGroup", col * 2 + row, "Chain" + chain))
        items.append(radio("%sModuleRadioButton" % name, x, 36, "ModuleGroup", col,
                           "Module" + name))
        on_off_images(f, "Module" + name, 40, 12, name.upper(), off=0xFF303840,
                      off_ink=0xFF909090)
    for chain in "AB":
        on_off_images(f, "Chain" + chain, 40, 16, chain)
    f["ChainNavigator.xml"] = layout(items)
    patches = ["TunerStompsPatchButton", "StompsAmpsPatchButton", "AmpsCabsPatchButton",
               "CabsRacksPatchButton", "RacksOutputPatchButton"]
    editor = []
    for i, name in enumerate(patches):
        editor.append(states(name, 40 + i * 46 if i < 4 else 224, 0, "Patch%d.tgz",
                             len(PATCH_STATES)))
    editor.append(image("Link.tgz", 64, 16, "StompsLink"))
    editor.append(image("Link.tgz", 202, 16, "RacksLink"))
    f["ChainEditor.xml"] = layout(editor)
    examples = []
    for n in range(1, 9):
        on_off_images(f, "Ex%d" % n, 16, 16, str(n), on=0xFFE0C040)
        examples.append(radio("Ex%dRadioButton" % n, ((n - 1) % 4) * 18, ((n - 1) // 4) * 18,
                              "ExampleGroup", n, "Ex%d" % n))
    examples.append(push("UpButton", 74, 0, "ArrowUp"))
    examples.append(push("DownButton", 74, 18, "ArrowDown"))
    examples.append(text("ExampleLabel", 0, 38, 95, 10, value="ROUTING"))
    f["ExampleChains.xml"] = layout(examples)
    return f


STOMPS = [("StompCE1", "LUSHWAVE", 0xFF3A70C0), ("StompSwirlon", "SWIRLON", 0xFF8040A0),
          ("StompTremolo", "PULSE-VANE", 0xFF30A080), ("StompChorus", "CHORUS", 0xFF4090D0),
          ("StompFlanger", "FLANGER", 0xFF7080A0), ("StompMemoryMan", "REBOUNDER", 0xFF909090),
          ("StompDelay", "DELAY", 0xFF40A040), ("StompEnvelopeFilter", "ENV FILTER", 0xFFD08030),
          ("StompLFOFilter", "LFO FILTER", 0xFFC06060), ("StompOctave", "SUBDROP", 0xFF606060),
          ("StompPitchShifter", "PITCH", 0xFF5050B0), ("StompHarmonizer", "CHORDLING",
                                                        0xFF50A0B0),
          ("StompFuzzFace", "GRIT HOLLOW", 0xFFB03030), ("StompMossdrive", "GREENHOWL",
                                                           0xFF308040),
          ("StompCrusher", "CRUSHER", 0xFF202020), ("StompDynaComp", "SQUASHY", 0xFFD04040),
          ("StompCompressor", "COMPRESSOR", 0xFF4060A0), ("StompGraphicEq", "GRAPHIC EQ",
                                                           0xFFD0D0D0),
          ("StompVolume", "VOLUME", 0xFF303030)]
PEDAL_W, PEDAL_H = 124, 250


def pedal(title, colour, knobs=2):
    c = Canvas(PEDAL_W, PEDAL_H, 0x00000000)
    c.rect(2, 2, PEDAL_W - 4, PEDAL_H - 4, colour)
    c.frame(2, 2, PEDAL_W - 4, PEDAL_H - 4, mix(colour, 0xFF000000, 0.5), 2)
    ink = 0xFF101010 if (colour >> 8 & 0xFF) > 0x90 else 0xFFF0F0F0
    c.text((PEDAL_W - text_width(title, 1)) // 2, 110, title, ink, 1)
    for k in range(knobs):
        x = PEDAL_W // (knobs + 1) * (k + 1)
        c.disc(x, 50, 14, 0xFF101010)
        c.disc(x, 50, 11, 0xFFE0E0E0)
        c.line(x, 50, x, 41, 0xFF101010, 2)
    c.disc(PEDAL_W / 2, 200, 18, 0xFF909090)
    c.disc(PEDAL_W / 2, 200, 14, 0xFFC0C0C0)
    return c.tga()


def footswitch(on):
    c = Canvas(40, 40, 0x00000000)
    c.disc(20, 20, 18, 0xFF505050)
    c.disc(20, 20, 14 if on else 15, 0xFFA0A0A0 if on else 0xFFC8C8C8)
    return c.tga()


def wah_strip(frames=16):
    w, h = 90, 130
    c = Canvas(w, h * frames, 0x00000000)
    for f in range(frames):
        y = f * h
        lift = int(30 * f / (frames - 1))
        c.rect(10, y + 10 + 30 - lift, w - 20, h - 20 - 30 + lift, 0xFF202020)
        for k in range(0, h - 40 + lift, 8):
            c.rect(14, y + 44 - lift + k, w - 28, 3, 0xFF383838)
    return c.tga()


def slot_page(files, name, back, slots, slot_items):
    """A page of slots that each hold a stomp box or a rack unit: the page's backdrop, and what
    slot_items(prefix, index) lays out for each slot (its selector and the area of its panel)."""
    items = [image(name + "Back.tgz", 0, MODULE_Y)]
    for i in range(slots):
        items += slot_items("Slot%d" % i, i)
    files[name + "Back.tgz"] = back.tga()
    files[name + ".xml"] = layout(items)


def effect_panels(files, kind, effects, x):
    """The panel of each effect without controls of its own: its picture only."""
    for name, picture in effects:
        files[name + kind + ".tgz"] = picture
        files[name + ".xml"] = layout([image(name + kind + ".tgz", x)])


def stomp_files():
    f = {}

    def slot(prefix, i):
        x = 6 + i * 140
        return selector(prefix, x, MODULE_Y + 30, MODULE_Y + 70, "Stomp", "SlotButton") + [
            group(prefix + "Area", x + 2, MODULE_Y + 74, 136, 300)]

    slot_page(f, "Stomps", module_background(0xFF3A3E44, 0xFF202226, 0xFF808890, "STOMP BOXES"),
              6, slot)
    f["SlotButton.tgz"] = button(110, 34, 0xFF101418)
    f["SlotButtonPressed.tgz"] = button(110, 34, 0xFF202830, pressed=True)
    f["FootOn.tgz"], f["FootOff.tgz"] = footswitch(True), footswitch(False)
    f["StompLedOn.tgz"], f["StompLedOff.tgz"] = lamp(True), lamp(False)

    def bypass():
        return [checkbox("BypassSwitch", PEDAL_W // 2 - 20 + 2, 180, "Foot"),
                checkbox("BypassLed", PEDAL_W // 2 - 5, 150, "StompLed")]

    effect_panels(f, "Pedal", [(name, pedal(title, colour)) for name, title, colour in STOMPS], 6)
    f["StompOverdrivePedal.tgz"] = pedal("OVERDRIVE", 0xFF40B040, 0)
    od = [image("StompOverdrivePedal.tgz", 6, 0)]
    for k, n in enumerate(["Drive", "Volume", "Tone"]):
        x = 8 + k * 40
        od.append(knob(n + "Knob", x, 30, "KnobSmall", KNOB_FRAMES))
        od.append(knob(n + "DisabledKnob", x, 30, "KnobSmallDisabled", KNOB_FRAMES, Visible=0))
        od.append(text(n + "Label", x - 2, 66, 40, 8, value=n.upper(), colour=(16, 16, 16)))
    f["StompOverdrive.xml"] = layout(od + bypass())
    f["KnobSmall.tgz"] = knob_strip(0xFFF0F0F0, 0xFF101010, 32)
    f["KnobSmallDisabled.tgz"] = knob_strip(0xFF808080, 0xFFB0B0B0, 32)
    f["StompWahPedal.tgz"] = pedal("WAH", 0xFF282828, 0)
    f["WahPedal.tgz"] = wah_strip()
    for state, label in enumerate(["OFF", "MODE 1", "MODE 2"]):
        f["WahMode%d.tgz" % state] = button(60, 14, 0xFF40C040 if state else 0xFF505050, label)
    f["StompWah.xml"] = layout(
        [image("StompWahPedal.tgz", 6, 0),
         el("Knob", Name="WahPedal", PositionX=23, PositionY=20, Strip="WahPedal.tgz", Frames=16,
            MouseRange=64),
         states("ModeSwitch", 38, 128, "WahMode%d.tgz", 3)] + bypass())
    return f


RACKS = [("RackDigitalFlanger", "DIGITAL FLANGER"), ("RackAnalogChorus", "ANALOG CHORUS"),
         ("RackDigitalChorus", "DIGITAL CHORUS"), ("RackRotarySpeaker", "ROTARY SPEAKER"),
         ("RackDigitalDelay", "DIGITAL DELAY"), ("RackDigitalReverb", "DIGITAL REVERB"),
         ("RackHarmonizer", "CHORDLING"), ("RackPitchShifter", "PITCH SHIFTER"),
         ("RackParametricEq", "PARAMETRIC EQ"), ("RackTubeCompressor", "TUBE COMPRESSOR"),
         ("RackStereoEnhancer", "STEREO ENHANCER")]
RACK_METER_FRAMES = 36


def rack_unit(title, index):
    c = Canvas(480, 84, 0xFF181818)
    face = mix(0xFF303438, 0xFF505860, index / 10)
    c.rect(0, 0, 480, 84, face)
    c.frame(0, 0, 480, 84, 0xFF101010, 2)
    for x in (8, 466):
        c.disc(x + 3, 12, 4, 0xFF909090)
        c.disc(x + 3, 72, 4, 0xFF909090)
    c.text(30, 12, title, 0xFFE0E0E0, 2)
    for k in range(5):
        c.disc(60 + k * 80, 56, 12, 0xFF101010)
        c.disc(60 + k * 80, 56, 9, 0xFFB0B0B0)
    return c.tga()


def led_meter_strip(frames=RACK_METER_FRAMES):
    w, h = 14, 72
    c = Canvas(w, h * frames, 0xFF000000)
    for f in range(frames):
        lit = f * 12 // (frames - 1)
        for k in range(12):
            colour = 0xFF30E030 if k < 8 else (0xFFE0E030 if k < 10 else 0xFFE03030)
            c.rect(2, f * h + h - 6 - k * 6, w - 4, 4,
                   colour if k < lit else mix(colour, 0xFF000000, 0.8))
    return c.tga()


def rack_files():
    f = {}

    def slot(prefix, i):
        y = MODULE_Y + 8 + i * 93
        return selector(prefix, 10, y + 20, y + 54, "Rack") + [
            group(prefix + "Area", 250, y, 480, 86),
            image("OutLevelBack.tgz", 750, y + 2, prefix + "OutLevelBackground"),
            knob(prefix + "Meter", 760, y + 8, "RackMeter", RACK_METER_FRAMES),
        ]

    slot_page(f, "Racks", module_background(0xFF2A2C30, 0xFF141518, 0xFF707880), 4, slot)
    f["OutLevelBack.tgz"] = strip_background(80, 84, "OUT")
    f["RackMeter.tgz"] = led_meter_strip()
    effect_panels(f, "Unit", [(name, rack_unit(title, index))
                              for index, (name, title) in enumerate(RACKS)], 0)
    return f


# ---- tuner, level strips, presets and the pop-up panels ---------------------------------------

SMALL_KNOB, SMALL_KNOB_FRAMES = 24, 32
TUNER_STRIP_FRAMES, LEVEL_FRAMES = 51, 32
# What the preset save dialog and the pop-up panels share: a dark box with a frame.
DIALOG_FACE, DIALOG_TRIM = 0xFF24282E, 0xFF8090A0


def cell_strip(w, h, cells, frames, inset, face):
    """A film strip of a row of cells; face(cell, frame) colours each cell in each frame."""
    c = Canvas(w, h * frames, 0xFF101214)
    cw = w // cells
    for f in range(frames):
        for k in range(cells):
            c.rect(k * cw + 1, f * h + inset, cw - 2, h - 2 * inset, face(k, f))
    return c.tga()


def deviation_strip(w, h, frames=TUNER_STRIP_FRAMES):
    """A row of cells with the needle cell lit, from flat (left) through in tune to sharp."""
    cells = 25

    def face(k, f):
        centre = k == cells // 2
        if k == round(f * (cells - 1) / (frames - 1)):
            return 0xFF40E040 if centre else 0xFFE0A020
        return 0xFF1C3A1C if centre else 0xFF3A2A10

    return cell_strip(w, h, cells, frames, 2, face)


def level_strip(w, h, frames=LEVEL_FRAMES):
    """A horizontal level bar: green, then yellow, the last cells red."""
    cells = 20

    def face(k, f):
        lit = 0xFF40D040 if k < 14 else (0xFFE0D040 if k < 18 else 0xFFF04030)
        return lit if k < round(f * cells / (frames - 1)) else mix(lit, 0xFF000000, 0.75)

    return cell_strip(w, h, cells, frames, 1, face)


def dialog_box(w, h, title):
    c = Canvas(w, h, DIALOG_FACE)
    c.frame(0, 0, w, h, DIALOG_TRIM, 2)
    c.rect(2, 2, w - 4, 14, mix(DIALOG_FACE, DIALOG_TRIM, 0.35))
    c.text(8, 5, title, 0xFFE0E0E0, 1)
    return c


def level_files():
    f = {}
    f["SmallKnob.tgz"] = knob_strip(0xFFB8BCC4, 0xFF101010, SMALL_KNOB, SMALL_KNOB_FRAMES)
    f["TunerStrip.tgz"] = deviation_strip(500, 40)
    f["MiniTunerStrip.tgz"] = deviation_strip(100, 14)
    f["LevelBar.tgz"] = level_strip(120, 8)
    button_images(f, "ClipReset", 24, 12, 0xFF505860, "CLR", 0xFFE0E0E0)
    f["FieldBack.tgz"] = button(90, 24, 0xFF0C0E10)

    def small(name, x, y, **kw):
        return knob(name, x, y, "SmallKnob", SMALL_KNOB_FRAMES, **kw)

    for name, title in [("Input", "INPUT"), ("Output", "OUTPUT"), ("MiniTuner", "TUNER")]:
        f[name + "Back.tgz"] = strip_background(150, 54, title)
    f["Input.xml"] = layout([
        image("InputBack.tgz"),
        small("InputKnob", 6, 28), small("GateThresholdKnob", 40, 28),
        small("GateReleaseKnob", 74, 28),
        knob("InMeter", 24, 16, "LevelBar", LEVEL_FRAMES, MinValue=-62, MaxValue=0),
        checkbox("GateLed", 118, 32, "Led")])
    f["Output.xml"] = layout([
        image("OutputBack.tgz"),
        small("MasterKnob", 6, 28), small("VolumeKnob", 40, 28), small("PanKnob", 74, 28),
        knob("OutMeter", 24, 16, "LevelBar", LEVEL_FRAMES, MinValue=-62, MaxValue=0),
        checkbox("ClipLed", 104, 32, "Led"),
        push("ClipButton", 122, 33, "ClipReset")])
    f["MiniTuner.xml"] = layout([
        image("MiniTunerBack.tgz"),
        knob("Light", 6, 20, "MiniTunerStrip", TUNER_STRIP_FRAMES, MinValue=-50, MaxValue=50),
        text("TuneLabel", 112, 18, 32, 14, font="Large.tgz", colour=(120, 230, 120)),
        checkbox("TunerPointer", 120, 36, "Led")])
    top = MODULE_Y
    back = module_background(0xFF3A3E44, 0xFF202226, 0xFF808890, "TUNER")
    for x, y, label in [(175, 188, "-50"), (423, 188, "0"), (663, 188, "+50"),
                        (40, 76, "BYPASS"), (110, 76, "MUTE"), (590, 76, "REFERENCE HZ")]:
        back.text(x, y, label, 0xFFB0B8C0, 1)
    f["TunerBack.tgz"] = back.tga()
    f["Tuner.xml"] = layout([
        image("TunerBack.tgz", 0, top),
        knob("Light", 175, top + 140, "TunerStrip", TUNER_STRIP_FRAMES, MinValue=-50, MaxValue=50,
             Visible=0),
        checkbox("ArrowLeft", 390, top + 100, "Led", Visible=0),
        checkbox("TunerPointer", 418, top + 90, "Led", Visible=0),
        checkbox("ArrowRight", 446, top + 100, "Led", Visible=0),
        text("TuneLabel", 385, top + 40, 80, 20, "Large.tgz", (120, 230, 120), Visible=0),
        text("CentsLabel", 385, top + 200, 80, 20, "Large.tgz", Visible=0),
        image("FieldBack.tgz", 590, top + 90),
        edit("TuneReference", 595, top + 96, 80, 14),
        checkbox("BypassSwitch", 40, top + 90, "Switch"),
        checkbox("MuteSwitch", 110, top + 90, "Switch")])
    return f


PRESET_KINDS = [("Global", "ALL"), ("Stomp", "STP"), ("Amp", "AMP"), ("Cab", "CAB"),
                ("Rack", "RCK")]
PRESET_BUTTONS = [("Save", "SAVE", 28), ("SaveAs", "AS", 20), ("Delete", "DEL", 22),
                  ("PresetManager", "DIR", 22)]


def preset_files():
    f = {}
    f["PresetField.tgz"] = button(180, 22, 0xFF0C1014)
    f["PresetFieldPressed.tgz"] = button(180, 22, 0xFF18222A, pressed=True)
    f["PresetUp.tgz"], f["PresetUpPressed.tgz"] = arrow(16, 11, True), arrow(16, 11, True,
                                                                              pressed=True)
    f["PresetDown.tgz"] = arrow(16, 11, False)
    f["PresetDownPressed.tgz"] = arrow(16, 11, False, pressed=True)
    items = [push("PresetMenuButton", 0, 0, "PresetField"),
             # Disabled: clicks pass through the name to the field below it.
             text("PresetText", 4, 6, 172, 12, "Large.tgz", (120, 230, 120), 0, Enabled=0),
             push("UpButton", 184, 0, "PresetUp"), push("DownButton", 184, 11, "PresetDown"),
             menu("PresetMenu", 0, 22)]
    for i, (kind, label) in enumerate(PRESET_KINDS):
        on_off_images(f, "Preset" + kind, 18, 14, label[0])
        items.append(radio("%sRadioButton" % kind, i * 20, 30, "PresetModeGroup", i,
                           "Preset" + kind))
    x = 104
    for name, label, w in PRESET_BUTTONS:
        button_images(f, "Preset" + name, w, 14, 0xFF8090A0, label)
        items.append(push(name + "Button", x, 30, "Preset" + name))
        x += w + 2
    f["Preset.xml"] = layout(items)
    return f


def dialog_files():
    f = {}
    for name, label in [("Save", "SAVE"), ("Cancel", "CANCEL"), ("Folder", "FOLDER"),
                        ("Next", "NEXT")]:
        button_images(f, "Dialog" + name, 50, 18, 0xFF8090A0, label)
    button_images(f, "DialogClose", 12, 12, 0xFFA04040, "X")
    f["Tick.tgz"] = button(14, 14, 0xFF60C0F0, "X")
    f["NoTick.tgz"] = button(14, 14, 0xFF303840)

    def window(children, w, h):
        """A movable pop-up in the middle of the editor, dragged by its title bar."""
        return layout([el("Window", children, Name="PanelRoot", PositionX=(W - w) // 2,
                          PositionY=(H - h) // 2, SizeW=w, SizeH=h, ActivePosX=0, ActivePosY=0,
                          ActiveSizeW=w, ActiveSizeH=16, TopMost=1)])

    def closing_buttons(y):
        return [push("SaveButton", 180, y, "DialogSave"),
                push("CancelButton", 236, y, "DialogCancel"),
                push("CloseButton", 284, 3, "DialogClose")]

    # The save dialog: a movable window in the middle of the editor.
    sw, sh = 300, 150
    save_box = dialog_box(sw, sh, "SAVE PRESET")
    for y, label in [(28, "FOLDER"), (62, "NAME"), (100, "REPLACE WITHOUT ASKING")]:
        save_box.text(12, y, label, 0xFFB0B8C0, 1)
    save_box.rect(10, 72, 280, 20, 0xFF0C0E10)
    f["PresetSaveBack.tgz"] = save_box.tga()
    f["PresetSave.xml"] = window(
        [image("PresetSaveBack.tgz"),
         text("FolderText", 12, 40, 200, 14, font="Large.tgz"),
         push("FolderButton", 236, 36, "DialogFolder"),
         edit("PresetText", 14, 76, 272, 14),
         checkbox("OverwriteCheckBox", 110, 96, "Tick")] + closing_buttons(124), sw, sh)
    # Info: the pages are the states of the multi-state widget that is the panel's root.
    iw, ih = 320, 180
    pages = [["TUBEFORGE", "", "AMP ENGINE WITH TWO CHAINS", "TUNER, STOMPS, AMPS,",
              "CABINETS AND RACK EFFECTS"],
             ["PRESETS", "", "WHOLE PRESETS AND SECTION PRESETS", "LIVE IN THE PRESET FOLDER.",
              "CTRL-CLICK RESETS A KNOB."]]
    for n, lines in enumerate(pages):
        c = dialog_box(iw, ih, "INFO %d/%d" % (n + 1, len(pages)))
        for k, line in enumerate(lines):
            c.text(16, 40 + k * 16, line, 0xFFD0D8E0, 2 if k == 0 else 1)
        f["InfoPage%d.tgz" % n] = c.tga()
    f["Info.xml"] = layout([
        states("PanelRoot", (W - iw) // 2, (H - ih) // 2, "InfoPage%d.tgz", len(pages),
               [text("VersionText", 16, 150, 200, 12, colour=(160, 200, 240)),
                push("Button", iw - 60, ih - 26, "DialogNext")], TopMost=1)])
    pw, ph = 300, 170
    prefs = dialog_box(pw, ph, "PREFERENCES")
    labels = ["PREAMP OVERSAMPLING", "POWER AMP OVERSAMPLING", "STOMP OVERSAMPLING",
              "DYNAMIC SPEAKER MODEL"]
    for k, label in enumerate(labels):
        prefs.text(40, 32 + k * 24, label, 0xFFD0D8E0, 1)
    f["PreferencesBack.tgz"] = prefs.tga()
    boxes = ["PreAmpOversamplingCheckBox", "PWAmpOversamplingCheckBox",
             "StompsOversamplingCheckBox", "DSMActiveCheckBox"]
    f["Preferences.xml"] = window(
        [image("PreferencesBack.tgz")] +
        [checkbox(name, 16, 28 + k * 24, "Tick") for k, name in enumerate(boxes)] +
        closing_buttons(144), pw, ph)
    return f


def outputs():
    files = {}
    files["Small.tgz"] = font_image(1)
    files["Large.tgz"] = font_image(2)
    for strip_name, (face, mark) in KNOB_COLOURS.items():
        files[strip_name + ".tgz"] = knob_strip(face, mark)
    files["Tube.tgz"] = tube_strip()
    files["Meter.tgz"] = meter_strip()
    files["LampOn.tgz"], files["LampOff.tgz"] = lamp(True), lamp(False)
    files["ToggleOn.tgz"], files["ToggleOff.tgz"] = toggle(True), toggle(False)
    files["ToggleOnPressed.tgz"] = toggle(True, True)
    files["ToggleOffPressed.tgz"] = toggle(False, True)
    files["SmallOn.tgz"] = button(24, 14, 0xFF40C040, "ON")
    files["SmallOff.tgz"] = button(24, 14, 0xFF404040, "OFF", 0xFFB0B0B0)
    on_off_images(files, "Grid", 40, 16, "GRID", 0xFFD0D0D0, 0xFF505050, 0xFF909090)
    files["ArrowUp.tgz"], files["ArrowUpPressed.tgz"] = arrow(20, 16, True), arrow(20, 16, True,
                                                                                   pressed=True)
    files["ArrowDown.tgz"] = arrow(20, 16, False)
    files["ArrowDownPressed.tgz"] = arrow(20, 16, False, pressed=True)
    files["ModelButton.tgz"] = button(210, 34, 0xFF101418)
    files["ModelButtonPressed.tgz"] = button(210, 34, 0xFF202830, pressed=True)
    files["SliderBack.tgz"] = button(120, 16, 0xFF202020)
    files["SliderHandle.tgz"] = button(12, 16, 0xFFD0D0D0)
    for n in NAV:
        button_images(files, "Nav%sLeft" % n, 76, 24, 0xFF607080, "< " + n.upper())
        button_images(files, "Nav%sRight" % n, 76, 24, 0xFF607080, n.upper() + " >")
    button_images(files, "Info", 40, 20, 0xFF8090A0, "INFO")
    button_images(files, "Prefs", 40, 20, 0xFF8090A0, "PREFS")
    on_off_images(files, "Bypass", 60, 22, "BYPASS", 0xFFE0A020, 0xFF505050)
    on_off_images(files, "Mute", 60, 22, "MUTE", 0xFFE04020, 0xFF505050)
    for name, title, panel, trim, strip_name in AMPS:
        files[name + "Back.tgz"] = amp_background(title, panel, trim)
        files[name + ".xml"] = amp_layout(name, strip_name)
    for name, title, panel, trim in CABS:
        files[name + "Back.tgz"] = cab_background(title, panel, trim)
        files[name + ".xml"] = cab_layout(name)
    for s in range(3):
        files["Speaker%d.tgz" % s] = speaker_picture(s)
    for state in range(12):
        # States 0..2 the dynamic models, 3..5 the condensers; 6 more for the far placement.
        base = state % 6
        model = base + 3 if base < 3 else base - 3
        files["Mic%d.tgz" % state] = mic_picture(model, state >= 6)
    files["LowerBack.tgz"] = background(W, H - LOWER_Y, 0xFF2A2E34, 0xFF16181C, 0xFF606870).tga()
    files["UpperBack.tgz"] = background(W, MODULE_Y, 0xFF2A2E34, 0xFF16181C, 0xFF606870,
                                        "TUBEFORGE").tga()
    files["LowerPanel.xml"] = lower_layout()
    files["UpperPanel.xml"] = layout([
        image("UpperBack.tgz"),
        group("PresetArea", 150, 6, 220, 48),
        group("ChainArea", 378, 6, 230, 48),
        group("ExampleChainsArea", 615, 6, 95, 48),
        group("BypassMuteArea", 715, 6, 130, 48)])
    files.update(chain_files())
    files.update(stomp_files())
    files.update(rack_files())
    files["GeneralBypassMute.xml"] = layout([checkbox("BypassButton", 2, 2, "Bypass"),
                                             checkbox("MuteButton", 66, 2, "Mute")])
    files["SelectedValue.xml"] = layout([text("Text", 0, 4, 190, 16, font="Large.tgz",
                                              colour=(120, 230, 120))])
    files["MiscButtons.xml"] = layout([push("IButton", 40, 2, "Info"),
                                       push("PrefButton", 100, 2, "Prefs")])
    files.update(level_files())
    files.update(preset_files())
    files.update(dialog_files())
    return files


def main():
    args = sys.argv[1:]
    files = outputs()
    pak = archive(sorted(files.items()))
    if "--folder" in args:
        folder = args[args.index("--folder") + 1]
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    if "--check" in args:
        if not os.path.exists(OUTPUT) or open(OUTPUT, "rb").read() != pak:
            print("stale: %s; rerun %s" % (os.path.relpath(OUTPUT, ROOT), sys.argv[0]))
            return 1
        return 0
    output = args[args.index("--archive") + 1] if "--archive" in args else OUTPUT
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "wb") as f:
        f.write(pak)
    return 0


if __name__ == "__main__":
    sys.exit(main())
