"""End to end: a small PC in the test talks to the peer process over loopback."""

import socket
import struct
import unittest

from tests import harness as h

MAC2 = h.mac(2)  # the default unique info of host 2


def parse_capability_block(block):
    """Walks the TLV records as a PC reads them: types 1-8 have a 1-byte length, others 2 bytes."""
    assert block[0] == 0
    outer = struct.unpack_from("<H", block, 1)[0]
    pos, end, out = 4, 3 + outer, {}
    while pos < end:
        t = block[pos]
        if 1 <= t <= 8:
            n, hdr = block[pos + 1], 2
        else:
            n, hdr = struct.unpack_from("<H", block, pos + 1)[0], 3
        out[t] = block[pos + hdr: pos + hdr + n]
        pos += hdr + n
    assert pos == end, (pos, end)
    return out


class SearchTest(h.PeerCase):
    def test_udp_unicast_and_broadcast_searches_get_both_answers(self):
        peer = self.start(h.PJ1 + ",name=A,platform=3,keyword=KW",
                      h.PJ2 + ",name=B,udp_answer=broadcast,answers=capability+clientinfo")
        try:
            pc = self.udp(peer.pc_port)
            pc.sendto(h.msg(h.PC, 2), (h.PJ1, peer.session_port))
            got = [pc.recvfrom(4096) for _ in range(2)]
            (info, src1), (cap, src2) = got
            self.assertEqual(src1[0], h.PJ1)
            cmd, size = struct.unpack_from("<II", info, 12)
            self.assertEqual((info[:8], info[8:12], cmd, size),
                             (b"TKVP0100", socket.inet_aton(h.PC), 3, 74))
            body = info[20:]
            self.assertEqual(body[0], 1)
            self.assertEqual(body[4:36].rstrip(b"\0"), b"A")
            self.assertEqual(body[38], 3)  # display type follows the platform
            self.assertEqual(body[48:54], MAC2)
            self.assertEqual(body[54:70].rstrip(b"\0"), b"KW")
            self.assertEqual(struct.unpack_from("<II", cap, 12), (21, 512))
            records = parse_capability_block(cap[20 + 26:])
            self.assertEqual(records[1][:2], bytes([3, 0]))
            self.assertEqual(struct.unpack("<HH", records[3][:4]), (1024, 768))
            self.assertEqual(len(records[5]) % 22, 0)
            self.assertEqual(list(records), sorted(records))
            # A broadcast search reaches both; B answers capability first, on the broadcast address.
            # A PC socket bound to one address gets no broadcasts on Linux: listen on both.
            bc = self.udp(peer.pc_port, "127.255.255.255")
            pc.sendto(h.msg(h.PC, 1), ("127.255.255.255", peer.session_port))
            answers = h.recv_datagrams([pc, bc], 4)
            order = {}
            for data, src in answers:
                order.setdefault(src[0], []).append(struct.unpack_from("<I", data, 12)[0])
            self.assertEqual(order, {h.PJ1: [3, 21], h.PJ2: [21, 3]})
            peer.wait_event("answered", projector="B", mode="broadcast")
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_tcp_answers_arrive_whole_fragmented_or_coalesced(self):
        peer = self.start(h.PJ1 + ",name=A,tcp_answer=fragment,fragment_size=5",
                      h.PJ2 + ",name=B,tcp_answer=coalesce")
        try:
            for addr in (h.PJ2, h.PJ1):  # A, fragmenting, last
                s = self.tcp(addr, peer.session_port)
                s.sendall(h.msg(h.PC, 2))
                msgs = h.recv_messages(s, 2)
                self.assertEqual([(c, len(b)) for c, _, b in msgs], [(3, 74), (21, 512)])
            # Session messages are fragmented as well.
            s.sendall(h.msg(h.PC, 4, h.reqconnect_body(MAC2)))
            self.assertEqual([(c, len(b)) for c, _, b in h.recv_messages(s, 1)], [(5, 74)])
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_silent_projector_does_not_answer(self):
        peer = self.start(h.PJ1 + ",name=A")
        try:
            self.assertEqual(peer.command("silent A on"), "ok")
            pc = self.udp(peer.pc_port)
            pc.settimeout(0.5)
            pc.sendto(h.msg(h.PC, 2), (h.PJ1, peer.session_port))
            with self.assertRaises(socket.timeout):
                pc.recvfrom(4096)
            peer.wait_event("ignored", reason="silent")
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)


