#!/usr/bin/env python3
"""Draws the window's icons and writes them as PNG files into ui/icons/.

Standard library only, so the art can be regenerated anywhere Python runs:
    python3 tools/make-icons.py            # writes into ui/icons/ of this checkout
    python3 tools/make-icons.py OUTDIR     # writes somewhere else
    python3 tools/make-icons.py --hicolor OUTDIR NAME
                                           # the application icon in every size a desktop
                                           # asks for: OUTDIR/<N>x<N>/apps/NAME.png
    python3 tools/make-icons.py --ico OUTDIR
                                           # the Windows program's icons: app.ico and the
                                           # five lamps as led_<colour>.ico, each 16 to 64
The output is deterministic; the PNG files in ui/icons/ are committed beside the generator,
the desktop sizes and the Windows icons are drawn when the program or package is built.
"""

import math
import os
import struct
import sys
import zlib

# Supersampling grid per pixel: gives the lamp a smooth rim without any library.
SUB = 4


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_ico(path, images):
    """images: (size, pixels) pairs, in the order the icon file lists them.

    Each image is stored as a 32-bit bitmap with its transparency mask, the form every
    Windows version reads (compressed PNG images came later, and only for large sizes).
    """
    header = struct.pack("<HHH", 0, 1, len(images))
    directory = b""
    bodies = b""
    offset = len(header) + 16 * len(images)
    for size, pixels in images:
        colours = bytearray()
        for row in reversed(pixels):  # bitmaps are stored bottom row first
            for r, g, b, a in row:
                colours += bytes((b, g, r, a))
        # The mask: a set bit keeps the screen (a transparent pixel); rows padded to 32 bits.
        mask = bytearray()
        stride = (size + 31) // 32 * 4
        for row in reversed(pixels):
            line = bytearray(stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    line[x // 8] |= 0x80 >> (x % 8)
            mask += line
        # The bitmap header gives twice the height: colours and mask one above the other.
        info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                           len(colours) + len(mask), 0, 0, 0, 0)
        body = info + bytes(colours) + bytes(mask)
        # A width or height of 256 is written as 0; none of ours is that large.
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(body), offset)
        bodies += body
        offset += len(body)
    with open(path, "wb") as f:
        f.write(header + directory + bodies)


def render(size, shade):
    """Renders by supersampling: shade(x, y) gives (r, g, b, a) or None for a point in pixel units."""
    rows = []
    n = SUB * SUB
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shade(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is None:
                        continue
                    r, g, b, a = c
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                            round(acc[2] / acc[3]), round(acc[3] / n)))
        rows.append(row)
    return rows


def mix(c1, c2, t):
    return tuple(c1[i] + (c2[i] - c1[i]) * t for i in range(3))


def lamp(base, size=16):
    """A round lamp, drawn for 16x16 and scaled for larger sizes: dark rim, body shaded toward
    the lower right, white highlight upper left."""
    scale = size / 16.0
    rim = mix(base, (0, 0, 0), 0.55)
    cx, cy, radius = 8.0 * scale, 8.0 * scale, 7.0 * scale
    hx, hy, hr = 5.6 * scale, 5.2 * scale, 1.9 * scale
    rim_width, core = 1.0 * scale, 3.0 * scale

    def shade(x, y):
        d = math.hypot(x - cx, y - cy)
        if d > radius:
            return None
        if d > radius - rim_width:
            return rim + (255,)
        if math.hypot(x - hx, y - hy) <= hr:
            return (255, 255, 255, 255)
        # Darken only the outer ring toward the lower right, so the centre keeps the lamp's colour.
        toward = ((x - cx) + (y - cy)) / (2 * radius)
        t = max(0.0, toward) * max(0.0, d - core) / (radius - core) * 0.8
        return mix(base, rim, t) + (255,)

    return render(size, shade)


YELLOW = (255, 221, 0)
FRAME_EDGE = (96, 80, 0)
SCREEN = (128, 128, 128)
SCREEN_EDGE = (72, 72, 72)


