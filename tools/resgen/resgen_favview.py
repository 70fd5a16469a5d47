"""Pictures of the favourite viewer: its tool panel's buttons, 52 units square
so that fourteen fit an 80 x 800 column, in the look of the viewer screen's
tool pages (same glyphs, plates and section hues), and the send button's
glyph, which the tool pages do not have."""


def _send_glyph(rg):
    """A tray with an arrow rising out of it, in a 64-unit square."""
    tray = [(12, 34), (12, 52), (52, 52), (52, 34)]
    def cover(x, y):
        return max(rg._qt_lines(x, y, tray, 4.0),
                   rg._qt_lines(x, y, [(32, 44), (32, 18)], 4.5),
                   rg._qt_polygon(x, y, [(32, 7), (20, 21), (44, 21)]))
    return [cover]


# Picture stem -> section; the glyph of "send" is drawn here, the others are
# the tool pages' own.
BUTTONS = {
    "selection": "tools", "move": "tools", "zoom": "tools",
    "wl": "window", "clut": "window", "wlOpacity": "window",
    "point": "measure", "line": "measure", "angle": "measure", "polygon": "measure", "circle": "measure",
    "removeROI": "measure",
    "capture": "capture", "send": "capture",
}
SIZE = 52


def resources(rg):
    def make(stem, section, pressed):
        layers = _send_glyph(rg) if stem == "send" else rg._tp_glyph(stem)
        return lambda: rg.glyph_button(layers, section, pressed, SIZE)
    out = {}
    for stem, section in BUTTONS.items():
        out["tools/fav/%s.png" % stem] = make(stem, section, False)
        out["tools/fav/%sPressed.png" % stem] = make(stem, section, True)
    return out
