"""The recording surface's panels (riff recorder, layer panel, riff list, song layers, song).

Their controls are drawn by make_skins.py; this set gives the pages the views switch between:
the layer panel shows a plain page, its effects page and its waveform page, and the song layers
strip an unselected and a selected page."""

PANELS = {}
BACKDROP_COUNTS = {"riff_layer.zip": 3, "song_layers.zip": 2}
