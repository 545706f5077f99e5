"""Writes spokewire.ico: a spoked wheel at 16x16 and 32x32 pixels, drawn here
(no image files, standard library only), so that Explorer and the taskbar show
the exe as the bridge's own. Usage: make_icon.py OUTPUT"""

import math
import struct
import sys

RIM = (0x1F, 0x8A, 0x70)  # teal, as (red, green, blue)
SPOKE = (0x5C, 0x67, 0x70)
SPOKES = 8


def coverage(size, x, y):
    """(colour, opacity 0..1) of the pixel whose centre is (x, y): the rim, the hub, a spoke, or nothing."""
    centre = size / 2
    dx, dy = x - centre, y - centre
    r = math.hypot(dx, dy)
    outer, width = size / 2 - 0.5, max(1.5, size / 10)

    def band(distance, half):
        return max(0.0, min(1.0, half + 0.5 - distance))

    rim = band(abs(r - (outer - width / 2)), width / 2)
    hub = band(r, size / 10)
    angle = math.atan2(dy, dx) % (2 * math.pi / SPOKES)
    off_spoke = r * math.sin(min(angle, 2 * math.pi / SPOKES - angle))
    spoke = band(off_spoke, 0.5) if r < outer - width else 0.0
    if max(rim, hub) >= spoke:
        return RIM, max(rim, hub)
    return SPOKE, spoke


def image(size):
    """One icon image: a 32-bit BMP (rows bottom-up, height doubled) and its AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(range(size)):
        for column in range(size):
            (red, green, blue), alpha = coverage(size, column + 0.5, row + 0.5)
            pixels += bytes((blue, green, red, round(alpha * 255)))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)  # the alpha channel is the mask


def icon(sizes):
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(icon([16, 32]))
