#!/usr/bin/env python3
"""Draws the skin panels: one zip archive per panel for each window width the program ships.

Each archive holds "backdrop.nfo" (the panel description), the backdrop image(s) and, for every
control, "NAME.nfo" (its description: type, bounds in backdrop pixels, button values and frame
ranges) and the folders NAME/visual, NAME/mask and NAME/special of numbered PNG frames. The
descriptions and the control folders are written in the same order, so the i-th description
pairs with the i-th folder.

Every visual frame carries its frame number in its top-left pixel (red = frame number, green =
the kind of control, blue = 0x5A), where masks never let the mouse in: a test tells which frame a
control shows by reading one pixel. The rest is drawn to look like an instrument panel: brushed
backdrops with engraved captions, knobs with a pointer, lit buttons, segment meters and LCD
labels.

The output depends only on this script and the fonts given (fixed entry times, fixed drawing),
so a rebuild that changes nothing leaves every archive as it was.

usage: make_skins.py OUTPUT_FOLDER CAPTION_TTF  (writes OUTPUT_FOLDER/<width>/<panel>.zip)
"""

import io
import math
import os
import re
import sys
import zipfile

from PIL import Image, ImageDraw, ImageFont

SKIN_WIDTHS = (800, 1024, 1280)
# The panels are laid out for a 1024-pixel window and scaled for the other widths.
BASE_WIDTH = 1024

KIND_TAG = {
    "Knob": 1, "SwitchKnob": 2, "Button": 3, "CommandButton": 4, "Indicator": 5, "Meter": 6,
    "Label": 7, "Spinner": 8, "TextListControl": 9, "TextControl": 9, "Custom": 10,
    "ScrollKnob": 11,
}

KNOB_FRAMES = 32
SWITCH_FRAMES = 8
METER_FRAMES = 24
SCROLL_SPECIAL_FRAMES = 44

# Size in base pixels of each kind of control.
SIZES = {
    "Knob": (44, 44), "ScrollKnob": (36, 36), "SwitchKnob": (44, 44), "Button": (52, 22),
    "CommandButton": (60, 22), "Indicator": (14, 14), "Meter": (10, 72), "Label": (120, 20),
    "Spinner": (48, 20), "TextListControl": (120, 20), "TextControl": (120, 20),
}
CUSTOM_SIZES = {
    "songtimeline": (560, 64), "RiffList": (420, 150), "LayerView": (600, 200),
    "TimeLine": (600, 36), "RiffNotes": (180, 44), "Screen": (220, 90), "sweep_o_meter": (140, 18),
}


def knobs(*names):
    return [(n, "Knob") for n in names]


