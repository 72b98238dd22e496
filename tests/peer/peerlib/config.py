"""What one emulated projector is and how it behaves: from a JSON file, from --projector options, or
both (an option overrides the file's entry of the same name)."""

import ipaddress
import json
import math

ENCODING_CODES = {
    "RAW32": 0x0000, "ZLIB": 0x0006, "RAW16": 0x0100, "RAW24": 0x0200, "JPEGALIGNED": 0x0607,
    "RAWEXALIGNED": 0x0707, "JPEG": 0x0907, "STRETCHJPEG": 0x0A07, "VOK": 0x0B07, "LZO": 0x0C07,
    "RAWEX": 0x0D07, "LZOEX": 0x0E07, "JPEGEX": 0x0F07,
}
DEFAULT_ENCODINGS = ["RAW32", "ZLIB", "JPEG", "STRETCHJPEG", "VOK", "LZO", "RAWEX", "LZOEX",
                     "JPEGEX"]

DEFAULTS = {
    "name": None, "address": None, "prefix": None, "broadcast": None, "mac": None,
    "keyword": "", "use_keyword": 0, "status": 0, "display_type": None, "not_interrupt": 0,
    "extra": 0,
    # capability block
    "platform": 4, "variation": 0, "firmware": "0100", "panel": "1024x768",
    "framebuffers": "8:1024x768", "encodings": DEFAULT_ENCODINGS, "movie": [0, 0],
    "audio": "22050:8:1", "audio_sending": 1,
    "interrupt_connection": 1, "dynamic_resolution": 0, "pause_resume": 1, "retry_connection": 1,
    "rect_header_bits": 0x10, "separated_update": 0, "uni_tcp": 1, "des": 1, "aes": 1,
    "stretch_jpeg": 1, "ex_protocol": 1, "bidir_keepalive": 1, "max_rect_size": 0,
    "multipc": None, "omit_records": [], "capability_hex": None,
    # session behaviour
    "answers": ["clientinfo", "capability"], "udp_answer": "unicast", "tcp_answer": "whole",
    "fragment_size": 7, "answer_delay_ms": 0, "keepalive_via": "auto", "keepalive_ms": None,
    "silent": False, "restart_reply": True, "check_encodings": True, "check_rules": True,
    # image and audio streams
    "close_mid_frame_at": None, "stop_reading_at": None, "preset": None,
}


class ConfigError(Exception):
    pass


def parse_size(text):
    w, h = str(text).lower().split("x")
    return int(w), int(h)


def parse_framebuffers(value):
    """"8:1024x768+1:800x600" or [[8, 1024, 768], ...] -> [(colorID, width, height)]."""
    if isinstance(value, list):
        return [tuple(int(v) for v in e) for e in value]
    out = []
    for part in str(value).split("+"):
        if part:
            color, size = part.split(":")
            out.append((int(color, 0),) + parse_size(size))
    return out


def parse_encodings(value):
    """Names, "+"-joined names, or objects {"code": name or number, "align": [x, y], "unit": [w, h],
    "min": [w, h], "max": [w, h], "thrput": n, "align_pic": n} -> list of 12-field tuples."""
    if isinstance(value, str):
        value = [v for v in value.split("+") if v]
    out = []
    for e in value:
        if not isinstance(e, dict):
            e = {"code": e}
        code = e["code"]
        if isinstance(code, str):
            if code.upper() not in ENCODING_CODES:
                code = int(code, 0)
            else:
                code = ENCODING_CODES[code.upper()]
        ax, ay = e.get("align", (0, 0))
        uw, uh = e.get("unit", (0, 0))
        nw, nh = e.get("min", (0, 0))
        xw, xh = e.get("max", (0, 0))
        out.append((code & 0xFF, code >> 8, ax, ay, uw, uh, nw, nh, xw, xh, e.get("thrput", 0),
                    e.get("align_pic", 0)))
    return out


def parse_audio(value):
    """"22050:8:1" (rate, bits, channels), an object, or null for a projector without sound."""
    if value in (None, "", "none", False):
        return None
    if isinstance(value, dict):
        return int(value["rate"]), int(value["bits"]), int(value["channels"])
    rate, bits, channels = (int(v) for v in str(value).split(":"))
    return rate, bits, channels


def parse_mac(text):
    raw = bytes(int(p, 16) for p in str(text).replace("-", ":").split(":"))
    if len(raw) != 6:
        raise ConfigError("unique info %r is not six bytes" % text)
    return raw


def _int_list(value, n):
    """[1, 3] or "1+3" -> n integers (missing ones 0)."""
    if isinstance(value, (int, str)):
        value = [int(v, 0) for v in str(value).split("+") if v]
    value = [int(v) & 0xFF for v in value][:n]
    return value + [0] * (n - len(value))


