"""Pictures of the home screen: the top bar's buttons, the row arrow and
swipe-menu faces, the network banner's circle, the account logo and the two
start hints (how to import files, how to send images here)."""

import math

BLUE = (21, 170, 254)
PRESSED = (12, 110, 180)
LIGHT = (225, 230, 238)
GREY = (150, 160, 175)

# A 5 x 7 pixel font for the hint pictures (upper case, digits, a few signs).
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    ",": ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
}


def _text_cover(lines, scale, width, top):
    """(x, y) -> True where one of the centred text lines has ink."""
    ink = set()
    y0 = top
    for line in lines:
        w = len(line) * 6 * scale - scale
        x0 = (width - w) // 2
        for i, ch in enumerate(line):
            rows = FONT[ch]
            for r, bits in enumerate(rows):
                for c, b in enumerate(bits):
                    if b == "1":
                        for dy in range(scale):
                            for dx in range(scale):
                                ink.add((x0 + (i * 6 + c) * scale + dx, y0 + r * scale + dy))
        y0 += 10 * scale
    return ink


def hint(lines, draw_picture, width=600, height=260):
    """A rounded dark card with a pictogram above centred text lines."""
    ink = _text_cover(lines, 3, width, 168)
    radius = 18

    def px(x, y):
        qx, qy = min(x + 0.5, width - x - 0.5), min(y + 0.5, height - y - 0.5)
        if qx < radius and qy < radius and math.hypot(radius - qx, radius - qy) > radius:
            return (0, 0, 0, 0)
        if (x, y) in ink:
            return LIGHT + (255,)
        p = draw_picture(x + 0.5, y + 0.5)
        if p:
            return p
        edge = qx < 3 or qy < 3
        return (60, 68, 84, 235) if edge else (36, 41, 50, 235)
    return lambda rg: rg.png(width, height, px)


def _seg(x, y, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - x0 - t * dx, y - y0 - t * dy)


