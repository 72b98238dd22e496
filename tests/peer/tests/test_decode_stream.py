"""decode_stream.py: recorded streams decoded from a file, as the engine's round-trip tests use it."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import lzo
from PIL import Image

from peerlib import ciphers
from tests import frames as f

TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    "decode_stream.py")


class DecodeStreamTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="peer-decode-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_tool(self, data, *args):
        path = os.path.join(self.dir, "stream.bin")
        with open(path, "wb") as out:
            out.write(data)
        png = os.path.join(self.dir, "out.png")
        r = subprocess.run([sys.executable, TOOL, path, "--png", png] + list(args),
                           capture_output=True, text=True, timeout=60)
        events = [json.loads(line) for line in r.stdout.splitlines()]
        return r, events, png

    def test_aes_mode0_stream_with_a_raw_cipher_key(self):
        key = bytes.fromhex("0102030405060708")
        aes = ciphers.FrameCipher(2, key)
        a = f.pattern(8, 4, 2)
        stream = (f.framed(aes.encrypt_frame(f.update([f.raw(0, 0, 8, 4, f.bgrx(a))]))) +
                  f.framed(aes.encrypt_frame(f.update([f.tight(0xC0, 8, 4, 8, 4, lzo.compress(
                      f.bgrx(a), 1, False))]))))
        r, events, png = self.run_tool(stream, "--size", "16x8", "--crypt", "2",
                                       "--cipher-key", key.hex())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([(e["frame"], e["encodings"]) for e in events],
                         [(1, {"RAW": 1}), (2, {"LZO": 1})])
        img = Image.open(png).convert("RGB")
        self.assertEqual(img.crop((8, 4, 16, 8)).tobytes(), a.tobytes())

    def test_broken_streams_exit_3(self):
        good = f.mode1([f.raw(0, 0, 2, 2, bytes(16))])
        for name, data in [("truncated", good[:-1]), ("bad lead byte", b"\x07" + good[1:])]:
            with self.subTest(name):
                r, events, _ = self.run_tool(data, "--size", "4x4", "--mode", "1")
                self.assertEqual(r.returncode, 3)
                self.assertEqual(events[-1]["event"], "violation")

    def test_audio_stream(self):
        data = b"".join(b"\xc9" + struct.pack("<I", n) + bytes(n) for n in (4, 0, 8))
        r, events, _ = self.run_tool(data, "--kind", "audio", "--sound", "44100:16:2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([e["pcm_bytes"] for e in events], [4, 0, 8])


if __name__ == "__main__":
    unittest.main()