def _scalar(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def parse_spec(spec):
    """"127.0.0.2,name=PJ1,platform=4" -> dict; values are JSON where they parse as JSON."""
    parts = spec.split(",")
    out = {}
    if parts and "=" not in parts[0]:
        out["address"] = parts.pop(0)
    for part in parts:
        if "=" not in part:
            raise ConfigError("bad projector option %r" % part)
        key, value = part.split("=", 1)
        if key not in DEFAULTS:
            raise ConfigError("unknown projector option %r" % key)
        out[key] = _scalar(value)
    return out


class Projector:
    """One projector's settings, with derived values the protocol code reads directly."""

    def __init__(self, entry, index, session_port, stream_port):
        unknown = set(entry) - set(DEFAULTS)
        if unknown:
            raise ConfigError("unknown projector settings: %s" % ", ".join(sorted(unknown)))
        values = dict(DEFAULTS)
        values.update(entry)
        if not values["address"]:
            raise ConfigError("projector %d has no address" % index)
        addr = values["address"]
        if "/" in addr:
            addr, prefix = addr.split("/")
            values["prefix"] = values["prefix"] or int(prefix)
        self.address = str(ipaddress.IPv4Address(addr))
        self.loopback = ipaddress.IPv4Address(addr).is_loopback
        self.prefix = int(values["prefix"] or (8 if self.loopback else 24))
        self.network = ipaddress.IPv4Network("%s/%d" % (self.address, self.prefix), strict=False)
        self.broadcast = values["broadcast"] or str(self.network.broadcast_address)
        self.name = values["name"] or "PJ%d" % (index + 1)
        octets = ipaddress.IPv4Address(self.address).packed
        self.mac = parse_mac(values["mac"]) if values["mac"] else b"\x02\x00" + octets
        self.keyword = str(values["keyword"])
        self.platform = int(values["platform"])
        self.display_type = int(values["display_type"] if values["display_type"] is not None
                                else self.platform)
        self.panel = parse_size(values["panel"])
        self.framebuffers = parse_framebuffers(values["framebuffers"])
        self.encodings = parse_encodings(values["encodings"])
        self.audio = parse_audio(values["audio"])
        for key in ("use_keyword", "status", "not_interrupt", "extra", "variation",
                    "interrupt_connection", "dynamic_resolution", "pause_resume",
                    "retry_connection", "rect_header_bits", "separated_update", "uni_tcp", "des",
                    "aes", "stretch_jpeg", "ex_protocol", "bidir_keepalive", "max_rect_size",
                    "audio_sending", "fragment_size", "answer_delay_ms"):
            setattr(self, key, int(values[key]))
        for key in ("firmware", "movie", "multipc", "omit_records", "capability_hex", "answers",
                    "udp_answer", "tcp_answer", "keepalive_via", "keepalive_ms", "silent",
                    "restart_reply", "check_encodings", "check_rules", "close_mid_frame_at", "stop_reading_at",
                    "preset"):
            setattr(self, key, values[key])
        self.movie = _int_list(self.movie, 2)
        if self.multipc is not None:
            self.multipc = _int_list(self.multipc, 10)
        if isinstance(self.answers, str):
            self.answers = [a for a in self.answers.split("+") if a]
        if isinstance(self.omit_records, (int, str)):
            self.omit_records = [int(v) for v in str(self.omit_records).split("+") if v]
        bits = self.rect_header_bits & 0x30
        self.rect_with_header = bool(bits & 0x10) if bits else True
        self.rect_without_header = bool(bits & 0x20)
        self.session_port = session_port
        self.stream_port = stream_port
        if self.preset is not None and not isinstance(self.preset, dict):
            raise ConfigError("preset is a JSON object")
        if self.udp_answer not in ("unicast", "broadcast"):
            raise ConfigError("udp_answer is unicast or broadcast")
        if self.tcp_answer not in ("whole", "fragment", "coalesce"):
            raise ConfigError("tcp_answer is whole, fragment or coalesce")
        if self.keepalive_via not in ("auto", "tcp", "udp", "none"):
            raise ConfigError("keepalive_via is auto, tcp, udp or none")

    def common_rules(self):
        """The rules the block's encodings share, leaving out fields of 0: alignment and unit
        (least common multiple), minimum (largest), maximum (smallest); 0 where none is set."""
        def fold(index, how):
            values = [e[index] for e in self.encodings if e[index]]
            if not values:
                return 0
            if how == "lcm":
                out = values[0]
                for v in values[1:]:
                    out = out * v // math.gcd(out, v)
                return out
            return max(values) if how == "max" else min(values)
        return {"align": (fold(2, "lcm"), fold(3, "lcm")), "unit": (fold(4, "lcm"), fold(5, "lcm")),
                "min": (fold(6, "max"), fold(7, "max")), "max": (fold(8, "min"), fold(9, "min"))}

    def supports_code(self, rfb, sub):
        """The capability block's matching rule: RFB types 0 and 7 match on both bytes, every other
        type on the RFB type alone."""
        for e in self.encodings:
            if e[0] == rfb and (rfb not in (0, 7) or e[1] == sub):
                return True
        return False


def load(config_path, specs, session_port, stream_port):
    entries = []
    if config_path:
        with open(config_path, encoding="utf-8") as f:
            doc = json.load(f)
        entries = list(doc.get("projectors", []) if isinstance(doc, dict) else doc)
    for spec in specs:
        entry = parse_spec(spec)
        for e in entries:
            if entry.get("name") and e.get("name") == entry["name"]:
                e.update(entry)
                break
        else:
            entries.append(entry)
    if not entries:
        raise ConfigError("no projector: give --projector ADDRESS or --config FILE")
    pjs = [Projector(e, i, session_port, stream_port) for i, e in enumerate(entries)]
    names = [p.name for p in pjs]
    if len(set(names)) != len(names):
        raise ConfigError("projector names must differ")
    return pjs
