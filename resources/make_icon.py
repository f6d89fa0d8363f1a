#!/usr/bin/env python3
"""Draws the program icons and writes them as .ico files.

    make_icon.py <design> <out.ico>

Designs: quillon (a compact disc with a rainbow sheen and a quill-coloured
hub), tool (a page of byte rows, for the file tools). Each icon holds 16, 24, 32, 48 and 256 pixel images, 32-bit with alpha
(the 256 one PNG-compressed, as Windows expects for that size). Drawn with
supersampling; the output is byte-for-byte the same on every run.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)


def supersampling(size):
    return 4 if size <= 48 else 2


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def hsv(h, s, v):
    h = (h % 1.0) * 6.0
    i = int(h)
    f = h - i
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i % 6]


def quillon_sample(x, y):
    """Colour (r, g, b, a) in 0..1 at (x, y) in -1..1, y pointing down."""
    r = math.hypot(x, y)
    if r > 0.96:
        return (0.0, 0.0, 0.0, 0.0)
    if r < 0.13:  # the hole
        return (0.0, 0.0, 0.0, 0.0)
    if r > 0.92:  # outer rim
        return (0.35, 0.37, 0.42, 1.0)
    if r < 0.36:  # hub: clear plastic ring around an amber label
        if r < 0.17:
            return (0.30, 0.32, 0.36, 1.0)
        return (0.93, 0.62, 0.16, 1.0) if r < 0.31 else (0.78, 0.80, 0.84, 1.0)
    angle = math.atan2(y, x)
    base = 0.72 + 0.18 * math.cos(2 * angle + 0.6)
    silver = (base, base, base + 0.05)
    # Two rainbow bands, opposite each other, fading in from the hub.
    band = math.cos(2 * (angle - 0.9)) ** 8
    rainbow = hsv(0.08 + (r - 0.36) * 1.4, 0.75, 1.0)
    colour = mix(silver, rainbow, 0.8 * band)
    groove = 0.04 * math.sin(r * 90.0)
    return (min(1.0, colour[0] + groove), min(1.0, colour[1] + groove),
            min(1.0, colour[2] + groove), 1.0)


def tool_sample(x, y):
    """The file tools: a page with a folded corner and byte rows on it."""
    if abs(x) > 0.62 or abs(y) > 0.84:
        return (0.0, 0.0, 0.0, 0.0)
    if x + (-y) > 1.06:  # the folded-off corner
        return (0.0, 0.0, 0.0, 0.0)
    if x + (-y) > 0.96:
        return (0.55, 0.58, 0.64, 1.0)
    if abs(x) > 0.56 or abs(y) > 0.78:  # edge
        return (0.30, 0.32, 0.36, 1.0)
    row = (y + 0.78) / 0.2
    if -0.42 < x < 0.42 and y > -0.5 and (row - math.floor(row)) < 0.45:
        return (0.93, 0.62, 0.16, 1.0) if x < -0.05 else (0.25, 0.45, 0.85, 1.0)
    return (0.96, 0.96, 0.94, 1.0)


DESIGNS = {"quillon": quillon_sample, "tool": tool_sample}


def render(sample, size):
    """Rows top to bottom of (b, g, r, a) byte tuples."""
    rows = []
    sup = supersampling(size)
    n = sup * sup
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(sup):
                for sx in range(sup):
                    x = ((px + (sx + 0.5) / sup) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / sup) / size) * 2 - 1
                    c = sample(x, y)
                    # premultiplied, so transparent samples don't darken edges
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            a = acc[3] / n
            if a > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0.0, 0.0, 0.0]
            px_bytes = tuple(int(round(max(0.0, min(1.0, v)) * 255)) for v in rgb)
            row.append((px_bytes[2], px_bytes[1], px_bytes[0], int(round(a * 255))))
        rows.append(row)
    return rows


def dib(rows, size):
    """BITMAPINFOHEADER + bottom-up BGRA pixels + AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + b"".join(bytes((p[2], p[1], p[0], p[3])) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def make_ico(sample):
    images = []
    for size in SIZES:
        rows = render(sample, size)
        images.append((size, png(rows, size) if size >= 256 else dib(rows, size)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 3 or argv[1] not in DESIGNS:
        sys.stderr.write("usage: make_icon.py {%s} <out.ico>\n" % ",".join(sorted(DESIGNS)))
        return 2
    data = make_ico(DESIGNS[argv[1]])
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