# Boxes (left, top, right, bottom; right and bottom exclusive) on each size's own pixel grid,
# so every edge falls on a whole pixel and the small icon stays crisp.
APP_LAYOUT = {
    32: {"frame": (2, 3, 30, 21), "screen": (5, 6, 27, 18),
         "bars": [(3, 24, 11, 29), (12, 24, 20, 29), (21, 24, 29, 29)]},
    16: {"frame": (0, 1, 16, 11), "screen": (2, 3, 14, 9),
         "bars": [(0, 12, 4, 16), (6, 12, 10, 16), (12, 12, 16, 16)]},
    # Panel sizes, drawn by hand: scaled from 32 the bars would run into each other.
    24: {"frame": (1, 2, 23, 16), "screen": (3, 4, 21, 14),
         "bars": [(2, 18, 8, 23), (9, 18, 15, 23), (16, 18, 22, 23)]},
    22: {"frame": (1, 2, 21, 15), "screen": (3, 4, 19, 13),
         "bars": [(1, 17, 7, 21), (8, 17, 14, 21), (15, 17, 21, 21)]},
}


# Sizes of the hicolor theme's application icons that desktops ask for (menus and panels
# 16-48, launchers and software centres 64-256).
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def app_layout(size):
    """The drawn layout for 16 and 32; any other size is the 32 one scaled, each edge still
    on a whole pixel and the outline as thick as a 32-pixel icon's is to its size."""
    if size in APP_LAYOUT:
        return APP_LAYOUT[size]
    scale = size / 32.0

    def scaled(box):
        return tuple(int(round(v * scale)) for v in box)

    base = APP_LAYOUT[32]
    return {"frame": scaled(base["frame"]), "screen": scaled(base["screen"]),
            "bars": [scaled(bar) for bar in base["bars"]], "edge": max(1, int(round(scale)))}


def app_icon(size):
    """A yellow-framed display with a grey screen and three yellow bars under it."""
    layout = app_layout(size)
    edge = layout.get("edge", 1)

    def inside(box, x, y, inset=0):
        left, top, right, bottom = box
        return left + inset <= x < right - inset and top + inset <= y < bottom - inset

    def shade(x, y):
        if inside(layout["screen"], x, y):
            return (SCREEN if inside(layout["screen"], x, y, edge) else SCREEN_EDGE) + (255,)
        if inside(layout["frame"], x, y):
            return (YELLOW if inside(layout["frame"], x, y, edge) else FRAME_EDGE) + (255,)
        for bar in layout["bars"]:
            if inside(bar, x, y):
                return (YELLOW if inside(bar, x, y, edge) else FRAME_EDGE) + (255,)
        return None

    return render(size, shade)


LAMPS = {
    "led_grey.png": (150, 150, 150),
    "led_green.png": (0, 200, 0),
    "led_yellow.png": (255, 215, 0),
    "led_blue.png": (0, 96, 255),
    "led_red.png": (225, 0, 0),
}


# Sizes of the Windows icons: small (title bar, lists, the lamps) and large (Alt+Tab, the
# desktop) at 100 %, 125 %, 150 % and 200 %, and the one Explorer shows for large icons;
# the program asks for the size its screen needs. The 16-pixel image comes first: loaded
# without a size, an icon is the first image of its file.
ICO_SIZES = (16, 20, 24, 32, 40, 48, 64)


def write_ico_set(out):
    os.makedirs(out, exist_ok=True)
    write_ico(os.path.join(out, "app.ico"), [(size, app_icon(size)) for size in ICO_SIZES])
    for name, colour in LAMPS.items():
        ico = os.path.splitext(name)[0] + ".ico"
        write_ico(os.path.join(out, ico), [(size, lamp(colour, size)) for size in ICO_SIZES])


def write_hicolor(out, name):
    for size in HICOLOR_SIZES:
        folder = os.path.join(out, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, name + ".png"), size, size, app_icon(size))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--hicolor":
        if len(sys.argv) != 4:
            sys.exit("usage: make-icons.py --hicolor OUTDIR NAME")
        write_hicolor(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--ico":
        if len(sys.argv) != 3:
            sys.exit("usage: make-icons.py --ico OUTDIR")
        write_ico_set(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "icons")
    os.makedirs(out, exist_ok=True)
    for name, colour in LAMPS.items():
        write_png(os.path.join(out, name), 16, 16, lamp(colour))
    for size in (16, 32):
        write_png(os.path.join(out, "app_%d.png" % size), size, size, app_icon(size))


if __name__ == "__main__":
    main()
