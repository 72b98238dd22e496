"""End to end on the stream port: a session, then image and audio connections carrying frames that
the test writes itself."""

import socket
import struct
import time
import unittest
import zlib

import lzo
from PIL import Image

from peerlib import ciphers, main
from tests import frames as f
from tests import harness as h

MAC2 = h.mac(2)


def framed(payload):
    """A mode-0 frame from the PC's address, as the tests' PC connects from it."""
    return f.framed(payload, adapter=socket.inet_aton(h.PC))


PJ = h.PJ1 + ",name=A,rect_header_bits=48,keepalive_via=none"


class StreamCase(h.PeerCase):
    def session(self, peer, **kw):
        s = self.tcp(h.PJ1, peer.session_port)
        s.sendall(h.msg(h.PC, 4, h.reqconnect_body(MAC2, **kw)))
        self.assertEqual(h.recv_messages(s, 1)[0][0], 5)
        peer.wait_event("session")
        return s

    def stream(self, peer):
        return self.tcp(h.PJ1, peer.stream_port)

    def cipher(self, mode, key=b"12345678"):
        return ciphers.FrameCipher(mode, ciphers.Scrambler(*main.SCRAMBLER).key(key))

    def snapshot(self, peer):
        answer = peer.command("snapshot A")
        self.assertTrue(answer.startswith("ok "), answer)
        return Image.open(answer[3:]).convert("RGB")


class ImageTest(StreamCase):
    def test_mode0_aes_frames_with_a_resolution_change(self):
        peer = self.start(PJ)
        self.session(peer, crypt=2, width=64, height=48, options=0)
        img = self.stream(peer)
        aes = self.cipher(2)
        a = f.pattern(16, 16, 4)
        z = zlib.compressobj(9, zlib.DEFLATED, 15, 9)
        zdata = z.compress(f.bgrx(a)) + z.flush(zlib.Z_SYNC_FLUSH)
        frame1 = f.update([f.tight(0x00, 0, 0, 16, 16, zdata), f.raw(48, 32, 16, 16, f.bgrx(a))])
        img.sendall(framed(aes.encrypt_frame(frame1)))
        e = peer.wait_event("frame", frame=1)
        self.assertEqual((e["mode"], e["encryption"], e["rect_count"], e["encodings"]),
                         (0, "aes", 2, {"ZLIB": 1, "RAW": 1}))
        self.assertEqual(e["bytes"], 20 + 16 + aes.body_size(len(frame1)))
        shot = self.snapshot(peer)
        self.assertEqual(shot.crop((0, 0, 16, 16)).tobytes(), a.tobytes())
        self.assertEqual(shot.crop((48, 32, 64, 48)).tobytes(), a.tobytes())
        # The resolution change sets the picture up again; the next frame uses the new size.
        img.sendall(framed(aes.encrypt_frame(f.resolution(32, 16, 16))))
        self.assertEqual(peer.wait_event("resolution")["width"], 32)
        words = struct.pack("<H", 0xF800) * (32 * 16)
        img.sendall(framed(aes.encrypt_frame(f.update(
            [f.tight(0xC0, 0, 0, 32, 16, lzo.compress(words, 1, False))]))))
        peer.wait_event("frame", frame=3)
        shot = self.snapshot(peer)
        self.assertEqual((shot.size, shot.getpixel((31, 15))), ((32, 16), (248, 0, 0)))

    def test_mode1_plain_and_des_frames(self):
        for crypt in (0, 1):
            with self.subTest(crypt=crypt):
                peer = self.start(PJ)
                self.session(peer, crypt=crypt, width=40, height=20, options=4)
                img = self.stream(peer)
                a, b = f.pattern(8, 8, 1), f.pattern(12, 4, 2)
                frame = f.mode1([f.raw(0, 0, 8, 8, f.bgrx(a)),
                                 f.raw24(20, 10, 12, 4, b.tobytes("raw", "BGR"))])
                data = self.cipher(1).encrypt_frame(frame) if crypt else frame
                img.sendall(data[:5])
                time.sleep(0.05)   # a frame split over sends is still one frame
                img.sendall(data[5:] + data)
                e = peer.wait_event("frame", frame=2)
                self.assertEqual((e["mode"], e["rect_count"], e["bytes"]), (1, 2, len(data)))
                shot = self.snapshot(peer)
                self.assertEqual(shot.crop((20, 10, 32, 14)).tobytes(), b.tobytes())
                self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_a_new_image_connection_starts_a_new_inflate_stream(self):
        peer = self.start(PJ)
        self.session(peer, width=16, height=16)
        a = f.pattern(16, 16, 7)
        for round in (1, 2):
            img = self.stream(peer)
            z = zlib.compressobj(9, zlib.DEFLATED, 15, 9)
            data = z.compress(f.bgrx(a)) + z.flush(zlib.Z_SYNC_FLUSH)
            img.sendall(framed(f.update([f.tight(0x00, 0, 0, 16, 16, data)])))
            peer.wait_event("frame", frame=round)
            img.close()
            self.assertEqual(len([e for e in peer.events() if e["event"] == "stream_open"]),
                             round)
            peer.wait_event("stream_closed", kind="image")
        self.assertEqual(self.snapshot(peer).tobytes(), a.tobytes())
        self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_preset_streams_need_no_session(self):
        peer = self.start(config={"projectors": [{"name": "A", "address": h.PJ1,
                                                  "preset": {"width": 8, "height": 8}}]})
        img = self.stream(peer)
        img.sendall(framed(f.update([f.raw(0, 0, 8, 8, bytes(256))])))
        self.assertEqual(peer.wait_event("frame")["rect_count"], 1)


