"""Rectangle decoders against data made by zlib, python-lzo and Pillow."""

import os
import struct
import unittest
import zlib

import lzo
from PIL import Image, ImageChops, ImageStat

from peerlib import config, framebuffer, rects
from peerlib.wire import ProtocolError
from tests import frames as f


def projector(**kw):
    return config.Projector(dict({"address": "127.0.0.2"}, **kw), 0, 3620, 3621)


def decoder(w=64, h=48, bpp=32, **kw):
    fb = framebuffer.Framebuffer(w, h, bpp)
    return rects.RectDecoder(projector(**kw), fb), fb


def region(fb, x, y, w, h):
    return fb.image.crop((x, y, x + w, y + h))


class CompactLengthTest(unittest.TestCase):
    def test_values(self):
        for n, encoded in [(8, "888000"), (300, "ac8200"), (4194303, "ffffff")]:
            with self.subTest(n=n):
                self.assertEqual(f.compact(n).hex(), encoded)
                self.assertEqual(rects.compact_length(rects.Source(bytes.fromhex(encoded))), n)
        with self.assertRaises(ProtocolError):
            rects.compact_length(rects.Source(bytes.fromhex("080000")))


class LosslessTest(unittest.TestCase):
    def test_zlib_uses_one_inflate_stream_per_connection(self):
        dec, fb = decoder()
        a, b = f.pattern(16, 8, 1), f.pattern(16, 8, 1)  # equal content: the 2nd refers to the 1st
        z = zlib.compressobj(9, zlib.DEFLATED, 15, 9)
        first = z.compress(f.bgrx(a)) + z.flush(zlib.Z_SYNC_FLUSH)
        second = z.compress(f.bgrx(b)) + z.flush(zlib.Z_SYNC_FLUSH)
        dec.decode(rects.Source(f.tight(0x00, 0, 0, 16, 8, first)))
        info = dec.decode(rects.Source(f.tight(0x00, 16, 8, 16, 8, second)))
        self.assertEqual(info["encoding"], "ZLIB")
        self.assertEqual(region(fb, 16, 8, 16, 8).tobytes(), b.tobytes())
        fresh, _ = decoder()  # a stream reset between rectangles cannot read the second one
        with self.assertRaises(ProtocolError):
            fresh.decode(rects.Source(f.tight(0x00, 16, 8, 16, 8, second)))

    def test_lzo_raw_raw24_and_16_bit_pixels(self):
        img = f.pattern(12, 6, 5)
        dec, fb = decoder()
        dec.decode(rects.Source(f.tight(0xC0, 1, 2, 12, 6, lzo.compress(f.bgrx(img), 1, False))))
        self.assertEqual(region(fb, 1, 2, 12, 6).tobytes(), img.tobytes())
        dec.decode(rects.Source(f.raw(20, 2, 12, 6, f.bgrx(img))))
        self.assertEqual(region(fb, 20, 2, 12, 6).tobytes(), img.tobytes())
        dec.decode(rects.Source(f.raw24(40, 2, 12, 6, img.tobytes("raw", "BGR"))))
        self.assertEqual(region(fb, 40, 2, 12, 6).tobytes(), img.tobytes())
        # RGB565 words widen without bit replication: 0xFFFF -> (248, 252, 248).
        dec16, fb16 = decoder(bpp=16)
        words = struct.pack("<4H", 0xFFFF, 0xF800, 0x07E0, 0x001F)
        dec16.decode(rects.Source(f.raw(0, 0, 4, 1, words)))
        self.assertEqual(list(region(fb16, 0, 0, 4, 1).getdata()),
                         [(248, 252, 248), (248, 0, 0), (0, 252, 0), (0, 0, 248)])

    def test_lzoex_rows_stand_for_two_rows(self):
        dec, fb = decoder()
        full = f.pattern(8, 5, 9)
        taken = Image.new("RGB", (8, 3))
        for k in range(3):
            taken.paste(full.crop((0, 2 * k, 8, 2 * k + 1)), (0, k))
        data = lzo.compress(f.bgrx(taken), 1, False)
        info = dec.decode(rects.Source(f.ex(0xE0, 4, 4, 8, 5, data)))
        self.assertEqual(info["full_height"], 5)
        for y in range(5):
            self.assertEqual(region(fb, 4, 4 + y, 8, 1).tobytes(),
                             taken.crop((0, y // 2, 8, y // 2 + 1)).tobytes(), y)


class JpegTest(unittest.TestCase):
    def test_jpeg_made_by_pillow_lands_within_tolerance(self):
        img = Image.new("RGB", (16, 16), (200, 40, 90))
        img.paste((10, 220, 30), (0, 8, 16, 16))
        dec, fb = decoder()
        dec.decode(rects.Source(f.tight(0x90, 8, 8, 16, 16, f.jpeg(img))))
        diff = ImageStat.Stat(ImageChops.difference(region(fb, 8, 8, 16, 16), img))
        self.assertLess(max(diff.mean), 3.0)
        self.assertEqual(region(fb, 0, 0, 8, 8).getextrema(), ((0, 0),) * 3)  # untouched

    def test_jpegex_and_stretch(self):
        half = Image.new("RGB", (16, 8), (0, 0, 255))
        dec, fb = decoder(64, 48)
        dec.decode(rects.Source(f.ex(0xF0, 0, 0, 16, 16, f.jpeg(half))))
        self.assertGreater(region(fb, 0, 15, 16, 1).getpixel((8, 0))[2], 240)
        small = Image.new("RGB", (32, 24), (255, 255, 0))
        dec.decode(rects.Source(f.stretch(32, 24, 64, 48, f.jpeg(small))))
        self.assertGreater(min(fb.image.getpixel((63, 47))[:2]), 240)

    def test_size_mismatch_is_a_violation(self):
        dec, _ = decoder()
        with self.assertRaises(ProtocolError):   # 16-wide JPEG in a 20-wide rectangle
            dec.decode(rects.Source(f.tight(0x90, 0, 0, 20, 16,
                                            f.jpeg(Image.new("RGB", (16, 16))))))


class RuleTest(unittest.TestCase):
    CASES = [
        ("outside the picture", f.raw(60, 0, 8, 1, bytes(32)), {}),
        ("empty rectangle", f.raw(0, 0, 0, 1, b""), {}),
        ("unknown control byte", f.common(0, 0, 4, 4) + b"\x50", {}),
        ("unknown encoding", f.common(0, 0, 4, 4, 5), {}),
        ("undeclared encoding", f.tight(0xC0, 0, 0, 4, 4, lzo.compress(bytes(64), 1, False)),
         {"encodings": "JPEG+ZLIB"}),
        ("RAW24 with 32 bits", f.common(0, 0, 1, 1) + b"\xd0\x20" + bytes(10) +
         struct.pack(">I", 3) + bytes(3), {}),
        ("LZO short of the rectangle", f.tight(0xC0, 0, 0, 4, 4,
                                               lzo.compress(bytes(60), 1, False)), {}),
        ("above MaxRectDataSize", f.tight(0x90, 0, 0, 8, 8, bytes(100)), {"max_rect_size": 99}),
        ("ex header width", f.ex(0xE0, 0, 0, 8, 4, b"x")[:12] + b"\xe0\0\0\x09\0\4" + bytes(6)
         + struct.pack("<I", 1) + b"x", {}),
        ("truncated", f.raw(0, 0, 4, 4, bytes(10)), {}),
    ]

    def test_breaches(self):
        for name, data, kw in self.CASES:
            with self.subTest(name):
                dec, _ = decoder(**kw)
                with self.assertRaises(ProtocolError):
                    dec.decode(rects.Source(data))

    RULES = {"encodings": [{"code": "RAW32", "align": [8, 2], "unit": [8, 2], "min": [8, 2],
                            "max": [32, 16]},
                           {"code": "JPEG", "align": [4, 0], "unit": [0, 0], "min": [16, 0],
                            "max": [48, 0]}]}

    def test_cutting_rules_of_the_declared_encodings(self):
        # Common rules: align (8, 2), unit (8, 2), min (16, 2), max (32, 16).
        good = [f.raw(8, 2, 16, 2, bytes(16 * 2 * 4)), f.raw(0, 0, 32, 16, bytes(32 * 16 * 4))]
        bad = [("x off the alignment", f.raw(4, 2, 16, 2, bytes(128))),
               ("width off the unit", f.raw(8, 2, 20, 2, bytes(160))),
               ("width below the minimum", f.raw(8, 2, 8, 2, bytes(64))),
               ("height above the maximum", f.raw(0, 0, 16, 18, bytes(16 * 18 * 4))),
               ("JPEG width not a multiple of 8",
                f.tight(0x90, 0, 0, 20, 4, f.jpeg(Image.new("RGB", (20, 4)))))]
        for data in good:
            decoder(**self.RULES)[0].decode(rects.Source(data))
        for name, data in bad:
            with self.subTest(name):
                with self.assertRaises(ProtocolError):
                    decoder(**self.RULES)[0].decode(rects.Source(data))
        # A picture narrower than a multiple of 8 lets a JPEG rectangle at x 0 reach past it.
        dec, fb = decoder(w=12, h=8)
        dec.decode(rects.Source(f.tight(0x90, 0, 0, 16, 8, f.jpeg(Image.new("RGB", (16, 8))))))

    def test_vok_without_library_is_reported_unsupported(self):
        dec, fb = decoder()
        info = dec.decode(rects.Source(f.tight(0xB0, 0, 0, 4, 4, b"VOK1" + bytes(12))))
        self.assertTrue(info["unsupported"])


VOK = os.environ.get("AIRHOP_VOK", "")


@unittest.skipUnless(os.path.exists(VOK), "AIRHOP_VOK does not name a built Vok.so")
class VokTest(unittest.TestCase):
    def test_rectangle_encoded_by_the_library_lands_exactly(self):
        import ctypes
        from peerlib.vok import Vok
        lib = ctypes.CDLL(VOK)
        img = f.pattern(24, 10, 3)
        src = f.bgrx(img)
        out = ctypes.create_string_buffer(16 + 10 * 2 + len(src))
        n = lib.VokvEnc(24, 10, src, out, 0, 32)
        self.assertGreater(n, 0)
        self.assertEqual(out.raw[4], 2)   # screen content is context coded
        fb = framebuffer.Framebuffer(64, 48, 32)
        dec = rects.RectDecoder(projector(), fb, Vok(VOK))
        info = dec.decode(rects.Source(f.tight(0xB0, 30, 20, 24, 10, out.raw[:n])))
        self.assertNotIn("unsupported", info)
        self.assertEqual(region(fb, 30, 20, 24, 10).tobytes(), img.tobytes())
        with self.assertRaises(ProtocolError):   # a stream with a byte too many
            dec.decode(rects.Source(f.tight(0xB0, 30, 20, 24, 10, out.raw[:n] + b"\0")))

    def test_stream_written_by_hand_decodes(self):
        from peerlib.vok import Vok
        # 2x1 pixels, 24 bits: row predictor left, one literal token of two pixels.
        stream = b"VOK1\x01\x18\x00\x00" + struct.pack("<II", 2, 1) + b"\x00\x01" + \
            bytes([10, 20, 30]) + bytes([1, 1, 1])
        pixels, w, h, bpp = Vok(VOK).decode(stream)
        self.assertEqual((pixels, w, h, bpp), (bytes([10, 20, 30, 11, 21, 31]), 2, 1, 24))


if __name__ == "__main__":
    unittest.main()
