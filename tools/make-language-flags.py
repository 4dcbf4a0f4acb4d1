#!/usr/bin/env python3
"""Gives the sample's language files their flags at 96, 144 and 192 DPI.

  make-language-flags.py LNGFILE...

Each language file's [File] Icon value is an .ico file in hexadecimal. This script keeps its
16 x 16 entry as it is (drawn by hand) and writes the icon anew with that entry and a 24 x 24 and
a 32 x 32 entry drawn here, pixel by pixel at their own size (never resampled), so that the
language dialog shows a crisp flag at 144 and 192 DPI. The flag is chosen by the file's LangId:
1033 English, 1031 German, 1049 Russian. Every flag fills the full width and the middle three
quarters of the height; the rows above and below stay transparent, as in the 16 x 16 entry.
The same input gives the same bytes. Exit code 1 with a message for a file without an icon or
with an unknown LangId. Standard library only.
"""
import math
import struct
import sys

SIZES = (24, 32)

WHITE = (255, 255, 255)
# The colours of the 16 x 16 entries (red, green, blue).
ENGLISH_BLUE = (1, 33, 105)
ENGLISH_RED = (200, 16, 46)
GERMAN = ((0, 0, 0), (221, 0, 0), (255, 206, 0))
RUSSIAN = (WHITE, (0, 57, 166), (213, 43, 30))


def stripes(colours):
    """Three horizontal stripes of equal height."""
    def colour(x, y, w, h):
        return colours[min(3 * y // h, 2)]
    return colour


def english(x, y, w, h):
    """A blue field with white diagonals and a red cross edged in white (the 16 x 16 design)."""
    red = 2 * max(1, h // 9)           # 4 at both sizes: even, so the cross sits in the middle
    edge = max(1, (h // 3 - red) // 2)  # the white edge on each side of the red
    cx, cy = w / 2, h / 2
    dx, dy = abs(x + 0.5 - cx), abs(y + 0.5 - cy)
    if dx < red / 2 or dy < red / 2:
        return ENGLISH_RED
    if dx < red / 2 + edge or dy < red / 2 + edge:
        return WHITE
    # Distance from either diagonal of the field, in pixels.
    px, py = x + 0.5, y + 0.5
    length = math.hypot(w, h)
    near = min(abs(h * px - w * py), abs(h * px - w * (h - py))) / length
    return WHITE if near < h / 16 else ENGLISH_BLUE


FLAGS = {1033: english, 1031: stripes(GERMAN), 1049: stripes(RUSSIAN)}


def bitmap_entry(size, colour):
    """A 32-bit .ico bitmap entry (header, bottom-up pixels, AND mask) of a size x size icon."""
    height = size * 3 // 4
    top = (size - height) // 2
    pixels = bytearray()
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for row in range(size - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(size):
            y = row - top
            if 0 <= y < height:
                r, g, b = colour(x, y, size, height)
                pixels += bytes((b, g, r, 255))
            else:
                pixels += bytes(4)
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def entries_of(icon):
    """(width, height, colour count, bit count, bytes) of each entry of an .ico file."""
    reserved, kind, count = struct.unpack_from('<HHH', icon, 0)
    if reserved != 0 or kind != 1:
        raise ValueError('not an icon')
    result = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, offset = struct.unpack_from('<BBBBHHII', icon, 6 + 16 * i)
        result.append((w or 256, h or 256, colours, planes, bits, icon[offset:offset + size]))
    return result


def icon_of(entries):
    out = bytearray(struct.pack('<HHH', 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for w, h, colours, planes, bits, data in entries:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, colours, 0, planes, bits, len(data), offset)
        offset += len(data)
    for entry in entries:
        out += entry[5]
    return bytes(out)


def rewrite(path):
    with open(path, 'rb') as f:
        text = f.read().decode('utf-8-sig')
    lines = text.split('\r\n')
    lang_id = next((int(l[7:]) for l in lines if l.startswith('LangId=')), None)
    if lang_id not in FLAGS:
        raise ValueError(f'{path}: no flag for LangId {lang_id}')
    index = next((i for i, l in enumerate(lines) if l.startswith('Icon=')), None)
    if index is None:
        raise ValueError(f'{path}: no Icon')
    small = [e for e in entries_of(bytes.fromhex(lines[index][5:])) if e[0] == 16 and e[1] == 16]
    if not small:
        raise ValueError(f'{path}: no 16 x 16 entry')
    entries = [small[0]] + [(s, s, 0, 1, 32, bitmap_entry(s, FLAGS[lang_id])) for s in SIZES]
    lines[index] = 'Icon=' + icon_of(entries).hex()
    with open(path, 'wb') as f:
        f.write(b'\xef\xbb\xbf' + '\r\n'.join(lines).encode('utf-8'))


def main(paths):
    if not paths:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 1
    try:
        for path in paths:
            rewrite(path)
    except ValueError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
