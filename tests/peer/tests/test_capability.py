"""The capability block a projector sends, byte for byte, and the settings that shape it."""

import unittest

from peerlib import capability, config


def block(spec):
    return capability.block(config.load(None, [spec], 3620, 3621)[0])


class BlockTest(unittest.TestCase):
    def test_framing_and_fields_byte_for_byte(self):
        got = block("127.0.0.5,movie=1+3,multipc=1+2+1+4,encodings=JPEG+LZO,omit_records=9")
        expect = (
            "00 7600 00"                          # outer record: type 0, 16-bit length, reserved
            "01 04 04000000"                      # platform 4, variation 0
            "02 06 30313030 0000"                 # firmware "0100"
            "03 06 0004 0003 0000"                # panel 1024 x 768
            "04 06 08 00 0004 0003"               # XRGB8888 1024 x 768
            "05 2c 0709" + "00" * 20 + "070c" + "00" * 20 +   # JPEG and LZO entries, 22 bytes
            "06 04 01030000"                      # movie bytes
            "07 0a 01 00 01 0c 000000000000"      # audio: sending, RAW 22050 Hz 8-bit mono
            "08 08 9d 03 03 01 0000 0000"         # functions, DES+AES, MaxRectDataSize 0
            "0a 0a00 01020104000000000000")       # MultiPC: 2-byte length
        self.assertEqual(got.hex(), expect.replace(" ", ""))

    def test_function_bits_follow_the_settings(self):
        cases = [  # settings, byte 0 of record 8, byte 1, byte 3
            ("rect_header_bits=32,uni_tcp=0", 0x2D, 3, 1),
            ("interrupt_connection=0,pause_resume=0,retry_connection=0,rect_header_bits=0,"
             "aes=0,bidir_keepalive=0", 0x80, 1, 0),
        ]
        for settings, b0, b1, b3 in cases:
            with self.subTest(settings):
                raw = block("127.0.0.5," + settings)
                at = raw.index(bytes([8, 8]), 4)
                self.assertEqual((raw[at + 2], raw[at + 3], raw[at + 5]), (b0, b1, b3))

    def test_rect_header_rule(self):
        for bits, with_h, without_h in ((0, True, False), (16, True, False), (32, False, True),
                                        (48, True, True)):
            pj = config.load(None, ["127.0.0.5,rect_header_bits=%d" % bits], 3620, 3621)[0]
            self.assertEqual((pj.rect_with_header, pj.rect_without_header), (with_h, without_h))

    def test_exact_block_and_bad_settings(self):
        self.assertEqual(block("127.0.0.5,capability_hex=\"000100ff\""), bytes.fromhex("000100ff"))
        for spec in ("127.0.0.5,nosuch=1", "127.0.0.5,udp_answer=multicast", "name=X",
                     "127.0.0.5,mac=01:02"):
            with self.subTest(spec):
                with self.assertRaises(config.ConfigError):
                    config.load(None, [spec], 3620, 3621)


if __name__ == "__main__":
    unittest.main()
