#!/usr/bin/env python3
"""Draws the program's artwork into this folder: the icons and the About box's picture as XPM,
and the installed program icons as PNG. Run it again after changing a drawing; its output is
committed, so the build needs nothing but the files."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A sixteen-colour palette, one character each; " " is transparent.
PALETTE = {
    " ": None,
    "k": (0x00, 0x00, 0x00),
    "w": (0xFF, 0xFF, 0xFF),
    "g": (0x80, 0x80, 0x80),
    "l": (0xC0, 0xC0, 0xC0),
    "d": (0x40, 0x40, 0x40),
    "B": (0x00, 0x00, 0x80),
    "b": (0x20, 0x60, 0xD0),
    "c": (0x90, 0xC8, 0xFF),
    "G": (0x00, 0x80, 0x00),
    "L": (0x30, 0xC0, 0x30),
    "y": (0xFF, 0xE0, 0x40),
    "o": (0xC0, 0x90, 0x10),
    "r": (0xD0, 0x20, 0x20),
}


class Canvas:
    """A grid of palette characters drawn in design units: 16 units across the icon."""

    def __init__(self, width, height, unit=1.0, ground=" "):
        self.width, self.height, self.unit = width, height, unit
        self.pixels = [[ground] * width for _ in range(height)]

    def centres(self):
        for y in range(self.height):
            for x in range(self.width):
                yield x, y, (x + 0.5) / self.unit, (y + 0.5) / self.unit

    def fill(self, inside, colour, outline=None):
        """Fills the pixels whose centres `inside` accepts; with `outline`, the pixels of the
        shape that touch a pixel outside it get that colour."""
        mask = [[False] * self.width for _ in range(self.height)]
        for x, y, ux, uy in self.centres():
            mask[y][x] = inside(ux, uy)
        for y in range(self.height):
            for x in range(self.width):
                if not mask[y][x]:
                    continue
                edge = False
                for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                    if not (0 <= nx < self.width and 0 <= ny < self.height) or not mask[ny][nx]:
                        edge = True
                self.pixels[y][x] = outline if (outline and edge) else colour

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour


def polygon(points):
    def inside(px, py):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def ellipse(cx, cy, rx, ry=None):
    ry = rx if ry is None else ry
    return lambda px, py: ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1.0


def both(a, b):
    return lambda px, py: a(px, py) and b(px, py)


def globe(canvas, cx, cy, r, ocean="b", land="G", rim="B", shine="c"):
    """A globe: ocean, two continents, a highlight and a dark rim."""
    ball = ellipse(cx, cy, r)
    canvas.fill(ball, ocean)
    canvas.fill(both(ball, ellipse(cx - 0.35 * r, cy - 0.25 * r, 0.45 * r, 0.35 * r)), land)
    canvas.fill(both(ball, ellipse(cx + 0.35 * r, cy + 0.35 * r, 0.4 * r, 0.5 * r)), land)
    canvas.fill(both(ball, ellipse(cx - 0.45 * r, cy - 0.55 * r, 0.14 * r)), shine)
    ring = lambda px, py: ball(px, py) and not ellipse(cx, cy, r - 1.0 / canvas.unit)(px, py)
    canvas.fill(ring, rim)


def program_icon(size):
    canvas = Canvas(size, size, size / 16.0)
    canvas.fill(polygon([(2, 0), (10, 0), (14, 4), (14, 16), (2, 16)]), "w", outline="k")
    canvas.fill(polygon([(10, 0), (10, 4), (14, 4)]), "l", outline="k")
    globe(canvas, 8.0, 10.2, 4.6)
    return canvas


def tray_icon(active, size=16):
    canvas = Canvas(size, size, size / 16.0)
    if active:
        globe(canvas, 8, 8, 7.5)
    else:
        globe(canvas, 8, 8, 7.5, ocean="l", land="g", rim="d", shine="w")
    return canvas


# The larger tray icons beside the 16-pixel ones.
TRAY_LARGE_SIZES = (32, 48, 64)


def open_folder(size):
    canvas = Canvas(size, size, size / 16.0)
    canvas.fill(polygon([(0.5, 3), (5.5, 3), (6.5, 4.5), (13.5, 4.5), (13.5, 14.5), (0.5, 14.5)]),
                "o", outline="k")
    canvas.fill(polygon([(3, 7.5), (15.8, 7.5), (13.5, 14.5), (0.5, 14.5)]), "y", outline="k")
    return canvas


def globe_in_folder(size):
    canvas = Canvas(size, size, size / 16.0)
    canvas.fill(polygon([(0.5, 3), (5.5, 3), (6.5, 4.5), (13.5, 4.5), (13.5, 14.5), (0.5, 14.5)]),
                "o", outline="k")
    globe(canvas, 8.0, 6.5, 4.6)
    canvas.fill(polygon([(2.5, 9), (15.8, 9), (13.5, 14.5), (0.5, 14.5)]), "y", outline="k")
    return canvas


# Five-by-seven letters for the About box's picture.
GLYPHS = {
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    ".": ["..", "..", "..", "..", "..", "##", "##"],
}


def text_width(text, scale):
    return sum((len(GLYPHS[ch][0]) + 1) * scale for ch in text) - scale


def draw_text(canvas, text, left, top, scale, colour):
    x = left
    for ch in text:
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        canvas.put(x + gx * scale + dx, top + gy * scale + dy, colour)
        x += (len(rows[0]) + 1) * scale


def about_picture():
    canvas = Canvas(200, 100, ground="w")
    name_scale, version_scale = 4, 2
    name_left = (200 - text_width("Quorvane", name_scale)) // 2
    name_right = name_left + text_width("Quorvane", name_scale)
    draw_text(canvas, "Quorvane", name_left, 3, name_scale, "B")
    version_left = name_right - text_width("1.0", version_scale)
    draw_text(canvas, "1.0", version_left, 3 + 7 * name_scale + 4, version_scale, "B")
    return canvas


def write_xpm(canvas, name):
    used = sorted({ch for row in canvas.pixels for ch in row})
    lines = ["/* XPM */", "static const char *%s[] = {" % name.replace("-", "_")]
    lines.append('"%d %d %d 1",' % (canvas.width, canvas.height, len(used)))
    for ch in used:
        rgb = PALETTE[ch]
        value = "None" if rgb is None else "#%02X%02X%02X" % rgb
        lines.append('"%s c %s",' % (ch, value))
    for row in canvas.pixels:
        lines.append('"%s",' % "".join(row))
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    with open(os.path.join(HERE, name + ".xpm"), "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


def write_png(canvas, name):
    raw = bytearray()
    for row in canvas.pixels:
        raw.append(0)
        for ch in row:
            rgb = PALETTE[ch]
            raw.extend((0, 0, 0, 0) if rgb is None else (*rgb, 255))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
    with open(os.path.join(HERE, name + ".png"), "wb") as out:
        out.write(png)


def main():
    for size in (16, 32):
        write_xpm(program_icon(size), "quorvane-%d" % size)
        write_png(program_icon(size), "quorvane-%d" % size)
        write_xpm(open_folder(size), "open_folder-%d" % size)
    write_xpm(tray_icon(True), "server_on")
    write_xpm(tray_icon(False), "server_off")
    # Drawn again, not scaled, for trays on screens of two and more device pixels per pixel.
    for size in TRAY_LARGE_SIZES:
        write_xpm(tray_icon(True, size), "server_on-%d" % size)
        write_xpm(tray_icon(False, size), "server_off-%d" % size)
    write_xpm(globe_in_folder(32), "globe_folder-32")
    write_xpm(about_picture(), "about")


if __name__ == "__main__":
    main()
