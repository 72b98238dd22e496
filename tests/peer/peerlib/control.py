"""The control channel: one command per line, one answer line ("ok ..." or "error ...") per command.
Served on a Unix socket, a loopback TCP port, or standard input; see README.md for the commands."""

import json
import os
import socket
import sys
import threading

HELP = """commands:
  list                                   projectors and their session state (JSON)
  event PJ NAME [ARGS...]                send a session event on PJ's TCP session
  udp-event PJ NAME [ARGS...]            the same as a datagram to the PC
  raw PJ COMMAND [HEXBODY]               any message on PJ's TCP session
  close PJ                               close PJ's TCP session
  silent PJ on|off                       stop or resume answering and keep-alives
  stop-reading PJ image|audio            stop reading that stream connection
  resume-reading PJ image|audio          read it again
  close-mid-frame PJ image|audio         close that connection inside its next frame
  snapshot PJ [PATH]                     write PJ's picture as PNG now
  quit                                   end the peer (exit status 0 unless a violation happened)"""


class Control:
    def __init__(self, peer):
        self.peer = peer

    def handle(self, line):
        words = line.split()
        if not words:
            return None
        cmd, args = words[0], words[1:]
        try:
            result = self._run(cmd, args)
            return "ok " + result if result else "ok"
        except Exception as e:  # every failure of a command is its answer, never the peer's end
            return "error %s" % (e,)

    def _pj(self, name):
        for p in self.peer.projectors:
            if p.pj.name == name or p.pj.address == name:
                return p
        raise KeyError("no projector %s" % name)

    def _run(self, cmd, args):
        if cmd == "help":
            return HELP.replace("\n", " | ")
        if cmd == "list":
            return json.dumps([p.describe() for p in self.peer.projectors])
        if cmd == "quit":
            self.peer.sink.stop.set()
            return "bye"
        p = self._pj(args[0])
        rest = args[1:]
        if cmd == "event":
            p.session.send_event(rest[0], rest[1:], via="tcp")
        elif cmd == "udp-event":
            p.session.send_event(rest[0], rest[1:], via="udp")
        elif cmd == "raw":
            p.session.send_event("raw", rest, via="tcp")
        elif cmd == "close":
            p.session.close_session()
        elif cmd == "silent":
            p.session.silent = rest[0] == "on"
            self.peer.sink.emit("fault", projector=p.pj.name, fault="silent",
                                on=p.session.silent)
        elif cmd in ("stop-reading", "resume-reading"):
            event = p.stream.reading[_kind(rest)]
            (event.clear if cmd == "stop-reading" else event.set)()
            self.peer.sink.emit("fault", projector=p.pj.name, fault=cmd, kind=_kind(rest))
        elif cmd == "close-mid-frame":
            kind = _kind(rest)
            p.stream.close_mid_frame[kind] = p.stream.frames + 1 if kind == "image" else 0
        elif cmd == "snapshot":
            return p.stream.snapshot(rest[0] if rest else None)
        else:
            raise ValueError("unknown command %s (try help)" % cmd)
        return ""

    # ---- transports -------------------------------------------------------------------------------
    def serve(self, spec):
        if spec.startswith("unix:"):
            path = spec[5:]
            if os.path.exists(path):
                os.unlink(path)
            srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            srv.bind(path)
            os.chmod(path, 0o600)
        elif spec.startswith("tcp:"):
            host, port = spec[4:].rsplit(":", 1)
            if not host.startswith("127."):
                raise ValueError("the control port listens on loopback only")
            srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            srv.bind((host, int(port)))
        else:
            raise ValueError("control is unix:PATH or tcp:127.0.0.1:PORT")
        srv.listen(4)
        self.server = srv
        threading.Thread(target=self._accept, args=(srv,), daemon=True, name="control").start()

    def _accept(self, srv):
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=self._conn, args=(conn,), daemon=True).start()

    def _conn(self, conn):
        with conn, conn.makefile("rwb", buffering=0) as f:
            for raw in f:
                answer = self.handle(raw.decode("utf-8", "replace"))
                if answer is not None:
                    f.write((answer + "\n").encode())

    def serve_stdin(self):
        def loop():
            for raw in sys.stdin:
                answer = self.handle(raw)
                if answer is not None:
                    self.peer.sink.emit("control", command=raw.strip(), answer=answer)
        threading.Thread(target=loop, daemon=True, name="stdin").start()


def _kind(rest):
    kind = rest[0] if rest else "image"
    if kind not in ("image", "audio"):
        raise ValueError("image or audio")
    return kind
