#!/usr/bin/env python3
"""Makes the two default skins that every executable carries, from resources/skins/default-skins.tsv.

  make-default-skins.py TABLE OUTDIR

Writes into OUTDIR:
  KELPDEFAULTSKIN.bin, KELPDEFAULTSKIN_DARK.bin  the light and the dark skin as "KLPSKIN1" streams
  textures/<skin>/<ID>.klpset                     each texture picture of a skin as a skin image set
  CR_DRAGREMOVE.cur, CR_DRAGLINK.cur, CR_DRAGDROP.cur   the drag cursors (32 x 32)
  manifest.txt                                    one line per ID and skin, then the counts
  contact-sheet-<skin>.png, contact-sheet-<skin>.txt   every texture at every DPI, for a person

The pictures are drawn here, at every DPI they carry, in the skin's own colours (read from the
table), never resampled from another size. Everything is a function of the table and this script:
no time stamps, no hash order, so two runs give the same bytes. Exit code 1 with a message when the
table is malformed, a followed ID is missing or the counts are not those the skins must have.
Standard library only.
"""
import math
import os
import struct
import sys
import zlib

SKINS = ('light', 'dark')
RESOURCE_NAMES = {'light': 'KELPDEFAULTSKIN', 'dark': 'KELPDEFAULTSKIN_DARK'}
CLASS_NAMES = {'C': 'TKelpResourceColor', 'F': 'TKelpResourceFont', 'M': 'TKelpResourceMargins',
               'I': 'TKelpResourceInteger', 'T': 'TKelpResourceTexture'}
KIND_NAMES = {'C': 'colours', 'T': 'textures', 'F': 'fonts', 'M': 'margins', 'I': 'integers'}
# What the two skins must hold: the light one has every ID but the twelve dark-only colours.
EXPECTED_TOTALS = {'light': 164, 'dark': 176}
EXPECTED_KINDS = {'light': {'C': 112, 'T': 32, 'F': 15, 'M': 3, 'I': 2},
                  'dark': {'C': 124, 'T': 32, 'F': 15, 'M': 3, 'I': 2}}
DPI_BASE = 96


class TableError(Exception):
    pass


# ---- The table ------------------------------------------------------------------------------

class Entry:
    def __init__(self, line_number, ident, kind, values, description):
        self.line = line_number
        self.id = ident
        self.kind = kind
        self.values = values  # skin -> value text, or None when the skin lacks the ID
        self.description = description


def read_table(path):
    entries = []
    seen = set()
    with open(path, encoding='utf-8') as table:
        for number, raw in enumerate(table, 1):
            line = raw.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            fields = line.split('\t')
            if len(fields) < 4 or len(fields) > 5:
                raise TableError('%s:%d: 4 or 5 tab-separated columns expected' % (path, number))
            ident, kind, light, dark = fields[:4]
            description = fields[4] if len(fields) == 5 else ''
            if kind not in CLASS_NAMES:
                raise TableError('%s:%d: unknown kind %r' % (path, number, kind))
            if not ident or ident in seen:
                raise TableError('%s:%d: empty or repeated ID %r' % (path, number, ident))
            seen.add(ident)
            values = {'light': None if light == '-' else light,
                      'dark': None if dark == '-' else (light if dark == '' and light != '-' else dark)}
            if light == '-' and dark == '':
                raise TableError('%s:%d: %s is in neither skin' % (path, number, ident))
            for skin in SKINS:
                if values[skin] is not None:
                    check_value(path, number, kind, values[skin])
            entries.append(Entry(number, ident, kind, values, description))
    return entries


def is_argb(text):
    return len(text) == 8 and all(c in '0123456789ABCDEF' for c in text)


def check_value(path, number, kind, value):
    where = '%s:%d: ' % (path, number)
    if kind == 'C':
        if value and not value.startswith('=') and not is_argb(value):
            raise TableError(where + 'colour %r is neither AARRGGBB nor =ID' % value)
    elif kind == 'F':
        for word in value.split():
            key, _, rest = word.partition('=')
            if not ((key == '' and rest) or (key == 'color' and is_argb(rest)) or
                    (key == 'colorid' and rest) or word == 'style=bold'):
                raise TableError(where + 'font attribute %r is not known' % word)
    elif kind == 'M':
        parts = value.split(',')
        if len(parts) != 4 or not all(p.isdigit() for p in parts):
            raise TableError(where + 'margins %r are not l,t,r,b' % value)
    elif kind == 'I':
        if not value.lstrip('-').isdigit():
            raise TableError(where + 'integer %r' % value)
    elif kind == 'T':
        words = value.split()
        if not words or words[1:] not in ([], ['scalable=0']):
            raise TableError(where + 'texture %r' % value)
        if not words[0].startswith('=') and words[0] != 'empty' and words[0] not in PICTURES:
            raise TableError(where + 'no picture named %r' % words[0])


def followed_ids(entry, value):
    """The IDs an entry's value follows (its master and a font's colour)."""
    ids = []
    for word in value.split():
        if word.startswith('='):
            ids.append(word[1:])
        elif word.startswith('colorid='):
            ids.append(word[len('colorid='):])
    return ids


def check_links(entries):
    for skin in SKINS:
        kinds = {e.id: e.kind for e in entries if e.values[skin] is not None}
        for e in entries:
            value = e.values[skin]
            if value is None:
                continue
            for index, target in enumerate(followed_ids(e, value)):
                font_colour = e.kind == 'F' and 'colorid=' + target in value.split()
                wanted = 'C' if font_colour else e.kind
                if kinds.get(target) != wanted:
                    raise TableError('%s (%s skin) follows %s, which is no %s of that skin' %
                                     (e.id, skin, target, KIND_NAMES[wanted][:-1]))


# ---- Colours --------------------------------------------------------------------------------

def argb(text):
    value = int(text, 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, (value >> 24) & 255)


class Palette:
    """The colours of one skin, resolved through the table's links, and what is mixed of them."""

    def __init__(self, entries, skin):
        self.values = {e.id: e.values[skin] for e in entries if e.kind == 'C' and e.values[skin] is not None}
        self.skin = skin

    def colour(self, ident):
        value = self.values[ident]
        for _ in range(len(self.values)):
            if not value.startswith('='):
                r, g, b, a = argb(value)
                return (r / 255.0, g / 255.0, b / 255.0, a / 255.0)
            value = self.values[value[1:]]
        raise TableError('%s follows itself' % ident)

    def __getattr__(self, name):
        return self.colour(ROLES[name])


