#!/usr/bin/env python3
"""Draws the update overlay's icons (40 x 40, shown at 20 x 20) into image/.

Shapes are signed distance functions, anti-aliased over one pixel; the output
is plain RGBA PNG, so nothing beyond the standard library is needed.
Run: python3 draw-icons.py
"""
import math
import os
import struct
import zlib

SIZE = 40
HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def coverage(shape, x, y):
    return max(0.0, min(1.0, 0.5 - shape(x + 0.5, y + 0.5)))


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def draw(layers):
    """layers: list of (shape, colour function (x, y) -> (r, g, b)), painted in order."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            r = g = b = a = 0.0
            for shape, colour in layers:
                c = coverage(shape, x, y)
                if c <= 0:
                    continue
                cr, cg, cb = colour(x, y)
                # "over" compositing in premultiplied form
                r, g, b = cr * c + r * (1 - c), cg * c + g * (1 - c), cb * c + b * (1 - c)
                a = c + a * (1 - c)
            if a > 0:
                row.append((round(r / a * 1), round(g / a), round(b / a), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def solid(text):
    rgb = hex_rgb(text)
    return lambda x, y: rgb


def diagonal(top, bottom):
    a, b = hex_rgb(top), hex_rgb(bottom)

    def f(x, y):
        t = (x + y) / (2 * SIZE)
        return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))
    return f


WHITE = solid("#FFFFFF")
ROSE = diagonal("#F4C7A0", "#DA9094")

# New version: a rounded badge with an arrow pointing up.
up_arrow = union(segment(20, 12, 20, 29, 4), segment(20, 11.5, 13, 18.5, 4), segment(20, 11.5, 27, 18.5, 4))
png(os.path.join(HERE, "image/dialog_icon.png"),
    draw([(rounded_rect(1, 1, 39, 39, 11), ROSE), (up_arrow, WHITE)]))

# Software update: a round badge with an arrow down into a tray.
down_arrow = union(segment(20, 10, 20, 24, 3.6), segment(20, 24.5, 14, 18.5, 3.6), segment(20, 24.5, 26, 18.5, 3.6),
                   segment(12.5, 29.5, 27.5, 29.5, 3.6))
png(os.path.join(HERE, "image/update_setting_sel.png"),
    draw([(circle(20, 20, 19), ROSE), (down_arrow, WHITE)]))

# Close: a thin cross, darker on a soft disc under the pointer.
cross = union(segment(13.5, 13.5, 26.5, 26.5, 2.6), segment(26.5, 13.5, 13.5, 26.5, 2.6))
png(os.path.join(HERE, "image/setting_close.png"), draw([(cross, solid("#8A8EA2"))]))
png(os.path.join(HERE, "image/setting_close_hover.png"),
    draw([(circle(20, 20, 19), solid("#E4E6EE")), (cross, solid("#61667A"))]))
