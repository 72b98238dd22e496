"""The session half of one projector: search answers (UDP and TCP), the connect request in both
keep-alive modes, keep-alives both ways, and session events on demand."""

import socket
import threading
import time

from . import capability, connect_request, wire


class Session:
    """One connection of a PC to this projector, from its connect request on."""

    def __init__(self, pc_ip, fields, key, via):
        self.pc_ip = pc_ip
        self.fields = fields
        self.key = key
        self.mode = fields["keepalive_mode"]
        self.via = via
        self.interval = max(1, fields["keepalive_interval_s"])
        self.sock = None            # the TCP session socket, once up
        self.answered = False       # the answer to the connect request went out: keep-alives may follow
        self.send_lock = threading.Lock()
        self.last_keepalive = time.monotonic()
        self.closed = False

    def transfer(self):
        f = self.fields
        return {"mode": 1 if f["option_without_header"] else 0, "crypt": f["use_encryption"],
                "key": self.key, "width": f["framebuffer_width"],
                "height": f["framebuffer_height"], "bpp": f["bits_per_pixel"],
                "audio": f["option_audio"], "sound_channels": f["sound_channels"],
                "sound_bits": f["sound_bits"], "sound_rate": f["sound_rate"]}


class ProjectorSession:
    def __init__(self, pj, sink, scope, pc_port):
        self.pj = pj
        self.sink = sink
        self.scope = scope
        self.pc_port = pc_port
        self.lock = threading.Lock()
        self.silent = bool(pj.silent)
        self.session = None
        self.block = capability.block(pj)
        self.udp = None
        self.listener = None
        self.threads = []

    # ---- start and stop -------------------------------------------------------------------------
    def bind(self, port):
        """Binds the session port, UDP and TCP, on the projector's address; port 0: one the system
        chooses for UDP, which TCP then takes too. Returns the port."""
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.udp.bind((self.pj.address, port))
        port = self.udp.getsockname()[1]
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.pj.address, port))
        self.listener.listen(8)
        self.pj.session_port = port
        return port

    def start(self):
        self._thread(self._udp_loop, "udp")
        self._thread(self._accept_loop, "tcp")
        self._thread(self._keepalive_loop, "keepalive")

    def _thread(self, target, what, *args):
        t = threading.Thread(target=self._guard, args=(target, what) + args, daemon=True,
                             name="%s-%s" % (self.pj.name, what))
        t.start()
        self.threads.append(t)

    def _guard(self, target, what, *args):
        try:
            target(*args)
        except wire.ProtocolError as e:
            self.sink.violate(self.pj.name, str(e), where=what)
        except OSError as e:
            if not self.sink.stop.is_set():
                self.sink.emit("socket_error", projector=self.pj.name, where=what, error=str(e))
        except Exception as e:  # a fault of the peer itself must not pass silently
            self.sink.fail(self.pj.name, what, e)

    def close(self):
        for s in (self.udp, self.listener):
            if s:
                try:
                    s.close()
                except OSError:
                    pass
        with self.lock:
            if self.session and self.session.sock:
                _close(self.session.sock)

    # ---- UDP --------------------------------------------------------------------------------------
    def _udp_loop(self):
        while not self.sink.stop.is_set():
            data, src = self.udp.recvfrom(4096)
            try:
                self.on_datagram(data, src, broadcast=False)
            except OSError as e:  # e.g. the PC refused our connect-back: keep serving datagrams
                if not self.sink.stop.is_set():
                    self.sink.emit("socket_error", projector=self.pj.name, where="udp",
                                   error=str(e))

    def on_datagram(self, data, src, broadcast):
        if not self.scope.allowed(src[0]):
            return  # not ours to answer: the peer never talks outside its networks
        if len(data) < wire.HEADER_SIZE:
            self.sink.violate(self.pj.name, "datagram of %d bytes from %s" % (len(data), src[0]))
            return
        ip, command, size = wire.check_header(data[:wire.HEADER_SIZE])
        if broadcast and command not in (wire.EASYSEARCH, wire.REQCONNECT, wire.NOTBREAK):
            return  # other projectors' broadcast answers share the port
        if command == wire.BREAKINTOINFO:
            return  # another PC's announcement
        end = wire.HEADER_SIZE + size
        if end > len(data):
            raise wire.ProtocolError("datagram of %d bytes announces %d body bytes"
                                     % (len(data), size))
        if any(data[end:]):
            raise wire.ProtocolError("datagram padding is not zero")
        if ip != src[0]:
            raise wire.ProtocolError("header address %s of a datagram from %s" % (ip, src[0]))
        body = data[wire.HEADER_SIZE:end]
        self.on_message(ip, command, body, "udp", src=src, broadcast=broadcast,
                        datagram_length=len(data))

    # ---- TCP --------------------------------------------------------------------------------------
    def _accept_loop(self):
        while not self.sink.stop.is_set():
            conn, src = self.listener.accept()
            if not self.scope.allowed(src[0]):
                _close(conn)
                continue
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sink.emit("tcp_accepted", projector=self.pj.name, source="%s:%d" % src)
            self._thread(self._tcp_loop, "tcp-conn", conn, src)

    def _tcp_loop(self, conn, src):
        reader = wire.StreamReader()
        try:
            while not self.sink.stop.is_set():
                data = conn.recv(4096)
                if not data:
                    break
                for ip, command, body in reader.feed(data):
                    if ip != src[0]:
                        raise wire.ProtocolError("header address %s on a connection from %s"
                                                 % (ip, src[0]))
                    self.on_message(ip, command, body, "tcp", src=src, conn=conn)
        finally:
            with self.lock:
                mine = self.session is not None and self.session.sock is conn
                if mine:
                    self.session.closed = True
            if reader.buf and not self.sink.stop.is_set():
                self.sink.emit("tcp_partial", projector=self.pj.name, bytes=len(reader.buf))
            self.sink.emit("tcp_closed", projector=self.pj.name, source="%s:%d" % src,
                           session=mine)
            _close(conn)

    # ---- messages from the PC --------------------------------------------------------------------
    def on_message(self, ip, command, body, via, src, conn=None, broadcast=False,
                   datagram_length=None):
        kind = wire.FROM_PC.get(command)
        name = wire.NAMES.get(command, "unknown")
        if kind is None:
            raise wire.ProtocolError("command %d (%s) is not one a PC sends a projector"
                                     % (command, name))
        if kind == "header" and body:
            raise wire.ProtocolError("%s carries %d body bytes" % (name, len(body)))
        if self.silent:
            self.sink.emit("ignored", projector=self.pj.name, command=name, via=via,
                           reason="silent")
            return
        if command in (wire.EASYSEARCH, wire.IPSEARCH):
            self.sink.emit("search", projector=self.pj.name, command=name, via=via,
                           source="%s:%d" % src, pc=ip, broadcast=broadcast)
            self.answer_search(ip, conn)
        elif command in (wire.REQCONNECT, wire.NOTBREAK):
            self.on_reqconnect(ip, command, body, via, src, conn, datagram_length)
        elif command == wire.KEEPALIVE:
            with self.lock:
                s = self.session
                if s is not None and s.pc_ip == ip:
                    s.last_keepalive = time.monotonic()
            self.sink.emit("keepalive", projector=self.pj.name, via=via, pc=ip,
                           session=s is not None)
        elif command == wire.REQRESTART:
            self.sink.emit("reqrestart", projector=self.pj.name, via=via)
            if self.pj.restart_reply and conn is not None:
                reply = wire.header(self.pj.address, wire.FINISHRESTART, 0)
                with self.lock:
                    s = self.session
                if s is not None and s.sock is conn:
                    self._send_session(s, reply)
                else:
                    self._send_tcp(conn, reply)
        elif command == wire.CLIENTCONTROL:
            block, records = wire.body_records(body)
            ctype = int.from_bytes(block[4:8], "little")
            param = int.from_bytes(block[8:12], "little")
            if records:
                raise wire.ProtocolError("e_cmd_clientcontrol carries records")
            if ctype == 1 and param not in (0, 1):
                raise wire.ProtocolError("PC sound control parameter %d" % param)
            self.sink.emit("clientcontrol", projector=self.pj.name, via=via, control_type=ctype,
                           parameter=param, parameter_hex=block[8:48].hex())

    def busy_with(self):
        """The PC whose session is up, or None."""
        with self.lock:
            s = self.session
            return s.pc_ip if s is not None and not s.closed and s.sock is not None else None

    def answer_search(self, pc_ip, conn):
        msgs = []
        # A projector showing another PC's picture says so: status 2 (used by another PC).
        busy = self.busy_with()
        status = 2 if busy is not None and busy != pc_ip else None
        for what in self.pj.answers:
            if what == "clientinfo":
                msgs.append(wire.clientinfo(pc_ip, self.pj, status))
            elif what == "capability":
                msgs.append(wire.capability(pc_ip, self.pj, self.block))
        if self.pj.answer_delay_ms:
            time.sleep(self.pj.answer_delay_ms / 1000.0)
        if conn is None:
            dest = self.pj.broadcast if self.pj.udp_answer == "broadcast" else pc_ip
            self.scope.check(dest)
            for m in msgs:
                self.udp.sendto(m, (dest, self.pc_port))
        elif self.pj.tcp_answer == "coalesce":
            self._send_tcp(conn, b"".join(msgs))
        elif self.pj.tcp_answer == "fragment":
            step = max(1, self.pj.fragment_size)
            for m in msgs:
                for i in range(0, len(m), step):
                    self._send_tcp(conn, m[i:i + step])
                    time.sleep(0.005)
        else:
            for m in msgs:
                self._send_tcp(conn, m)
        self.sink.emit("answered", projector=self.pj.name, pc=pc_ip, answers=self.pj.answers,
                       via="udp" if conn is None else "tcp",
                       mode=self.pj.udp_answer if conn is None else self.pj.tcp_answer)

    def on_reqconnect(self, ip, command, body, via, src, conn, datagram_length):
        block, records = wire.body_records(body)
        fields, key = connect_request.decode(block, records)
        if records and records[0]["unique_info"] != self.pj.mac:
            if via == "udp":
                return  # a request for another projector of the same network
            raise wire.ProtocolError("connect request for unique info %s on our session"
                                     % records[0]["unique_info"].hex(":"))
        keyword_ok = bool(records) and records[0]["keyword"] == self.pj.keyword.encode()[:16]
        self.sink.emit("reqconnect", projector=self.pj.name, command=wire.NAMES[command], via=via,
                       pc=ip, source="%s:%d" % src, datagram_length=datagram_length,
                       keyword_matches=keyword_ok, **fields)
        for problem in connect_request.problems(fields, self.pj, via):
            raise wire.ProtocolError("connect request: " + problem)
        with self.lock:
            old = self.session
            live = old is not None and not old.closed and old.sock is not None
            if live and old.pc_ip == ip and old.key == key and via == "udp":
                return  # the PC repeated its datagram before it saw our session
            if live and old.pc_ip != ip and command == wire.NOTBREAK:
                # Another PC's request that must not take the projector over: no session for it.
                self.sink.emit("busy", projector=self.pj.name, pc=ip, via=via, shown_for=old.pc_ip)
                return
            session = Session(ip, fields, key, via)
            self.session = session
        if live and old.pc_ip != ip:
            # Another PC takes the projector over: the first one is told before its session ends.
            try:
                self._send_session(old, wire.header(self.pj.address, wire.INTERRUPT, 0))
                self.sink.emit("sent", projector=self.pj.name, command="e_cmd_interrupt", via="tcp",
                               bytes=wire.HEADER_SIZE, pc=old.pc_ip)
            except OSError as e:
                self.sink.emit("socket_error", projector=self.pj.name, where="interrupt",
                               error=str(e))
        if old is not None and old.sock is not None and old.sock is not conn:
            _close(old.sock)
        if via == "tcp":
            session.sock = conn
        else:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.bind((self.pj.address, 0))
            s.connect((self.scope.check(ip), self.pc_port))
            session.sock = s
            self._thread(self._tcp_loop, "session", s, (ip, self.pc_port))
        if self.pj.use_keyword and not keyword_ok:
            self._send_session(session, wire.message(ip, wire.CLIENTERROR, b"",
                                                     [wire.record(self.pj.mac, self.pj.keyword)]))
            session.answered = True
            self.sink.emit("sent", projector=self.pj.name, command="e_cmd_clienterror")
            return
        self._send_session(session, wire.connected(ip, self.pj, session.mode))
        session.answered = True
        self.sink.emit("session", projector=self.pj.name, pc=ip, keepalive_mode=session.mode,
                       interval_s=session.interval, via=via)

    # ---- messages to the PC ----------------------------------------------------------------------
    def _send_tcp(self, conn, data):
        conn.sendall(data)

    def _send_session(self, session, data):
        """Session messages go whole, or in fragment_size pieces when answers are fragmented, so
        that the PC's reassembly of split messages is exercised on the session too."""
        with session.send_lock:
            if self.pj.tcp_answer != "fragment":
                session.sock.sendall(data)
                return
            step = max(1, self.pj.fragment_size)
            for i in range(0, len(data), step):
                session.sock.sendall(data[i:i + step])
                time.sleep(0.005)

    def _keepalive_loop(self):
        last = {}
        while not self.sink.stop.wait(0.05):
            with self.lock:
                s = self.session
            if s is None or s.closed or s.sock is None or not s.answered or self.silent:
                continue
            period = (self.pj.keepalive_ms or s.interval * 1000) / 1000.0
            if time.monotonic() - last.get(id(s), 0) < period:
                continue
            last = {id(s): time.monotonic()}
            via = self.pj.keepalive_via
            if via == "none":
                continue
            if via == "auto":
                via = "udp" if s.mode == 1 else "tcp"
            msg = wire.header(self.pj.address, wire.KEEPALIVE, 0)
            try:
                if via == "udp":
                    self.udp.sendto(msg, (self.scope.check(s.pc_ip), self.pc_port))
                else:
                    self._send_session(s, msg)
            except OSError as e:
                self.sink.emit("socket_error", projector=self.pj.name, where="keepalive",
                               error=str(e))
                s.closed = True

    def send_event(self, name, args, via="tcp"):
        """Raises one session event on the current session (control channel)."""
        with self.lock:
            s = self.session
        if s is None:
            raise RuntimeError("no session")
        if name == "raw":
            command = int(args[0], 0)
            body = bytes.fromhex(args[1]) if len(args) > 1 else b""
            msg = wire.header(self.pj.address, command, len(body)) + body
        else:
            if name not in wire.EVENT_COMMANDS:
                raise RuntimeError("unknown event %s" % name)
            msg = wire.event_message(self.pj.address, self.pj, name, args)
        if via == "udp":
            self.udp.sendto(msg, (self.scope.check(s.pc_ip), self.pc_port))
        else:
            if s.sock is None:
                raise RuntimeError("session has no TCP connection")
            self._send_session(s, msg)
        self.sink.emit("sent", projector=self.pj.name, command=name, via=via, bytes=len(msg))

    def close_session(self):
        with self.lock:
            s = self.session
        if s is None or s.sock is None:
            raise RuntimeError("no session")
        _close(s.sock)

    def transfer(self):
        """What the current session agreed for the streams, or None."""
        with self.lock:
            return self.session.transfer() if self.session else None

    def current(self):
        with self.lock:
            return self.session


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
