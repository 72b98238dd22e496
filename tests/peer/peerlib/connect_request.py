"""Decoding and checking of the connect request (commands 4 and 18) that a PC sends a projector."""

import hashlib
import struct

from . import wire

RATES = {0: None, 1: 12000, 2: 16000, 3: 22050, 4: 24000, 5: 32000, 6: 44100, 7: 48000}
PIXEL_FORMATS = {  # bits per pixel: (maxima, shifts)
    16: ((31, 63, 31), (11, 5, 0)),
    32: ((255, 255, 255), (0, 8, 16)),
}


def decode(block, records):
    """The request's fields, one by one, as a dictionary ready for a JSON line. The session key
    itself never leaves the peer: tests see whether it is well formed and a fingerprint."""
    b = block
    key = b[5:13]
    (width, height) = struct.unpack_from("<HH", b, 24)
    rmax, gmax, bmax = struct.unpack_from("<HHH", b, 32)
    sound_format = b[45]
    fields = {
        "record_count": b[0],
        "reserved_1_3": b[1:4].hex(),
        "use_encryption": b[4],
        "session_key_digits": len(key) == 8 and all(0x30 <= c <= 0x39 for c in key),
        "session_key_fingerprint": hashlib.sha256(bytes(key)).hexdigest()[:16],
        "subnet_mask": wire.ip_text(b[13:17]),
        "gateway": wire.ip_text(b[17:21]),
        "keepalive_mode": b[21],
        "keepalive_interval_s": b[22],
        "options": b[23],
        "option_pause_resume": bool(b[23] & 1),
        "option_audio": bool(b[23] & 2),
        "option_without_header": bool(b[23] & 4),
        "framebuffer_width": width,
        "framebuffer_height": height,
        "bits_per_pixel": b[28],
        "depth": b[29],
        "big_endian": b[30],
        "true_colour": b[31],
        "red_max": rmax, "green_max": gmax, "blue_max": bmax,
        "red_shift": b[38], "green_shift": b[39], "blue_shift": b[40],
        "reserved_41_43": b[41:44].hex(),
        "sound_encoding": b[44],
        "sound_format": sound_format,
        "sound_channels": 2 if sound_format & 1 else 1,
        "sound_bits": 16 if sound_format & 2 else 8,
        "sound_rate": RATES.get((sound_format >> 2) & 7),
        "reserved_46_47": b[46:48].hex(),
        "records": [{"unique_info": r["unique_info"].hex(":"), "address": r["address"]}
                    for r in records],
    }
    return fields, bytes(key)


def problems(fields, pj, via):
    """Every way in which a decoded request breaks the protocol or what this projector declared."""
    p = []
    f = fields
    if f["record_count"] != 1:
        p.append("record count %d, expected 1" % f["record_count"])
    if f["reserved_1_3"] != "000000":
        p.append("block bytes 1-3 are not zero")
    if f["use_encryption"] not in (0, 1, 2):
        p.append("useEncryption %d" % f["use_encryption"])
    if not f["session_key_digits"]:
        p.append("session key is not eight decimal digits")
    if f["keepalive_mode"] not in (1, 2):
        p.append("KeepAliveMode %d" % f["keepalive_mode"])
    elif f["keepalive_mode"] == 2 and via != "tcp":
        p.append("uni-directional request arrived by %s" % via)
    elif f["keepalive_mode"] == 1 and via != "udp":
        p.append("bi-directional request arrived by %s" % via)
    if f["keepalive_mode"] == 2 and not pj.uni_tcp:
        p.append("uni-directional request to a projector that does not offer it")
    if f["options"] & ~7:
        p.append("option bits 0x%02x are not defined" % f["options"])
    if f["option_pause_resume"] and not pj.pause_resume:
        p.append("pause-and-resume option for a projector that does not declare it")
    if f["option_without_header"] and not pj.rect_without_header:
        p.append("rectangles without header asked of a projector that does not take them")
    if not f["option_without_header"] and not pj.rect_with_header:
        p.append("rectangles with header asked of a projector that does not take them")
    if f["use_encryption"] == 2 and not pj.aes:
        p.append("AES asked of a projector without AES")
    if f["framebuffer_width"] == 0 or f["framebuffer_height"] == 0:
        p.append("framebuffer %dx%d" % (f["framebuffer_width"], f["framebuffer_height"]))
    bpp = f["bits_per_pixel"]
    if bpp not in PIXEL_FORMATS:
        p.append("bitsPerPixel %d" % bpp)
    else:
        maxima, shifts = PIXEL_FORMATS[bpp]
        if f["depth"] != bpp:
            p.append("depth %d with bitsPerPixel %d" % (f["depth"], bpp))
        if (f["red_max"], f["green_max"], f["blue_max"]) != maxima:
            p.append("colour maxima %d,%d,%d for %d bits" % (f["red_max"], f["green_max"],
                                                            f["blue_max"], bpp))
        if (f["red_shift"], f["green_shift"], f["blue_shift"]) != shifts:
            p.append("colour shifts %d,%d,%d for %d bits" % (f["red_shift"], f["green_shift"],
                                                            f["blue_shift"], bpp))
    if f["big_endian"] != 0 or f["true_colour"] != 1:
        p.append("bigEndian %d trueColour %d" % (f["big_endian"], f["true_colour"]))
    if f["reserved_41_43"] != "000000" or f["reserved_46_47"] != "0000":
        p.append("reserved bytes of the screen format are not zero")
    if f["sound_encoding"] not in (0, 1, 2, 4, 8):
        p.append("sound encoding %d" % f["sound_encoding"])
    if f["sound_format"] & 0xE0:
        p.append("sound format 0x%02x has bits above the rate code" % f["sound_format"])
    return p
