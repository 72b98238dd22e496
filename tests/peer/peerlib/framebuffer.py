"""The projector's picture: an RGB image that rectangles are pasted into, and its PNG snapshots."""

import os
import threading

from PIL import Image, ImageChops

# Low-byte and high-byte tables that turn RGB565 little-endian words into 8-bit channels the way the
# PC widens them (no bit replication): blue = low 5 bits << 3, green = bits 5-10 << 2,
# red = bits 11-15 << 3.
_B_LO = bytes(((v & 31) << 3) for v in range(256))
_G_LO = bytes(((v >> 5) << 2) for v in range(256))
_G_HI = bytes(((v & 7) << 5) for v in range(256))
_R_HI = bytes((v & 0xF8) for v in range(256))


def to_image(data, width, height, bpp):
    """Pixels of 32 (blue, green, red, unused), 24 (blue, green, red) or 16 bits (RGB565) as RGB."""
    if bpp == 32:
        return Image.frombytes("RGB", (width, height), bytes(data), "raw", "BGRX")
    if bpp == 24:
        return Image.frombytes("RGB", (width, height), bytes(data), "raw", "BGR")
    if bpp == 16:
        lo, hi = bytes(data[0::2]), bytes(data[1::2])
        size = (width, height)
        # The two green parts occupy different bits, so adding them is OR-ing them.
        green = ImageChops.add(Image.frombytes("L", size, lo.translate(_G_LO)),
                               Image.frombytes("L", size, hi.translate(_G_HI)))
        return Image.merge("RGB", [Image.frombytes("L", size, hi.translate(_R_HI)), green,
                                   Image.frombytes("L", size, lo.translate(_B_LO))])
    raise ValueError("no pixel format of %d bits" % bpp)


class Framebuffer:
    def __init__(self, width, height, bpp):
        self.lock = threading.Lock()
        self.reset(width, height, bpp)

    def reset(self, width, height, bpp):
        with self.lock:
            self.width, self.height, self.bpp = width, height, bpp
            self.image = Image.new("RGB", (width, height))

    @property
    def bytes_per_pixel(self):
        return self.bpp // 8

    def paste(self, img, x, y):
        with self.lock:
            self.image.paste(img, (x, y))

    def snapshot(self, path):
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with self.lock:
            img = self.image.copy()
        tmp = path + ".tmp"
        img.save(tmp, "PNG")
        os.replace(tmp, path)
        return path