class AudioTest(StreamCase):
    def test_des_audio_frames_after_the_image_connection(self):
        peer = self.start(PJ)
        self.session(peer, crypt=1, options=2, sound=(1, 0x0C))  # 22050 Hz, 8 bits, mono
        self.stream(peer)
        audio = self.stream(peer)
        des = self.cipher(1)
        for n, fill in ((1102, 0x80), (0, 0x80), (6, 0x10)):
            audio.sendall(des.encrypt_frame(b"\xc9" + struct.pack("<I", n) + bytes([fill]) * n))
        events = [peer.wait_event("audio", frame=k) for k in (1, 2, 3)]
        self.assertEqual([(e["pcm_bytes"], e["silent"], e["encryption"]) for e in events],
                         [(1102, True, "des"), (0, True, "des"), (6, False, "des")])
        self.assertEqual(len(des.encrypt_frame(bytes(5 + 1102))), 8 + 1112)

    def test_plain_audio_with_encryption_on(self):
        peer = self.start(PJ)
        self.session(peer, crypt=2, options=2, sound=(1, 0x1B))  # 44100 Hz, 16 bits, stereo
        self.stream(peer)
        audio = self.stream(peer)
        audio.sendall(b"\xc9" + struct.pack("<I", 0) + b"\xc9" + struct.pack("<I", 8) + bytes(8))
        self.assertEqual(peer.wait_event("audio", frame=2)["encryption"], "none")


    def test_received_sound_is_written_as_wav_with_arrival_times(self):
        import os
        import tempfile
        import wave
        folder = tempfile.mkdtemp(prefix="peer-wav-")
        self.addCleanup(lambda: __import__("shutil").rmtree(folder, ignore_errors=True))
        peer = self.start(config={"projectors": [{"name": "A", "address": "127.0.0.2", "preset": {
            "width": 8, "height": 8, "audio": True, "sound": "48000:16:2"}}]},
            extra=("--wav-dir", folder))
        self.stream(peer)
        audio = self.stream(peer)
        pcm = [bytes(range(16)), b"", bytes(range(40, 48))]
        for chunk in pcm:
            audio.sendall(b"\xc9" + struct.pack("<I", len(chunk)) + chunk)
        peer.wait_event("audio", frame=3)
        path = os.path.join(folder, "A.wav")
        with wave.open(path, "rb") as w:
            self.assertEqual((w.getframerate(), w.getsampwidth(), w.getnchannels()), (48000, 2, 2))
            self.assertEqual(w.readframes(100), b"".join(pcm))
        with open(path + ".times") as t:
            lines = [l.split() for l in t]
        self.assertEqual([(int(o), int(n)) for _, o, n in lines], [(0, 16), (16, 0), (16, 8)])
        times = [float(e) for e, _, _ in lines]
        self.assertEqual(times, sorted(times))


