"""The tests' own writer of image-stream rectangles and frames (the sender's side)."""

import io
import struct

from PIL import Image


def compact(n):
    return bytes([0x80 | (n & 0x7F), 0x80 | ((n >> 7) & 0x7F), (n >> 14) & 0xFF])


def common(x, y, w, h, encoding=7):
    return struct.pack(">HHHHI", x, y, w, h, encoding)


def raw(x, y, w, h, pixels):
    return common(x, y, w, h, 0) + pixels


def tight(ctl, x, y, w, h, data):
    return common(x, y, w, h) + bytes([ctl]) + compact(len(data)) + data


def raw24(x, y, w, h, pixels24):
    return common(x, y, w, h) + bytes([0xD0, 24]) + bytes(10) + struct.pack(">I",
                                                                            len(pixels24)) + pixels24


def ex(ctl, x, y, w, full_h, data):
    return (common(x, y, w, full_h // 2) + bytes([ctl, 0]) + struct.pack(">HH", w, full_h) +
            bytes(6) + struct.pack("<I", len(data)) + data)


def stretch(w, h, pic_w, pic_h, data):
    return common(0, 0, w, h) + bytes([0xA0]) + struct.pack(">HH", pic_w, pic_h) + \
        compact(len(data)) + data


def update(rects):
    return struct.pack(">BBH", 0, 0, len(rects)) + b"".join(rects)


def mode1(rects):
    """Transfer mode 1: each rectangle led by 0x00, then the end byte 0xCA."""
    return b"".join(b"\0" + r for r in rects) + b"\xca"


def framed(payload, adapter=b"\x7f\0\0\1"):
    return b"TRRD0600" + adapter + bytes(4) + struct.pack(">I", len(payload)) + payload


def resolution(width, height, bpp):
    if bpp == 32:
        fmt = (32, 32, 0, 1, 255, 255, 255, 16, 8, 0)
    else:
        fmt = (16, 16, 0, 1, 31, 63, 31, 11, 5, 0)
    return struct.pack(">B3sHH", 200, bytes(3), width, height) + \
        struct.pack(">BBBBHHHBBB", *fmt) + bytes(3)


def bgrx(img):
    """An RGB image as 32-bit blue, green, red, unused pixels."""
    return img.tobytes("raw", "BGRX")


def jpeg(img, quality=95):
    out = io.BytesIO()
    img.save(out, "JPEG", quality=quality, subsampling=0)
    return out.getvalue()


def pattern(w, h, seed=0):
    """Screen-like content: bands of flat colour and a few hard edges."""
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 7 + seed) & 0xFF, (y * 13 + seed) & 0xF0, ((x // 8 + y // 8) * 40) & 0xFF)
    return img