# The roles the pictures are drawn in, each a colour of the table.
ROLES = {
    'content': 'Common.Colors.Content',
    'content_disabled': 'Common.Colors.ContentDisabled',
    'background': 'Common.Colors.Background1',
    'border': 'Common.Colors.Border1',
    'border_strong': 'Common.Colors.Border3',
    'text': 'Common.Colors.Text',
    'text_disabled': 'Common.Colors.TextDisabled',
    'accent': 'EditBox.Colors.BorderFocused',
    'accent_fill': 'EditBox.Colors.ContentSelected',
    'on_accent': 'EditBox.Colors.TextSelected',
    'grid': 'TreeList.Colors.Grid',
    'header': 'Category.Colors.Header1',
    'group_text': 'Groups.Colors.HeaderText',
}

# How far a surface stands out from the background: a light skin needs little, a dark one more.
LIFT = {'light': 0.13, 'dark': 0.38}


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def with_alpha(colour, alpha):
    return (colour[0], colour[1], colour[2], colour[3] * alpha)


# Status colours (not tinted by an accent schema: the icons forbid coloration).
STATUS = {
    'light': {'success': (0.13, 0.56, 0.27, 1), 'warning': (0.93, 0.64, 0.05, 1), 'error': (0.80, 0.17, 0.19, 1),
              'information': (0.16, 0.42, 0.80, 1)},
    'dark': {'success': (0.25, 0.70, 0.38, 1), 'warning': (0.96, 0.72, 0.20, 1), 'error': (0.90, 0.32, 0.33, 1),
             'information': (0.33, 0.58, 0.93, 1)},
}


# ---- Drawing --------------------------------------------------------------------------------
# Shapes are signed distance functions (negative inside); a pixel is covered by the part of a
# one-pixel ramp around the edge that its centre lies in, which gives smooth edges at any size.

def sd_round_rect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2.0, (y0 + y1) / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0
    r = min(r, hw, hh)

    def d(x, y):
        qx, qy = abs(x - cx) - (hw - r), abs(y - cy) - (hh - r)
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return d, (x0, y0, x1, y1)


def sd_circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def sd_stroke(points, width):
    """A polyline of the given width with round ends and joins."""
    half = width / 2.0

    def d(x, y):
        return min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1)) - half
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return d, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def sd_polygon(points):
    count = len(points)

    def d(x, y):
        inside = False
        best = float('inf')
        for i in range(count):
            ax, ay = points[i]
            bx, by = points[(i + 1) % count]
            best = min(best, segment_distance(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -best if inside else best
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return d, (min(xs), min(ys), max(xs), max(ys))


def sd_grow(shape, amount):
    d, (x0, y0, x1, y1) = shape
    return (lambda x, y: d(x, y) - amount), (x0 - amount, y0 - amount, x1 + amount, y1 + amount)


class Canvas:
    """Premultiplied RGBA pixels in floats, rows from the top."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        a = colour[3] * coverage
        if a <= 0:
            return
        p = self.pixels[y * self.width + x]
        keep = 1.0 - a
        p[0] = colour[0] * a + p[0] * keep
        p[1] = colour[1] * a + p[1] * keep
        p[2] = colour[2] * a + p[2] * keep
        p[3] = a + p[3] * keep

    def fill(self, shape, colour, clip):
        """Fills a shape inside the clip rectangle (x0, y0, x1, y1) of whole pixels."""
        d, (bx0, by0, bx1, by1) = shape
        cx0, cy0, cx1, cy1 = clip
        x0, y0 = max(cx0, int(math.floor(bx0 - 1))), max(cy0, int(math.floor(by0 - 1)))
        x1, y1 = min(cx1, int(math.ceil(bx1 + 1))), min(cy1, int(math.ceil(by1 + 1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                coverage = 0.5 - d(x + 0.5, y + 0.5)
                if coverage > 0:
                    self.blend(x, y, colour, min(coverage, 1.0))

    def bgra_premultiplied(self):
        out = bytearray()
        for r, g, b, a in self.pixels:
            out += bytes((to_byte(b), to_byte(g), to_byte(r), to_byte(a)))
        return bytes(out)

    def has_alpha(self):
        return any(to_byte(p[3]) != 255 for p in self.pixels)


def to_byte(value):
    return max(0, min(255, int(math.floor(value * 255.0 + 0.5))))


class Frame:
    """One frame of a picture: drawing in the frame's own coordinates, clipped to it."""

    def __init__(self, canvas, left, top, width, height, scale):
        self.canvas, self.left, self.top = canvas, left, top
        self.w, self.h, self.s = width, height, scale

    def fill(self, shape, colour):
        d, (x0, y0, x1, y1) = shape
        l, t = self.left, self.top
        moved = (lambda x, y: d(x - l, y - t)), (x0 + l, y0 + t, x1 + l, y1 + t)
        self.canvas.fill(moved, colour, (l, t, l + self.w, t + self.h))

    def line(self, width):
        """A line width that stays whole pixels: 1 at 96 DPI, 2 from 168 DPI on."""
        return max(1, int(self.s + 0.25))

    def box(self, x0, y0, x1, y1, radius, face, edge, edge_width=None):
        """A rounded box with an edge: the edge colour under the face, so both edges are smooth."""
        width = self.line(0) if edge_width is None else edge_width
        if face is None:
            self.fill(ring(x0, y0, x1, y1, radius, width), edge)
            return
        if edge is not None and edge[3] > 0:
            self.fill(sd_round_rect(x0, y0, x1, y1, radius), edge)
            inner = sd_round_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(radius - width, 0))
        else:
            inner = sd_round_rect(x0, y0, x1, y1, radius)
        if face is not None and face[3] > 0:
            if edge is not None and edge[3] > 0 and face[3] < 1:
                # A translucent face must not show the edge under it.
                self.clear(inner)
            self.fill(inner, face)

    def clear(self, shape):
        d, (x0, y0, x1, y1) = shape
        for y in range(max(0, int(y0) - 1), min(self.h, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0) - 1), min(self.w, int(math.ceil(x1)) + 1)):
                if d(x + 0.5, y + 0.5) < -0.5:
                    p = self.canvas.pixels[(y + self.top) * self.canvas.width + x + self.left]
                    p[0] = p[1] = p[2] = p[3] = 0.0


