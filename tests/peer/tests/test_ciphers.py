"""The peer's own DES and AES against the published vectors, the frame framing, and the scrambler."""

import os
import struct
import unittest

from peerlib import ciphers


class BlockCipherTest(unittest.TestCase):
    def test_des_matches_the_fips_vector_with_the_key_bits_mirrored(self):
        # FIPS 81 / the classic DES vector: key 0123456789ABCDEF, "Now is t" -> 3FA40E8A984D4815.
        # The session's DES takes each key byte with its bits mirrored, so the key that gives the
        # standard result is the mirrored one.
        standard_key = bytes.fromhex("0123456789abcdef")
        c = ciphers.FrameCipher(1, ciphers.mirror_bits(standard_key))
        self.assertEqual(c.encrypt_blocks(b"Now is t").hex(), "3fa40e8a984d4815")
        self.assertEqual(c.decrypt_blocks(bytes.fromhex("3fa40e8a984d4815")), b"Now is t")
        self.assertEqual(ciphers.mirror_bits(b"\x01\x80\x0f"), b"\x80\x01\xf0")

    def test_aes_matches_fips_197(self):
        c = ciphers.FrameCipher(2, bytes(range(16)))
        plain = bytes.fromhex("00112233445566778899aabbccddeeff")
        self.assertEqual(c.encrypt_blocks(plain).hex(), "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(c.decrypt_blocks(bytes.fromhex("69c4e0d86a7b0430d8cdb78070b4c55a")),
                         plain)

    def test_eight_byte_aes_key_is_doubled(self):
        k = bytes(range(8))
        self.assertEqual(ciphers.FrameCipher(2, k).encrypt_blocks(bytes(16)),
                         ciphers.FrameCipher(2, k + k).encrypt_blocks(bytes(16)))


class FrameTest(unittest.TestCase):
    CASES = [  # (mode, plain length, encrypted length)
        (2, 0, 16), (2, 16, 32), (2, 17, 48), (1, 0, 8), (1, 17, 32), (1, 8, 16),
    ]

    def test_lengths_and_round_trip(self):
        for mode, n, total in self.CASES:
            with self.subTest(mode=mode, n=n):
                c = ciphers.FrameCipher(mode, b"\x11\x22\x33\x44\x55\x66\x77\x88")
                plain = os.urandom(n)
                frame = c.encrypt_frame(plain)
                self.assertEqual(len(frame), total)
                length = c.length_block(frame[:c.block])
                self.assertEqual(length, n)
                self.assertEqual(c.decrypt_body(frame[c.block:], length), plain)

    def test_length_block_layout_and_ecb(self):
        c = ciphers.FrameCipher(1, b"ABCDEFGH")
        frame = c.encrypt_frame(b"12345678" * 2 + b"x")
        self.assertEqual(c.decrypt_blocks(frame[:8]), struct.pack(">I", 17) + bytes(4))
        self.assertEqual(frame[8:16], frame[16:24])  # equal plain blocks, equal cipher blocks
        self.assertEqual(c.decrypt_blocks(frame[24:]), b"x" + bytes(7))

    def test_broken_frames_are_rejected(self):
        c = ciphers.FrameCipher(2, b"ABCDEFGH")
        frame = c.encrypt_frame(b"abc")
        with self.assertRaises(ValueError):   # a block that is not a length block
            c.length_block(c.encrypt_blocks(b"\0\0\0\3" + b"\1" + bytes(11)))
        with self.assertRaises(ValueError):   # non-zero padding
            c.decrypt_body(c.encrypt_blocks(b"abcd" + bytes(12)), 3)
        with self.assertRaises(ValueError):   # body of the wrong size
            c.decrypt_body(frame[16:] + frame[16:], 3)


def literal_word(w, tap, mask, offset, out_bit):
    """The transform exactly as written: T = highest set bit of tap, f = XOR over j < T of
    ((s & mask) >> j), result gets the state's output bit, the state takes f & 1."""
    t = tap.bit_length() - 1
    s, result = w, 0
    for _ in range((w & 0xFFF) + offset):
        f = 0
        for j in range(t):
            f ^= (s & mask) >> j
        result = ((result << 1) | ((s >> out_bit) & 1)) & 0xFFFFFFFF
        s = ((s << 1) | (f & 1)) & 0xFFFFFFFF
    return result & 0xFFFF


class ScramblerTest(unittest.TestCase):
    def test_words_follow_the_written_transform(self):
        for values in [(0x00010000, 0x0000B400, 17, 16), (0x80000000, 0x80200003, 3, 31),
                       (0x4, 0x3, 0, 16)]:
            s = ciphers.Scrambler(*values)
            for w in (0, 1, 0x3132, 0x3938, 0xFFFF, 0x8001):
                with self.subTest(values=values, w=w):
                    self.assertEqual(s.word(w), literal_word(w, *values))

    def test_key_is_four_little_endian_words(self):
        s = ciphers.Scrambler(0x00010000, 0x0000B400, 17, 16)
        key = s.key(b"12345678")
        words = struct.unpack("<4H", b"12345678")
        self.assertEqual(key, struct.pack("<4H", *(literal_word(w, 0x00010000, 0x0000B400, 17, 16)
                                                   for w in words)))
        with self.assertRaises(ValueError):
            s.key(b"1234567")


if __name__ == "__main__":
    unittest.main()
