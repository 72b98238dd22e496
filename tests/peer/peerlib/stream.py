"""Port 3621 of one projector: the image connection (frames in transfer mode 0 or 1, optionally
encrypted) and the audio connection, checked field by field and painted into the framebuffer."""

import os
import socket
import struct
import threading
import time

from . import ciphers, rects, wav
from .framebuffer import Framebuffer
from .wire import ProtocolError

FRAME_MAGIC = b"TRRD06" + b"00"
MAX_FRAME = 64 << 20
MAX_AUDIO = 8 << 20
AUDIO_TYPE = 0xC9


class Closed(Exception):
    """The PC closed the connection where a frame may end."""


class SockSource:
    """Exact reads from a socket; reading can be held (fault: stop reading)."""

    def __init__(self, sock, stop, resume):
        self.sock = sock
        self.stop = stop
        self.resume = resume   # set while reading is allowed
        self.count = 0

    def read(self, n, boundary=False):
        out = bytearray()
        while len(out) < n:
            while not self.resume.is_set():
                if self.stop.wait(0.05):
                    raise Closed()
            chunk = self.sock.recv(min(n - len(out), 1 << 20))
            if not chunk:
                if boundary and not out:
                    raise Closed()
                raise ProtocolError("connection closed inside a frame (%d of %d bytes)"
                                    % (len(out), n))
            out += chunk
        self.count += n
        return bytes(out)


def preset_transfer(preset):
    p = dict(preset)
    sound = str(p.get("sound", "22050:8:1")).split(":")
    return {"mode": int(p.get("mode", 0)), "crypt": int(p.get("crypt", 0)),
            "key": str(p.get("key", "")).encode(), "width": int(p["width"]),
            "height": int(p["height"]), "bpp": int(p.get("bpp", 32)),
            "audio": bool(p.get("audio", False)), "sound_rate": int(sound[0]),
            "sound_bits": int(sound[1]), "sound_channels": int(sound[2])}