# Panel zip -> (title, controls). A control is (Name, kind) or (Name, kind, extra description
# keys). Orders follow the builders; panels that later work extends list what is known today.
PANELS = {
    "riff_recorder.zip": ("RIFF RECORDER", [
        ("AutoMuteLayers", "Button"), ("SingleShotRecord", "Button"),
        ("DeleteAll", "CommandButton"), ("UnSoloAll", "CommandButton"),
        ("LayerScroll", "ScrollKnob"), ("LayerView", "Custom"), ("TimeLine", "Custom"),
        ("RiffName", "Label", {"Editable": 1}), ("RiffGain", "Knob"), ("RiffNotes", "Custom"),
        ("LayerSelect", "Button"), ("BackupsSelect", "Button"), ("RiffEffectsSelect", "Button"),
        ("JamtetherSelect", "Button"), ("HelpSelect", "Button"), ("Stop", "Button"),
        ("Play", "Button"), ("Record", "Button"), ("LeadIn", "TextControl"), ("Arm", "Button"),
        ("SetTempo", "Button"), ("Tempo", "Spinner"), ("Length", "Spinner"),
        ("Denom", "Spinner"), ("Numer", "Spinner")]),
    "riff_layer.zip": ("LAYER", [
        ("Delete", "CommandButton"), ("Duplicate", "CommandButton"), ("UserImage", "Button"),
        ("Effects", "Button"), ("EffectsShow", "Button"), ("Info", "Button"), ("Gain", "Knob"),
        ("Mute", "Button"), ("Pan", "Knob"), ("Solo", "Button"),
        ("Title", "Label", {"Editable": 1}), ("Lock", "Button"), ("LeftMeter", "Meter"),
        ("RightMeter", "Meter")]),
    "riff_list.zip": ("RIFFS", [
        ("RiffList", "Custom"), ("ScrollKnob", "ScrollKnob"), ("delete", "CommandButton"),
        ("Duplicate", "CommandButton"), ("create", "CommandButton"), ("import", "CommandButton"),
        ("export", "CommandButton")]),
    "song_layers.zip": ("SONG LAYERS", [("Mute", "Button"), ("Solo", "Button")]),
    "riffbrick.zip": ("", [("RiffBrick", "Custom")]),
    "song.zip": ("SONG", [
        ("logo", "Button"), ("new", "CommandButton"), ("open", "CommandButton"),
        ("save", "CommandButton"), ("save_as", "CommandButton"), ("mix", "CommandButton"),
        ("airsong", "CommandButton"), ("rew", "CommandButton"), ("stop", "Button"),
        ("play", "Button"), ("fwd", "CommandButton"), ("songtimeline", "Custom"),
        ("gain", "Knob"), ("meterright", "Meter"), ("meterleft", "Meter")]),
    "drummer.zip": ("GROOVECRATE", [
        ("Ambience", "Knob"), ("Gain", "Knob"), ("Intensity", "Knob"),
        ("Part", "TextListControl"), ("Screen", "Custom"), ("Session", "TextControl"),
        ("Variation", "Knob")]),
    "metronome.zip": ("METRONOME", [
        ("Gain", "Knob"), ("Pan", "Knob"), ("Sound", "TextListControl"),
        ("Tempolight", "Indicator")]),
    "rexplayer.zip": ("LOOP PLAYER",
                      [("Clear%d" % i, "CommandButton") for i in range(1, 5)] +
                      knobs(*["Gain%d" % i for i in range(1, 5)]) +
                      [("Open%d" % i, "CommandButton") for i in range(1, 5)] +
                      knobs(*["Pan%d" % i for i in range(1, 5)]) +
                      [("RexName%d" % i, "Label") for i in range(1, 5)]),
    "rewire.zip": ("REWIRE",
                   knobs(*["gain%d" % i for i in range(1, 5)]) +
                   [("mleft%d" % i, "Meter") for i in range(1, 5)] +
                   [("mright%d" % i, "Meter") for i in range(1, 5)] +
                   [("rewirename%d" % i, "TextControl") for i in range(1, 5)]),
    "backuppreset.zip": ("PRESETS", [
        ("LoadA", "CommandButton"), ("LoadB", "CommandButton"), ("Load", "CommandButton"),
        ("Presets", "TextControl"), ("ReloadPrevious", "CommandButton"),
        ("Save", "CommandButton"), ("StoreA", "CommandButton"), ("StoreB", "CommandButton")]),
    "effects_presets.zip": ("PRESETS", [
        ("LoadA", "CommandButton"), ("LoadB", "CommandButton"), ("Load", "CommandButton"),
        ("Presets", "TextControl"), ("ReloadPrevious", "CommandButton"),
        ("Save", "CommandButton"), ("StoreA", "CommandButton"), ("StoreB", "CommandButton")]),
    "ploxen.zip": ("FILTER",
                   [("bandwidth", "Knob"), ("control", "SwitchKnob"), ("filter", "SwitchKnob")] +
                   [("i%d" % i, "Indicator") for i in range(8)] +
                   knobs("range", "sensitivity", *["seq%d" % i for i in range(8)], "speed") +
                   [("speedtemposync", "Button"), ("stepseight", "Button"),
                    ("stepsfour", "Button"), ("stepssix", "Button")]),
    "snarecord.zip": ("SHAPER",
                      knobs("Comp1", "Comp2", "Comp3", "Drive1", "Drive2", "Drive3", "Level1",
                            "Level2", "Level3", "LoCrossOverFrequency",
                            "MidCrossOverFrequency") +
                      [("Power%d" % i, "Button") for i in range(1, 4)] +
                      [("Shape%d" % i, "TextListControl") for i in range(1, 4)]),
    "galevane.zip": ("MODULATOR", [
        ("depth", "Knob"), ("effect", "TextListControl"), ("range", "Knob"),
        ("shape", "TextListControl"), ("speed", "Knob"), ("sweep_o_meter", "Custom"),
        ("temposync", "Button")]),
    "Ninefold.zip": ("DELAY",
                     knobs("Damping", *["DelayTime%d" % i for i in range(1, 5)], "Feedback",
                           *["Level%d" % i for i in range(1, 5)], "Mix") +
                     [("TempoSync%d" % i, "Button") for i in range(1, 5)]),
    "vastbarge.zip": ("REVERB", [
        ("Damping", "Knob"), ("Mix", "Knob"), ("ReverbType", "TextListControl"),
        ("Size", "Knob")]),
    "endurel.zip": ("COMPRESSOR", [
        ("Meter", "Meter"), ("Attack", "Knob"), ("Compression", "Knob"), ("Release", "Knob"),
        ("Slope", "Knob")]),
    "unrivo.zip": ("EQ", [
        ("Hi", "SwitchKnob"), ("HiCut", "SwitchKnob"), ("HighGain", "Knob"),
        ("Low", "SwitchKnob"), ("LowCut", "SwitchKnob"), ("LowGain", "Knob"),
        ("Mid", "SwitchKnob"), ("MidGain", "Knob")]),
    "input_monitor_closed.zip": ("INPUT", [
        ("InputLabel", "TextListControl"), ("Stereo", "Button"), ("InputMeterLeft", "Meter"),
        ("InputMeterRight", "Meter"), ("MonitorIcon", "Button"), ("Hardware", "Button"),
        ("Effects", "Button"), ("EffectsShow", "Button"), ("Gain", "Knob"), ("Pan", "Knob"),
        ("OutputMeterLeft", "Meter"), ("OutputMeterRight", "Meter"),
        ("AudioSetup", "CommandButton")]),
    "input_monitor_open.zip": ("INPUT MONITOR", [
        ("MonitorIcon", "Button"), ("Hardware", "Button"), ("Effects", "Button"),
        ("EffectsShow", "Button"), ("Gain", "Knob"), ("Pan", "Knob"),
        ("OutputMeterLeft", "Meter"), ("OutputMeterRight", "Meter")]),
    "help.zip": ("HELP", [
        (n, "CommandButton") for n in ("more", "index", "QuickStart", "AudioSetup",
                                       "RiffsAndSongs", "SongLayers", "Effects", "Airsong",
                                       "Jamtether", "Support", "About")] +
        [("version", "Label")]),
    "selector_bar.zip": ("", []),
    "selector_button.zip": ("", [("Button", "Button")]),
}
# Panels whose controls the collaboration views name; their backdrops come first.
for _name in ("jamtether_register", "jamtether_top", "jamtether_item", "jamtether_item_alternate",
              "jamtether_chat_musicians", "jamtether_chat_text_enter", "jamtether_chat_top",
              "jamtether_chat_item", "jamtether_chat_my_item"):
    PANELS[_name + ".zip"] = ("", [])

# Panels with more than one backdrop image: the song panel shows its sixth.
BACKDROP_COUNTS = {"song.zip": 6}

# What a button says: a word or short phrase a guitarist reads, never the control's name. A
# button missing here says its name in words (readable below). An empty text makes a plain face,
# for the icon buttons whose picture the program draws over it.
BUTTON_TEXT = {
    "Stop": "Stop", "Play": "Play", "Record": "Rec", "stop": "Stop", "play": "Play",
    "rew": "<<", "fwd": ">>", "LayerSelect": "Layers", "BackupsSelect": "Backing",
    "RiffEffectsSelect": "Effects", "JamtetherSelect": "Link", "HelpSelect": "Help",
    "save_as": "Save As", "AutoMuteLayers": "Auto Mute", "SingleShotRecord": "One Shot",
    "DeleteAll": "Delete All", "UnSoloAll": "Unsolo All", "SetTempo": "Set Tempo",
    "Arm": "Arm", "stepseight": "8 Steps", "stepsfour": "4 Steps", "stepssix": "6 Steps",
    "speedtemposync": "Sync", "temposync": "Sync", "ReloadPrevious": "Revert",
    "AudioSetup": "Audio Setup", "QuickStart": "Quick Start", "RiffsAndSongs": "Riffs & Songs",
    "SongLayers": "Song Layers", "Airsong": "Broadcast", "Jamtether": "Link", "more": "More",
    "index": "Index", "logo": "Lutemill", "new": "New", "open": "Open", "save": "Save",
    "mix": "Mix Down", "airsong": "Broadcast", "create": "New", "delete": "Delete",
    "import": "Import", "export": "Export", "Duplicate": "Duplicate", "Delete": "Delete",
    "Effects": "FX On", "EffectsShow": "Edit FX", "Info": "Info", "Lock": "Lock",
    "Hardware": "Direct", "Stereo": "Stereo", "UserImage": "", "MonitorIcon": "",
    "LoadA": "Load A", "LoadB": "Load B", "StoreA": "Store A", "StoreB": "Store B",
    "Button": "", "help.zip:Effects": "Effects",
}
BUTTON_TEXT.update({"Power%d" % i: "Band %d" % i for i in range(1, 4)})
BUTTON_TEXT.update({"TempoSync%d" % i: "Sync %d" % i for i in range(1, 5)})
BUTTON_TEXT.update({"Clear%d" % i: "Clear" for i in range(1, 5)})
BUTTON_TEXT.update({"Open%d" % i: "Open" for i in range(1, 5)})