# ---- Pictures -------------------------------------------------------------------------------
# A picture: its 96-DPI frame size, frame count, the DPIs it is drawn at, its layout and a routine
# that draws frame Index into a Frame in a palette. Margins and content offsets are 96-DPI values,
# scaled like the frame for every other DPI. Frames are stacked vertically unless said otherwise.

NORMAL, HOVER, PRESSED, DISABLED, ACTIVE = range(5)


class Picture:
    def __init__(self, name, size, frames, draw, dpis=(96,), margins=(0, 0, 0, 0), offsets=(0, 0, 0, 0),
                 stretch=0, horizontal=False, coloration=True):
        self.name, self.size, self.frames, self.draw = name, size, frames, draw
        self.dpis, self.margins, self.offsets = dpis, margins, offsets
        self.stretch, self.horizontal, self.coloration = stretch, horizontal, coloration


def dpi_scale(value, dpi):
    """kpDpiScale: MulDiv(value, dpi, 96), halves rounded away from zero."""
    if dpi == DPI_BASE:
        return value
    product = value * dpi
    sign = -1 if product < 0 else 1
    return sign * ((abs(product) * 2 + DPI_BASE) // (2 * DPI_BASE))


def surface(pal, skin):
    """What stands out of the background: the face of a button."""
    return mix(pal.background, pal.border, LIFT[skin])


def state_colours(pal, skin, state):
    """Face and edge of a push button in a visual state."""
    face = surface(pal, skin)
    if state == HOVER:
        return mix(face, pal.accent_fill, 0.14), mix(pal.border, pal.accent, 0.65)
    if state == PRESSED:
        return mix(face, pal.accent_fill, 0.30), pal.accent
    if state == DISABLED:
        return mix(pal.background, pal.content_disabled, 0.6), mix(pal.border, pal.background, 0.45)
    if state == ACTIVE:
        return face, pal.accent
    return face, pal.border


def draw_button(f, index, pal, skin):
    row, state = divmod(index, 5)
    face, edge = state_colours(pal, skin, state)
    r = 3 * f.s
    # Row 1 is the main part of a split button (its right side ends in the divider), row 2 the
    # drop-down part (square on the left, where it meets the divider).
    x0 = -r - 1 if row == 2 else 0
    x1 = f.w + r + 1 if row == 1 else f.w
    f.box(x0, 0, x1, f.h, r, face, edge)
    if state == ACTIVE:
        # The focused or default button: a second, softer ring inside the accent edge.
        w = f.line(0)
        f.fill(ring(x0 + w, w, x1 - w, f.h - w, r - w, w), with_alpha(pal.accent, 0.35))
    if row == 1:
        f.fill(sd_round_rect(f.w - f.line(0), 3 * f.s, f.w, f.h - 3 * f.s, 0), edge)


def ring(x0, y0, x1, y1, r, width):
    outer, box = sd_round_rect(x0, y0, x1, y1, r)
    inner, _ = sd_round_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(r - width, 0))
    return (lambda x, y: max(outer(x, y), -inner(x, y))), box


def flat_button(f, state, pal, skin, radius=3, selected=False):
    """A button that shows only when hovered, pressed or down (tool and header buttons)."""
    r = radius * f.s
    face = surface(pal, skin)
    if selected:
        f.box(0, 0, f.w, f.h, r, mix(face, pal.accent_fill, 0.24), mix(pal.border, pal.accent, 0.5))
    elif state == HOVER:
        f.box(0, 0, f.w, f.h, r, mix(face, pal.accent_fill, 0.14), mix(pal.border, pal.accent, 0.45))
    elif state == PRESSED:
        f.box(0, 0, f.w, f.h, r, mix(face, pal.accent_fill, 0.30), pal.accent)
    elif state == ACTIVE:
        f.box(0, 0, f.w, f.h, r, None, with_alpha(pal.accent, 0.8))


def draw_tool_button(f, index, pal, skin):
    flat_button(f, index % 5, pal, skin)


def draw_header_button(f, index, pal, skin):
    # Frames 0 to 4 are the visual states, frame 5 the button held down.
    flat_button(f, index % 5, pal, skin, radius=2, selected=index == 5)


def check_mark_colours(pal, skin, state, marked):
    """Face, edge and mark of a check box or radio button."""
    if state == DISABLED:
        face = mix(pal.background, pal.content_disabled, 0.6)
        edge = mix(pal.border, pal.background, 0.35)
        return (mix(face, pal.border, 0.5) if marked else face), edge, pal.text_disabled
    if not marked:
        face = pal.content
        edge = {NORMAL: pal.border_strong, HOVER: pal.accent, PRESSED: pal.accent, ACTIVE: pal.accent}[state]
        if state == HOVER:
            face = mix(pal.content, pal.accent_fill, 0.08)
        elif state == PRESSED:
            face = mix(pal.content, pal.accent_fill, 0.22)
        return face, edge, pal.accent_fill
    face = pal.accent_fill
    if state == HOVER:
        face = mix(pal.accent_fill, (1, 1, 1, 1), 0.15)
    elif state == PRESSED:
        face = mix(pal.accent_fill, (0, 0, 0, 1), 0.15)
    edge = mix(face, (0, 0, 0, 1), 0.12) if state == ACTIVE else face
    return face, edge, pal.on_accent


def draw_check_box(f, index, pal, skin):
    row, state = divmod(index, 5)  # rows: unchecked, checked, grayed
    u = f.w / 13.0
    face, edge, mark = check_mark_colours(pal, skin, state, row == 1)
    f.box(0, 0, f.w, f.h, 2.5 * u, face, edge)
    if state == ACTIVE:
        f.fill(ring(-0.0, 0, f.w, f.h, 2.5 * u, f.line(0)), edge)
    if row == 1:
        f.fill(sd_stroke([(3.3 * u, 6.7 * u), (5.6 * u, 9.0 * u), (9.9 * u, 4.2 * u)], 1.55 * u), mark)
    elif row == 2:
        colour = pal.text_disabled if state == DISABLED else pal.accent_fill
        f.fill(sd_round_rect(3.5 * u, 3.5 * u, 9.5 * u, 9.5 * u, 1.2 * u), colour)


