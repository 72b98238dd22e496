"""Rectangles of the image stream: the 12-byte header (big-endian), the control byte and the data of
every format, decoded into the framebuffer."""

import io
import struct
import zlib

import lzo
from PIL import Image

from .framebuffer import to_image as _image
from .wire import ProtocolError

COMPACT_LIMIT = 4194304
CONTROL = {0x00: "ZLIB", 0x90: "JPEG", 0xA0: "STRETCHJPEG", 0xB0: "VOK", 0xC0: "LZO",
           0xD0: "RAW24", 0xE0: "LZOEX", 0xF0: "JPEGEX"}
RESOLUTION_CHANGE = 200
UPDATE_END = 0xCA
PIXEL_FORMATS = {32: ((255, 255, 255), (16, 8, 0)), 16: ((31, 63, 31), (11, 5, 0))}


class Source:
    """Exact reads from bytes already in hand."""

    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.pos = 0

    def read(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("frame ends %d bytes short" % (self.pos + n - len(self.data)))
        out = self.data[self.pos:self.pos + n].tobytes()
        self.pos += n
        return out

    def remaining(self):
        return len(self.data) - self.pos


def compact_length(src):
    b = src.read(3)
    if not (b[0] & 0x80 and b[1] & 0x80):
        raise ProtocolError("compact length %s lacks its continuation bits" % b.hex())
    return (b[0] & 0x7F) | (b[1] & 0x7F) << 7 | b[2] << 14


def parse_resolution(body):
    """The 24-byte resolution-change message -> (width, height, bpp)."""
    if len(body) != 24:
        raise ProtocolError("resolution change of %d bytes" % len(body))
    (t, pad, width, height, bpp, depth, be, tc, rmax, gmax, bmax, rs, gs, bs,
     pad2) = struct.unpack(">B3sHHBBBBHHHBBB3s", body)
    if any(pad) or any(pad2):
        raise ProtocolError("resolution change padding is not zero")
    if bpp not in PIXEL_FORMATS or depth != bpp or be != 0 or tc != 1:
        raise ProtocolError("resolution change pixel format bpp %d depth %d big-endian %d "
                            "true-colour %d" % (bpp, depth, be, tc))
    if ((rmax, gmax, bmax), (rs, gs, bs)) != PIXEL_FORMATS[bpp]:
        raise ProtocolError("resolution change colour maxima or shifts wrong for %d bits" % bpp)
    if width == 0 or height == 0:
        raise ProtocolError("resolution change to %dx%d" % (width, height))
    return width, height, bpp


class RectDecoder:
    """Decodes rectangles of one image connection; holds the connection's single inflate stream."""

    def __init__(self, pj, fb, vok=None):
        self.pj = pj
        self.fb = fb
        self.vok = vok
        self.inflater = zlib.decompressobj()
        self.rules = pj.common_rules()

    def _check_support(self, name, rfb, sub):
        if self.pj.check_encodings and not self.pj.supports_code(rfb, sub):
            raise ProtocolError("%s rectangle, an encoding the projector did not declare" % name)

    def _data(self, src, length):
        if length == 0:
            raise ProtocolError("rectangle data length 0")
        if self.pj.max_rect_size and length > self.pj.max_rect_size:
            raise ProtocolError("rectangle data of %d bytes above MaxRectDataSize %d"
                                % (length, self.pj.max_rect_size))
        return src.read(length)

    def _bounds(self, x, y, w, h):
        if w == 0 or h == 0:
            raise ProtocolError("empty rectangle %dx%d" % (w, h))
        if x + w > self.fb.width or y + h > self.fb.height:
            raise ProtocolError("rectangle %d,%d %dx%d outside the %dx%d picture"
                                % (x, y, w, h, self.fb.width, self.fb.height))

    def decode(self, src):
        """Reads one rectangle from src and paints it; returns its description."""
        x, y, w, h, encoding = struct.unpack(">HHHHI", src.read(12))
        bpp = self.fb.bpp
        info = {"x": x, "y": y, "w": w, "h": h}
        if encoding == 0:
            self._bounds(x, y, w, h)
            data = src.read(w * h * (bpp // 8))
            self.fb.paste(_image(data, w, h, bpp), x, y)
            info.update(encoding="RAW", bytes=len(data))
            self._rules("RAW", x, y, w, h)
            return info
        if encoding != 7:
            raise ProtocolError("rectangle encoding %d" % encoding)
        ctl = src.read(1)[0]
        name = CONTROL.get(ctl)
        if name is None:
            raise ProtocolError("control byte 0x%02x" % ctl)
        info["encoding"] = name
        if name == "ZLIB":
            self._check_support(name, 6, 0)
        else:
            self._check_support(name, 7, ctl >> 4)
        getattr(self, "_" + name.lower())(src, x, y, w, h, info)
        if name == "JPEG":
            self._jpeg_width(x, w)
        if name not in ("STRETCHJPEG",):
            self._rules(name, x, y, w, info.get("full_height", h))
        return info

    def _jpeg_width(self, x, w):
        """JPEG rectangles are widened to a multiple of 8 pixels (and moved left at the right
        edge); only a picture narrower than that may leave a rectangle reaching past it."""
        if w % 8:
            raise ProtocolError("JPEG rectangle %d wide, not a multiple of 8" % w)

    def _rules(self, name, x, y, w, h):
        """The cutting rules of the declared encodings. JPEG widening moves and widens a piece,
        so JPEG rectangles answer only for the vertical rules."""
        if not self.pj.check_rules:
            return
        r = self.rules
        axes = [("y", y, h, 1)] if name in ("JPEG", "JPEGEX") else [("x", x, w, 0), ("y", y, h, 1)]
        for axis, pos, length, i in axes:
            if r["align"][i] and pos % r["align"][i]:
                raise ProtocolError("%s rectangle %s=%d off the alignment %d"
                                    % (name, axis, pos, r["align"][i]))
            if r["unit"][i] and length % r["unit"][i]:
                raise ProtocolError("%s rectangle length %d on %s not a multiple of the unit %d"
                                    % (name, length, axis, r["unit"][i]))
            if r["min"][i] and length < r["min"][i]:
                raise ProtocolError("%s rectangle length %d on %s below the minimum %d"
                                    % (name, length, axis, r["min"][i]))
            if r["max"][i] and length > r["max"][i]:
                raise ProtocolError("%s rectangle length %d on %s above the maximum %d"
                                    % (name, length, axis, r["max"][i]))

    def _zlib(self, src, x, y, w, h, info):
        self._bounds(x, y, w, h)
        size = w * h * self.fb.bytes_per_pixel
        data = self._data(src, compact_length(src))
        if size < 12:
            if len(data) != size:
                raise ProtocolError("short zlib rectangle of %d bytes for %d" % (len(data), size))
            pixels = data
        else:
            try:
                pixels = self.inflater.decompress(data)
            except zlib.error as e:
                raise ProtocolError("inflate failed: %s" % e)
            if len(pixels) != size or self.inflater.unconsumed_tail:
                raise ProtocolError("zlib rectangle inflates to %d bytes, expected %d"
                                    % (len(pixels), size))
        self.fb.paste(_image(pixels, w, h, self.fb.bpp), x, y)
        info["bytes"] = len(data)

    def _jpeg_image(self, data, w, h):
        try:
            img = Image.open(io.BytesIO(data))
            img.load()
        except Exception as e:  # Pillow raises many kinds for a broken stream
            raise ProtocolError("JPEG does not decode: %s" % e)
        if img.format != "JPEG" or img.mode != "RGB":
            raise ProtocolError("JPEG data is %s %s, expected 3-component JPEG"
                                % (img.format, img.mode))
        if img.info.get("progressive") or img.info.get("progression"):
            raise ProtocolError("JPEG is progressive, expected baseline")
        if img.size != (w, h):
            raise ProtocolError("JPEG of %dx%d in a %dx%d rectangle" % (img.size + (w, h)))
        return img

    def _jpeg(self, src, x, y, w, h, info):
        if x == 0 and self.fb.width < w < self.fb.width + 8:
            self._bounds(x, y, self.fb.width, h)   # widened past a picture narrower than 8n
        else:
            self._bounds(x, y, w, h)
        data = self._data(src, compact_length(src))
        self.fb.paste(self._jpeg_image(data, w, h), x, y)
        info["bytes"] = len(data)

    def _stretchjpeg(self, src, x, y, w, h, info):
        pw, ph = struct.unpack(">HH", src.read(4))
        data = self._data(src, compact_length(src))
        img = self._jpeg_image(data, w, h)
        if (pw, ph) != (self.fb.width, self.fb.height):
            raise ProtocolError("StretchJPEG for a %dx%d picture, the picture is %dx%d"
                                % (pw, ph, self.fb.width, self.fb.height))
        self.fb.paste(img.resize((pw, ph), Image.BILINEAR), 0, 0)
        info.update(bytes=len(data), picture_width=pw, picture_height=ph)

    def _vok(self, src, x, y, w, h, info):
        self._bounds(x, y, w, h)
        data = self._data(src, compact_length(src))
        info["bytes"] = len(data)
        if self.vok is None:
            info["unsupported"] = True
            return
        pixels, vw, vh, vbpp = self.vok.decode(data)
        if (vw, vh) != (w, h) or vbpp not in (24, 32):
            raise ProtocolError("Vok image %dx%d/%d in a %dx%d rectangle" % (vw, vh, vbpp, w, h))
        self.fb.paste(_image(pixels, w, h, vbpp), x, y)

    def _lzo_pixels(self, data, size):
        try:
            pixels = lzo.decompress(data, False, size)
        except lzo.error as e:
            raise ProtocolError("LZO data does not decompress: %s" % e)
        if len(pixels) != size:
            raise ProtocolError("LZO rectangle gives %d bytes, expected %d" % (len(pixels), size))
        return pixels

    def _lzo(self, src, x, y, w, h, info):
        self._bounds(x, y, w, h)
        data = self._data(src, compact_length(src))
        size = w * h * self.fb.bytes_per_pixel
        self.fb.paste(_image(self._lzo_pixels(data, size), w, h, self.fb.bpp), x, y)
        info["bytes"] = len(data)

    def _raw24(self, src, x, y, w, h, info):
        self._bounds(x, y, w, h)
        bits = src.read(1)[0]
        zeros = src.read(10)
        (length,) = struct.unpack(">I", src.read(4))
        if bits != 24 or any(zeros):
            raise ProtocolError("RAW24 header: %d bits, reserved %s" % (bits, zeros.hex()))
        if length != w * h * 3:
            raise ProtocolError("RAW24 data length %d for %dx%d" % (length, w, h))
        data = src.read(length)
        self.fb.paste(_image(data, w, h, 24), x, y)
        info["bytes"] = length

    def _ex_header(self, src, x, y, w, h):
        zero, fw, fh = struct.unpack(">BHH", src.read(5))
        reserved = src.read(6)
        (length,) = struct.unpack("<I", src.read(4))
        if zero or any(reserved):
            raise ProtocolError("extended header reserved bytes are not zero")
        if fw != w or h != fh // 2:
            raise ProtocolError("extended header %dx%d for a %dx%d half-height rectangle"
                                % (fw, fh, w, h))
        self._bounds(x, y, fw, fh)
        return fh, length

    def _doubled(self, img, fh):
        """Each sent row stands for two rows of the picture."""
        w, rows = img.size
        out = img.resize((w, rows * 2), Image.NEAREST)
        if rows * 2 < fh:
            full = Image.new("RGB", (w, fh))
            full.paste(out, (0, 0))
            full.paste(img.crop((0, rows - 1, w, rows)), (0, fh - 1))
            return full
        return out.crop((0, 0, w, fh))

    def _lzoex(self, src, x, y, w, h, info):
        fh, length = self._ex_header(src, x, y, w, h)
        data = self._data(src, length)
        rows = (fh + 1) // 2
        pixels = self._lzo_pixels(data, w * rows * self.fb.bytes_per_pixel)
        self.fb.paste(self._doubled(_image(pixels, w, rows, self.fb.bpp), fh), x, y)
        info.update(bytes=length, full_height=fh)

    def _jpegex(self, src, x, y, w, h, info):
        fh, length = self._ex_header(src, x, y, w, h)
        data = self._data(src, length)
        self.fb.paste(self._doubled(self._jpeg_image(data, w, fh // 2), fh), x, y)
        info.update(bytes=length, full_height=fh)