# What is engraved under a knob, meter, lamp or text box: its plain label, once. None leaves a
# control uncaptioned (its own text says what it is, or a neighbour's caption does). A control
# missing here is captioned with its name in words (readable below).
CAPTIONS = {
    "LayerScroll": "Layers", "RiffName": "Riff", "RiffGain": "Gain", "LeadIn": "Lead In",
    "Length": "Bars", "Denom": "Beats", "Numer": "Note", "Title": None,
    "LeftMeter": "L", "RightMeter": "R", "ScrollKnob": "Scroll", "gain": "Master",
    # The song's meter named for the right shows the left channel, and stands on the left.
    "meterright": "L", "meterleft": "R",
    "Tempolight": "Beat", "Sound": "Sound", "Presets": "Preset", "bandwidth": "Width",
    "sensitivity": "Sense", "LoCrossOverFrequency": "Low X", "MidCrossOverFrequency": "Mid X",
    "ReverbType": "Type", "Meter": "Level", "Compression": "Amount", "Slope": "Ratio",
    "Hi": "High", "HiCut": "High Cut", "HighGain": "High Gain", "Low": "Low",
    "LowCut": "Low Cut", "LowGain": "Low Gain", "Mid": "Mid", "MidGain": "Mid Gain",
    "InputLabel": "Input", "OutputMeterLeft": "Out L", "OutputMeterRight": "Out R",
    "version": "Version", "UserName": "User", "Password": "Password",
    "CollaborationView": "Show", "SearchBox": "Search", "textenter": None,
}
CAPTIONS.update({"i%d" % i: "%d" % (i + 1) for i in range(8)})
CAPTIONS.update({"seq%d" % i: "Step %d" % (i + 1) for i in range(8)})
CAPTIONS.update({"DelayTime%d" % i: "Time %d" % i for i in range(1, 5)})
CAPTIONS.update({"RexName%d" % i: "Loop %d" % i for i in range(1, 5)})
CAPTIONS.update({"rewirename%d" % i: "Device %d" % i for i in range(1, 5)})
CAPTIONS.update({"mleft%d" % i: "L%d" % i for i in range(1, 5)})
CAPTIONS.update({"mright%d" % i: "R%d" % i for i in range(1, 5)})


def readable(name):
    """A control name in words: "LowGain" -> "Low Gain", "gain2" -> "Gain 2", "save_as" ->
    "Save As"."""
    words = re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+", name)
    return " ".join(w if w.isdigit() else w[0].upper() + w[1:].lower() for w in words)


def button_text(name, zip_name=""):
    """A panel's own entry ("panel.zip:Name") wins over the name's."""
    return BUTTON_TEXT.get(zip_name + ":" + name, BUTTON_TEXT.get(name, readable(name)))


def caption_of(name, kind, zip_name=""):
    """The caption engraved under a control, None for a control without one: buttons say what
    they are on their face, and custom controls draw their own contents."""
    if kind in ("Button", "CommandButton", "Custom") or name in UNCAPTIONED.get(zip_name, ()):
        return None
    return CAPTIONS.get(zip_name + ":" + name, CAPTIONS.get(name, readable(name)))


# One type scale for every panel, in base pixels: titles, captions and button texts (a share of
# the button's height), none drawn below the smallest size that still reads on screen.
TITLE_SIZE = 14
CAPTION_SIZE = 9
BUTTON_TEXT_SHARE = 0.42
SMALLEST_TEXT = 8


def caption_size(factor):
    return max(SMALLEST_TEXT, round(CAPTION_SIZE * factor))


def button_text_size(height):
    return max(SMALLEST_TEXT, round(height * BUTTON_TEXT_SHARE))


def advance(measure, text, font):
    """A text's width as the program lays it out: its advance, with the little the program's
    text engine adds over this one's (hinting, kerning), rounded up."""
    return int(math.ceil(measure.textlength(text, font=font) * 1.04)) + 1


