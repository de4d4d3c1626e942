"""The loose pictures of the resources folder: "bluerect.png", the background of the
collaboration lists' join buttons, "riff_recorder_wallpaper.png", the surface behind the riff
screen's pages, and the stock layer icons of the "LayerIcons" folder, each a
50 x 50 tile of its own colour with an instrument's initial. Called by make_resources.py."""

import io
import os

from PIL import Image, ImageDraw

import make_skins

# The icon a layer gets when it has none of its own comes first.
LAYER_ICONS = [
    ("Guitar_Rhythm.png", (176, 112, 48), "R"),
    ("Guitar_Lead.png", (200, 60, 40), "L"),
    ("Guitar_Acoustic.png", (190, 150, 90), "A"),
    ("Bass.png", (70, 90, 160), "B"),
    ("Keys.png", (60, 140, 110), "K"),
    ("Vocals.png", (150, 70, 150), "V"),
    ("Drums.png", (110, 110, 110), "D"),
]
ICON_SIZE = 50
JOIN_SIZE = (120, 30)
JOIN_BLUE = (38, 92, 176)
# Stretched over the riff screen at every skin width: drawn at the largest screen's size.
WALLPAPER_SIZE = (1152, 320)


def png(image):
    data = io.BytesIO()
    image.save(data, format="PNG", optimize=False)
    return data.getvalue()


def join_picture():
    w, h = JOIN_SIZE
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    draw = ImageDraw.Draw(im)
    draw.rounded_rectangle([0, 0, w - 1, h - 1], radius=6, fill=JOIN_BLUE + (255,),
                           outline=(120, 170, 240, 255))
    return png(im)


def wallpaper_picture():
    # A recessed well in the panels' own colours, darker than the panel around it, with the
    # panels' brushed lines: the pages lie on it, and where they do not reach it shows.
    w, h = WALLPAPER_SIZE
    im = Image.new("RGB", (w, h))
    draw = ImageDraw.Draw(im)
    top = tuple(int(v * 0.55) for v in make_skins.PANEL_BOTTOM)
    bottom = tuple(int(v * 0.75) for v in make_skins.PANEL_TOP)
    for y in range(h):
        t = y / max(1, h - 1)
        c = tuple(int(top[i] * (1 - t) + bottom[i] * t) for i in range(3))
        if y % 3 == 0:
            c = tuple(max(0, min(255, v + (4 if (y * 7919) % 5 < 2 else -3))) for v in c)
        draw.line([(0, y), (w, y)], fill=c)
    return png(im)


def layer_icon(colour, letter, font):
    im = Image.new("RGBA", (ICON_SIZE, ICON_SIZE), colour + (255,))
    draw = ImageDraw.Draw(im)
    draw.rectangle([0, 0, ICON_SIZE - 1, ICON_SIZE - 1], outline=(255, 255, 255, 255))
    draw.text((ICON_SIZE // 2, ICON_SIZE // 2), letter, fill=(255, 255, 255, 255), font=font,
              anchor="mm")
    return png(im)


def make_pictures(out, caption_font):
    make_skins.write_if_changed(os.path.join(out, "bluerect.png"), join_picture())
    make_skins.write_if_changed(os.path.join(out, "riff_recorder_wallpaper.png"),
                                wallpaper_picture())
    icons = os.path.join(out, "LayerIcons")
    os.makedirs(icons, exist_ok=True)
    from PIL import ImageFont
    font = ImageFont.truetype(caption_font, 28)
    for name, colour, letter in LAYER_ICONS:
        make_skins.write_if_changed(os.path.join(icons, name), layer_icon(colour, letter, font))
