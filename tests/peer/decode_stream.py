#!/usr/bin/python3
"""Decodes a recorded image or audio stream (the bytes a PC writes to port 3621) from a file, with
the peer's own decoders, for round-trip tests without sockets. Writes the picture as PNG and one
JSON line per frame; exit status 3 with the reason on standard error when the stream breaks the
protocol. See README.md."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peerlib import ciphers, config, main as peer_main, output  # noqa: E402
from peerlib.stream import Closed, StreamPort  # noqa: E402
from peerlib.wire import ProtocolError  # noqa: E402


class FileSource:
    """The recorded bytes, read like the connection they came from."""

    def __init__(self, data):
        self.data, self.pos, self.count = data, 0, 0

    def read(self, n, boundary=False):
        if boundary and self.pos == len(self.data):
            raise Closed()
        if self.pos + n > len(self.data):
            raise ProtocolError("stream ends inside a frame (%d of %d bytes)"
                                % (len(self.data) - self.pos, n))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        self.count += n
        return out


def parse_args(argv):
    a = argparse.ArgumentParser(prog="decode_stream.py", description=__doc__)
    a.add_argument("stream", help="file with the recorded bytes")
    a.add_argument("--kind", choices=("image", "audio"), default="image")
    a.add_argument("--size", default="640x480", help="picture WxH before any resolution change")
    a.add_argument("--bpp", type=int, default=32, choices=(16, 32))
    a.add_argument("--mode", type=int, default=0, choices=(0, 1), help="transfer mode")
    a.add_argument("--crypt", type=int, default=0, choices=(0, 1, 2), help="0, 1 DES, 2 AES")
    a.add_argument("--session-key", help="the 8 digits of the connect request (scrambled)")
    a.add_argument("--cipher-key", help="the 8-byte cipher key as hex (not scrambled)")
    a.add_argument("--scrambler", help="TAP:MASK:OFFSET:OUTBIT")
    a.add_argument("--adapter", default="127.0.0.1", help="address expected in frame headers")
    a.add_argument("--sound", default="22050:8:1", help="rate:bits:channels of audio frames")
    a.add_argument("--projector", default="127.0.0.2",
                   help="projector settings as for peer.py --projector (declared encodings)")
    a.add_argument("--vok", help="path of Vok.so")
    a.add_argument("--png", help="write the final picture here")
    a.add_argument("--events", help="JSON lines here (default: standard output)")
    return a.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    pj = config.load(None, [args.projector], 0, 0)[0]
    sink = output.Sink(args.events)
    cipher = None
    if args.crypt:
        if args.cipher_key:
            key = bytes.fromhex(args.cipher_key)
        elif args.session_key:
            values = peer_main.SCRAMBLER
            if args.scrambler:
                values = tuple(int(v, 0) for v in args.scrambler.split(":"))
            key = ciphers.Scrambler(*values).key(args.session_key.encode())
        else:
            sys.stderr.write("decode_stream: --crypt needs --session-key or --cipher-key\n")
            return output.EXIT_USAGE
        cipher = ciphers.FrameCipher(args.crypt, key)
    vok = None
    if args.vok:
        from peerlib.vok import Vok
        vok = Vok(args.vok)
    width, height = config.parse_size(args.size)
    rate, bits, channels = config.parse_audio(args.sound)
    transfer = {"mode": args.mode, "crypt": args.crypt, "width": width, "height": height,
                "bpp": args.bpp, "audio": True, "sound_rate": rate, "sound_bits": bits,
                "sound_channels": channels}
    port = StreamPort(pj, sink, None, None, None, vok, None, 0)
    with open(args.stream, "rb") as f:
        source = FileSource(f.read())
    code = output.EXIT_OK
    try:
        if args.kind == "image":
            port._image(source, (args.adapter, 0), transfer, cipher)
        else:
            port._audio(source, transfer, cipher)
    except Closed:
        pass
    except ProtocolError as e:
        sys.stderr.write("decode_stream: protocol violation at byte %d: %s\n" % (source.pos, e))
        sink.emit("violation", reason=str(e), offset=source.pos)
        code = output.EXIT_VIOLATION
    if args.png and port.fb is not None:
        port.fb.snapshot(args.png)
    sink.close()
    return code


if __name__ == "__main__":
    sys.exit(main())
