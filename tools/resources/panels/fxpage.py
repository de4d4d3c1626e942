"""The layer panel's effects page: the layer's row with its effect selector bar under it.

The layer panel shows the bar below its controls on its second backdrop page (the layer stack's
shared effect editor then opens under the bar), so that page is drawn taller than the plain one
by the bar's height and the bar never lies over the layer's own controls."""

PANELS = {}
PAGE_STRIPS = {"riff_layer.zip": {2: "selector_bar.zip"}}