def draw_radio_box(f, index, pal, skin):
    row, state = divmod(index, 5)  # rows: unchecked, checked
    u = f.w / 13.0
    c = f.w / 2.0
    face, edge, mark = check_mark_colours(pal, skin, state, row == 1)
    line = f.line(0)
    f.fill(sd_circle(c, c, c), edge)
    f.fill(sd_circle(c, c, c - line), face)
    if row == 1:
        f.fill(sd_circle(c, c, 2.4 * u), mark)


def draw_status_icons(f, index, pal, skin):
    # success, warning, error, critical warning, information
    u = f.w / 16.0
    colours = STATUS[skin]
    white = (1, 1, 1, 1)
    c = f.w / 2.0
    if index in (0, 2, 4):
        body = colours[('success', None, 'error', None, 'information')[index]]
        f.fill(sd_circle(c, c, 7.5 * u), body)
        if index == 0:
            f.fill(sd_stroke([(4.6 * u, 8.3 * u), (7.0 * u, 10.6 * u), (11.4 * u, 5.6 * u)], 1.7 * u), white)
        elif index == 2:
            f.fill(sd_stroke([(5.3 * u, 5.3 * u), (10.7 * u, 10.7 * u)], 1.7 * u), white)
            f.fill(sd_stroke([(10.7 * u, 5.3 * u), (5.3 * u, 10.7 * u)], 1.7 * u), white)
        else:
            f.fill(sd_circle(c, 4.6 * u, 1.05 * u), white)
            f.fill(sd_stroke([(c, 7.2 * u), (c, 11.6 * u)], 1.8 * u), white)
        return
    body = colours['warning'] if index == 1 else colours['error']
    mark = (0.12, 0.09, 0.02, 1) if index == 1 else white
    triangle = sd_polygon([(c, 1.6 * u), (15.0 * u, 14.4 * u), (1.0 * u, 14.4 * u)])
    f.fill(sd_grow(triangle, 0.6 * u), body)
    f.fill(sd_stroke([(c, 5.8 * u), (c, 9.6 * u)], 1.7 * u), mark)
    f.fill(sd_circle(c, 12.0 * u, 1.0 * u), mark)


def draw_progress_bar(f, index, pal, skin):
    # background of an enabled bar, the filled part, background of a disabled bar
    r = 2 * f.s
    if index == 0:
        f.fill(sd_round_rect(0, 0, f.w, f.h, r), mix(pal.background, pal.border, 0.55))
    elif index == 1:
        f.fill(sd_round_rect(0, 0, f.w, f.h, r), pal.accent_fill)
    else:
        f.fill(sd_round_rect(0, 0, f.w, f.h, r), mix(pal.background, pal.border, 0.25))


def draw_slider_track(f, index, pal, skin):
    # the track, the part of the track up to the thumb
    colour = mix(pal.background, pal.border_strong, 0.45) if index == 0 else pal.accent_fill
    f.fill(sd_round_rect(0, 0, f.w, f.h, f.w / 2.0 - 0.5), colour)


def draw_slider_thumb(f, index, pal, skin):
    # normal, hover, pressed, disabled
    c = f.w / 2.0
    line = f.line(0)
    if index == DISABLED:
        f.fill(sd_circle(c, c, c), mix(pal.border, pal.background, 0.2))
        f.fill(sd_circle(c, c, c - line), pal.content_disabled)
        return
    f.fill(sd_circle(c, c, c), pal.accent_fill if index else mix(pal.border_strong, pal.accent_fill, 0.35))
    f.fill(sd_circle(c, c, c - line), pal.content)
    dot = {NORMAL: 0.30, HOVER: 0.36, PRESSED: 0.26}[index]
    colour = mix(pal.accent_fill, (0, 0, 0, 1), 0.15) if index == PRESSED else pal.accent_fill
    f.fill(sd_circle(c, c, f.w * dot), colour)


def draw_tab_header(f, index, pal, skin):
    # normal, hover, selected, disabled; the tab stands on the page below it
    r = 3 * f.s
    line = f.line(0)
    if index == HOVER:
        f.fill(sd_round_rect(0, 0, f.w, f.h + r, r), mix(pal.background, pal.border, 0.30))
    elif index == 2:
        f.box(0, 0, f.w, f.h + r + line, r, pal.background, pal.border)
        f.fill(sd_round_rect(0, 0, f.w, 2 * line + r, r), pal.accent_fill)
        f.fill(sd_round_rect(line, 2 * line, f.w - line, 2 * line + r + 1, 0), pal.background)


def draw_popup_gutter(f, index, pal, skin):
    # The strip of item images: a quiet line at its right edge.
    f.fill(sd_round_rect(f.w - f.line(0), 0, f.w, f.h, 0), with_alpha(pal.border, 0.55))


def draw_popup_separator(f, index, pal, skin):
    middle = f.h // 2
    f.fill(sd_round_rect(0, middle, f.w, middle + 1, 0), mix(pal.border, pal.background, 0.25))


def draw_scroll_track(f, index, pal, skin):
    f.fill(sd_round_rect(0, 0, f.w, f.h, 0), mix(pal.content, pal.background, 0.6))


def thumb_colour(pal, state):
    return {NORMAL: mix(pal.background, pal.border_strong, 0.55), HOVER: pal.border_strong,
            PRESSED: mix(pal.border_strong, pal.text, 0.3),
            DISABLED: mix(pal.background, pal.border, 0.45)}[state]


def draw_scroll_thumb(f, index, pal, skin):
    # normal, hover, pressed, disabled
    f.fill(sd_round_rect(0, 0, f.w, f.h, min(f.w, f.h) / 2.0), thumb_colour(pal, index))


def draw_edit_button(f, index, pal, skin):
    # Row 0: a button inside an edit box; row 1: the drop-down part; the glyph, arrow or caption
    # is drawn by the control, so both rows are backgrounds whose face shows on hover and press.
    state = index % 5
    r = 2 * f.s
    inset = f.line(0)
    if state in (HOVER, PRESSED):
        face = mix(surface(pal, skin), pal.accent_fill, 0.16 if state == HOVER else 0.32)
        f.fill(sd_round_rect(inset, inset, f.w - inset, f.h - inset, r), face)
    if state != DISABLED:
        # Both keep a divider towards the text, so that a button without its face still reads as
        # one apart from the text.
        f.fill(sd_round_rect(0, 3 * f.s, f.line(0), f.h - 3 * f.s, 0), with_alpha(pal.border, 0.8))


