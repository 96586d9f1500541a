#!/usr/bin/env python3
"""Draws the installer's images (PNG and animated GIF) from simple shapes.

Run by hand after changing a shape; the results in skins/ are committed:

    python3 setupskin/img/make-skins.py

Python's standard library only. Shapes are signed distance functions; a
pixel's coverage is taken from the distance at its centre, which gives clean
anti-aliased edges without supersampling.
"""

import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skins")


def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


class Canvas:
    def __init__(self, width, height, background=None):
        self.w = width
        self.h = height
        bg = background or (0, 0, 0, 0.0)
        self.px = [[list(bg) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        if a <= 0:
            return
        dst = self.px[y][x]
        out_a = a + dst[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = (c * a + dst[i] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    def shape(self, sdf, colour, box=None):
        """Fills where sdf(x, y) < 0; `colour` may be a function of (x, y)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0) - 1), max(0, int(y0) - 1)
        x1, y1 = min(self.w, int(x1) + 2), min(self.h, int(y1) + 2)
        for y in range(y0, y1):
            for x in range(x0, x1):
                d = sdf(x + 0.5, y + 0.5)
                coverage = min(1.0, max(0.0, 0.5 - d))
                if coverage > 0:
                    c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                    self.blend(x, y, c, coverage)

    def rgba_bytes(self):
        rows = []
        for row in self.px:
            line = bytearray([0])
            for r, g, b, a in row:
                line += bytes((round(r), round(g), round(b), round(a * 255)))
            rows.append(bytes(line))
        return b"".join(rows)

    def save_png(self, name):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
        data += chunk(b"IDAT", zlib.compress(self.rgba_bytes(), 9)) + chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


# --- Distance functions -----------------------------------------------------


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def sdf(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius

    return sdf


def segment(ax, ay, bx, by, width):
    def sdf(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2

    return sdf


def polygon(points):
    """Convex or concave polygon, by even-odd rule."""

    def sdf(x, y):
        d = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy, px, py = bx - ax, by - ay, x - ax, y - ay
            t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
            d = min(d, math.hypot(px - vx * t, py - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -d if inside else d

    return sdf


def arc(cx, cy, r, width, start_deg, end_deg):
    """A stroke along a circle between two angles (degrees, y down)."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def sdf(x, y):
        angle = math.atan2(y - cy, x - cx)
        while angle < a0:
            angle += 2 * math.pi
        if angle <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2

    return sdf


def star(cx, cy, outer, inner, points=5, rotation=-90):
    corners = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = math.radians(rotation + i * 180 / points)
        corners.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(corners)


def gradient(c0, c1, x0, y0, x1, y1):
    vx, vy = x1 - x0, y1 - y0
    length = vx * vx + vy * vy

    def colour(x, y):
        t = max(0.0, min(1.0, ((x - x0) * vx + (y - y0) * vy) / length))
        return tuple(a + (b - a) * t for a, b in zip(c0, c1))

    return colour


# --- Palette ------------------------------------------------------------------

BLUE = "#2b6df6"
DEEP = "#1b3fb8"
TEAL = "#19c2c9"
INK = "#1f2430"
GREY = "#8a93a6"
WHITE = "#ffffff"


def logo(canvas, x, y, size):
    """The product mark: a rounded tile with a play sign and an orbit."""
    canvas.shape(rounded_rect(x, y, x + size, y + size, size * 0.26), hex_colour(WHITE), (x, y, x + size, y + size))
    s = size
    canvas.shape(
        polygon([(x + s * 0.40, y + s * 0.30), (x + s * 0.40, y + s * 0.70), (x + s * 0.72, y + s * 0.50)]),
        gradient(hex_colour(BLUE), hex_colour(TEAL), x, y, x + s, y + s),
        (x, y, x + s, y + s),
    )
    canvas.shape(ring(x + s * 0.5, y + s * 0.5, s * 0.34, s * 0.045), hex_colour(BLUE, 0.35), (x, y, x + s, y + s))


def banner(name, width, height, c0, c1, with_logo, circles):
    canvas = Canvas(width, height)
    canvas.shape(lambda x, y: -1, gradient(hex_colour(c0), hex_colour(c1), 0, 0, width, height))
    for cx, cy, r, a in circles:
        canvas.shape(circle(cx, cy, r), hex_colour(WHITE, a), (cx - r, cy - r, cx + r, cy + r))
    # A soft wave along the bottom edge.
    canvas.shape(
        lambda x, y: (height - 26 - 10 * math.sin(x / width * 2 * math.pi * 1.5)) - y,
        hex_colour(WHITE, 0.10),
        (0, height - 50, width, height),
    )
    if with_logo:
        logo(canvas, (width - 96) / 2, height * 0.2, 96)
    canvas.save_png(name)


def icons():
    # Title bar buttons, drawn at twice their 24-pixel size.
    for name, colour in (("close.png", WHITE), ("close_dark.png", GREY)):
        c = Canvas(48, 48)
        c.shape(segment(16, 16, 32, 32, 3.2), hex_colour(colour))
        c.shape(segment(32, 16, 16, 32, 3.2), hex_colour(colour))
        c.save_png(name)
    c = Canvas(48, 48)
    c.shape(segment(15, 24, 33, 24, 3.2), hex_colour(WHITE))
    c.save_png("min.png")
    # Support: a headset.
    c = Canvas(48, 48)
    c.shape(arc(24, 25, 13, 3.2, 180, 360), hex_colour(WHITE))
    c.shape(rounded_rect(9, 24, 16, 36, 3), hex_colour(WHITE))
    c.shape(rounded_rect(32, 24, 39, 36, 3), hex_colour(WHITE))
    c.shape(arc(24, 30, 11, 2.4, 20, 80), hex_colour(WHITE))
    c.save_png("headset.png")
    # Folder for the path field (20 pixels, drawn at 40).
    c = Canvas(40, 40)
    c.shape(rounded_rect(4, 9, 18, 16, 2.5), hex_colour(BLUE))
    c.shape(rounded_rect(4, 12, 36, 32, 3.5), hex_colour(BLUE))
    c.shape(rounded_rect(4, 16, 36, 32, 3.5), hex_colour("#5b8ff8"))
    c.save_png("folder.png")
    # Agreement box (16 pixels, drawn at 32).
    c = Canvas(32, 32)
    c.shape(rounded_rect(2, 2, 30, 30, 6), hex_colour("#c3cad8"))
    c.shape(rounded_rect(4.5, 4.5, 27.5, 27.5, 4), hex_colour(WHITE))
    c.save_png("check_off.png")
    c = Canvas(32, 32)
    c.shape(rounded_rect(2, 2, 30, 30, 6), hex_colour(BLUE))
    c.shape(segment(9, 16.5, 14, 21.5, 3.4), hex_colour(WHITE))
    c.shape(segment(14, 21.5, 23.5, 11, 3.4), hex_colour(WHITE))
    c.save_png("check_on.png")
    # Custom installation chevrons (12 pixels, drawn at 24).
    for name, down in (("arrow_down.png", True), ("arrow_up.png", False)):
        c = Canvas(24, 24)
        y0, y1 = (9, 15) if down else (15, 9)
        c.shape(segment(6, y0, 12, y1, 2.6), hex_colour(BLUE))
        c.shape(segment(12, y1, 18, y0, 2.6), hex_colour(BLUE))
        c.save_png(name)
    # Notice in the prompt's title (20 pixels, drawn at 40).
    c = Canvas(40, 40)
    c.shape(circle(20, 20, 17), hex_colour(BLUE))
    c.shape(segment(20, 18, 20, 28, 3.6), hex_colour(WHITE))
    c.shape(circle(20, 12, 2.3), hex_colour(WHITE))
    c.save_png("notice.png")
    # The strip behind the uninstaller's five friends.
    c = Canvas(560, 72)
    c.shape(rounded_rect(0, 8, 560, 64, 28), gradient(hex_colour("#eef3ff"), hex_colour("#e6fbfb"), 0, 0, 560, 0))
    c.save_png("xinsui.png")


# --- Animated GIF -------------------------------------------------------------


def lzw(indices, min_code_size):
    """GIF LZW data with a clear code before the table grows past 12 bits."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, size)
    current = ()
    for index in indices:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        current = (index,)
    if current:
        emit(table[current], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def save_gif(name, frames, delay_cs):
    """Frames over white (the page behind them), index 0 transparent."""
    w, h = frames[0].w, frames[0].h
    palette = [(255, 255, 255)]
    lookup = {}
    encoded = []
    for frame in frames:
        indices = []
        for row in frame.px:
            for r, g, b, a in row:
                if a < 0.06:
                    indices.append(0)
                    continue
                key = tuple(int((c * a + 255 * (1 - a)) / 8) * 8 for c in (r, g, b))
                if key not in lookup:
                    if len(palette) < 256:
                        lookup[key] = len(palette)
                        palette.append(key)
                    else:
                        lookup[key] = min(
                            range(1, len(palette)), key=lambda i: sum((p - k) ** 2 for p, k in zip(palette[i], key))
                        )
                indices.append(lookup[key])
        encoded.append(indices)
    palette += [(0, 0, 0)] * (256 - len(palette))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0))
    for colour in palette:
        data += bytes(colour)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for indices in encoded:
        data += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        block = lzw(indices, 8)
        data += b"\x08"
        for i in range(0, len(block), 255):
            piece = block[i : i + 255]
            data += bytes((len(piece),)) + piece
        data += b"\x00"
    data += b"\x3b"
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def friend(name, body, colour, phase):
    """A small round friend that bobs and waves; `body` draws its shape."""
    frames = []
    count = 12
    for i in range(count):
        t = 2 * math.pi * (i / count + phase)
        bob = 4 * math.sin(t)
        c = Canvas(64, 64)
        c.shape(lambda x, y: math.hypot((x - 32) / 16, (y - 58) / 3) - 1, hex_colour(INK, 0.10))
        body(c, 32, 30 + bob, colour, t)
        # Eyes that blink on the last frame.
        eye = 0.6 if i == count - 1 else 2.6
        for ex in (26, 38):
            c.shape(lambda x, y, ex=ex: math.hypot((x - ex) / 2.2, (y - (28 + bob)) / eye) - 1, hex_colour(INK))
        c.shape(arc(32, 31 + bob, 5, 1.8, 30, 150), hex_colour(INK))
        frames.append(c)
    save_gif(name, frames, 8)


def round_body(c, x, y, colour, t):
    c.shape(circle(x, y, 20), hex_colour(colour))


def star_body(c, x, y, colour, t):
    c.shape(star(x, y + 1, 24, 13, rotation=-90 + 6 * math.sin(t)), hex_colour(colour))


def square_body(c, x, y, colour, t):
    c.shape(rounded_rect(x - 19, y - 18, x + 19, y + 20, 9), hex_colour(colour))


def drop_body(c, x, y, colour, t):
    c.shape(circle(x, y + 4, 18), hex_colour(colour))
    c.shape(polygon([(x - 13, y - 7), (x + 13, y - 7), (x, y - 24)]), hex_colour(colour))


def cloud_body(c, x, y, colour, t):
    for dx, dy, r in ((-11, 4, 13), (11, 4, 13), (0, -5, 15), (0, 8, 14)):
        c.shape(circle(x + dx, y + dy, r), hex_colour(colour))


def main():
    os.makedirs(OUT, exist_ok=True)
    banner(
        "install_top.png", 800, 280, BLUE, TEAL, True,
        [(90, 60, 110, 0.08), (720, 230, 150, 0.07), (640, 40, 46, 0.10), (160, 230, 26, 0.12)],
    )
    banner(
        "uninstall_top.png", 800, 180, "#5a4fcf", "#2b6df6", True,
        [(700, 30, 90, 0.08), (80, 170, 80, 0.07)],
    )
    banner(
        "uninstall_top_done.png", 800, 180, "#5a6478", "#7d8aa3", True,
        [(700, 30, 90, 0.06), (80, 170, 80, 0.05)],
    )
    icons()
    friend("yg.gif", round_body, "#ffb648", 0.0)
    friend("st.gif", star_body, "#ffd84a", 0.2)
    friend("ys.gif", square_body, "#5bd1a6", 0.4)
    friend("ry.gif", drop_body, "#5b9cf8", 0.6)
    friend("fy.gif", cloud_body, "#f58fb4", 0.8)


if __name__ == "__main__":
    main()