def _inside_box(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def import_picture(x, y):
    """A document dropped into an open window: arrow from the file down."""
    # Window frame.
    x -= 20
    if _inside_box(x, y, 200, 70, 360, 150) and not _inside_box(x, y, 204, 84, 356, 146):
        return GREY + (255,)
    x -= 20
    if _inside_box(x, y, 200, 70, 360, 84):
        return GREY + (255,)
    # Document with a folded corner.
    if _inside_box(x, y, 262, 18, 298, 62) and not (x - 286 > y - 18 and x > 286 and y < 30):
        return BLUE + (255,)
    # Arrow into the window.
    if _seg(x, y, 280, 64, 280, 118) < 3:
        return LIGHT + (255,)
    if _seg(x, y, 280, 122, 268, 108) < 3 or _seg(x, y, 280, 122, 292, 108) < 3:
        return LIGHT + (255,)
    return None


def send_picture(x, y):
    """A scanner node sending to this computer: two boxes joined by an arrow."""
    x -= 20
    if _inside_box(x, y, 150, 50, 230, 120) and not _inside_box(x, y, 156, 56, 224, 114):
        return GREY + (255,)
    if _inside_box(x, y, 170, 70, 210, 94):
        return GREY + (255,)
    if _inside_box(x, y, 330, 40, 420, 110) and not _inside_box(x, y, 336, 46, 414, 104):
        return BLUE + (255,)
    if _inside_box(x, y, 360, 110, 390, 128) or _inside_box(x, y, 345, 128, 405, 134):
        return BLUE + (255,)
    if _seg(x, y, 240, 85, 316, 85) < 3:
        return LIGHT + (255,)
    if _seg(x, y, 320, 85, 306, 73) < 3 or _seg(x, y, 320, 85, 306, 97) < 3:
        return LIGHT + (255,)
    return None


def person(rg, rgb, filled, size=44):
    """Head and shoulders: filled (logged in) or outlined (logged out)."""
    c = size / 2.0

    def cover(x, y):
        head = math.hypot(x - c, y - 15)
        body = math.hypot((x - c) / 1.25, y - 40)
        if filled:
            a = max(rg._aa(8 - head), min(rg._aa(14 - body), rg._aa(y - 28)))
        else:
            a = max(min(rg._aa(8 - head), rg._aa(head - 5.5)),
                    min(rg._aa(14 - body), rg._aa(body - 11.5), rg._aa(y - 28)),
                    min(rg._aa(14 - body), rg._aa(y - 28), rg._aa(30.5 - y)))
        ring = min(rg._aa(21 - math.hypot(x - c, y - c)), rg._aa(math.hypot(x - c, y - c) - 19))
        return max(a * rg._aa(20.5 - math.hypot(x - c, y - c)), ring)
    return rg._shape(size, cover, rgb)


def folder_in(rg, rgb, size=44):
    """A folder with an arrow pointing into it."""
    def cover(x, y):
        body = rg._box(x, y, 5, 18, 39, 38)
        tab = rg._box(x, y, 5, 13, 19, 19)
        slot = rg._box(x, y, 8, 21, 36, 35)
        shape = max(body - slot, tab)
        arrow = max(rg._aa(2.2 - _seg(x, y, 22, 3, 22, 27)),
                    rg._aa(2.2 - _seg(x, y, 22, 29, 15, 21)), rg._aa(2.2 - _seg(x, y, 22, 29, 29, 21)))
        return max(0.0, min(1.0, max(shape, arrow)))
    return rg._shape(size, cover, rgb)


def magnifier(rg, rgb, size=44):
    c, r = 18.0, 11.0

    def cover(x, y):
        d = math.hypot(x - c, y - c)
        ring = min(rg._aa(d - (r - 2)), rg._aa(r + 2 - d))
        handle = rg._aa(3 - _seg(x, y, 26.5, 26.5, 38, 38))
        return max(ring, handle)
    return rg._shape(size, cover, rgb)


def heart_star(rg, rgb, size=44):
    """The favourites button: a five-pointed star."""
    cx, cy, outer, inner = size / 2.0, size / 2.0 + 1, size / 2.0 - 3, (size / 2.0 - 3) * 0.45
    pts = []
    for i in range(10):
        rr = outer if i % 2 == 0 else inner
        a = math.radians(-90 + 36 * i)
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))

    def cover(x, y):
        n = False
        for i in range(10):
            (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % 10]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                n = not n
        d = min(_seg(x, y, *pts[i], *pts[(i + 1) % 10]) for i in range(10))
        return 1.0 if n else rg._aa(0.5 - d)
    return rg._shape(size, cover, rgb)


def row_arrow(rg, size=28):
    def cover(x, y):
        return rg._aa(2.2 - min(_seg(x, y, 10, 6, 18, 14), _seg(x, y, 18, 14, 10, 22)))
    return rg._shape(size, cover, GREY)


def red_circle(rg, size=60):
    return rg.disc(size, (210, 40, 40, 255))


def resources(rg):
    return {
        "res/desktopPrompt.png": lambda: hint(["DROP FILES, FOLDERS OR ZIP", "ARCHIVES HERE, OR PRESS IMPORT"],
                                              import_picture)(rg),
        "res/dicomNodePrompt.png": lambda: hint(["SEND DICOM TO THIS COMPUTER:", "AE TITLE FERNWICK, PORT 4587"],
                                                send_picture)(rg),
        "res/redCircle.png": lambda: red_circle(rg),
        "imgs/logo.png": lambda: person(rg, BLUE, True),
        "imgs/logout.png": lambda: person(rg, GREY, False),
        "home/importImage.png": lambda: folder_in(rg, LIGHT),
        "home/importImagePressed.png": lambda: folder_in(rg, BLUE),
        "home/search.png": lambda: magnifier(rg, LIGHT),
        "home/searchPressed.png": lambda: magnifier(rg, BLUE),
        "home/favorites.png": lambda: heart_star(rg, (250, 196, 40)),
        "home/favoritesPressed.png": lambda: heart_star(rg, (200, 150, 20)),
        "home/rowArrow.png": lambda: row_arrow(rg),
        "home/toolSend.png": lambda: rg.solid(16, 16, (21, 140, 230, 255)),
        "home/toolShare.png": lambda: rg.solid(16, 16, (40, 160, 90, 255)),
    }