def draw_spin_button(f, index, pal, skin):
    draw_edit_button(f, index % 5, pal, skin)


def draw_edit_cancel(f, index, pal, skin):
    # normal, hover: a cross that gets a round backing under the mouse
    u = f.w / 16.0
    c = f.w / 2.0
    colour = pal.text_disabled
    if index == 1:
        f.fill(sd_circle(c, c, 6.5 * u), mix(surface(pal, skin), pal.border, 0.45))
        colour = pal.text
    width = 1.3 * u
    f.fill(sd_stroke([(5.5 * u, 5.5 * u), (10.5 * u, 10.5 * u)], width), colour)
    f.fill(sd_stroke([(10.5 * u, 5.5 * u), (5.5 * u, 10.5 * u)], width), colour)


def draw_column_header(f, index, pal, skin):
    # Edges on every side (the tree list keeps the ones it asks for); the face inside.
    edge = mix(pal.grid, pal.border, 0.5)
    f.fill(sd_round_rect(0, 0, f.w, f.h, 0), edge)
    f.fill(sd_round_rect(1, 1, f.w - 1, f.h - 1, 0), pal.header)


def draw_column_header_fine(f, index, pal, skin):
    # The face and, at the right and bottom, the divider towards the next column and the rows.
    edge = mix(pal.grid, pal.border, 0.6)
    f.fill(sd_round_rect(0, 0, f.w, f.h, 0), edge)
    f.fill(sd_round_rect(0, 0, f.w - 1, f.h - 1, 0), pal.header)


def chevron(f, direction, colour, size=1.0):
    """A small open arrow pointing right, down, up or left in the middle of the frame."""
    u = min(f.w, f.h) / 10.0 * size
    cx, cy = f.w / 2.0, f.h / 2.0
    a, b = 2.0 * u, 3.6 * u
    points = {'down': [(cx - b, cy - a + 0.2 * u), (cx, cy + a - 0.4 * u + 0.6 * u), (cx + b, cy - a + 0.2 * u)],
              'up': [(cx - b, cy + a), (cx, cy - a), (cx + b, cy + a)],
              'right': [(cx - a + 0.3 * u, cy - b), (cx + a, cy), (cx - a + 0.3 * u, cy + b)]}[direction]
    f.fill(sd_stroke(points, max(1.15 * u, 1.0)), colour)


def draw_sort_arrow(f, index, pal, skin):
    # frame = 2 x ascending + enabled
    ascending, enabled = divmod(index, 2)
    colour = mix(pal.text, pal.background, 0.45) if enabled else mix(pal.border, pal.background, 0.2)
    u = f.w / 11.0
    cx, cy = f.w / 2.0, f.h / 2.0
    if ascending:
        points = [(cx - 3.5 * u, cy + 1.8 * u), (cx, cy - 1.8 * u), (cx + 3.5 * u, cy + 1.8 * u)]
    else:
        points = [(cx - 3.5 * u, cy - 1.8 * u), (cx, cy + 1.8 * u), (cx + 3.5 * u, cy - 1.8 * u)]
    f.fill(sd_stroke(points, 1.2 * u), colour)


def draw_group_expand_button(f, index, pal, skin):
    # collapsed, expanded
    chevron(f, 'down' if index else 'right', mix(pal.group_text, pal.background, 0.15))


def draw_row_expand_button(f, index, pal, skin):
    # collapsed, expanded
    chevron(f, 'down' if index else 'right', mix(pal.text, pal.background, 0.45))


def draw_header_button_glyphs(f, index, pal, skin):
    # close, pin, unpin
    u = f.w / 9.0
    colour = mix(pal.text, pal.background, 0.2)
    width = 1.1 * u
    if index == 0:
        f.fill(sd_stroke([(1.5 * u, 1.5 * u), (7.5 * u, 7.5 * u)], width), colour)
        f.fill(sd_stroke([(7.5 * u, 1.5 * u), (1.5 * u, 7.5 * u)], width), colour)
        return
    def at(x, y):  # the pin stands upright; unpinned it lies on its side
        return (x, y) if index == 1 else (9 * u - y, x)
    head = [at(3.0 * u, 1.0 * u), at(6.0 * u, 1.0 * u), at(6.0 * u, 5.0 * u), at(3.0 * u, 5.0 * u), at(3.0 * u, 1.0 * u)]
    f.fill(sd_stroke(head, width * 0.9), colour)
    f.fill(sd_stroke([at(1.5 * u, 5.4 * u), at(7.5 * u, 5.4 * u)], width), colour)
    f.fill(sd_stroke([at(4.5 * u, 5.4 * u), at(4.5 * u, 8.4 * u)], width), colour)


def draw_form_glyphs(f, index, pal, skin):
    # close, maximize, restore, minimize
    u = f.w / 10.0
    colour = pal.text
    width = max(1.0, 1.0 * u)
    h = width / 2.0
    if index == 0:
        f.fill(sd_stroke([(1.0 * u, 1.0 * u), (9.0 * u, 9.0 * u)], width), colour)
        f.fill(sd_stroke([(9.0 * u, 1.0 * u), (1.0 * u, 9.0 * u)], width), colour)
    elif index == 1:
        f.fill(ring(0.5 * u, 0.5 * u, 9.5 * u, 9.5 * u, 1.0 * u, width), colour)
    elif index == 2:
        f.fill(ring(0.5 * u, 2.5 * u, 7.5 * u, 9.5 * u, 1.0 * u, width), colour)
        f.fill(sd_stroke([(2.5 * u + h, 0.5 * u + h), (9.5 * u - h, 0.5 * u + h), (9.5 * u - h, 7.5 * u - h)], width),
               colour)
    else:
        f.fill(sd_stroke([(0.5 * u + h, 5.0 * u), (9.5 * u - h, 5.0 * u)], width), colour)