class StreamPort:
    def __init__(self, pj, sink, scope, session, scrambler, vok, snapshot_dir, snapshot_every,
                 wav_dir=None):
        self.pj = pj
        self.sink = sink
        self.scope = scope
        self.session = session
        self.scrambler = scrambler
        self.vok = vok
        self.snapshot_dir = snapshot_dir
        self.snapshot_every = snapshot_every
        self.wav_dir = wav_dir
        self.fb = None
        self.listener = None
        self.reading = {"image": threading.Event(), "audio": threading.Event()}
        for e in self.reading.values():
            e.set()
        self.close_mid_frame = {"image": pj.close_mid_frame_at, "audio": None}
        self.stop_reading_at = pj.stop_reading_at
        self.frames = 0
        self.preset = preset_transfer(pj.preset) if pj.preset else None
        self.owner = None
        self.open_kinds = set()
        self.lock = threading.Lock()

    def bind(self, port):
        """Binds the stream port on the projector's address (0: one the system chooses); returns it."""
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.pj.address, port))
        self.listener.listen(4)
        self.pj.stream_port = self.listener.getsockname()[1]
        return self.pj.stream_port

    def start(self):
        threading.Thread(target=self._accept_loop, daemon=True,
                         name="%s-stream" % self.pj.name).start()

    def close(self):
        if self.listener:
            try:
                self.listener.close()
            except OSError:
                pass

    def _accept_loop(self):
        while not self.sink.stop.is_set():
            try:
                conn, src = self.listener.accept()
            except OSError:
                return
            if not self.scope.allowed(src[0]):
                conn.close()
                continue
            owner = self.session.current() or (self.pj.preset and "preset")
            transfer = None
            if owner == "preset":
                transfer = self.preset
            elif owner is not None:
                transfer = owner.transfer()
            kind = self._claim(owner, transfer)
            for _ in range(10):
                # A PC that connects again may do so before its old connection's end reaches us.
                if kind == "image" or (kind == "audio" and transfer and transfer["audio"]):
                    break
                self._release(owner, kind)
                time.sleep(0.1)
                kind = self._claim(owner, transfer)
            threading.Thread(target=self._serve, args=(conn, src, transfer, kind, owner),
                             daemon=True, name="%s-%s" % (self.pj.name, kind)).start()

    def _claim(self, owner, transfer):
        """The image connection comes first; the audio connection next when the session asked for
        sound. A connection that closed frees its place (the PC may connect again)."""
        with self.lock:
            if owner is not self.owner:
                self.owner, self.open_kinds = owner, set()
            for kind in ("image", "audio"):
                if kind not in self.open_kinds:
                    self.open_kinds.add(kind)
                    return kind
            return "extra"

    def _release(self, owner, kind):
        with self.lock:
            if owner is self.owner:
                self.open_kinds.discard(kind)

    def _serve(self, conn, src, transfer, kind, owner):
        try:
            if transfer is None:
                raise ProtocolError("stream connection from %s:%d without a session" % src)
            if kind == "extra" or (kind == "audio" and not transfer["audio"]):
                raise ProtocolError("a further stream connection from %s:%d; the session asked "
                                    "for %s" % (src[0], src[1], "images and sound"
                                                if transfer["audio"] else "images only"))
            self.sink.emit("stream_open", projector=self.pj.name, kind=kind,
                           source="%s:%d" % src, mode=transfer["mode"],
                           encryption=["none", "des", "aes"][min(transfer["crypt"], 2)])
            cipher = None
            if transfer["crypt"]:
                cipher = ciphers.FrameCipher(transfer["crypt"],
                                             self.scrambler.key(transfer["key"]))
            source = SockSource(conn, self.sink.stop, self.reading[kind])
            if kind == "image":
                self._image(source, src, transfer, cipher)
            else:
                self._audio(source, transfer, cipher)
        except Closed:
            pass
        except ProtocolError as e:
            self.sink.violate(self.pj.name, str(e), where=kind)
        except OSError as e:
            if not self.sink.stop.is_set():
                self.sink.emit("socket_error", projector=self.pj.name, where=kind, error=str(e))
        except Exception as e:  # a fault of the peer itself must not pass silently
            self.sink.fail(self.pj.name, kind, e)
        finally:
            self._release(owner, kind)
            self.sink.emit("stream_closed", projector=self.pj.name, kind=kind)
            try:
                conn.close()
            except OSError:
                pass

    # ---- image ------------------------------------------------------------------------------------
    def _image(self, source, src, transfer, cipher):
        fb = Framebuffer(transfer["width"], transfer["height"], transfer["bpp"])
        self.fb = fb
        decoder = rects.RectDecoder(self.pj, fb, self.vok)
        while True:
            self._fault_close("image", source)
            if transfer["mode"] == 0:
                self._frame_mode0(source, src, cipher, decoder)
            else:
                self._frame_mode1(source, cipher, decoder)
            self.frames += 1
            if self.snapshot_every and self.frames % self.snapshot_every == 0:
                self.snapshot(os.path.join(self.snapshot_dir, "%s-frame%06d.png"
                                           % (self.pj.name, self.frames)))
            if self.stop_reading_at and self.frames == self.stop_reading_at:
                self.reading["image"].clear()
                self.sink.emit("fault", projector=self.pj.name, fault="stop-reading",
                               frame=self.frames)

    def _fault_close(self, kind, source):
        at = self.close_mid_frame.get(kind)
        if at is not None and self.frames + 1 >= at:
            self.close_mid_frame[kind] = None
            header = source.read(1, boundary=True)
            self.sink.emit("fault", projector=self.pj.name, fault="close-mid-frame",
                           kind=kind, frame=self.frames + 1, read_bytes=len(header))
            raise Closed()

    def _frame_mode0(self, source, src, cipher, decoder):
        head = source.read(20, boundary=True)
        if head[:8] != FRAME_MAGIC:
            raise ProtocolError("frame header %r, expected TRRD0600" % head[:8])
        adapter = socket.inet_ntoa(head[8:12])
        if adapter != src[0]:
            raise ProtocolError("frame header address %s on a connection from %s"
                                % (adapter, src[0]))
        if any(head[12:16]):
            raise ProtocolError("frame header bytes 12-15 are not zero")
        (length,) = struct.unpack(">I", head[16:20])
        if length == 0 or length > MAX_FRAME:
            raise ProtocolError("frame length %d" % length)
        payload = source.read(length)
        plain = self._decrypt(cipher, payload) if cipher else payload
        self._plain_frame(plain, 0, len(payload) + 20, cipher, decoder)

    def _decrypt(self, cipher, payload):
        b = cipher.block
        try:
            length = cipher.length_block(payload[:b])
            return cipher.decrypt_body(payload[b:], length)
        except ValueError as e:
            raise ProtocolError("encrypted frame: %s" % e)

    def _plain_frame(self, plain, mode, wire_bytes, cipher, decoder):
        if not plain:
            raise ProtocolError("frame of 0 plain bytes")
        src = rects.Source(plain)
        if plain[0] == rects.RESOLUTION_CHANGE:
            self._resolution(plain, decoder, wire_bytes, cipher)
            return
        infos = []
        if mode == 0:
            kind, pad, count = struct.unpack(">BBH", src.read(4))
            if kind != 0 or pad != 0 or count == 0:
                raise ProtocolError("update header type %d padding %d count %d"
                                    % (kind, pad, count))
            for _ in range(count):
                infos.append(decoder.decode(src))
        else:
            while True:
                lead = src.read(1)[0]
                if lead == rects.UPDATE_END:
                    break
                if lead != 0:
                    raise ProtocolError("rectangle chunk starts with 0x%02x" % lead)
                infos.append(decoder.decode(src))
            if not infos:
                raise ProtocolError("end of update without a rectangle")
        if src.remaining():
            raise ProtocolError("%d bytes after the last rectangle" % src.remaining())
        self._emit_frame(mode, infos, wire_bytes, len(plain), cipher)

    def _frame_mode1(self, source, cipher, decoder):
        if cipher:
            first = source.read(cipher.block, boundary=True)
            try:
                length = cipher.length_block(first)
                body = source.read(cipher.body_size(length))
                plain = cipher.decrypt_body(body, length)
            except ValueError as e:
                raise ProtocolError("encrypted frame: %s" % e)
            if not plain:
                raise ProtocolError("encrypted frame of 0 plain bytes")
            self._plain_frame(plain, 1, len(first) + len(body), cipher, decoder)
            return
        start = source.count
        lead = source.read(1, boundary=True)[0]
        if lead == rects.RESOLUTION_CHANGE:
            plain = bytes([lead]) + source.read(23)
            self._resolution(plain, decoder, 24, None)
            return
        infos = []
        while lead != rects.UPDATE_END:
            if lead != 0:
                raise ProtocolError("rectangle chunk starts with 0x%02x" % lead)
            infos.append(decoder.decode(source))
            lead = source.read(1)[0]
        if not infos:
            raise ProtocolError("end of update without a rectangle")
        n = source.count - start
        self._emit_frame(1, infos, n, n, None)

    def _resolution(self, plain, decoder, wire_bytes, cipher):
        width, height, bpp = rects.parse_resolution(plain)
        decoder.fb.reset(width, height, bpp)
        self.sink.emit("resolution", projector=self.pj.name, frame=self.frames + 1,
                       width=width, height=height, bpp=bpp, bytes=wire_bytes,
                       encryption=cipher.name if cipher else "none")

    def _emit_frame(self, mode, infos, wire_bytes, plain_bytes, cipher):
        counts = {}
        for r in infos:
            counts[r["encoding"]] = counts.get(r["encoding"], 0) + 1
        self.sink.emit("frame", projector=self.pj.name, frame=self.frames + 1, mode=mode,
                       encryption=cipher.name if cipher else "none", bytes=wire_bytes,
                       plain_bytes=plain_bytes, rect_count=len(infos), encodings=counts,
                       unsupported=sum(1 for r in infos if r.get("unsupported")), rects=infos)

    # ---- audio ------------------------------------------------------------------------------------
    def _audio(self, source, transfer, cipher):
        align = transfer["sound_channels"] * transfer["sound_bits"] // 8
        silence = 0x80 if transfer["sound_bits"] == 8 else 0
        pending = bytearray()   # bytes read ahead while telling plain from encrypted frames

        def take(n, boundary=False):
            if len(pending) >= n:
                out = bytes(pending[:n])
                del pending[:n]
                return out
            out = bytes(pending) + source.read(n - len(pending), boundary and not pending)
            pending.clear()
            return out
        take.pending = pending

        writer = None
        if self.wav_dir:
            writer = wav.open_for(self.wav_dir, self.pj.name, transfer["sound_rate"],
                                  transfer["sound_bits"], transfer["sound_channels"])
            self.sink.emit("wav", projector=self.pj.name, path=writer.path)
        try:
            self._audio_frames(take, source, transfer, cipher, align, silence, writer)
        finally:
            if writer:
                writer.close()

    def _audio_frames(self, take, source, transfer, cipher, align, silence, writer):
        pending = take.pending
        encrypted = None
        frames = total = 0
        while True:
            if self.close_mid_frame["audio"] is not None:
                self.close_mid_frame["audio"] = None
                take(1, boundary=True)
                self.sink.emit("fault", projector=self.pj.name, fault="close-mid-frame",
                               kind="audio", frame=frames + 1)
                raise Closed()
            if encrypted is None:
                # Encrypted frames begin with a block that decrypts to a length and zeros; plain
                # ones with the frame type. The first frame decides for the connection.
                encrypted = False
                if cipher:
                    pending += take(cipher.block, boundary=True)
                    try:
                        cipher.length_block(bytes(pending))
                        encrypted = True
                    except ValueError:
                        pass
            if encrypted:
                first = take(cipher.block, boundary=True)
                try:
                    length = cipher.length_block(first)
                    if length < 5 or length > MAX_AUDIO:
                        raise ValueError("plain length %d" % length)
                    plain = cipher.decrypt_body(take(cipher.body_size(length)), length)
                except ValueError as e:
                    raise ProtocolError("encrypted audio frame: %s" % e)
                head, pcm = plain[:5], plain[5:]
            else:
                head = take(5, boundary=True)
                pcm = None
            if head[0] != AUDIO_TYPE:
                raise ProtocolError("audio frame type 0x%02x" % head[0])
            (n,) = struct.unpack("<I", head[1:5])
            if n > MAX_AUDIO:
                raise ProtocolError("audio length %d" % n)
            if pcm is None:
                pcm = take(n)
            elif n != len(pcm):
                raise ProtocolError("audio length %d in a frame of %d PCM bytes" % (n, len(pcm)))
            if align and len(pcm) % align:
                raise ProtocolError("%d PCM bytes are not whole samples of %d bytes"
                                    % (len(pcm), align))
            frames += 1
            total += len(pcm)
            if writer:
                writer.frame(pcm, self.sink.elapsed())
            self.sink.emit("audio", projector=self.pj.name, frame=frames, pcm_bytes=len(pcm),
                           total_pcm=total, silent=pcm.count(silence) == len(pcm),
                           encryption=cipher.name if encrypted else "none")

    # ---- on demand ---------------------------------------------------------------------------------
    def snapshot(self, path=None):
        if self.fb is None:
            raise RuntimeError("no picture yet")
        path = path or os.path.join(self.snapshot_dir or ".", "%s.png" % self.pj.name)
        self.fb.snapshot(path)
        self.sink.emit("snapshot", projector=self.pj.name, path=path, frame=self.frames,
                       at=time.time())
        return path