class FaultTest(StreamCase):
    def test_close_mid_frame_and_stop_reading(self):
        peer = self.start(PJ + ",close_mid_frame_at=2", PJ.replace(h.PJ1 + ",name=A", h.PJ2 + ",name=B")
                          + ",stop_reading_at=1")
        self.session(peer, width=64, height=64)
        img = self.stream(peer)
        one = framed(f.update([f.raw(0, 0, 64, 64, bytes(64 * 64 * 4))]))
        img.sendall(one)
        peer.wait_event("frame", frame=1)
        img.sendall(one[:100])
        peer.wait_event("fault", fault="close-mid-frame")
        img.settimeout(20)
        with self.assertRaises((ConnectionError, socket.timeout, OSError)):
            for _ in range(100):
                img.sendall(one)
                time.sleep(0.01)
        # B stops reading after its first frame: the PC's sends stall once the buffers fill.
        s = self.tcp(h.PJ2, peer.session_port)
        s.sendall(h.msg(h.PC, 4, h.reqconnect_body(h.mac(3), width=64,
                                                   height=64)))
        peer.wait_event("session", projector="B")
        img_b = self.tcp(h.PJ2, peer.stream_port)
        img_b.sendall(one)
        peer.wait_event("fault", projector="B", fault="stop-reading")
        img_b.settimeout(1)
        with self.assertRaises(socket.timeout):
            for _ in range(10000):
                img_b.sendall(one)
        self.assertEqual(peer.command("resume-reading B image"), "ok")
        peer.wait_event("frame", projector="B", frame=3)
        self.assertEqual(peer.stop(), 0, peer.stderr)


class ViolationTest(StreamCase):
    def cases(self):
        ok = f.update([f.raw(0, 0, 1, 1, bytes(4))])
        return [
            ("magic", b"TRRX0600" + socket.inet_aton(h.PC) + bytes(4) + struct.pack(">I", len(ok)) + ok,
             "frame header"),
            ("adapter address", f.framed(ok, adapter=socket.inet_aton(h.host(9))), "frame header address"),
            ("zero length", framed(b""), "frame length 0"),
            ("no rectangle", framed(struct.pack(">BBH", 0, 0, 0)), "count 0"),
            ("bytes after the last rectangle", framed(ok + b"\0"), "after the last rectangle"),
            ("closed inside a frame", framed(ok)[:-1], "closed inside a frame"),
            ("bad length block", framed(bytes(16)), None),
            ("encrypted empty frame", None, "0 plain bytes"),
        ]

    def test_each_breach_ends_the_peer_with_status_3(self):
        for name, data, reason in self.cases():
            with self.subTest(name):
                peer = self.start(PJ)
                crypt = 2 if name in ("bad length block", "encrypted empty frame") else 0
                self.session(peer, crypt=crypt)
                img = self.stream(peer)
                if data is None:
                    data = framed(self.cipher(2).encrypt_frame(b""))
                img.sendall(data)
                if name == "closed inside a frame":
                    img.close()
                self.assertEqual(peer.wait_exit(), 3)
                if reason:
                    self.assertIn(reason, peer.stderr)

    def test_connections_beyond_the_session(self):
        peer = self.start(PJ)
        self.stream(peer).sendall(b"x")
        self.assertEqual(peer.wait_exit(), 3)
        self.assertIn("without a session", peer.stderr)
        peer = self.start(PJ)
        self.session(peer, options=0)   # images only: a second connection is not expected
        self.stream(peer)
        self.stream(peer)
        self.assertEqual(peer.wait_exit(), 3)
        self.assertIn("images only", peer.stderr)


if __name__ == "__main__":
    unittest.main()