class ControlTest(h.PeerCase):
    def test_tcp_and_stdin_control(self):
        port = h.free_port()
        peer = self.start(h.PJ1 + ",name=A", control="tcp:%s:%d" % (h.PC, port), stdin=True)
        self.assertTrue(peer.command("list").startswith('ok [{"name": "A"'))
        self.assertTrue(peer.command("event A interrupt").startswith("error "))  # no session
        self.assertTrue(peer.command("frobnicate A").startswith("error unknown command"))
        peer.proc.stdin.write("silent A on\nquit\n")
        peer.proc.stdin.flush()
        self.assertEqual(peer.wait_exit(), 0, peer.stderr)
        answers = [e["answer"] for e in peer.events() if e["event"] == "control"]
        self.assertEqual(answers, ["ok", "ok bye"])


class ConnectTest(h.PeerCase):
    def test_uni_directional_request_over_tcp(self):
        peer = self.start(h.PJ1 + ",name=A,keyword=KW,keepalive_ms=100,rect_header_bits=48")
        try:
            s = self.tcp(h.PJ1, peer.session_port)
            s.sendall(h.msg(h.PC, 4, h.reqconnect_body(MAC2, b"KW", mode=2, crypt=2, options=5,
                                                       width=800, height=600)))
            (cmd, ip, body), = h.recv_messages(s, 1)
            self.assertEqual((cmd, ip), (5, socket.inet_aton(h.PC)))
            self.assertEqual((body[0], body[4:36].rstrip(b"\0"), body[37]), (1, b"A", 2))
            self.assertEqual(body[48:54], MAC2)
            e = peer.wait_event("reqconnect")
            expect = {"via": "tcp", "use_encryption": 2, "keepalive_mode": 2,
                      "framebuffer_width": 800, "framebuffer_height": 600, "bits_per_pixel": 32,
                      "option_pause_resume": True, "option_audio": False,
                      "option_without_header": True, "subnet_mask": "255.0.0.0",
                      "session_key_digits": True, "keyword_matches": True, "sound_rate": 22050}
            self.assertEqual({k: e[k] for k in expect}, expect)
            self.assertNotIn("12345678", open(peer.events_path).read())
            # Keep-alives come on the session; ours are logged.
            kas = h.recv_messages(s, 2)
            self.assertEqual([(c, len(b)) for c, _, b in kas], [(10, 0), (10, 0)])
            self.assertEqual(kas[0][1], socket.inet_aton(h.PJ1))
            s.sendall(h.msg(h.PC, 10))
            peer.wait_event("keepalive", via="tcp", session=True)
            # A session event on demand, and a restart.
            self.assertEqual(peer.command("event A disconclient 3 7"), "ok")
            s.sendall(h.msg(h.PC, 6))
            got = h.recv_messages(s, 2, skip=(10,))
            self.assertEqual(got[0][0], 8)
            self.assertEqual(struct.unpack_from("<II", got[0][2], 4), (3, 7))
            self.assertEqual((got[1][0], got[1][2]), (7, b""))
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_a_busy_projector_keeps_or_yields_its_session(self):
        peer = self.start("127.0.0.2,name=A,status=1")
        pc2 = "127.0.0.5"

        def connect_from(ip):
            s = self.track(socket.create_connection(("127.0.0.2", peer.session_port), timeout=5,
                                                    source_address=(ip, 0)))
            return s

        def answers(s, ip):
            s.sendall(h.msg(ip, 2))
            return [m for m in h.recv_messages(s, 2) if m[0] != 10]

        def without_keepalives(s, count):
            return [m for m in h.recv_messages(s, count + 4, timeout=3) if m[0] != 10][:count]

        try:
            first = connect_from(h.PC)
            first.sendall(h.msg(h.PC, 4, h.reqconnect_body(MAC2, mode=2)))
            self.assertEqual(h.recv_messages(first, 1)[0][0], 5)
            # Its own PC sees the projector's status; another PC sees status 2.
            self.assertEqual(answers(connect_from(h.PC), h.PC)[0][2][36], 1)
            second = connect_from(pc2)
            self.assertEqual(answers(second, pc2)[0][2][36], 2)
            # A request that must not interrupt gets no session, and the first one stays.
            second.sendall(h.msg(pc2, 18, h.reqconnect_body(MAC2, mode=2)))
            peer.wait_event("busy", pc=pc2, shown_for=h.PC)
            first.sendall(h.msg(h.PC, 10))
            peer.wait_event("keepalive", pc=h.PC, session=True)
            # A plain request takes it over: the first PC is told with e_cmd_interrupt.
            second.sendall(h.msg(pc2, 4, h.reqconnect_body(MAC2, mode=2)))
            self.assertEqual([m[0] for m in without_keepalives(second, 1)], [5])
            told = [m for m in h.recv_messages(first, 8, timeout=3) if m[0] != 10]
            self.assertEqual(told[0][0], 9)
            peer.wait_event("session", pc=pc2)
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_bi_directional_request_by_udp_connects_back(self):
        peer = self.start(h.PJ1 + ",name=A", h.PJ2 + ",name=B")
        try:
            listener = self.track(socket.socket())
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((h.PC, peer.pc_port))
            listener.listen(2)
            listener.settimeout(20)
            pc = self.udp(peer.pc_port)
            body = h.reqconnect_body(MAC2, mode=1, interval=1)
            # Broadcast and padded: only A (whose unique info it names) takes it.
            pc.sendto(h.msg(h.PC, 4, body) + bytes(60), ("127.255.255.255", peer.session_port))
            conn, src = listener.accept()
            self.track(conn)
            self.assertEqual(src[0], h.PJ1)
            (cmd, _, blk), = h.recv_messages(conn, 1)
            self.assertEqual((cmd, blk[37]), (5, 1))
            data, src = pc.recvfrom(4096)  # keep-alive by UDP to the hub
            self.assertEqual((src[0], struct.unpack_from("<I", data, 12)[0]), (h.PJ1, 10))
            e = peer.wait_event("reqconnect")
            self.assertEqual((e["via"], e["datagram_length"]), ("udp", 20 + 74 + 60))
            self.assertFalse([x for x in peer.events() if x["event"] == "reqconnect"
                              and x["projector"] == "B"])
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_refused_connect_back_is_retried_with_the_next_datagram(self):
        peer = self.start(h.PJ1 + ",name=A")
        pc = self.udp(peer.pc_port)
        request = h.msg(h.PC, 4, h.reqconnect_body(MAC2, mode=1))
        pc.sendto(request, (h.PJ1, peer.session_port))   # nobody listens yet
        peer.wait_event("socket_error", where="udp")
        listener = self.track(socket.socket())
        listener.bind((h.PC, peer.pc_port))
        listener.listen(1)
        listener.settimeout(20)
        pc.sendto(request, (h.PJ1, peer.session_port))   # the PC sends it again
        conn, _ = listener.accept()
        self.track(conn)
        self.assertEqual(h.recv_messages(conn, 1)[0][0], 5)
        self.assertEqual(peer.stop(), 0, peer.stderr)

    def test_wrong_keyword_is_refused(self):
        peer = self.start(h.PJ1 + ",name=A,keyword=RIGHT,use_keyword=1")
        try:
            s = self.tcp(h.PJ1, peer.session_port)
            s.sendall(h.msg(h.PC, 4, h.reqconnect_body(MAC2, b"WRONG")))
            (cmd, _, body), = h.recv_messages(s, 1)
            self.assertEqual((cmd, body[0], body[48:54]), (13, 1, MAC2))
        finally:
            self.assertEqual(peer.stop(), 0, peer.stderr)


