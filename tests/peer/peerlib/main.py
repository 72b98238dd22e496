"""Command line and run loop of the projector peer."""

import argparse
import errno
import os
import signal
import socket
import sys
import threading

from . import ciphers, config, netsafe, output, wire
from .control import Control
from .session import ProjectorSession
from .stream import StreamPort

# The key scrambler's fixed values (tap constant, feedback mask, step offset, output bit); the PC's
# engine uses the same ones. --scrambler overrides them.
SCRAMBLER = (0x00010000, 0x0000B400, 17, 16)


class Emulated:
    def __init__(self, pj, session, stream):
        self.pj, self.session, self.stream = pj, session, stream

    def describe(self):
        t = self.session.transfer()
        return {"name": self.pj.name, "address": self.pj.address, "mac": self.pj.mac.hex(":"),
                "silent": self.session.silent, "session": t is not None,
                "frames": self.stream.frames,
                "transfer": {k: v for k, v in (t or {}).items() if k != "key"}}


def parse_args(argv):
    a = argparse.ArgumentParser(prog="peer.py", description="Projector peer (see README.md)")
    a.add_argument("--projector", action="append", default=[], metavar="SPEC",
                   help="ADDRESS[/PREFIX][,key=value...]; repeat for more projectors")
    a.add_argument("--config", help="JSON file: {\"projectors\": [{...}, ...]}")
    a.add_argument("--session-port", type=int, default=3620)
    a.add_argument("--stream-port", type=int, default=3621)
    a.add_argument("--pc-port", type=int, help="PC's session port (default: --session-port)")
    a.add_argument("--events", help="file for the JSON lines (default: standard output)")
    a.add_argument("--control", help="unix:PATH or tcp:127.0.0.1:PORT")
    a.add_argument("--stdin", action="store_true", help="read control commands on stdin")
    a.add_argument("--snapshot-dir", help="PNG snapshots go here (NAME.png at exit)")
    a.add_argument("--snapshot-every", type=int, default=0, metavar="N",
                   help="also write NAME-frameNNNNNN.png every N frames")
    a.add_argument("--wav-dir", help="each projector's received sound goes to NAME.wav here, with "
                   "NAME.wav.times (arrival time, offset and size of every audio frame)")
    a.add_argument("--vok", help="path of Vok.so, for Vok rectangles")
    a.add_argument("--scrambler", help="TAP:MASK:OFFSET:OUTBIT (numbers; 0x for hex)")
    a.add_argument("--allow-net", action="append", default=[], metavar="CIDR",
                   help="one more network the peer may talk to (namespaces only)")
    a.add_argument("--duration", type=float, help="end after this many seconds")
    return a.parse_args(argv)


class Peer:
    def __init__(self, args):
        self.args = args
        self.sink = output.Sink(args.events)
        pjs = config.load(args.config, args.projector, args.session_port, args.stream_port)
        self.scope = netsafe.Scope(pjs)
        for cidr in args.allow_net:
            import ipaddress
            self.scope.nets.append(ipaddress.IPv4Network(cidr, strict=False))
        values = SCRAMBLER
        if args.scrambler:
            values = tuple(int(v, 0) for v in args.scrambler.split(":"))
        scrambler = ciphers.Scrambler(*values)
        vok = None
        if args.vok:
            from .vok import Vok
            vok = Vok(args.vok)
        pc_port = args.pc_port or args.session_port
        self.projectors = []
        for pj in pjs:
            session = ProjectorSession(pj, self.sink, self.scope, pc_port)
            stream = StreamPort(pj, self.sink, self.scope, session, scrambler, vok,
                                args.snapshot_dir, args.snapshot_every, args.wav_dir)
            self.projectors.append(Emulated(pj, session, stream))
        self.broadcast_socks = []

    def open(self):
        """Binds every projector's sockets, then serves them. A port given as 0 is chosen by the
        system while this process binds it, so that it is this process's from the moment it is
        chosen (a port found free beforehand may be taken before the peer binds it); "ready" names
        the ports. A chosen port may be free for one socket and taken for another: then all are
        bound again on other ports."""
        choosing = 0 in (self.args.session_port, self.args.stream_port)
        attempts = 50 if choosing else 1
        for attempt in range(attempts):
            try:
                self._bind()
                break
            except OSError as e:
                self.close()
                if e.errno != errno.EADDRINUSE or attempt + 1 == attempts:
                    raise
        for p in self.projectors:
            if not self.args.pc_port:
                p.session.pc_port = self.session_port
            p.session.start()
            p.stream.start()
        for s, group in self.broadcast_socks:
            threading.Thread(target=self._broadcast_loop, args=(s, group), daemon=True,
                             name="broadcast-%s" % s.getsockname()[0]).start()

    def _bind(self):
        session_port, stream_port = self.args.session_port, self.args.stream_port
        self.broadcast_socks = []
        for p in self.projectors:
            session_port = p.session.bind(session_port)
            stream_port = p.stream.bind(stream_port)
        self.session_port, self.stream_port = session_port, stream_port
        targets = {}
        for p in self.projectors:
            targets.setdefault(p.pj.broadcast, []).append(p)
            if not p.pj.loopback:
                targets.setdefault("255.255.255.255", []).append(p)
        for addr, group in targets.items():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.broadcast_socks.append((s, group))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((addr, session_port))

    def _broadcast_loop(self, sock, group):
        while not self.sink.stop.is_set():
            try:
                data, src = sock.recvfrom(4096)
            except OSError:
                return
            for p in group:
                try:
                    p.session.on_datagram(data, src, broadcast=True)
                except wire.ProtocolError as e:
                    self.sink.violate(p.pj.name, str(e), where="broadcast")
                except OSError as e:
                    self.sink.emit("socket_error", projector=p.pj.name, where="broadcast",
                                   error=str(e))
                except Exception as e:
                    self.sink.fail(p.pj.name, "broadcast", e)

    def close(self):
        for s, _ in self.broadcast_socks:
            s.close()
        for p in self.projectors:
            p.session.close()
            p.stream.close()

    def snapshots_at_exit(self):
        if not self.args.snapshot_dir:
            return
        for p in self.projectors:
            if p.stream.fb is not None:
                p.stream.snapshot(os.path.join(self.args.snapshot_dir, "%s.png" % p.pj.name))


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        peer = Peer(args)
    except (config.ConfigError, ValueError, KeyError, TypeError, OSError) as e:
        sys.stderr.write("peer: %s\n" % e)
        return output.EXIT_USAGE
    try:
        peer.open()
    except OSError as e:
        sys.stderr.write("peer: cannot open the projector sockets: %s\n" % e)
        peer.close()
        return output.EXIT_USAGE
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: peer.sink.stop.set())
    control = Control(peer)
    if args.control:
        control.serve(args.control)
    if args.stdin:
        control.serve_stdin()
    peer.sink.emit("ready", session_port=peer.session_port, stream_port=peer.stream_port,
                   projectors=[p.describe() for p in peer.projectors])
    peer.sink.stop.wait(args.duration)
    peer.sink.stop.set()
    peer.close()
    peer.snapshots_at_exit()
    peer.sink.emit("exit", code=peer.sink.exit_code, violation=peer.sink.violation)
    peer.sink.close()
    return peer.sink.exit_code