ALL_DPIS = (96, 120, 144, 192)
FEW_DPIS = (96, 144, 192)
PICTURES = {p.name: p for p in [
    Picture('button', (20, 21), 15, draw_button, margins=(4, 4, 4, 4), offsets=(2, 2, 2, 2)),
    Picture('check-box', (13, 13), 15, draw_check_box, dpis=ALL_DPIS, stretch=2),
    Picture('radio-box', (13, 13), 10, draw_radio_box, dpis=ALL_DPIS, stretch=2),
    Picture('tool-button', (16, 21), 5, draw_tool_button, margins=(4, 4, 4, 4), offsets=(2, 2, 2, 2)),
    Picture('status-icons', (16, 16), 5, draw_status_icons, dpis=ALL_DPIS, stretch=2, coloration=False),
    Picture('progress-bar', (8, 8), 3, draw_progress_bar, margins=(3, 3, 3, 3)),
    Picture('slider-track', (4, 4), 2, draw_slider_track, margins=(2, 2, 2, 2)),
    Picture('slider-thumb', (13, 13), 4, draw_slider_thumb, stretch=2),
    Picture('slider-thumb-narrow', (12, 12), 4, draw_slider_thumb, stretch=2),
    Picture('tab-header', (8, 18), 4, draw_tab_header, margins=(3, 4, 3, 2), offsets=(2, 2, 2, 0)),
    Picture('popup-gutter', (24, 2), 1, draw_popup_gutter, margins=(0, 0, 1, 0)),
    Picture('popup-separator', (8, 9), 1, draw_popup_separator, stretch=1),
    Picture('scroll-track', (8, 8), 1, draw_scroll_track),
    # The thumbs' caps are the ends' one row (column); the middle row (column) stretches, so a
    # thumb longer than its picture keeps its body.
    Picture('scroll-thumb-horz', (4, 4), 4, draw_scroll_thumb, margins=(1, 2, 1, 2), horizontal=True),
    Picture('size-grip', (8, 8), 1, draw_scroll_track),
    Picture('scroll-thumb-vert', (4, 4), 4, draw_scroll_thumb, margins=(2, 1, 2, 1)),
    Picture('edit-button', (17, 17), 10, draw_edit_button, dpis=ALL_DPIS, margins=(3, 3, 3, 3), offsets=(1, 1, 1, 1)),
    Picture('edit-cancel', (16, 16), 2, draw_edit_cancel, dpis=ALL_DPIS, stretch=2),
    Picture('spin-button', (20, 17), 10, draw_spin_button, dpis=ALL_DPIS, margins=(3, 3, 3, 3), offsets=(1, 1, 1, 1)),
    Picture('column-header', (4, 4), 1, draw_column_header, margins=(1, 1, 1, 1), offsets=(1, 1, 1, 1)),
    Picture('column-header-fine', (2, 2), 1, draw_column_header_fine, margins=(0, 0, 1, 1), offsets=(0, 0, 1, 1)),
    Picture('sort-arrow', (11, 15), 4, draw_sort_arrow, stretch=2),
    Picture('group-expand-button', (10, 10), 2, draw_group_expand_button, dpis=ALL_DPIS, stretch=2),
    Picture('group-expand-button-narrow', (9, 10), 2, draw_group_expand_button, dpis=FEW_DPIS, stretch=2),
    Picture('row-expand-button', (10, 10), 2, draw_row_expand_button, dpis=FEW_DPIS, stretch=2),
    Picture('header-button', (16, 16), 6, draw_header_button, margins=(3, 3, 3, 3)),
    Picture('header-button-glyphs', (9, 9), 3, draw_header_button_glyphs, dpis=FEW_DPIS, stretch=2),
    Picture('form-glyphs', (10, 10), 4, draw_form_glyphs, dpis=FEW_DPIS, stretch=2),
]}


class DrawnImage:
    """One picture drawn at one DPI."""

    def __init__(self, picture, dpi, pal, skin):
        self.picture, self.dpi = picture, dpi
        fw, fh = dpi_scale(picture.size[0], dpi), dpi_scale(picture.size[1], dpi)
        self.frame_size = (fw, fh)
        count = picture.frames
        self.width, self.height = (fw * count, fh) if picture.horizontal else (fw, fh * count)
        self.canvas = Canvas(self.width, self.height)
        scale = dpi / float(DPI_BASE)
        for index in range(count):
            left, top = (fw * index, 0) if picture.horizontal else (0, fh * index)
            picture.draw(Frame(self.canvas, left, top, fw, fh, scale), index, pal, skin)

    def scaled(self, rect):
        return tuple(dpi_scale(v, self.dpi) for v in rect)


# ---- Streams --------------------------------------------------------------------------------

def chunk(name, payload):
    return name.encode('ascii') + struct.pack('<i', len(payload)) + payload


def skin_image_stream(image):
    """One image in the chunk form, with its DPI."""
    p = image.picture
    flags = (1 if image.canvas.has_alpha() else 0) | 2  # premultiplied
    packed = zlib.compress(image.canvas.bgra_premultiplied(), 9)
    chunks = [
        chunk('bitz', struct.pack('<iiii', flags, image.width, image.height, len(packed)) + packed),
        chunk('draw', struct.pack('<iB', 1 if p.coloration else 0, p.stretch)),
        chunk('layt', struct.pack('<Bi4i4iB4i', 0 if p.horizontal else 1, p.frames, *image.scaled(p.margins),
                                  *image.scaled(p.offsets), 0, 0, 0, 0, 0)),
        chunk('fram', struct.pack('<Bi', 0, 0)),
        chunk('XDPI', struct.pack('<H', image.dpi)),
    ]
    return b'KLPIMG32' + struct.pack('<ii', 1, len(chunks)) + b''.join(chunks)


def skin_image_set_stream(images):
    return b'NEXT'.join(skin_image_stream(i) for i in sorted(images, key=lambda i: i.dpi))


