"""The recording surface's panels (riff recorder, layer panel, riff list, song layers, song) and
the riff list's colour grid.

Their controls are drawn by make_skins.py; this set gives the pages the views switch between (the
layer panel's plain, effects and waveform pages; the song layers strip's unselected and selected
pages), a brick size that puts six bricks side by side in the riff list beside the song layers
panel, and the colour grid
"riffbrickcolorgrid.bmp" of the archive "main.dat": the brick in column c and row r takes the
grid's pixel (c mod width, 2r mod height), so the grid is six columns of hues with rows that
alternate light and deep tones, and every second row is the one a brick row reads."""

import io

from PIL import Image

PANELS = {}
BACKDROP_COUNTS = {"riff_layer.zip": 3, "song_layers.zip": 2}
# Six bricks flush right in the list leave its left part to the song layers panel, at every skin
# width once the list has shrunk into its share of the main view. The layer stack takes a row of
# the riff recorder of its own, as wide as the panel, and shows two layer panels at a time: each
# layer panel is drawn to half its bounds.
CUSTOM_SIZES = {"RiffBrick": (56, 22), "RiffList": (640, 90), "LayerView": (1000, 140)}
NESTED_PANELS = {"riff_layer.zip": ("riff_recorder.zip", "LayerView", 2)}

GRID_COLUMNS = 6
GRID_ROWS = 8
# Hues of the six columns (red, green, blue), from warm to cool.
GRID_HUES = ((226, 96, 72), (236, 168, 64), (214, 206, 80), (104, 186, 104), (86, 156, 214),
             (166, 118, 206))


def grid_colour(column, row):
    """The colour at a grid cell: the column's hue, lighter or deeper by the row."""
    hue = GRID_HUES[column % len(GRID_HUES)]
    # Rows 0, 2, 4, 6 are the ones bricks read: full, then three deeper shades.
    shade = (1.0, 0.84, 0.7, 0.58)[(row // 2) % 4]
    lift = 0.25 if row % 2 else 0.0
    return tuple(int(round(min(255, c * shade + (255 - c * shade) * lift))) for c in hue)


def color_grid_bmp():
    image = Image.new("RGB", (GRID_COLUMNS, GRID_ROWS))
    for row in range(GRID_ROWS):
        for column in range(GRID_COLUMNS):
            image.putpixel((column, row), grid_colour(column, row))
    out = io.BytesIO()
    image.save(out, "BMP")
    return out.getvalue()


MAIN_DAT = {"riffbrickcolorgrid.bmp": color_grid_bmp}
