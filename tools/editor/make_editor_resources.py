#!/usr/bin/env python3
"""Draws the engine editor's resource set and packs it into one resource archive: the layout of
every panel (the widget names and classes the panels look up), the backgrounds, knob and meter
film strips, buttons, lamps, speaker and microphone pictures, and the bitmap fonts. Everything is
drawn from geometry and a small pixel font defined here; the output is deterministic.

    tools/editor/make_editor_resources.py [--check] [--folder DIR]

--check compares with the committed archive; --folder also writes every entry as a loose file
(handy for looking at the pictures).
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
        return gz(tga(self.w, self.h, self.px), "image.tga")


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


# Looks of the amp layouts: name, panel colour, trim colour, knob strip.
AMPS = [
    ("AmpFender", 0xFFD8C8A0, 0xFF402818, "KnobCream"),
    ("AmpMesa", 0xFF202020, 0xFFB0B0B0, "KnobBlack"),
    ("AmpBassman", 0xFFC8B080, 0xFF503020, "KnobCream"),
    ("AmpSupro", 0xFF5A6E8C, 0xFFE0E0E0, "KnobChrome"),
    ("AmpVox", 0xFF303030, 0xFFC09040, "KnobChrome"),
    ("AmpMarshall", 0xFF181818, 0xFFD0B060, "KnobGold"),
    ("AmpStandard", 0xFF404850, 0xFFD0D0D0, "KnobBlack"),
    ("AmpTHD", 0xFF6A1E1E, 0xFFE0D0C0, "KnobChrome"),
]
CABS = [
    ("CabSReverb", 0xFF303030, 0xFFC0C0C0),
    ("CabMesa", 0xFF1E1E1E, 0xFF909090),
    ("CabMarshall", 0xFF141414, 0xFFD0B060),
    ("CabStandard", 0xFF3A3A40, 0xFFD0D0D0),
    ("CabVox", 0xFF2A1E14, 0xFFC09040),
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


def background(w, h, top, bottom, trim, title=""):
    c = Canvas(w, h)
    c.vgradient(top, bottom)
    c.frame(0, 0, w, h, trim, 3)
    if title:
        c.text(20, 14, title, trim, 3)
    return c


def amp_background(name, panel, trim):
    c = background(W, LOWER_Y - MODULE_Y, mix(panel, 0xFFFFFFFF, 0.12), panel, trim,
                   name[3:].upper() + " AMP")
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


def checkbox(name, x, y, kind, **kw):
    images = {"Switch": ("ToggleOff.tgz", "ToggleOn.tgz", "ToggleOffPressed.tgz",
                         "ToggleOnPressed.tgz"),
              "Led": ("LampOff.tgz", "LampOn.tgz", "LampOff.tgz", "LampOn.tgz"),
              "Small": ("SmallOff.tgz", "SmallOn.tgz", "SmallOff.tgz", "SmallOn.tgz"),
              "Grid": ("GridOff.tgz", "GridOn.tgz", "GridOff.tgz", "GridOn.tgz")}[kind]
    return el("CheckBox", Name=name, PositionX=x, PositionY=y, Unchecked=images[0],
              Checked=images[1], UncheckedPressed=images[2], CheckedPressed=images[3], **kw)


def push(name, x, y, image, **kw):
    return el("PushButton", Name=name, PositionX=x, PositionY=y, Released=image + ".tgz",
              Pressed=image + "Pressed.tgz", Highlight=image + ".tgz", **kw)


def knob(name, x, y, strip, frames=KNOB_FRAMES, **kw):
    return el("Knob", Name=name, PositionX=x, PositionY=y, Strip=strip + ".tgz", Frames=frames,
              MouseRange=128, **kw)


def text(name, x, y, w, h, font="Small.tgz", colour=(230, 230, 230), align=1, value=""):
    return el("StaticText", Name=name, PositionX=x, PositionY=y, SizeW=w, SizeH=h, Font=font,
              ColorR=colour[0], ColorG=colour[1], ColorB=colour[2], Alignment=align, Text=value)


def selector(prefix, x, y, menu_y):
    """Step buttons, the model label, the model button over the label and its menu."""
    return [
        push(prefix + "UpButton", x, y, "ArrowUp"),
        push(prefix + "DownButton", x, y + 18, "ArrowDown"),
        push(prefix + "ModelButton", x + 24, y, "ModelButton"),
        text(prefix + "ModelLabel", x + 28, y + 10, 200, 14),
        el("Menu", Name=prefix + "Menu", PositionX=x + 24, PositionY=menu_y, Font="Small.tgz",
           ColorR=20, ColorG=20, ColorB=20),
    ]


def amp_layout(name, strip):
    top = MODULE_Y
    items = [el("StaticImage", Image=name + "Back.tgz", PositionX=0, PositionY=top)]
    names = ["Gain", "Bass", "Mid", "Treble", "Presence", "Reverb", "Volume"]
    for i, n in enumerate(names):
        x = 40 + i * 90
        items.append(knob(n + "Knob", x, top + 70, strip))
        if n != "Volume":
            items.append(knob(n + "DisabledKnob", x, top + 70, "KnobDisabled", Visible=0))
    for i in range(4):
        items.append(knob("Tube%d" % (i + 1), 680 + i * 36, top + 60, "Tube", TUBE_FRAMES))
    items.append(knob("Meter", 700, top + 140, "Meter", METER_FRAMES))
    items += [
        checkbox("BypassSwitch", 40, top + 160, "Switch"),
        checkbox("BypassLed", 44, top + 200, "Led"),
        checkbox("EqMatchSwitch", 380, top + 160, "Switch"),
        checkbox("EqMatchLed", 384, top + 200, "Led"),
        checkbox("PowerAmpMatchSwitch", 660, top + 260, "Switch"),
        checkbox("PowerAmpMatchLed", 664, top + 300, "Led"),
        checkbox("Grid", 800, top + 12, "Grid"),
    ]
    items += selector("Pre", 40, top + 310, top + 120)
    items += selector("Eq", 320, top + 310, top + 140)
    items += selector("PowerAmp", 600, top + 310, top + 200)
    return layout(items)


def cab_layout(name):
    top = MODULE_Y
    items = [el("StaticImage", Image=name + "Back.tgz", PositionX=0, PositionY=top),
             el("MultiStateButton", Name="Speaker", PositionX=SPEAKER_POS[0],
                PositionY=SPEAKER_POS[1], **{"Image%d" % i: "Speaker%d.tgz" % i
                                             for i in range(3)}),
             el("MultiStateButton", Name="Mic", PositionX=385, PositionY=200,
                **{"Image%d" % i: "Mic%d.tgz" % i for i in range(12)})]
    items += [
        checkbox("BypassSwitch", 20, top + 40, "Switch"),
        checkbox("BypassLed", 24, top + 80, "Led"),
        checkbox("CabinetMatchSwitch", 20, top + 120, "Switch"),
        checkbox("CabinetMatchLed", 24, top + 160, "Led"),
        checkbox("MicAxisSwitch", 700, top + 40, "Small"),
        checkbox("MicDistSwitch", 700, top + 70, "Small"),
        checkbox("Grid", 800, top + 12, "Grid"),
        el("Slider", Name="AmbienceSlider", PositionX=690, PositionY=top + 110, Back="SliderBack.tgz",
           Handle="SliderHandle.tgz", Vertical=0),
    ]
    items += selector("Cabinet", 20, top + 320, top + 20)
    items += selector("Mic", 690, top + 320, top + 180)
    return layout(items)


def cab_background(name, panel, trim):
    c = background(W, LOWER_Y - MODULE_Y, mix(panel, 0xFFFFFFFF, 0.1), panel, trim,
                   name[3:].upper() + " CABINET")
    for y, label in [(44, "ON AXIS / OFF"), (74, "NEAR / FAR"), (100, "AMBIENCE")]:
        c.text(730, y, label, trim, 1)
    c.text(20, 300, "CABINET", trim, 2)
    c.text(690, 300, "MICROPHONE", trim, 2)
    return c.tga()


NAV = ["Tuner", "Stomp", "Amp", "Cab", "Rack"]


def lower_layout():
    y = LOWER_Y
    items = [el("StaticImage", Image="LowerBack.tgz", PositionX=0, PositionY=y),
             el("Group", Name="InputArea", PositionX=10, PositionY=y + 8, SizeW=150, SizeH=54),
             el("Group", Name="MiniTunerArea", PositionX=170, PositionY=y + 8, SizeW=150,
                SizeH=54),
             el("Group", Name="SelectedValueArea", PositionX=330, PositionY=y + 8, SizeW=190,
                SizeH=24),
             el("Group", Name="MiscButtonsArea", PositionX=330, PositionY=y + 38, SizeW=190,
                SizeH=24),
             el("Group", Name="OutputArea", PositionX=690, PositionY=y + 8, SizeW=150, SizeH=54)]
    for n in NAV:
        items.append(push("To%sLeftButton" % n, 530, y + 10, "Nav%sLeft" % n))
        items.append(push("To%sRightButton" % n, 610, y + 10, "Nav%sRight" % n))
    return layout(items)


def strip_layout(image, title_name):
    return layout([el("StaticImage", Image=image, PositionX=0, PositionY=0),
                   text(title_name, 0, 36, 150, 14, value="")])


def module_layout(name, title):
    return layout([el("StaticImage", Image=name + "Back.tgz", PositionX=0, PositionY=MODULE_Y),
                   text("Title", 20, MODULE_Y + 12, 300, 14, value=title)])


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
    files["GridOn.tgz"] = button(40, 16, 0xFFD0D0D0, "GRID")
    files["GridOff.tgz"] = button(40, 16, 0xFF505050, "GRID", 0xFF909090)
    files["ArrowUp.tgz"], files["ArrowUpPressed.tgz"] = arrow(20, 16, True), arrow(20, 16, True,
                                                                                   pressed=True)
    files["ArrowDown.tgz"] = arrow(20, 16, False)
    files["ArrowDownPressed.tgz"] = arrow(20, 16, False, pressed=True)
    files["ModelButton.tgz"] = button(210, 34, 0xFF101418)
    files["ModelButtonPressed.tgz"] = button(210, 34, 0xFF202830, pressed=True)
    files["SliderBack.tgz"] = button(120, 16, 0xFF202020)
    files["SliderHandle.tgz"] = button(12, 16, 0xFFD0D0D0)
    for n in NAV:
        files["Nav%sLeft.tgz" % n] = button(76, 24, 0xFF607080, "< " + n.upper())
        files["Nav%sLeftPressed.tgz" % n] = button(76, 24, 0xFF607080, "< " + n.upper(),
                                                   pressed=True)
        files["Nav%sRight.tgz" % n] = button(76, 24, 0xFF607080, n.upper() + " >")
        files["Nav%sRightPressed.tgz" % n] = button(76, 24, 0xFF607080, n.upper() + " >",
                                                    pressed=True)
    files["Info.tgz"] = button(40, 20, 0xFF8090A0, "INFO")
    files["InfoPressed.tgz"] = button(40, 20, 0xFF8090A0, "INFO", pressed=True)
    files["Prefs.tgz"] = button(40, 20, 0xFF8090A0, "PREFS")
    files["PrefsPressed.tgz"] = button(40, 20, 0xFF8090A0, "PREFS", pressed=True)
    files["BypassOn.tgz"] = button(60, 22, 0xFFE0A020, "BYPASS")
    files["BypassOff.tgz"] = button(60, 22, 0xFF505050, "BYPASS", 0xFFB0B0B0)
    files["MuteOn.tgz"] = button(60, 22, 0xFFE04020, "MUTE")
    files["MuteOff.tgz"] = button(60, 22, 0xFF505050, "MUTE", 0xFFB0B0B0)
    for name, panel, trim, strip_name in AMPS:
        files[name + "Back.tgz"] = amp_background(name, panel, trim)
        files[name + ".xml"] = amp_layout(name, strip_name)
    for name, panel, trim in CABS:
        files[name + "Back.tgz"] = cab_background(name, panel, trim)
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
        el("StaticImage", Image="UpperBack.tgz", PositionX=0, PositionY=0),
        el("Group", Name="PresetArea", PositionX=230, PositionY=6, SizeW=260, SizeH=48),
        el("Group", Name="ExampleChainsArea", PositionX=500, PositionY=6, SizeW=120, SizeH=48),
        el("Group", Name="ChainArea", PositionX=630, PositionY=6, SizeW=80, SizeH=48),
        el("Group", Name="BypassMuteArea", PositionX=715, PositionY=6, SizeW=130, SizeH=48)])
    files["GeneralBypassMute.xml"] = layout([
        el("CheckBox", Name="BypassButton", PositionX=2, PositionY=2, Unchecked="BypassOff.tgz",
           Checked="BypassOn.tgz", UncheckedPressed="BypassOff.tgz",
           CheckedPressed="BypassOn.tgz"),
        el("CheckBox", Name="MuteButton", PositionX=66, PositionY=2, Unchecked="MuteOff.tgz",
           Checked="MuteOn.tgz", UncheckedPressed="MuteOff.tgz", CheckedPressed="MuteOn.tgz")])
    files["SelectedValue.xml"] = layout([text("Text", 0, 4, 190, 16, font="Large.tgz",
                                              colour=(120, 230, 120))])
    files["MiscButtons.xml"] = layout([push("IButton", 40, 2, "Info"),
                                       push("PrefButton", 100, 2, "Prefs")])
    for name, title in [("Input", "INPUT"), ("Output", "OUTPUT"), ("MiniTuner", "TUNER")]:
        files[name + "Back.tgz"] = strip_background(150, 54, title)
        files[name + ".xml"] = strip_layout(name + "Back.tgz", name + "Text")
    for name, title in [("Tuner", "TUNER"), ("Stomps", "STOMP BOXES"), ("Racks", "RACK")]:
        files[name + "Back.tgz"] = background(W, LOWER_Y - MODULE_Y, 0xFF3A3E44, 0xFF202226,
                                              0xFF808890, title).tga()
        files[name + ".xml"] = module_layout(name, "")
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
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "wb") as f:
        f.write(pak)
    return 0


if __name__ == "__main__":
    sys.exit(main())