def text_field(text):
    units = text.encode('utf-16-le')
    if len(units) // 2 > 65535:
        raise TableError('text too long: %r' % text[:40])
    return struct.pack('<i', len(units) // 2) + units


def prop(name, kind, value):
    body = text_field(name) + struct.pack('<B', kind)
    if kind == 1:
        return body + struct.pack('<i', value)
    if kind == 2:
        return body + text_field(value)
    if kind == 3:
        return body + struct.pack('<I', value)
    if kind in (4, 5):
        return body + struct.pack('<B', value)
    return body + struct.pack('<i', len(value)) + value


TEXT, INT, COLOUR, ORDINAL, SET, BINARY = 2, 1, 3, 4, 5, 6
BOOLEAN_FALSE = 1  # TKelpBoolean: Default 0, False 1, True 2
STYLE_BOLD = 1


def properties(entry, value, texture_stream):
    """The stored properties of one resource, in the order the reader applies them."""
    if entry.kind == 'C':
        if value == '':
            return []
        if value.startswith('='):
            return [prop('ID', TEXT, value[1:])]
        return [prop('Value', COLOUR, int(value, 16))]
    if entry.kind == 'I':
        return [prop('Value', INT, int(value))]
    if entry.kind == 'M':
        left, top, right, bottom = (int(v) for v in value.split(','))
        return [prop('Left', INT, left), prop('Top', INT, top), prop('Right', INT, right), prop('Bottom', INT, bottom)]
    if entry.kind == 'F':
        words = value.split()
        out = [prop('ID', TEXT, w[1:]) for w in words if w.startswith('=')]
        out += [prop('Color', COLOUR, int(w[6:], 16)) for w in words if w.startswith('color=')]
        out += [prop('ColorID', TEXT, w[8:]) for w in words if w.startswith('colorid=')]
        out += [prop('Style', SET, STYLE_BOLD) for w in words if w == 'style=bold']
        return out
    words = value.split()
    if words[0].startswith('='):
        return [prop('ID', TEXT, words[0][1:])]
    if words[0] == 'empty':
        return []
    out = [prop('Scalable', ORDINAL, BOOLEAN_FALSE)] if 'scalable=0' in words else []
    return out + [prop('Data', BINARY, texture_stream)]


def skin_stream(entries, skin, textures):
    items = []
    for e in entries:
        value = e.values[skin]
        if value is None:
            continue
        props = properties(e, value, textures.get(e.id))
        items.append(text_field(e.id) + text_field(e.description) + text_field(CLASS_NAMES[e.kind]) +
                     struct.pack('<i', len(props)) + b''.join(props))
    return b'KLPSKIN1' + struct.pack('<ii', 1, len(items)) + b''.join(items)


# ---- Cursors --------------------------------------------------------------------------------
# An arrow with a badge at its lower right: a red bar (remove), a link (link), a page (drop).

ARROW = [(1.0, 1.0), (1.0, 17.5), (5.2, 13.6), (8.0, 19.8), (10.6, 18.6), (7.9, 12.6), (13.4, 12.6)]
CURSOR_HOT_SPOT = (1, 1)


def draw_cursor(badge):
    canvas = Canvas(32, 32)
    clip = (0, 0, 32, 32)
    arrow = sd_polygon(ARROW)
    canvas.fill(sd_grow(arrow, 0.9), (0, 0, 0, 1), clip)
    canvas.fill(sd_grow(arrow, -0.3), (1, 1, 1, 1), clip)
    white, black = (1, 1, 1, 1), (0, 0, 0, 1)
    if badge == 'remove':
        canvas.fill(sd_circle(22.0, 22.0, 7.0), white, clip)
        canvas.fill(sd_circle(22.0, 22.0, 6.0), (0.80, 0.17, 0.19, 1), clip)
        canvas.fill(sd_stroke([(18.5, 22.0), (25.5, 22.0)], 2.0), white, clip)
    elif badge == 'link':
        canvas.fill(sd_round_rect(15.0, 15.0, 29.0, 29.0, 2.5), black, clip)
        canvas.fill(sd_round_rect(16.0, 16.0, 28.0, 28.0, 1.8), white, clip)
        canvas.fill(sd_stroke([(19.0, 26.0), (19.0, 21.5), (20.5, 19.5), (25.5, 19.5)], 1.6), black, clip)
        canvas.fill(sd_polygon([(24.0, 16.8), (27.2, 19.5), (24.0, 22.2)]), black, clip)
    else:
        canvas.fill(sd_polygon([(16.0, 15.0), (24.0, 15.0), (28.0, 19.0), (28.0, 29.0), (16.0, 29.0)]), black, clip)
        canvas.fill(sd_polygon([(17.0, 16.0), (23.5, 16.0), (27.0, 19.5), (27.0, 28.0), (17.0, 28.0)]), white, clip)
        canvas.fill(sd_stroke([(23.5, 16.0), (23.5, 19.5), (27.0, 19.5)], 1.0), black, clip)
    return canvas


def cursor_file(canvas, hot_spot):
    """A .cur file of one 32-bit image (straight alpha) with its AND mask."""
    size = 32
    xor = bytearray()
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = 0
        for x in range(size):
            r, g, b, a = canvas.pixels[y * size + x]
            alpha = to_byte(a)
            if alpha:
                xor += bytes((to_byte(b / a), to_byte(g / a), to_byte(r / a), alpha))
            else:
                xor += b'\0\0\0\0'
                bits |= 1 << (31 - x)
        mask += struct.pack('>I', bits)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 2, 1)
    entry = struct.pack('<BBBBHHII', size, size, 0, 0, hot_spot[0], hot_spot[1], len(image), 6 + 16)
    return directory + entry + image


CURSORS = [('CR_DRAGREMOVE', 'remove'), ('CR_DRAGLINK', 'link'), ('CR_DRAGDROP', 'drop')]


# ---- Contact sheets -------------------------------------------------------------------------

