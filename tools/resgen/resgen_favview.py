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


def _button(rg, layers, section, pressed, size):
    """A tool button as the tool pages draw it: the glyph layers in the
    section's hue on a dark rounded plate; pressed, the plate takes the hue
    and the glyph turns white."""
    hue = rg.TP_SECTION[section]
    plate = hue if pressed else rg.TP_PLATE
    ink = (rg.TP_INK_PRESSED if sum(hue) < 600 else rg.TP_PLATE) if pressed else hue
    k = 64.0 / size
    radius = 10.0 / k
    parts = [layer if isinstance(layer, tuple) else (layer, 1.0) for layer in layers]

    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        qx, qy = min(cx, size - cx), min(cy, size - cy)
        inside = rg._aa(radius - ((radius - qx) ** 2 + (radius - qy) ** 2) ** 0.5) \
            if qx < radius and qy < radius else 1.0
        edge = 1.0 - rg._aa(min(qx, qy) - 1.5) if inside > 0 else 0.0
        r, g, b = [p + (e - p) * edge for p, e in zip(plate, rg.TP_PLATE_EDGE if not pressed else plate)]
        for cover, strength in parts:
            c = cover(cx * k, cy * k)
            if c <= 0.0:
                continue
            if strength < 0:  # a highlight
                c, col = c * -strength, (255, 255, 255)
            else:
                c, col = c * strength, ink
            r, g, b = r + (col[0] - r) * c, g + (col[1] - g) * c, b + (col[2] - b) * c
        return (int(round(r)), int(round(g)), int(round(b)), int(round(255 * inside)))
    return rg.png(size, size, px)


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
        return lambda: _button(rg, layers, section, pressed, SIZE)
    out = {}
    for stem, section in BUTTONS.items():
        out["tools/fav/%s.png" % stem] = make(stem, section, False)
        out["tools/fav/%sPressed.png" % stem] = make(stem, section, True)
    return out