class ViolationTest(h.PeerCase):
    CASES = [
        ("bad version", lambda: h.msg(h.PC, 2)[:4] + b"0200" + h.msg(h.PC, 2)[8:], "version"),
        ("body on a search", lambda: h.msg(h.PC, 2, bytes(48)), "body bytes"),
        ("projector command", lambda: h.msg(h.PC, 3), "not one a PC sends"),
        ("24-bit request", lambda: h.msg(h.PC, 4, h.reqconnect_body(MAC2, bpp=24)),
         "bitsPerPixel 24"),
        ("key not digits", lambda: h.msg(h.PC, 4, h.reqconnect_body(MAC2, key=b"1234567x")),
         "eight decimal digits"),
        ("count and body disagree",
         lambda: h.msg(h.PC, 4, h.reqconnect_body(MAC2)[:-26]), "record count"),
        ("header address not the sender", lambda: h.msg(h.host(9), 2), "header address"),
    ]

    def test_each_breach_ends_the_peer_with_status_3(self):
        for name, build, reason in self.CASES:
            with self.subTest(name):
                peer = self.start(h.PJ1 + ",name=A")
                s = self.tcp(h.PJ1, peer.session_port)
                s.sendall(build())
                self.assertEqual(peer.wait_exit(), 3)
                self.assertIn(reason, peer.stderr)
                self.assertIn(reason, peer.wait_event("violation")["reason"])
                s.close()

    def test_nonzero_datagram_padding_is_a_violation(self):
        peer = self.start(h.PJ1 + ",name=A")
        pc = self.udp(peer.pc_port)
        pc.sendto(h.msg(h.PC, 2) + b"\0\0\1", (h.PJ1, peer.session_port))
        self.assertEqual(peer.wait_exit(), 3)
        self.assertIn("padding", peer.stderr)


if __name__ == "__main__":
    unittest.main()
