"""Pictures of the study and series browser: the open arrow at the right end
of a series row, and the buttons of a series row's tool (delete, send,
share), each a coloured plate with a white glyph."""

import math


def _seg(x, y, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - x0 - t * dx, y - y0 - t * dy)


def open_arrow(rg, rgb, size=44):
    """A chevron pointing right."""
    def cover(x, y):
        d = min(_seg(x, y, 17, 9, 29, 22), _seg(x, y, 29, 22, 17, 35))
        return rg._aa(2.5 - d)
    return rg._shape(size, cover, rgb)


def tool_button(rg, plate, glyph, w=80, h=100):
    """A plate of one colour with a white glyph in its upper part (the label
    goes below it)."""
    cx, cy = w / 2, 38

    def ink(x, y):
        if glyph == "del":
            # A bin: lid, body and two grooves.
            lid = rg._box(x, y, cx - 14, cy - 16, cx + 14, cy - 12)
            handle = rg._box(x, y, cx - 5, cy - 20, cx + 5, cy - 16)
            body = rg._box(x, y, cx - 11, cy - 10, cx + 11, cy + 16)
            hollow = rg._box(x, y, cx - 8, cy - 7, cx + 8, cy + 13)
            grooves = max(rg._box(x, y, cx - 4, cy - 6, cx - 2, cy + 12), rg._box(x, y, cx + 2, cy - 6, cx + 4, cy + 12))
            return max(lid, handle, max(0.0, body - hollow), grooves)
        if glyph == "send":
            # An arrow pointing up out of a tray.
            shaft = rg._aa(2 - _seg(x, y, cx, cy - 16, cx, cy + 8))
            head = rg._aa(2 - min(_seg(x, y, cx - 9, cy - 7, cx, cy - 16), _seg(x, y, cx, cy - 16, cx + 9, cy - 7)))
            tray = rg._aa(2 - min(_seg(x, y, cx - 15, cy + 4, cx - 15, cy + 15), _seg(x, y, cx - 15, cy + 15, cx + 15, cy + 15),
                                  _seg(x, y, cx + 15, cy + 15, cx + 15, cy + 4)))
            return max(shaft, head, tray)
        # share: three dots joined by two lines.
        dots = [(cx + 11, cy - 12), (cx - 11, cy), (cx + 11, cy + 12)]
        d = min(math.hypot(x - px, y - py) for px, py in dots)
        lines = rg._aa(1.5 - min(_seg(x, y, *dots[0], *dots[1]), _seg(x, y, *dots[1], *dots[2])))
        return max(rg._aa(5 - d), lines)

    def px(x, y):
        a = ink(x + 0.5, y + 0.5)
        r = int(round(plate[0] * (1 - a) + 255 * a))
        g = int(round(plate[1] * (1 - a) + 255 * a))
        b = int(round(plate[2] * (1 - a) + 255 * a))
        return (r, g, b, 255)
    return rg.png(w, h, px)


def resources(rg):
    return {
        "imgs/studyOpen.png": lambda: open_arrow(rg, (200, 208, 222)),
        "imgs/studyToolDel.png": lambda: tool_button(rg, (205, 55, 55), "del"),
        "imgs/studyToolSend.png": lambda: tool_button(rg, (21, 130, 220), "send"),
        "imgs/studyToolShare.png": lambda: tool_button(rg, (40, 150, 90), "share"),
    }
