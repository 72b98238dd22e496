"""The capability block a projector sends: type-length-value records inside one outer record."""

import struct

AUDIO_RATE_CODES = {11025: 0, 12000: 1, 16000: 2, 22050: 3, 24000: 4, 32000: 5, 44100: 6,
                    48000: 7}


def rec(rtype, payload):
    """Types 1 to 8 carry a 1-byte length, every other type a 16-bit little-endian one."""
    if 1 <= rtype <= 8:
        if len(payload) > 255:
            raise ValueError("record %d of %d bytes" % (rtype, len(payload)))
        return bytes([rtype, len(payload)]) + payload
    return bytes([rtype]) + struct.pack("<H", len(payload)) + payload


def inner_records(pj):
    out = {}
    out[1] = rec(1, bytes([pj.platform & 0xFF, pj.variation & 0xFF, 0, 0]))
    fw = pj.firmware.encode("ascii")[:4].ljust(4, b"\0")
    out[2] = rec(2, fw + b"\0\0")
    out[3] = rec(3, struct.pack("<HH", *pj.panel) + b"\0\0")
    out[4] = rec(4, b"".join(struct.pack("<BBHH", c, 0, w, h) for c, w, h in pj.framebuffers))
    out[5] = rec(5, b"".join(struct.pack("<BBHHHHHHHHHH", *e) for e in pj.encodings))
    out[6] = rec(6, bytes([pj.movie[0] & 0xFF, pj.movie[1] & 0xFF, 0, 0]))
    audio = bytearray(10)
    if pj.audio:
        rate, bits, channels = pj.audio
        audio[0] = 1 if pj.audio_sending else 0
        audio[2] = 1
        audio[3] = (1 if channels == 2 else 0) | (2 if bits == 16 else 0) | \
            (AUDIO_RATE_CODES[rate] << 2)
    out[7] = rec(7, bytes(audio))
    b0 = (pj.interrupt_connection << 0 | pj.dynamic_resolution << 1 | pj.pause_resume << 2 |
          pj.retry_connection << 3 | (pj.rect_header_bits & 0x30) | pj.separated_update << 6 |
          pj.uni_tcp << 7)
    b1 = pj.des | pj.aes << 1
    b2 = pj.stretch_jpeg | pj.ex_protocol << 1
    b3 = pj.bidir_keepalive
    out[8] = rec(8, bytes([b0 & 0xFF, b1, b2, b3]) + struct.pack("<H", pj.max_rect_size) + b"\0\0")
    out[9] = rec(9, bytes([0, 0]))
    if pj.multipc is not None:
        out[10] = rec(10, bytes(pj.multipc[:10]).ljust(10, b"\0"))
    return out


def block(pj):
    """The whole block: an exact hex string from the settings, or the records in type order."""
    if pj.capability_hex:
        return bytes.fromhex(pj.capability_hex)
    records = inner_records(pj)
    inner = b"".join(records[t] for t in sorted(records) if t not in pj.omit_records)
    return rec(0, b"\0" + inner)