def button_led(height):
    return max(3, height // 5)


def button_text_box(size):
    """Where a button's text may go, inside the frame and right of its lamp: (left, top, width,
    height) in the control's pixels."""
    w, h = size
    led = button_led(h)
    return 6 + led, 2, w - 8 - led, h - 4


def button_width(text, height, fonts, measure):
    """Wide enough for the text at its size beside the lamp."""
    if not text:
        return 0
    led = button_led(height)
    # As wide as the buttons were drawn before they spoke plainly: the pages that hold them keep
    # their places.
    return advance(measure, text, fonts.get(button_text_size(height))) + height // 2 + 10


# Panels a set shows inside a custom control of another panel, so many one above the other that
# each takes its share of the control's bounds: panel zip -> (host zip, control name, panels shown).
NESTED_PANELS = {}
# Panels drawn as a flat bar: no title row and no engraved control names, the controls in one row
# from a thin top margin, for a panel that a page must fit several of.
FLAT_PANELS = set()

# Entries of "main.dat" that a panel set draws (entry name -> function answering the bytes).
MAIN_DAT_ENTRIES = {}
# Backdrop pages taller than a panel's first by another panel that the view shows in a strip
# below its controls: panel zip -> {page number (from 1): zip of the panel in the strip}.
PAGE_STRIPS = {}


def load_panel_sets():
    """Adds the panels of each screen's own set, tools/resources/panels/*.py, to the tables above.

    A set is a module with PANELS and, where it needs them, BACKDROP_COUNTS, BUTTON_TEXT,
    CUSTOM_SIZES, NESTED_PANELS, FLAT_PANELS, PAGE_STRIPS and MAIN_DAT (entries of the general
    archive "main.dat"); a
    panel or entry named twice is a mistake, reported rather than silently replaced."""
    import importlib.util
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panels")
    if not os.path.isdir(folder):
        return
    for file_name in sorted(os.listdir(folder)):
        if not file_name.endswith(".py") or file_name.startswith("_"):
            continue
        spec = importlib.util.spec_from_file_location("panels_" + file_name[:-3],
                                                      os.path.join(folder, file_name))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for zip_name in getattr(module, "PANELS", {}):
            if zip_name in PANELS and PANELS[zip_name] != ("", []):
                raise SystemExit(f"{file_name}: panel {zip_name} is already drawn")
        PANELS.update(getattr(module, "PANELS", {}))
        BACKDROP_COUNTS.update(getattr(module, "BACKDROP_COUNTS", {}))
        BUTTON_TEXT.update(getattr(module, "BUTTON_TEXT", {}))
        CUSTOM_SIZES.update(getattr(module, "CUSTOM_SIZES", {}))
        NESTED_PANELS.update(getattr(module, "NESTED_PANELS", {}))
        FLAT_PANELS.update(getattr(module, "FLAT_PANELS", ()))
        PAGE_STRIPS.update(getattr(module, "PAGE_STRIPS", {}))
        for entry in getattr(module, "MAIN_DAT", {}):
            if entry in MAIN_DAT_ENTRIES:
                raise SystemExit(f"{file_name}: main.dat entry {entry} is already drawn")
        MAIN_DAT_ENTRIES.update(getattr(module, "MAIN_DAT", {}))


load_panel_sets()


PANEL_TOP = (58, 62, 70)
PANEL_BOTTOM = (34, 37, 43)
ENGRAVE = (214, 218, 224)
ACCENTS = [(232, 156, 48), (90, 170, 220), (120, 200, 120), (220, 90, 90), (190, 130, 220),
           (230, 210, 90)]


class Fonts:
    def __init__(self, path):
        self.path = path
        self.cache = {}

    def get(self, size):
        size = max(6, int(round(size)))
        if size not in self.cache:
            self.cache[size] = ImageFont.truetype(self.path, size)
        return self.cache[size]


def png(image):
    out = io.BytesIO()
    image.save(out, "PNG", optimize=False, compress_level=6)
    return out.getvalue()


def stamp(image, frame, kind):
    image.putpixel((0, 0), (frame & 0xFF, KIND_TAG[kind], 0x5A, 255))
    return image


def centred_text(draw, box, text, font, fill):
    left, top, right, bottom = box
    l, t, r, b = draw.textbbox((0, 0), text, font=font)
    x = left + (right - left - (r - l)) / 2 - l
    y = top + (bottom - top - (b - t)) / 2 - t
    draw.text((x, y), text, font=font, fill=fill)


def knob_frame(size, value, accent, fonts):
    w, h = size
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    cx, cy, r = w / 2, h / 2, min(w, h) / 2 - 1
    # Scale ticks around the knob.
    for i in range(11):
        a = math.radians(-225 + 27 * i)
        d.line([(cx + math.cos(a) * r * 0.86, cy + math.sin(a) * r * 0.86),
                (cx + math.cos(a) * r, cy + math.sin(a) * r)], fill=(170, 176, 186, 255), width=1)
    body = r * 0.74
    d.ellipse([cx - body, cy - body, cx + body, cy + body], fill=(24, 25, 28, 255),
              outline=(110, 114, 122, 255))
    cap = body * 0.78
    d.ellipse([cx - cap, cy - cap, cx + cap, cy + cap], fill=(48, 50, 56, 255))
    a = math.radians(-225 + 270 * value)
    d.line([(cx + math.cos(a) * cap * 0.25, cy + math.sin(a) * cap * 0.25),
            (cx + math.cos(a) * body * 0.95, cy + math.sin(a) * body * 0.95)],
           fill=accent + (255,), width=max(2, int(r / 8)))
    return im


def round_mask(size, inset=0.0):
    w, h = size
    im = Image.new("RGB", (w, h), (0, 0, 0))
    d = ImageDraw.Draw(im)
    r = min(w, h) / 2 - 1 - inset
    d.ellipse([w / 2 - r, h / 2 - r, w / 2 + r, h / 2 + r], fill=(255, 255, 255))
    return im


def rect_mask(size, inset=1):
    w, h = size
    im = Image.new("RGB", (w, h), (0, 0, 0))
    ImageDraw.Draw(im).rectangle([inset, inset, w - 1 - inset, h - 1 - inset], fill=(255, 255, 255))
    return im


# Button faces and their texts: the text stays at least 4.5 times as bright as the face, and a
# lamp's off state is a dark socket in a light rim, so the two states read apart at a glance.
BUTTON_FACE = (70, 74, 82)
BUTTON_FACE_PRESSED = (46, 49, 55)
BUTTON_INK = (214, 216, 220)
BUTTON_INK_LIT = (246, 246, 248)
LAMP_OFF = (26, 24, 22)
LAMP_RIM = (150, 154, 162)


def button_frame(size, text, pressed, lit, accent, fonts):
    w, h = size
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    face = BUTTON_FACE if not pressed else BUTTON_FACE_PRESSED
    d.rounded_rectangle([1, 1, w - 2, h - 2], radius=max(2, h // 5), fill=face + (255,),
                        outline=(20, 21, 24, 255))
    if not pressed:
        d.line([(3, 2), (w - 4, 2)], fill=(120, 124, 132, 255))
    if not text:
        # An icon button's plain face: the program draws the icon over it.
        return im
    led = button_led(h)
    d.rectangle([3, h / 2 - led / 2 - 1, 5 + led, h / 2 + led / 2 + 1], fill=LAMP_RIM + (255,))
    d.rectangle([4, h / 2 - led / 2, 4 + led, h / 2 + led / 2],
                fill=(accent if lit else LAMP_OFF) + (255,))
    if text:
        left, top, width, height = button_text_box(size)
        size = button_text_size(h)
        while size > 6 and advance(d, text, fonts.get(size)) > width:
            size -= 1
        centred_text(d, (left, top, left + width, top + height + (1 if pressed else 0)), text,
                     fonts.get(size), (BUTTON_INK_LIT if lit else BUTTON_INK) + (255,))
    return im


def fitted_button_text_size(size, text, fonts):
    """The size button_frame draws the text at."""
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    width = button_text_box(size)[2]
    px = button_text_size(size[1])
    while px > 6 and advance(measure, text, fonts.get(px)) > width:
        px -= 1
    return px


def lamp_frame(size, on, accent):
    w, h = size
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse([0, 0, w - 1, h - 1], fill=LAMP_RIM + (255,))
    d.ellipse([2, 2, w - 3, h - 3], fill=(accent if on else LAMP_OFF) + (255,))
    if on:
        d.ellipse([w * 0.3, h * 0.25, w * 0.5, h * 0.45], fill=(255, 240, 210, 255))
    return im


def meter_frame(size, level):
    w, h = size
    im = Image.new("RGBA", (w, h), (12, 13, 15, 255))
    d = ImageDraw.Draw(im)
    segments = 12
    seg_h = (h - 4) / segments
    lit = int(round(level * segments))
    for i in range(segments):
        y1 = h - 2 - (i + 1) * seg_h + 1
        y2 = h - 2 - i * seg_h - 1
        on = i < lit
        if i >= segments - 2:
            colour = (240, 60, 50) if on else (60, 22, 20)
        elif i >= segments - 5:
            colour = (240, 210, 60) if on else (60, 54, 20)
        else:
            colour = (70, 220, 90) if on else (20, 56, 26)
        d.rectangle([2, y1, w - 3, y2], fill=colour + (255,))
    return im


def lcd_frame(size, disabled, arrow):
    w, h = size
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # The disabled face is greyer, yet its text still stands out 4.5 to 1.
    face = (170, 196, 150) if not disabled else (146, 152, 142)
    d.rounded_rectangle([0, 0, w - 1, h - 1], radius=3, fill=face + (255,),
                        outline=(24, 26, 24, 255))
    if arrow:
        a = h * 0.25
        d.polygon([(w - 4 - 2 * a, h / 2 - a / 2), (w - 4, h / 2 - a / 2), (w - 4 - a, h / 2 + a / 2)],
                  fill=(30, 40, 30, 255))
    return im


def screen_frame(size, name, fonts):
    w, h = size
    im = Image.new("RGBA", (w, h), (16, 20, 26, 255))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, w - 1, h - 1], outline=(90, 96, 104, 255))
    for x in range(0, w, max(8, w // 16)):
        d.line([(x, 1), (x, h - 2)], fill=(26, 32, 40, 255))
    return im


def scroll_special(size, fraction):
    w, h = size
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.arc([1, 1, w - 2, h - 2], start=135, end=135 + 270 * fraction, fill=(232, 156, 48, 200),
          width=2)
    return im


def scaled(value, factor):
    return max(1, int(round(value * factor)))


def control_images(name, kind, size, accent, fonts, zip_name=""):
    """(visual frames, mask frames, special frames, extra description keys)"""
    keys = {}
    if kind in ("Knob", "ScrollKnob"):
        visual = [knob_frame(size, i / (KNOB_FRAMES - 1), accent, fonts) for i in range(KNOB_FRAMES)]
        masks = [round_mask(size, 2)]
        special = []
        if kind == "ScrollKnob":
            special = [scroll_special(size, i / (SCROLL_SPECIAL_FRAMES - 1))
                       for i in range(SCROLL_SPECIAL_FRAMES)]
            keys["SpecialFrameCount"] = SCROLL_SPECIAL_FRAMES
        return visual, masks, special, keys
    if kind == "SwitchKnob":
        visual = [knob_frame(size, i / (SWITCH_FRAMES - 1), accent, fonts) for i in range(SWITCH_FRAMES)]
        return visual, [round_mask(size, 2) for _ in range(SWITCH_FRAMES)], [], keys
    if kind in ("Button", "CommandButton"):
        text = button_text(name, zip_name)
        if text:
            left, top, width, height = button_text_box(size)
            keys.update({"Text": text, "TextSize": fitted_button_text_size(size, text, fonts),
                         "TextLeft": left, "TextTop": top, "TextWidth": width,
                         "TextHeight": height})
    if kind == "Button":
        visual = [button_frame(size, text, False, False, accent, fonts),
                  button_frame(size, text, True, False, accent, fonts),
                  button_frame(size, text, False, True, accent, fonts),
                  button_frame(size, text, True, True, accent, fonts)]
        keys.update({"StartOffIdle": 0, "StartOffPressed": 1, "StartOnIdle": 2,
                     "StartOnPressed": 3, "StartSpecial": 0})
        return visual, [rect_mask(size)], [], keys
    if kind == "CommandButton":
        visual = [button_frame(size, text, False, False, accent, fonts),
                  button_frame(size, text, True, True, accent, fonts),
                  button_frame(size, text, False, True, accent, fonts)]
        return visual, [rect_mask(size), rect_mask(size), rect_mask(size)], [], keys
    if kind == "Indicator":
        visual = [lamp_frame(size, False, accent), lamp_frame(size, True, accent)]
        keys.update({"StartOffIdle": 0, "EndOffIdle": 0, "StartOnIdle": 1, "EndOnIdle": 1})
        return visual, [round_mask(size)], [], keys
    if kind == "Meter":
        visual = [meter_frame(size, i / (METER_FRAMES - 1)) for i in range(METER_FRAMES)]
        return visual, [rect_mask(size, 0)], [], keys
    if kind in ("Label", "Spinner", "TextListControl", "TextControl"):
        arrow = kind in ("TextListControl", "TextControl")
        visual = [lcd_frame(size, False, arrow), lcd_frame(size, True, arrow)]
        keys.update({"FontRed": 0.08, "FontGreen": 0.12, "FontBlue": 0.08})
        w, h = size
        mask = Image.new("RGB", (w, h), (0, 0, 0))
        right = w - 3 - (int(h * 0.6) if arrow else 0)
        ImageDraw.Draw(mask).rectangle([3, 2, right, h - 3], fill=(255, 255, 255))
        return visual, [mask], [], keys
    return [screen_frame(size, name, fonts)], [rect_mask(size, 0)], [], keys


# The main view stacks these four panels, each as wide as the window. A skin is chosen for a
# desktop at least 0.7 times its width high once the title bar is taken off, so together they are
# that high; the shares are the panels' parts of it in the 1024 skin.
MAIN_VIEW_SHARES = (("song.zip", 120), ("riff_list.zip", 150), ("riff_recorder.zip", 330),
                    ("input_monitor_closed.zip", 116))
MAIN_VIEW_HEIGHT = 0.7
# The open input panel lies over the bottom of the main view from this fraction of its width on.
INPUT_OPEN_LEFT = 0.185
# The main view places the input's effect selector in the open input panel at these fractions of
# the window's width; the panel's own controls share the strip above it with its title.
EFFECT_VIEW_LEFT = 0.012
EFFECT_VIEW_TOP = 0.058
# Every effect page has the one size the selector gives the first (base pixels), and the preset
# panel stands beside the page as tall as it: with the bar above them, the whole selector must fit
# the open input panel, and that panel the window, on every skin.
EFFECT_PAGES = ("ploxen.zip", "snarecord.zip", "galevane.zip", "Ninefold.zip", "vastbarge.zip",
                "endurel.zip", "unrivo.zip")
EFFECT_PAGE_SIZE = (620, 160)
EFFECT_PRESETS_WIDTH = 180


def effect_selector_size(skin_width, fonts):
    """The input's effect selector in pixels: (preset width, page width, bar height, page
    height). The bar keeps the height its own layout gives it."""
    factor = skin_width / BASE_WIDTH
    _, (_, bar_height) = layout(PANELS["selector_bar.zip"][1], factor, fonts, None,
                                max_width("selector_bar.zip", skin_width))
    return (scaled(EFFECT_PRESETS_WIDTH, factor), scaled(EFFECT_PAGE_SIZE[0], factor),
            bar_height, scaled(EFFECT_PAGE_SIZE[1], factor))


def input_open_size(skin_width, fonts):
    """The open input panel: as wide as it may be, and as tall as its strip of controls and the
    effect selector under it, with a margin below."""
    presets, page, bar, page_height = effect_selector_size(skin_width, fonts)
    width = max_width("input_monitor_open.zip", skin_width)
    height = math.ceil(skin_width * EFFECT_VIEW_TOP) + bar + page_height + \
        scaled(6, skin_width / BASE_WIDTH)
    right = math.ceil(skin_width * EFFECT_VIEW_LEFT) + presets + page
    if right > width or height > int(skin_width * MAIN_VIEW_HEIGHT) * 0.6:
        raise SystemExit(f"{skin_width}: the input's effect selector does not fit its panel")
    return width, height


def fixed_size(zip_name, skin_width, fonts=None):
    """The backdrop size a panel must have in the skin, or None where its controls decide it."""
    if fonts is not None and (zip_name in EFFECT_PAGES or zip_name == "effects_presets.zip"):
        presets, page, _, page_height = effect_selector_size(skin_width, fonts)
        return (page if zip_name in EFFECT_PAGES else presets), page_height
    if fonts is not None and zip_name == "input_monitor_open.zip":
        return input_open_size(skin_width, fonts)
    if fonts is not None and zip_name == "selector_bar.zip":
        # As wide as the selector under it (less the pixel the bar is set in by), so that its
        # row of buttons is drawn whole from the first paint.
        presets, page, bar, _ = effect_selector_size(skin_width, fonts)
        return presets + page - scaled(2, skin_width / BASE_WIDTH), bar
    if zip_name in NESTED_PANELS and fonts is not None:
        # (host, control, shown): the control's width and its height shared by the panels it
        # shows at a time; (host, control, (width share, height share)): those parts of it.
        host, control, shown = NESTED_PANELS[zip_name]
        placed, _ = layout(PANELS[host][1], skin_width / BASE_WIDTH, fonts,
                           fixed_size(host, skin_width, fonts), max_width(host, skin_width),
                           zip_name=host)
        for name, _, _, (_, _, w, h) in placed:
            if name == control:
                if isinstance(shown, tuple):
                    return int(w * shown[0]), int(h * shown[1])
                return w, h // shown
    total = sum(share for _, share in MAIN_VIEW_SHARES)
    height = int(skin_width * MAIN_VIEW_HEIGHT)
    above = 0
    for name, share in MAIN_VIEW_SHARES:
        # Whole-pixel edges taken from the running sum, so the heights add up exactly.
        top, bottom = height * above // total, height * (above + share) // total
        above += share
        if name == zip_name:
            return skin_width, bottom - top
    return None


def max_width(zip_name, skin_width):
    """The widest a panel may be: the window's width, less the open input panel's offset."""
    if zip_name == "input_monitor_open.zip":
        return int(skin_width * (1 - INPUT_OPEN_LEFT))
    return skin_width


# Kinds of control that a crowded panel draws smaller first; buttons and text boxes keep a
# readable size longer.
SHRINKING_KINDS = ("Custom", "Meter", "Knob", "ScrollKnob", "SwitchKnob")


def flow(controls, factor, fonts, width, shrink=1.0, gap_base=12, tallest=None, flat=False,
         zip_name=""):
    """Places the controls in rows under the title, each centred in a slot wide enough for its
    caption, wrapping before the right margin of a backdrop the width given; answers
    [(name, kind, keys, box, slot)] and the size the controls need. Shrink makes the controls
    and the spaces between them smaller, the large controls most; no control of the kinds that
    shrink is drawn taller than tallest, if given. A flat panel has no title row and no
    captions."""
    placed = []
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    space = factor * max(shrink, 0.8)
    margin, gap = scaled(12, space), scaled(gap_base, space)
    caption = row_caption_room(controls, factor, zip_name)
    top = scaled(30, space)
    if flat:
        caption, top = 0, scaled(4, space)
    # A row with no captioned control keeps the plain spacing under it, so a wide view alone in
    # its row (the riff recorder's layers) is not squeezed for captions it does not have.
    plain = min(caption, scaled(12, factor))
    x, y, row_h, row_caption = margin, top, 0, plain
    for entry in controls:
        name, kind = entry[0], entry[1]
        keys = dict(entry[2]) if len(entry) > 2 else {}
        base = CUSTOM_SIZES.get(name, (160, 40)) if kind == "Custom" else SIZES[kind]
        size_factor = factor * shrink if kind in SHRINKING_KINDS else space
        w, h = scaled(base[0], size_factor), scaled(base[1], size_factor)
        if tallest is not None and kind in SHRINKING_KINDS and h > tallest:
            # A meter keeps its width, so a short one still reads as a bar.
            w, h = (w if kind == "Meter" else max(1, w * tallest // h)), tallest
        if kind in ("Button", "CommandButton"):
            # Wide enough for its text at a readable size.
            w = max(w, button_width(button_text(name, zip_name), h, fonts, measure))
        # A control wider than the backdrop is narrowed to it.
        w = min(w, width - 2 * margin)
        slot = w
        caption_text = caption_of(name, kind, zip_name)
        if caption_text and not flat:
            slot = max(w, advance(measure, caption_text, fonts.get(caption_size(factor))) + 2)
            slot = min(slot, width - 2 * margin)
        if x + slot > width - margin and x > margin:
            x, y, row_h, row_caption = margin, y + row_h + row_caption + gap, 0, plain
        if caption_text and not flat:
            row_caption = caption
        placed.append((name, kind, keys, (x + (slot - w) // 2, y, w, h), (x, slot)))
        x += slot + gap
        row_h = max(row_h, h)
    need_w = max([b[0] + b[2] for *_, b, _ in placed] + [scaled(200, factor)]) + margin
    need_h = max([b[1] + b[3] for *_, b, _ in placed] + [top]) + row_caption + \
        (top if flat else margin)
    return placed, (need_w, need_h)


def spread(placed, width, factor):
    """Shares out each row's spare width between its controls, so a fixed-width panel is filled
    from edge to edge rather than crowded at its left."""
    margin = scaled(12, factor)
    rows = {}
    for i, (*_, box, _) in enumerate(placed):
        rows.setdefault(box[1], []).append(i)
    out = [entry[:4] for entry in placed]
    for members in rows.values():
        if len(members) < 2:
            continue
        spare = width - margin - max(sum(placed[i][4]) for i in members)
        for n, i in enumerate(members):
            name, kind, keys, (x, y, w, h), _ = placed[i]
            out[i] = (name, kind, keys, (x + spare * n // (len(members) - 1), y, w, h))
    return out


def layout(controls, factor, fonts, fixed=None, widest=None, flat=False, zip_name=""):
    """Answers the placed controls [(name, kind, keys, box)] and the backdrop size. A panel of
    fixed size has its controls drawn smaller until they fit it; any other panel is as large as
    its controls, wrapped to the widest it may be."""
    if fixed is None:
        placed, size = flow(controls, factor, fonts, min(scaled(784, factor), widest), flat=flat,
                            zip_name=zip_name)
        return [entry[:4] for entry in placed], size
    width, height = fixed
    shrink = 1.0
    while True:
        # No control taller than the backdrop leaves room for under the title: a flat panel
        # keeps one row of controls readable rather than shrinking them all to its tallest.
        space = factor * max(shrink, 0.8)
        room = height - scaled(30, space) - row_caption_room(controls, factor, zip_name) - \
            scaled(12, space)
        if flat:
            room = height - 2 * scaled(4, space)
        # Closer side by side than in the loose panels: what fits in a row need not shrink.
        placed, size = flow(controls, factor, fonts, width, shrink, 4, max(1, room), flat,
                            zip_name)
        if size[1] <= height or shrink <= 0.3:
            break
        shrink *= 0.96
    # A flat bar keeps its controls packed from the left (a chat item's bubble follows its
    # avatar).
    if flat:
        return [entry[:4] for entry in placed], (width, height)
    return spread(placed, width, factor * max(shrink, 0.8)), (width, height)


def strip_layout(controls, skin_width, fonts, size, title):
    """Places the controls in one row right of the title, in the strip above the effect selector
    of the open input panel: the knobs and meters as tall as the strip leaves room for under
    their captions."""
    factor = skin_width / BASE_WIDTH
    width, strip = size[0], math.floor(skin_width * EFFECT_VIEW_TOP)
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    margin, gap, caption = scaled(12, factor), scaled(8, factor), caption_room(factor)
    top = scaled(5, factor)
    tallest = strip - top - caption - scaled(3, factor)
    x = margin + int(measure.textlength(title, font=fonts.get(TITLE_SIZE * factor))) + 2 * gap
    placed = []
    for name, kind, *rest in controls:
        keys = dict(rest[0]) if rest else {}
        w, h = scaled(SIZES[kind][0], factor), scaled(SIZES[kind][1], factor)
        if kind in SHRINKING_KINDS and h > tallest:
            w, h = (w if kind == "Meter" else w * tallest // h), tallest
        if kind in ("Button", "CommandButton"):
            w = max(w, button_width(button_text(name, "input_monitor_open.zip"), h, fonts,
                                    measure))
        slot = w
        caption_text = caption_of(name, kind, "input_monitor_open.zip")
        if caption_text:
            slot = max(w, advance(measure, caption_text, fonts.get(caption_size(factor))) + 2)
        placed.append((name, kind, keys, (x + (slot - w) // 2, top + (tallest - h) // 2, w, h)))
        x += slot + gap
    if x - gap > width - margin:
        raise SystemExit("the open input panel's controls do not fit its strip")
    return placed


# The closed input panel's controls that keep showing beside the open input panel: the input's
# own, left of where the open panel begins (its meters go on moving while the effects are open,
# and would draw over the open panel if it covered them). The others lie under it. The two input
# meters stand side by side without captions.
INPUT_CLOSED_LEFT = ("InputLabel", "Stereo", "InputMeterLeft", "InputMeterRight")
UNCAPTIONED = {"input_monitor_closed.zip": ("InputMeterLeft", "InputMeterRight")}


def input_closed_layout(controls, factor, fonts, size):
    """The input's channel box with the stereo switch under it and its two meters beside them, left
    of the open input panel's edge; the monitor's controls right of that edge."""
    width, height = size
    edge = int(width * INPUT_OPEN_LEFT)
    margin, gap, caption = scaled(12, factor), scaled(6, factor), caption_room(factor)
    top = scaled(30, factor)
    meter_w = scaled(SIZES["Meter"][0], factor)
    meters_x = edge - margin - 2 * meter_w - scaled(3, factor)
    label_w = min(scaled(SIZES["TextListControl"][0], factor), meters_x - gap - margin)
    label_h = scaled(SIZES["TextListControl"][1], factor)
    button_h = scaled(SIZES["Button"][1], factor)
    own = {
        "InputLabel": (margin, top, label_w, label_h),
        "Stereo": (margin, top + label_h + caption_room(factor) + scaled(2, factor),
                   min(label_w, max(scaled(SIZES["Button"][0], factor),
                                    button_width(button_text("Stereo"), button_h, fonts,
                                                 ImageDraw.Draw(Image.new("RGB", (1, 1)))))),
                   button_h),
        "InputMeterLeft": (meters_x, top, meter_w, height - margin - top),
        "InputMeterRight": (meters_x + meter_w + scaled(3, factor), top, meter_w,
                            height - margin - top),
    }
    if own["Stereo"][1] + button_h + caption > height:
        raise SystemExit("the closed input panel's own controls do not fit it")
    right = [c for c in controls if c[0] not in own]
    others, _ = layout(right, factor, fonts, (width - edge, height),
                       zip_name="input_monitor_closed.zip")
    placed = []
    moved = {name: (x + edge, y, w, h) for name, _, _, (x, y, w, h) in others}
    for entry in controls:
        name, kind = entry[0], entry[1]
        keys = dict(entry[2]) if len(entry) > 2 else {}
        placed.append((name, kind, keys, own.get(name) or moved[name]))
    return placed


def caption_boxes(placed, factor, fonts, flat, zip_name):
    """Each captioned control's caption and where it is engraved: {name: (text, size in pixels,
    (left, top, width, height))}, centred under the control."""
    boxes = {}
    if flat:
        return boxes
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    px = caption_size(factor)
    font = fonts.get(px)
    for name, kind, keys, (x, y, cw, ch) in placed:
        text = caption_of(name, kind, zip_name)
        if not text:
            continue
        # The box holds the text's advance (wider than its ink, as the program measures it) with
        # a pixel of antialiased edge each side, from the top of its tallest letters.
        _, t, _, b = measure.textbbox((0, 0), text, font=font)
        width = advance(measure, text, font) + 4
        top = y + ch + caption_gap(factor) + t - 1
        boxes[name] = (text, px, (int(x + cw / 2 - width / 2), top, width,
                                  int(math.ceil(b - t)) + 2))
    return boxes


def caption_gap(factor):
    return scaled(2, factor)


def row_caption_room(controls, factor, zip_name):
    """What a row leaves under its controls: a caption's height where any control has one, the
    panel's plain spacing otherwise (a panel without captions keeps its geometry)."""
    if any(caption_of(c[0], c[1], zip_name) for c in controls):
        return max(scaled(12, factor), caption_room(factor))
    return scaled(12, factor)


def caption_room(factor):
    """The height a caption takes under its control, gap included."""
    return caption_gap(factor) + int(math.ceil(caption_size(factor) * 1.15)) + 1


def backdrop(size, title, placed, accent, fonts, factor, variant, flat=False, zip_name=""):
    w, h = size
    im = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        t = y / max(1, h - 1)
        c = tuple(int(PANEL_TOP[i] * (1 - t) + PANEL_BOTTOM[i] * t) for i in range(3))
        d.line([(0, y), (w, y)], fill=c)
    # Brushed lines, fixed pattern.
    for y in range(0, h, 3):
        shade = 6 if (y * 7919 + variant) % 5 < 2 else -4
        d.line([(0, y), (w, y)], fill=tuple(max(0, min(255, v + shade)) for v in
                                             im.getpixel((0, y))))
    d.rectangle([0, 0, w - 1, h - 1], outline=(18, 19, 22))
    d.line([(1, 1), (w - 2, 1)], fill=(96, 100, 108))
    accent_h = scaled(4, factor)
    d.rectangle([0, 0, w, accent_h], fill=accent)
    if title and not flat:
        d.text((scaled(12, factor), scaled(9, factor)), title,
               font=fonts.get(TITLE_SIZE * factor), fill=ENGRAVE)
    for text, px, (left, top, width, height) in caption_boxes(placed, factor, fonts, flat,
                                                               zip_name).values():
        font = fonts.get(px)
        _, t, _, _ = d.textbbox((0, 0), text, font=font)
        d.text((left + 2, top + 1 - t), text, font=font, fill=ENGRAVE)
    return im


def description(entries):
    lines = []
    for key, value in entries:
        if isinstance(value, str):
            lines.append('"%s":"%s"' % (key, value))
        elif isinstance(value, float):
            lines.append('"%s":%s' % (key, repr(value)))
        else:
            lines.append('"%s":%d' % (key, value))
    return ("\n".join(lines) + "\n").encode("ascii")


def panel_zip(zip_name, title, controls, skin_width, fonts):
    factor = skin_width / BASE_WIDTH
    accent = ACCENTS[sum(map(ord, zip_name)) % len(ACCENTS)]
    flat = zip_name in FLAT_PANELS
    placed, size = layout(controls, factor, fonts, fixed_size(zip_name, skin_width, fonts),
                          max_width(zip_name, skin_width), flat, zip_name)
    if zip_name == "input_monitor_open.zip":
        placed = strip_layout(controls, skin_width, fonts, size, title)
    if zip_name == "input_monitor_closed.zip":
        placed = input_closed_layout(controls, factor, fonts, size)
    entries = [("backdrop.nfo", description([("Type", "Panel"), ("boundswidth", size[0]),
                                             ("boundsheight", size[1])]))]
    count = BACKDROP_COUNTS.get(zip_name, 1)
    if count == 1:
        entries.append(("backdrop.png",
                        png(backdrop(size, title, placed, accent, fonts, factor, 0, flat,
                                     zip_name))))
    else:
        for i in range(count):
            page_size = size
            strip = PAGE_STRIPS.get(zip_name, {}).get(i + 1)
            if strip is not None:
                page_size = (size[0], size[1] + fixed_size(strip, skin_width, fonts)[1])
            image = backdrop(page_size, title, placed, ACCENTS[i % len(ACCENTS)], fonts, factor,
                             i, flat, zip_name)
            entries.append(("backdrop/visual/%d.png" % i, png(image)))
    folders = []
    captions = caption_boxes(placed, factor, fonts, flat, zip_name)
    for name, kind, keys, (x, y, w, h) in placed:
        visual, masks, special, extra = control_images(name, kind, (w, h), accent, fonts,
                                                       zip_name)
        if name in captions:
            # The engraved caption, for the checks that read a panel as a user would.
            text, px, (left, top, width, height) = captions[name]
            extra.update({"Caption": text, "CaptionSize": px, "CaptionLeft": left,
                          "CaptionTop": top, "CaptionWidth": width, "CaptionHeight": height})
        stored_kind = "Knob" if kind == "ScrollKnob" else kind
        desc = [("Type", stored_kind), ("boundsleft", x), ("boundstop", y), ("boundswidth", w),
                ("boundsheight", h)]
        desc += sorted(extra.items()) + sorted(keys.items())
        entries.append((name + ".nfo", description(desc)))
        files = []
        for folder, frames in (("visual", visual), ("mask", masks), ("special", special)):
            for i, frame in enumerate(frames):
                if folder == "visual":
                    frame = stamp(frame.convert("RGBA"), i, kind)
                files.append(("%s/%s/%d.png" % (name, folder, i), png(frame)))
        folders.append(files)
    # Descriptions first in control order, then the control folders in the same order.
    for files in folders:
        entries.extend(files)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    return out.getvalue()


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def make_skins(out, caption_font):
    fonts_by_width = {}
    for width in SKIN_WIDTHS:
        fonts = fonts_by_width.setdefault(width, Fonts(caption_font))
        folder = os.path.join(out, str(width))
        os.makedirs(folder, exist_ok=True)
        for zip_name, (title, controls) in PANELS.items():
            write_if_changed(os.path.join(folder, zip_name),
                             panel_zip(zip_name, title, controls, width, fonts))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    make_skins(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
