"""The peer inside a network namespace that the test makes: broadcast searches on
255.255.255.255, answers by unicast and by subnet broadcast, and a UDP connect request with the
projector connecting back. Skips where namespaces cannot be made (not root, no iproute2)."""

import json
import os
import subprocess
import sys
import unittest

from tests import harness as h

PC_SCRIPT = r"""
import json, socket, struct, sys
pc = "192.0.2.1"
def msg(cmd, body=b""):
    return b"TKVP0100" + socket.inet_aton(pc) + struct.pack("<II", cmd, len(body)) + body
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
u.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
u.bind(("0.0.0.0", 3620))
u.settimeout(20)
listener = socket.socket()
listener.bind((pc, 3620))
listener.listen(2)
listener.settimeout(20)
u.sendto(msg(1), ("255.255.255.255", 3620))
answers = []
while len(answers) < 4:
    d, src = u.recvfrom(4096)
    if src[0] == pc:
        continue  # our own broadcast
    answers.append([src[0], struct.unpack_from("<I", d, 12)[0], socket.inet_ntoa(d[8:12])])
blk = bytearray(48); blk[0] = 1; blk[5:13] = b"87654321"; blk[21] = 1; blk[22] = 1
struct.pack_into("<HHBBBBHHHBBB", blk, 24, 640, 480, 32, 32, 0, 1, 255, 255, 255, 0, 8, 16)
rec = bytes([2, 0, 192, 0, 2, 11]) + bytes(16) + socket.inet_aton("192.0.2.11")
u.sendto(msg(4, bytes(blk) + rec), ("255.255.255.255", 3620))
conn, src = listener.accept()
conn.settimeout(20)
data = b""
while len(data) < 20 + 74:
    data += conn.recv(4096)
print(json.dumps({"answers": sorted(answers), "connect_back": src[0],
                  "connected": struct.unpack_from("<I", data, 12)[0]}))
"""


def ip(*args):
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True)


class NamespaceTest(h.PeerCase):
    def setUp(self):
        # Names no living process shares; one that exists is the leftover of a crashed run of a
        # process that had this id, and goes.
        tag = "%d" % os.getpid()
        self.pc_ns, self.pj_ns = "peerpc" + tag, "peerpj" + tag
        if os.geteuid() == 0:
            for ns in (self.pc_ns, self.pj_ns):
                ip("netns", "del", ns)
        if os.geteuid() != 0 or ip("netns", "add", self.pc_ns).returncode != 0:
            self.skipTest("network namespaces cannot be made here")
        self.addCleanup(ip, "netns", "del", self.pc_ns)
        self.assertEqual(ip("netns", "add", self.pj_ns).returncode, 0)
        self.addCleanup(ip, "netns", "del", self.pj_ns)
        for cmd in (["link", "add", "pc0", "netns", self.pc_ns, "type", "veth", "peer", "name",
                     "pj0", "netns", self.pj_ns],
                    ["-n", self.pc_ns, "addr", "add", "192.0.2.1/24", "dev", "pc0"],
                    ["-n", self.pj_ns, "addr", "add", "192.0.2.10/24", "dev", "pj0"],
                    ["-n", self.pj_ns, "addr", "add", "192.0.2.11/24", "dev", "pj0"],
                    ["-n", self.pc_ns, "link", "set", "pc0", "up"],
                    ["-n", self.pj_ns, "link", "set", "pj0", "up"],
                    ["-n", self.pc_ns, "link", "set", "lo", "up"],
                    ["-n", self.pj_ns, "link", "set", "lo", "up"],
                    ["-n", self.pc_ns, "route", "add", "default", "dev", "pc0"]):
            r = ip(*cmd)
            self.assertEqual(r.returncode, 0, (cmd, r.stderr))

    def test_search_and_connect_across_namespaces(self):
        events = os.path.join(self.track_dir(), "events.jsonl")
        peer = subprocess.Popen(
            ["ip", "netns", "exec", self.pj_ns, sys.executable, h.PEER, "--events", events,
             "--projector", "192.0.2.10/24,name=A",
             "--projector", "192.0.2.11/24,name=B,udp_answer=broadcast"],
            stderr=subprocess.PIPE, text=True)
        self.addCleanup(peer.wait)
        self.addCleanup(peer.terminate)
        h.wait_file_event(events, "ready")
        pc = subprocess.run(["ip", "netns", "exec", self.pc_ns, sys.executable, "-c", PC_SCRIPT],
                            capture_output=True, text=True, timeout=90)
        self.assertEqual(pc.returncode, 0, pc.stderr)
        got = json.loads(pc.stdout)
        self.assertEqual(got["answers"], [["192.0.2.10", 3, "192.0.2.1"],
                                          ["192.0.2.10", 21, "192.0.2.1"],
                                          ["192.0.2.11", 3, "192.0.2.1"],
                                          ["192.0.2.11", 21, "192.0.2.1"]])
        self.assertEqual((got["connect_back"], got["connected"]), ("192.0.2.11", 5))
        e = h.wait_file_event(events, "answered", projector="B")
        self.assertEqual(e["mode"], "broadcast")
        peer.terminate()
        self.assertEqual(peer.wait(10), 0, peer.stderr.read())
        peer.stderr.close()

    def track_dir(self):
        import shutil
        import tempfile
        d = tempfile.mkdtemp(prefix="peer-netns-")
        self.addCleanup(shutil.rmtree, d, True)
        return d


if __name__ == "__main__":
    unittest.main()
