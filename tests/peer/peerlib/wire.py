"""Session messages on port 3620: a 20-byte header, a 48-byte command block and 26-byte records."""

import socket
import struct

MAGIC = b"TKVP"
VERSION = b"0100"
HEADER_SIZE = 20
BLOCK_SIZE = 48
RECORD_SIZE = 26
CAPABILITY_BODY_SIZE = 512

EASYSEARCH = 1
IPSEARCH = 2
CLIENTINFO = 3
REQCONNECT = 4
CONNECTED = 5
REQRESTART = 6
FINISHRESTART = 7
DISCONCLIENT = 8
INTERRUPT = 9
KEEPALIVE = 10
CLIENTERROR = 13
RESENDFULLSCRID = 14
SENDKEY = 16
BREAKINTOINFO = 17
NOTBREAK = 18
CAPABILITY = 21
SERVERCONTROL = 22
CLIENTCONTROL = 25

NAMES = {
    EASYSEARCH: "e_cmd_easysearch", IPSEARCH: "e_cmd_ipsearch", CLIENTINFO: "e_cmd_clientinfo",
    REQCONNECT: "e_cmd_reqconnect", CONNECTED: "e_cmd_connected", REQRESTART: "e_cmd_reqrestart",
    FINISHRESTART: "e_cmd_finishrestart", DISCONCLIENT: "e_cmd_disconclient",
    INTERRUPT: "e_cmd_interrupt", KEEPALIVE: "e_cmd_keepalive", CLIENTERROR: "e_cmd_clienterror",
    RESENDFULLSCRID: "e_cmd_resendfullscrid", 15: "e_cmd_displaywait", SENDKEY: "e_cmd_sendkey",
    BREAKINTOINFO: "e_cmd_breakintoinfo", NOTBREAK: "e_cmd_notbreak", 19: "e_cmd_reqmovie",
    20: "e_cmd_reqcapability", CAPABILITY: "e_cmd_capability", SERVERCONTROL: "e_cmd_servercontrol",
    CLIENTCONTROL: "e_cmd_clientcontrol",
}
# What a PC may send to a projector, and what each carries: "header" (no body) or "block".
FROM_PC = {
    EASYSEARCH: "header", IPSEARCH: "header", REQCONNECT: "block", NOTBREAK: "block",
    REQRESTART: "header", KEEPALIVE: "header", CLIENTCONTROL: "block",
}
# Events a projector may raise on its session, by the name the control channel uses.
EVENT_COMMANDS = {
    "connected": CONNECTED, "finishrestart": FINISHRESTART, "disconclient": DISCONCLIENT,
    "interrupt": INTERRUPT, "keepalive": KEEPALIVE, "clienterror": CLIENTERROR,
    "resendfullscrid": RESENDFULLSCRID, "sendkey": SENDKEY, "servercontrol": SERVERCONTROL,
}


class ProtocolError(Exception):
    """A message that breaks the protocol; the peer reports it and exits non-zero."""


def ip_bytes(text):
    return socket.inet_aton(text)


def ip_text(raw):
    return socket.inet_ntoa(bytes(raw))


def header(ip, command, data_size):
    return MAGIC + VERSION + ip_bytes(ip) + struct.pack("<II", command, data_size)


def parse_header(raw):
    """Returns (magic, version, ip text, command, data size) of 20 header bytes."""
    if len(raw) < HEADER_SIZE:
        raise ProtocolError("header of %d bytes" % len(raw))
    command, size = struct.unpack_from("<II", raw, 12)
    return bytes(raw[0:4]), bytes(raw[4:8]), ip_text(raw[8:12]), command, size


def check_header(raw):
    """Strict check of a header that a PC sent: returns (ip, command, data size)."""
    magic, version, ip, command, size = parse_header(raw)
    if magic != MAGIC:
        raise ProtocolError("bad magic %r" % magic)
    if version != VERSION:
        raise ProtocolError("bad version %r" % version)
    return ip, command, size


def record(unique_info, keyword, ip="0.0.0.0"):
    kw = keyword.encode("ascii")[:16]
    return bytes(unique_info) + kw.ljust(16, b"\0") + ip_bytes(ip)


