"""A minimal PC for the peer's end-to-end self-tests: starts the peer, reads its events, and speaks
the session messages with its own small encoders."""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import weakref

PEER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peer.py")


def host(n):
    """Host n of the private network the tests run in (tests/support/private_network.h): 127.0.0.n
    in a network namespace of their own, 127.X.Y.n in a leased loopback block."""
    net = os.environ.get("AIRHOP_TEST_NETWORK", "")
    prefix = net[len("lease:"):] + "." if net.startswith("lease:127.") else "127.0.0."
    return prefix + str(n)


def mac(n):
    """The unique info the peer gives a projector on host n by default."""
    return b"\x02\x00" + socket.inet_aton(host(n))


PC = host(1)
PJ1, PJ2 = host(2), host(3)


def free_port(host=PC):
    """A port free for both TCP and UDP on host."""
    for _ in range(50):
        t = socket.socket()
        t.bind((host, 0))
        port = t.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind((host, port))
            return port
        except OSError:
            continue
        finally:
            u.close()
            t.close()
    raise RuntimeError("no free port")


def msg(ip, command, body=b""):
    return b"TKVP0100" + socket.inet_aton(ip) + struct.pack("<II", command, len(body)) + body


def reqconnect_body(mac, keyword=b"", mode=2, crypt=0, key=b"12345678", options=0, width=64,
                    height=48, bpp=32, sound=(1, 0x0C), interval=1, command_block=None):
    blk = bytearray(48)
    blk[0] = 1
    blk[4] = crypt
    blk[5:13] = key
    blk[13:17] = socket.inet_aton("255.0.0.0")
    blk[21] = mode
    blk[22] = interval
    blk[23] = options
    struct.pack_into("<HH", blk, 24, width, height)
    if bpp == 16:
        struct.pack_into("<BBBBHHHBBB", blk, 28, 16, 16, 0, 1, 31, 63, 31, 11, 5, 0)
    else:
        struct.pack_into("<BBBBHHHBBB", blk, 28, bpp, bpp, 0, 1, 255, 255, 255, 0, 8, 16)
    blk[44], blk[45] = sound
    if command_block:
        command_block(blk)
    rec = bytes(mac) + keyword.ljust(16, b"\0") + socket.inet_aton("0.0.0.0")
    return bytes(blk) + rec


def split_messages(data):
    out = []
    while len(data) >= 20:
        size = struct.unpack_from("<I", data, 16)[0]
        if len(data) < 20 + size:
            break
        out.append((struct.unpack_from("<I", data, 12)[0], data[8:12], data[20:20 + size]))
        data = data[20 + size:]
    return out, data


_pending = weakref.WeakKeyDictionary()  # socket -> (messages read ahead, bytes of the next one)


def recv_messages(sock, count, timeout=20.0, skip=()):
    """The next `count` whole messages, leaving out those whose command is in `skip` (keep-alives,
    which come at their own pace). What arrives beyond them is kept for the next call on that
    socket. The time-out only bounds a failure."""
    sock.settimeout(timeout)
    msgs, buf = _pending.pop(sock, ([], b""))
    msgs = [m for m in msgs if m[0] not in skip]
    while len(msgs) < count:
        chunk = sock.recv(65536)
        if not chunk:
            break
        buf += chunk
        got, buf = split_messages(buf)
        msgs += [m for m in got if m[0] not in skip]
    _pending[sock] = (msgs[count:], buf)
    return msgs[:count]


def wait_file_event(path, name, timeout=30.0, **match):
    """The first event of that name (and those fields) in a JSON-lines file."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if line.endswith("\n"):
                        e = json.loads(line)
                        if e["event"] == name and all(e.get(k) == v for k, v in match.items()):
                            return e
        time.sleep(0.02)
    raise AssertionError("no %s event %r in %s" % (name, match, path))


class Peer:
    """The peer in a child process, with its events file."""

    def __init__(self, *projectors, extra=(), config=None, control=None, stdin=False):
        self.dir = tempfile.mkdtemp(prefix="peer-test-")
        self.events_path = os.path.join(self.dir, "events.jsonl")
        self.pc_port = free_port(PC)
        self.control = control or "unix:" + os.path.join(self.dir, "control.sock")
        # The peer chooses its ports as it binds them and names them when ready: a port found free
        # here could be taken before the peer bound it.
        args = [sys.executable, PEER, "--events", self.events_path, "--session-port", "0",
                "--stream-port", "0", "--pc-port", str(self.pc_port), "--control", self.control,
                "--snapshot-dir", self.dir] + list(extra)
        if config is not None:
            path = os.path.join(self.dir, "config.json")
            with open(path, "w") as f:
                json.dump(config, f)
            args += ["--config", path]
        for p in projectors:
            args += ["--projector", p]
        if stdin:
            args.append("--stdin")
        self.proc = subprocess.Popen(args, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        ready = self.wait_event("ready")
        self.session_port, self.stream_port = ready["session_port"], ready["stream_port"]

    def events(self):
        if not os.path.exists(self.events_path):
            return []
        with open(self.events_path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_event(self, name, timeout=30.0, **match):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.events():
                if e["event"] == name and all(e.get(k) == v for k, v in match.items()):
                    return e
            if self.proc.poll() is not None and name not in ("exit", "violation"):
                raise AssertionError("peer ended (%s): %s" % (self.proc.returncode,
                                                               self.proc.stderr.read()))
            time.sleep(0.02)
        raise AssertionError("no %s event %r in %s" % (name, match, self.events()))

    def command(self, line):
        if self.control.startswith("unix:"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.control[5:])
        else:
            host, port = self.control[4:].rsplit(":", 1)
            s = socket.create_connection((host, int(port)), timeout=20)
        with s, s.makefile("rwb", buffering=0) as f:
            f.write((line + "\n").encode())
            return f.readline().decode().strip()

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        finally:
            if not hasattr(self, "stderr"):
                self.stderr = self.proc.stderr.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        code = self.wait_exit()
        return code

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for pipe in (self.proc.stderr, self.proc.stdin):
            if pipe:
                pipe.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def udp_socket(port, host=PC):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((host, port))
    s.settimeout(20)
    return s


def tcp_connect(host, port):
    s = socket.create_connection((host, port), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_datagrams(socks, count, timeout=20.0):
    """count datagrams from any of socks, as (data, source)."""
    import select
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("%d of %d datagrams" % (len(out), count))
        ready, _, _ = select.select(socks, [], [], left)
        for s in ready:
            out.append(s.recvfrom(65536))
    return out


class PeerCase(unittest.TestCase):
    """Starts peers and sockets that are cleaned up after each test. Every time-out here only
    bounds a failure: the machine may be busy."""

    def start(self, *projectors, **kw):
        peer = Peer(*projectors, **kw)
        self.addCleanup(peer.cleanup)
        return peer

    def track(self, sock):
        self.addCleanup(sock.close)
        return sock

    def udp(self, port, host=PC):
        return self.track(udp_socket(port, host))

    def tcp(self, host, port):
        return self.track(socket.create_connection((host, port), timeout=20,
                                                   source_address=(PC, 0)))
