"""Pictures of the favourites screen: the table's placeholder, badge, check
boxes and marker bubble, and the top bar's share and remove buttons."""

import math


def _rounded_box(rg, w, h, radius, fill, edge=None, border=0.0):
    """A rounded rectangle of `fill` (RGBA) with an optional border."""
    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        qx, qy = min(cx, w - cx), min(cy, h - cy)
        if qx < radius and qy < radius:
            d = radius - math.hypot(radius - qx, radius - qy)
        else:
            d = min(qx, qy)
        inside = rg._aa(d)
        if inside <= 0.0:
            return (0, 0, 0, 0)
        col = fill
        if edge is not None and border > 0:
            e = 1.0 - rg._aa(d - border)
            col = tuple(f + (g - f) * e for f, g in zip(fill, edge))
        return (int(round(col[0])), int(round(col[1])), int(round(col[2])), int(round(col[3] * inside)))
    return rg.png(w, h, px)


def placeholder(rg, size=160):
    """A grey picture frame with a mountain and a sun: a picture still loading."""
    ground, frame, ink = (96, 102, 114), (130, 136, 148), (168, 174, 186)
    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        q = min(cx, size - cx, cy, size - cy)
        if q < 6:
            return frame + (255,)
        sun = math.hypot(cx - size * 0.68, cy - size * 0.32) - size * 0.09
        if sun < 0:
            return ink + (255,)
        # Two peaks standing on the lower edge (y grows downwards).
        h1 = max(0.0, size * 0.36 - abs(cx - size * 0.36) * 1.1)
        h2 = max(0.0, size * 0.24 - abs(cx - size * 0.66) * 1.1)
        if cy > size * 0.8 - max(h1, h2):
            return ink + (255,)
        return ground + (255,)
    return rg.png(size, size, px)


def dicom_badge(rg, w=56, h=24):
    """A blue tag with a white slice (an ellipse in a square): a DICOM favourite."""
    plate = (21, 140, 230, 255)
    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        qx, qy = min(cx, w - cx), min(cy, h - cy)
        d = (6 - math.hypot(6 - qx, 6 - qy)) if qx < 6 and qy < 6 else min(qx, qy)
        a = rg._aa(d)
        if a <= 0:
            return (0, 0, 0, 0)
        # The slice: an ellipse ring and three text bars to its right.
        ring = abs(math.hypot((cx - 14) / 8.0, (cy - 12) / 7.0) - 1.0) * 7.0
        bars = any(abs(cy - yy) < 1.3 and 26 <= cx <= 48 - (i * 6) for i, yy in enumerate((7, 12, 17)))
        ink = max(rg._aa(1.2 - ring), 1.0 if bars else 0.0)
        r, g, b = [p + (255 - p) * ink for p in plate[:3]]
        return (int(round(r)), int(round(g)), int(round(b)), int(round(255 * a)))
    return rg.png(w, h, px)


def check_box(rg, size=26):
    return _rounded_box(rg, size, size, 5, (250, 251, 253, 240), (84, 92, 106, 255), 2.0)


def check_mark(rg, size=26):
    """A blue tick drawn over the box."""
    def seg(x, y, x0, y0, x1, y1):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy)
    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        d = min(seg(cx, cy, 6.5, 13.5, 11, 18.5), seg(cx, cy, 11, 18.5, 20, 7.5))
        a = rg._aa(2.2 - d)
        return (21, 140, 230, int(round(255 * a)))
    return rg.png(size, size, px)


def bubble(rg, w=56, h=28):
    """The dark, slightly transparent bubble behind marker and intro texts;
    nine-sliced with insets (6, 6, 38, 12)."""
    return _rounded_box(rg, w, h, 6, (54, 58, 68, 225))


def bar_button(rg, rgb, pressed, w=68, h=30):
    """A rounded button plate for a title; pressed, a darker shade."""
    k = 0.72 if pressed else 1.0
    fill = tuple(int(c * k) for c in rgb) + (255,)
    edge = tuple(min(255, int(c * k + 30)) for c in rgb) + (255,)
    return _rounded_box(rg, w, h, 7, fill, edge, 1.0)


SHARE_BLUE = (21, 140, 230)
REMOVE_RED = (206, 64, 64)


def resources(rg):
    return {
        "res/sprite.png": lambda: placeholder(rg),
        "res/chat_dicom.png": lambda: dicom_badge(rg),
        "res/chat_txtbk.png": lambda: bubble(rg),
        "imgs/chkNone.png": lambda: check_box(rg),
        "imgs/chkDone.png": lambda: check_mark(rg),
        "res/favShare.png": lambda: bar_button(rg, SHARE_BLUE, False),
        "res/favSharePressed.png": lambda: bar_button(rg, SHARE_BLUE, True),
        "res/favRemove.png": lambda: bar_button(rg, REMOVE_RED, False),
        "res/favRemovePressed.png": lambda: bar_button(rg, REMOVE_RED, True),
    }