def parse_record(raw):
    return {"unique_info": bytes(raw[0:6]), "keyword": bytes(raw[6:22]).split(b"\0", 1)[0],
            "keyword_raw": bytes(raw[6:22]), "address": ip_text(raw[22:26])}


def message(ip, command, block=None, records=()):
    """A block message (block is up to 48 bytes; byte 0 becomes the record count) or, with no block
    and no record, a header-only message."""
    if block is None and not records:
        return header(ip, command, 0)
    blk = bytearray(BLOCK_SIZE)
    if block:
        blk[: len(block)] = block
    blk[0] = len(records)
    body = bytes(blk) + b"".join(records)
    return header(ip, command, len(body)) + body


def block_with(fields):
    """A 48-byte block from {offset: bytes}."""
    blk = bytearray(BLOCK_SIZE)
    for offset, value in fields.items():
        blk[offset: offset + len(value)] = value
    return blk


def name_field(name):
    return name.encode("ascii", "replace")[:31].ljust(32, b"\0")


def clientinfo(pc_ip, pj, status=None):
    status = pj.status if status is None else status
    blk = block_with({4: name_field(pj.name), 36: bytes([status & 0xFF, pj.use_keyword & 0xFF,
                                                           pj.display_type & 0xFF,
                                                           pj.not_interrupt & 0xFF]),
                      41: bytes([pj.extra & 0xFF])})
    return message(pc_ip, CLIENTINFO, blk, [record(pj.mac, pj.keyword)])


def capability(pc_ip, pj, block_bytes):
    body = bytearray(CAPABILITY_BODY_SIZE)
    rec = record(pj.mac, pj.keyword)
    body[0:RECORD_SIZE] = rec
    if len(block_bytes) > CAPABILITY_BODY_SIZE - RECORD_SIZE:
        raise ValueError("capability block of %d bytes does not fit" % len(block_bytes))
    body[RECORD_SIZE: RECORD_SIZE + len(block_bytes)] = block_bytes
    return header(pc_ip, CAPABILITY, len(body)) + bytes(body)


def connected(pc_ip, pj, keepalive_mode):
    blk = block_with({4: name_field(pj.name), 36: bytes([pj.status & 0xFF, keepalive_mode & 0xFF])})
    return message(pc_ip, CONNECTED, blk, [record(pj.mac, pj.keyword)])


def event_message(ip, pj, name, args):
    """A projector-to-PC session message by its control-channel name and integer arguments."""
    command = EVENT_COMMANDS[name]
    args = [int(a, 0) for a in args]
    if name == "connected":
        return connected(ip, pj, args[0] if args else 2)
    if name == "clienterror":
        return message(ip, command, b"", [record(pj.mac, pj.keyword)])
    if name in ("disconclient", "keepalive"):
        if not args:
            return header(ip, command, 0)
        return message(ip, command, block_with({4: struct.pack("<II", args[0], args[1])}))
    if name in ("resendfullscrid", "sendkey", "servercontrol"):
        return message(ip, command, block_with({4: struct.pack("<I", args[0] if args else 0)}))
    return header(ip, command, 0)


def body_records(body):
    """Command block and the records that its count announces; the body must hold exactly them."""
    if len(body) < BLOCK_SIZE:
        raise ProtocolError("body of %d bytes has no command block" % len(body))
    count = body[0]
    if len(body) != BLOCK_SIZE + RECORD_SIZE * count:
        raise ProtocolError("body of %d bytes for a record count of %d" % (len(body), count))
    records = [parse_record(body[BLOCK_SIZE + i * RECORD_SIZE: BLOCK_SIZE + (i + 1) * RECORD_SIZE])
               for i in range(count)]
    return bytes(body[:BLOCK_SIZE]), records


class StreamReader:
    """Gathers whole session messages from a TCP stream, whatever the segmentation."""

    def __init__(self, max_body=4096):
        self.buf = bytearray()
        self.max_body = max_body

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= HEADER_SIZE:
            ip, command, size = check_header(self.buf[:HEADER_SIZE])
            if size > self.max_body:
                raise ProtocolError("data size %d of command %d is too large" % (size, command))
            if len(self.buf) < HEADER_SIZE + size:
                break
            out.append((ip, command, bytes(self.buf[HEADER_SIZE: HEADER_SIZE + size])))
            del self.buf[: HEADER_SIZE + size]
        return out