def png(width, height, rows):
    """A PNG of 8-bit RGB rows (bytes objects of 3 x width)."""
    raw = b''.join(b'\0' + row for row in rows)

    def block(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + block(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            block(b'IDAT', zlib.compress(raw, 9)) + block(b'IEND', b''))


def contact_sheet(lines, pal):
    """Every texture at every DPI, one line each: its frames side by side, enlarged three times,
    on the skin's background, then its first frame stretched by its margins as a control would
    draw it."""
    zoom, gap = 3, 6
    back = pal.background
    back_bytes = bytes(to_byte(c) for c in back[:3])
    rule = bytes(to_byte(c) for c in mix(back, pal.border, 0.6)[:3])
    width = max(gap + image.picture.frames * (image.frame_size[0] * zoom + gap) + 3 * image.frame_size[0] * zoom +
                2 * gap for _, image in lines) + gap
    height = sum(image.frame_size[1] * zoom + gap for _, image in lines) + gap
    sheet = bytearray(back_bytes * (width * height))

    def over(premultiplied):
        keep = 1.0 - premultiplied[3]
        return bytes(to_byte(premultiplied[i] + back[i] * keep) for i in range(3))

    def paste(x, y, rows):
        # Rows of source pixels, each drawn as a zoom x zoom block.
        for sy, row in enumerate(rows):
            line = b''.join(over(p) * zoom for p in row)
            for k in range(zoom):
                start = ((y + sy * zoom + k) * width + x) * 3
                sheet[start:start + len(line)] = line

    y = gap
    index_lines = []
    for ident, image in lines:
        fw, fh = image.frame_size
        pixels = image.canvas.pixels
        x = gap
        for frame in range(image.picture.frames):
            fx, fy = (frame * fw, 0) if image.picture.horizontal else (0, frame * fh)
            paste(x, y, [pixels[(fy + r) * image.width + fx:(fy + r) * image.width + fx + fw] for r in range(fh)])
            x += fw * zoom + gap
        for sy in range(fh * zoom):
            start = ((y + sy) * width + x) * 3
            sheet[start:start + 3] = rule
        x += gap
        paste(x, y, nine_part(image, 3 * fw, fh))
        index_lines.append('%s at %d dpi: %d x %d, %d frames of %d x %d' %
                           (ident, image.dpi, image.width, image.height, image.picture.frames, fw, fh))
        y += fh * zoom + gap
    rows = [bytes(sheet[r * width * 3:(r + 1) * width * 3]) for r in range(height)]
    return png(width, height, rows), '\n'.join(index_lines) + '\n'


def nine_part(image, width, height):
    """Frame 0 stretched to width x height pixels by its nine-part margins (nearest pixel), or
    centred for a picture drawn at its own size."""
    fw, fh = image.frame_size
    m = image.scaled(image.picture.margins)
    pixels = image.canvas.pixels
    if image.picture.stretch == 2:
        empty = (0.0, 0.0, 0.0, 0.0)
        out = [[empty] * width for _ in range(height)]
        ox, oy = (width - fw) // 2, (height - fh) // 2
        for y in range(fh):
            out[oy + y][ox:ox + fw] = pixels[y * image.width:y * image.width + fw]
        return out

    def source(pos, size, low, high, length):
        # The margins keep their pixels; the middle stretches.
        if pos < low:
            return pos
        if pos >= length - high:
            return size - (length - pos)
        middle = max(size - low - high, 1)
        return min(size - 1, low + (pos - low) * middle // max(length - low - high, 1))
    columns = [source(x, fw, m[0], m[2], width) for x in range(width)]
    return [[pixels[source(y, fh, m[1], m[3], height) * image.width + c] for c in columns] for y in range(height)]


# ---- Main -----------------------------------------------------------------------------------

def describe(entry, value, textures, images):
    if value == '':
        return 'no value'
    if entry.kind != 'T' or value.startswith('=') or value == 'empty':
        return value
    drawn = images[entry.id]
    sizes = ', '.join('%d dpi %dx%d' % (i.dpi, i.width, i.height) for i in drawn)
    return '%s: %d frames (%s)%s' % (value.split()[0], drawn[0].picture.frames, sizes,
                                     ', not scalable' if 'scalable=0' in value else '')


def count_check(entries):
    problems = []
    totals = {}
    for skin in SKINS:
        kinds = {k: 0 for k in CLASS_NAMES}
        for e in entries:
            if e.values[skin] is not None:
                kinds[e.kind] += 1
        totals[skin] = kinds
        if sum(kinds.values()) != EXPECTED_TOTALS[skin] or kinds != EXPECTED_KINDS[skin]:
            problems.append('%s skin holds %s' % (skin, kinds))
    return totals, problems


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(data)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: make-default-skins.py TABLE OUTDIR\n')
        return 2
    table, out_dir = argv[1], argv[2]
    try:
        entries = read_table(table)
        check_links(entries)
        totals, problems = count_check(entries)
        if problems:
            raise TableError('the counts are wrong: ' + '; '.join(problems))
    except TableError as error:
        sys.stderr.write('make-default-skins: %s\n' % error)
        return 1
    manifest = []
    for skin in SKINS:
        pal = Palette(entries, skin)
        textures, images, sheet = {}, {}, []
        for e in entries:
            value = e.values[skin]
            if e.kind != 'T' or value is None or value.startswith('=') or value == 'empty':
                continue
            picture = PICTURES[value.split()[0]]
            drawn = [DrawnImage(picture, dpi, pal, skin) for dpi in picture.dpis]
            images[e.id] = drawn
            textures[e.id] = skin_image_set_stream(drawn)
            write(os.path.join(out_dir, 'textures', skin, e.id + '.klpset'), textures[e.id])
            sheet += [(e.id, image) for image in drawn]
        write(os.path.join(out_dir, RESOURCE_NAMES[skin] + '.bin'), skin_stream(entries, skin, textures))
        picture_png, picture_index = contact_sheet(sheet, pal)
        write(os.path.join(out_dir, 'contact-sheet-%s.png' % skin), picture_png)
        write(os.path.join(out_dir, 'contact-sheet-%s.txt' % skin), picture_index.encode('utf-8'))
        for e in entries:
            if e.values[skin] is not None:
                manifest.append('%s\t%s\t%s\t%s' % (skin, e.id, e.kind, describe(e, e.values[skin], textures, images)))
        kinds = totals[skin]
        manifest.append('%s: %d items (%s); %d pictures of its own' %
                        (skin, sum(kinds.values()), ', '.join('%d %s' % (kinds[k], KIND_NAMES[k]) for k in KIND_NAMES),
                         len(images)))
    for name, badge in CURSORS:
        write(os.path.join(out_dir, name + '.cur'), cursor_file(draw_cursor(badge), CURSOR_HOT_SPOT))
        manifest.append('cursor %s: 32 x 32, hot spot %d, %d' % ((name,) + CURSOR_HOT_SPOT))
    write(os.path.join(out_dir, 'manifest.txt'), ('\n'.join(manifest) + '\n').encode('utf-8'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
