#!/usr/bin/env python3
"""Draws the program's icon "MAINICON": a barcode label with a keyboard key
in front of it, as three 16-colour images (48x48, 16x16, 32x32, in that
order inside the group).

Writes:
  mainicon.ico                      the icon file (for installing)
  platform/resources/mainicon_data.cpp   the same bytes for the program
  data/icons/hicolor/<n>x<n>/apps/quorvane.png   the drawing at the sizes
                                    of the desktop's icon theme, for installing
  and, with --png DIR, an enlarged preview of each image.

Run from the repository root:  python3 tools/icon/make_icon.py
Only the standard library is used, so the output is reproducible.
"""

import argparse
import os
import struct
import sys
import zlib

# The standard 16-colour palette, index order as the 4-bit images use it.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, RED, SILVER, GREY, WHITE, NAVY = 0, 9, 7, 8, 15, 4
CLEAR = None  # transparent: set in the AND mask

SIZES = (48, 16, 32)
# The icon theme's sizes: multiples of the 16-pixel grid, so the same
# drawing scales without resampling.
THEME_SIZES = (16, 32, 48, 64, 128, 256)


def draw(size):
    """Returns size rows of size palette indices (or CLEAR), top row first."""
    px = [[CLEAR] * size for _ in range(size)]
    u = size // 16  # one unit of the 16-pixel design grid

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[y][x] = colour

    # The label: white with a grey edge, in the upper left.
    lx0, ly0, lx1, ly1 = 0, 1 * u, 13 * u, 11 * u
    rect(lx0, ly0, lx1, ly1, GREY)
    rect(lx0 + 1, ly0 + 1, lx1 - 1, ly1 - 1, WHITE)

    # The bars, in modules of one unit: thick and thin, with gaps, so the
    # stripes stay apart even at 16x16.
    modules = "1011010011010110"
    bx = lx0 + 1 + (u if u > 1 else 0)
    top, bottom = ly0 + 1 + (u if u > 1 else 0), ly1 - 1 - (u if u > 1 else 1)
    for m in modules:
        if bx + u > lx1 - 1 - (u if u > 1 else 0):
            break
        if m == "1":
            rect(bx, top, bx + u, bottom, BLACK)
        bx += u

    # The scanning line across the bars.
    if u > 1:
        mid = (ly0 + ly1) // 2
        rect(lx0 + 1, mid - u // 4, lx1 - 1, mid - u // 4 + max(1, u // 2), RED)

    # The key: a silver cap with a black rim and rounded corners, lit from
    # the upper left, in the lower right, overlapping the label.
    kx0, ky0, kx1, ky1 = 6 * u, 6 * u, 16 * u, 16 * u
    rect(kx0, ky0, kx1, ky1, BLACK)
    for (x, y) in ((kx0, ky0), (kx1 - 1, ky0), (kx0, ky1 - 1), (kx1 - 1, ky1 - 1)):
        px[y][x] = CLEAR
    rect(kx0 + 1, ky0 + 1, kx1 - 1, ky1 - 1, GREY)           # sides in shadow
    inset = max(1, u)
    fx0, fy0 = kx0 + 1 + inset // 2, ky0 + 1
    fx1, fy1 = kx1 - 1 - inset, ky1 - 1 - inset - (inset // 2)
    rect(fx0, fy0, fx1, fy1, SILVER)                          # the top face
    rect(fx0, fy0, fx1, fy0 + max(1, u // 2), WHITE)          # its lit edge
    rect(fx0, fy0, fx0 + max(1, u // 2), fy1, WHITE)

    # A return arrow on the key's face: the key that ends every scan.
    t = max(1, (u * 2) // 3)                                  # stroke width
    ax1 = fx1 - max(1, u)                                     # right edge of the stem
    ay0 = fy0 + max(2, u + u // 2)                            # top of the stem
    ay1 = fy1 - max(2, u + u // 2)                            # the arrow's row
    ax0 = fx0 + max(1, u)                                     # arrow tip
    rect(ax1 - t, ay0, ax1, ay1 + t, NAVY)                    # stem, down
    rect(ax0, ay1, ax1, ay1 + t, NAVY)                        # bar, left
    head = max(1, u)                                          # arrow head
    for i in range(1, head + 1):
        rect(ax0 + i, ay1 - i, ax0 + i + t, ay1 + t + i, NAVY)
    return px


def encode_image(px):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit XOR bitmap, AND mask."""
    size = len(px)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor, mask = bytearray(), bytearray()
    for row in reversed(px):  # bitmaps are stored bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            index = 0 if c is CLEAR else c
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def encode_ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for px in images:
        blob = encode_image(px)
        size = len(px)
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    return out + b"".join(blobs)


def cpp_source(ico):
    lines = [
        "// Generated by tools/icon/make_icon.py; edit the script, not this file.",
        "// The icon group \"MAINICON\" in .ico form: 48x48, 16x16 and 32x32, 16 colours.",
        "#include \"platform/resources/resource_data.h\"",
        "",
        "extern const unsigned char MainIconIco[] = {",
    ]
    for i in range(0, len(ico), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in ico[i:i + 16]) + ",")
    lines += ["};", "extern const unsigned MainIconIcoSize = sizeof MainIconIco;", ""]
    return "\n".join(lines)


def write_png(path, px, scale, clear=(0xE0, 0xE8, 0xF0, 255)):
    size = len(px)
    raw = bytearray()
    for row in px:
        line = bytearray([0])
        for c in row:
            rgba = clear if c is CLEAR else PALETTE[c] + (255,)
            line += bytes(rgba) * scale
        raw += bytes(line) * scale
    w = size * scale

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, w, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ico", default="tools/icon/mainicon.ico")
    parser.add_argument("--cpp", default="platform/resources/mainicon_data.cpp")
    parser.add_argument("--hicolor", default="data/icons/hicolor", metavar="DIR")
    parser.add_argument("--png", metavar="DIR", help="also write enlarged previews here")
    args = parser.parse_args()

    images = [draw(s) for s in SIZES]
    ico = encode_ico(images)
    with open(args.ico, "wb") as f:
        f.write(ico)
    with open(args.cpp, "w", encoding="ascii", newline="\n") as f:
        f.write(cpp_source(ico))
    for size in THEME_SIZES:
        folder = os.path.join(args.hicolor, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "quorvane.png"), draw(size), 1, clear=(0, 0, 0, 0))
    if args.png:
        os.makedirs(args.png, exist_ok=True)
        for px in images:
            write_png(os.path.join(args.png, "mainicon_%d.png" % len(px)), px, 192 // len(px))
    return 0


if __name__ == "__main__":
    sys.exit(main())
