#!/usr/bin/python3
"""Writes the capability block fixtures of the capability model's tests.

Written from the block format alone (record framing, payload tables, platform defaults, dump
texts), sharing no code with the C++ model. For each projector platform it writes:
  platform_<n>.bin           the block as a projector sends it (records in a mixed order)
  platform_<n>.expected.bin  the block the PC writes back after filling in the platform defaults
  platform_<n>.expected.txt  the dump text of that set
Run it from any folder; it writes next to itself.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(rtype, payload):
    if 1 <= rtype <= 8:
        assert len(payload) <= 255
        return bytes([rtype, len(payload)]) + payload
    return bytes([rtype]) + struct.pack('<H', len(payload)) + payload


class Set:
    """One projector's capabilities, field by field."""

    def __init__(self, platform, variation):
        self.all_reserved = 0
        self.client = [platform, variation, 0, 0]
        self.firmware = b'_NA_'
        self.gx_reserved = [0, 0]
        self.panel = [800, 600, 0, 0]
        self.fb = []           # (colorID, reserved, width, height)
        self.rect = []         # 12 fields
        self.movie_enc = [0, 0, 0, 0]
        self.audio = [0] * 10
        self.pf = [0, 0, 0, 0]
        self.max_rect = 0
        self.msf_mode = 0
        self.msf_reserved = 0
        self.movies = []       # 10 fields
        self.mpc = [0] * 10

    # ---- bytes of each record
    def records(self):
        recs = {}
        recs[1] = record(1, bytes(self.client))
        recs[2] = record(2, self.firmware[:4].ljust(4, b'\0') + bytes(self.gx_reserved))
        recs[3] = record(3, struct.pack('<HHBB', *self.panel))
        recs[4] = record(4, b''.join(struct.pack('<BBHH', *e) for e in self.fb))
        recs[5] = record(5, b''.join(rect_bytes(e) for e in self.rect))
        recs[6] = record(6, bytes(self.movie_enc))
        recs[7] = record(7, bytes(self.audio))
        recs[8] = record(8, bytes(self.pf) + struct.pack('<HH', self.max_rect, 0))
        recs[9] = record(9, bytes([self.msf_mode, self.msf_reserved]) +
                         b''.join(struct.pack('<BBBBHHBBBB', *m) for m in self.movies))
        recs[10] = record(10, bytes(self.mpc))
        return recs

    def block(self, order, extra=b''):
        recs = self.records()
        inner = bytes([self.all_reserved]) + b''.join(recs[t] for t in order) + extra
        return record(0, inner)

    # ---- the platform defaults
    def apply_defaults(self):
        p = self.client[0]
        if p > 8:
            return
        enc = {'RAW32': (0, 0), 'RAW16': (0, 1), 'ZLIB': (6, 0), 'JPEG': (7, 9), 'LZO': (7, 12),
               'RAWEX': (7, 13), 'JPEGEX': (7, 15), 'LZOEX': (7, 14)}
        base = ['RAW32', 'RAW16', 'ZLIB', 'JPEG']
        encodings = {0: base, 1: base, 2: base, 3: base + ['LZO'],
                     4: base + ['LZO', 'RAWEX', 'JPEGEX', 'LZOEX'], 5: ['RAW32', 'RAW16'],
                     6: ['RAW16'], 7: [], 8: []}[p]
        if p <= 4:
            self.panel[0:2] = [1024, 768]
            self.fb.append((2, 0, 1280, 1024) if p == 0 else (2, 0, 1600, 1200))
        for name in encodings:
            rfb, sub = enc[name]
            self.rect.append([rfb, sub, 8, 0, 8, 8, 32, 32, 0, 0, 0, 0])
        if p == 4:
            self.movie_enc[0:2] = [1, 1]

        def bit(index, b, on):
            if on is None:
                return
            if on:
                self.pf[index] |= 1 << b
            else:
                self.pf[index] &= ~(1 << b)

        audio = self.audio_sending()
        # rows: interrupt, dynamic, pause, retry, with header, without header, DES, AES,
        # StretchJPEG, ExProtocol
        rows = {0: (1, 0, 0, 0, 1, 0, 1, 0, 0, 0), 1: (1, 0, 0, 0, 1, 0, 1, 0, 0, 0),
                2: (1, 0, 0, 0, 1, 0, 1, 0, 0, 0), 3: (1, 0, 0, 0, 1, 0, 1, 1, 1, 0),
                4: (1, 1, 0, 0, 1, 0, 1, 1, 1, 1),
                5: (1, 1, 0, None, 0 if audio else 1, 1 if audio else 0, 1, 1, 0, 0),
                6: (1, 1, 0, 0, 1, 0, 0, 0, 1, 0)}
        if p in rows:
            r = rows[p]
            for (index, b), on in zip([(0, 0), (0, 1), (0, 2), (0, 3), (0, 4), (0, 5), (1, 0),
                                       (1, 1), (2, 0), (2, 1)], r):
                bit(index, b, on)
            self.max_rect = 0
        movie_sets = {4: 'A', 5: 'ABCDE'}.get(p, '')
        if movie_sets and not self.movies:
            self.msf_mode = 1
            table = {'A': (1, 3, 80), 'B': (2, 16, 20), 'C': (16, 16, 20), 'D': (4, 8, 50),
                     'E': (8, 8, 50)}
            for name in movie_sets:
                v, a, rate = table[name]
                self.movies.append([v, 0, a, 0, 720, 576, rate, 30, 1, 0])
        if p <= 7:
            self.mpc[0] &= ~1
        bit(0, 6, p == 7)
        bit(0, 7, False)
        bit(3, 0, False)

    def audio_sending(self):
        a = self.audio
        return bool(a[0] & 1) and bool((a[2] & 1) or (a[4] & 2) or (a[6] & 4) or (a[8] & 8))

    def expected_block(self):
        recs = self.records()
        return self.block(range(1, 11))

    # ---- dump text
    def dump(self):
        out = []
        body = self.expected_block()
        total_payload = len(body) - 3
        recs = self.records()

        def hdr(rtype, size):
            return '[type=0x%02x size=%05d] ' % (rtype, size)

        out.append(hdr(0, total_payload) + '(AllCapability)\n' +
                   'headerSize=3, payloadSize=%d' % total_payload)
        p = self.client[0]
        name = 'PLATFORM%d' % p if p <= 9 else 'N/A'
        out.append(hdr(1, 4) + '(ClientIdentifier)\n' +
                   'platform=0x%02x[%s], variation=0x%02x' % (p, name, self.client[1]))
        text = self.firmware[:4].split(b'\0')[0].decode('latin-1')
        out.append(hdr(2, 6) + '(GXFirmwareVersion)\nGXFirmwareVersion="%s"' % text)
        out.append(hdr(3, 6) + '(PanelResolution)\npanelResolution=%04dx%04d' % tuple(self.panel[0:2]))
        t = hdr(4, 6 * len(self.fb)) + '(FramebufferResolution)'
        for cid, _, w, h in self.fb:
            t += '\nmaxResolution(colorID:0x%02x) [%s] = %04dx%04d' % (cid, COLOR_NAMES.get(cid, ''), w, h)
        out.append(t)
        t = hdr(5, 22 * len(self.rect)) + '(SupportRectEncoding)\n'
        t += 'COMMON: Align=(%d,%d), RectUnit=%dx%d, RectMin=%dx%d, RectMax=%dx%d, Thrput=%d, AlignPic=%d' % tuple(
            common_values(self.rect))
        for e in self.rect:
            code = e[1] * 256 + e[0]
            t += ('\nRfbEncodingType=0x%02x, SubEncodingType=0x%02x, [%s], Align=(%d,%d), RectUnit=%dx%d, '
                  'RectMin=%dx%d, RectMax=%dx%d, Thrput=%d, AlignPic=%d') % (
                e[0], e[1], CODE_NAMES.get(code, 'N/A'), *e[2:11], align_pic(e))
        out.append(t)
        m = self.movie_enc
        out.append(hdr(6, 4) + '(SupportMovieEncoding)\n' +
                   'isSupportMovieSending=%d\nisSupportMPEG20=%d\nisSupportWMV90=%d\n'
                   'isSupportMPEG4ASP=%d\nisSupportMPEG4AVC=%d' % (
                       m[0] & 1, m[1] & 1, (m[1] >> 1) & 1, (m[1] >> 2) & 1, (m[1] >> 3) & 1))
        a = self.audio
        t = hdr(7, 10) + '(SupportAudioEncoding)\n' + 'isSupportAudioSending=%d\nisSupportRAW=%d' % (
            self.audio_sending(), a[2] & 1)
        if a[2] & 1:
            rate = [11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000][(a[3] >> 2) & 7]
            t += ', RAW_Frequency=%d, RAW_Quantize=%d, RAW_Channel=%d' % (
                rate, 16 if a[3] & 2 else 8, 2 if a[3] & 1 else 1)
        out.append(t)
        f = self.pf
        with_header = (f[0] >> 4) & 1 if f[0] & 0x30 else 1
        flags = [f[0] & 1, (f[0] >> 1) & 1, (f[0] >> 2) & 1, (f[0] >> 3) & 1, with_header,
                 (f[0] >> 5) & 1, f[1] & 1, (f[1] >> 1) & 1, f[2] & 1, (f[2] >> 1) & 1,
                 (f[0] >> 6) & 1, (f[0] >> 7) & 1, f[3] & 1, self.max_rect]
        out.append(hdr(8, 8) + '(ProjectorFunction)\n' + (
            'isSupportInterruptConnection=%d\nisSupportDynamicResolutionChange=%d\n'
            'isSupportPauseAndResume=%d\nisSupportRetryConnection=%d\n'
            'isSupportRectWithHeader=%d\nisSupportRectWithoutHeader=%d\nisSupportDES=%d\n'
            'isSupportAES=%d\nisSupportStretchJPEG=%d\nisSupportExProtocol=%d\n'
            'isRequiredSeparatedUpdateRectCommand=%d\nisSupportUniDirectionalTCPConnect=%d\n'
            'isSupportBiDirectionalTCPKeepAlive=%d\nMaxRectDataSize=%d\n\n') % tuple(flags))
        mode = {1: 'VLC', 2: 'VSF'}.get(self.msf_mode, 'NOT_DEFINED')
        t = hdr(9, 2 + 12 * len(self.movies)) + '(MovieSendingFormat)\nsendingMode=' + mode
        for mv in self.movies:
            t += '\n' + movie_text(mv)
        out.append(t)
        c = self.mpc
        out.append(hdr(10, 10) + '(MultiPC)\n' +
                   'mpcIsSupport=%d\nmpcMaxVersion=%d\nmpcMinVersion=%d\nmpcMaxUser=%d\n'
                   'mpcMaxDisplay=%d\nmpcMaxAudio=%d' % (c[0] & 1, c[1], c[2], c[3], c[4], c[5]))
        return ''.join(r + '\n\n' for r in out)


COLOR_NAMES = {0: 'RGB888', 1: 'RGB565', 2: 'BGR888', 3: 'BGR565', 8: 'XRGB8888', 9: 'XRGB1555',
               10: 'BGRX8888', 11: 'BGRX5551', 12: 'RGBX8888', 13: 'RGBX5551', 14: 'XBGR8888',
               15: 'XBGR1555'}
CODE_NAMES = {0x0000: 'RAW32', 0x0006: 'ZLIB', 0x0100: 'RAW16', 0x0200: 'RAW24',
              0x0607: 'JPEGALIGNED', 0x0707: 'RAWEXALIGNED', 0x0907: 'JPEG', 0x0B07: 'VOK',
              0x0C07: 'LZO', 0x0D07: 'RAWEX', 0x0E07: 'LZOEX', 0x0F07: 'JPEGEX'}


def align_pic(e):
    return e[11] if (e[1] * 256 + e[0]) in (0x0607, 0x0707) else 0


def rect_bytes(e):
    fields = list(e[:11]) + [align_pic(e)]
    return struct.pack('<BB' + 'H' * 10, *fields)


def common_values(entries):
    def col(i, fn):
        values = [align_pic(e) if i == 11 else e[i] for e in entries]
        values = [v for v in values if v]
        return fn(values) if values else 0
    lcm = lambda vs: math.lcm(*vs)
    return [col(2, lcm), col(3, lcm), col(4, lcm), col(5, lcm), col(6, max), col(7, max),
            col(8, min), col(9, min), col(10, min), col(11, lcm)]


def movie_text(m):
    names = {1: 'MPEG2', 2: 'WMV9', 4: 'MPEG4ASP', 8: 'MPEG4AVC', 16: 'WMV8'}
    t = 'videoformat=[%-11s], maxWidthHeight=%4dx%4d, maxBitRate=%4dkbps, maxFrameRate=%4dfps, ' % (
        names.get(m[0], 'NOT_DEFINED'), m[4], m[5], m[6] * 100, m[7])
    t += 'interlace=' + ('(  supported  )' if m[8] & 1 else '(not supported)') + ', audioformat={ '
    for b, name in [(1, 'MPEG1LAYER1'), (2, 'MPEG1LAYER2'), (4, 'MPEG4'), (8, 'AACLC'), (16, 'WMA9')]:
        if m[2] & b:
            t += name + ', '
    return t + '}.'


def projector(platform):
    """What a projector of the platform states in its block; the values differ by platform so
    that every record and the mixed record order are exercised."""
    s = Set(platform, 0x10 + (platform & 0x0F))
    s.all_reserved = 0x5A
    s.firmware = b'V%d.0' % (platform % 10)
    s.gx_reserved = [1, 2]
    s.panel = [1280, 800, 3, 4]
    s.fb = [(8, 0, 1280, 800)]
    s.rect = [[7, 6, 16, 2, 16, 2, 64, 16, 512, 256, 100, 4],
              [7, 13, 8, 0, 8, 8, 32, 32, 0, 0, 0, 0]]
    s.movie_enc = [0, 0, 0, 0]
    s.audio = [1, 0, 1, 0b00011011, 0, 0, 0, 0, 0, 0]   # PCM stereo 16-bit 44100 Hz
    s.pf = [0b10000100, 0b00000001, 0, 0b00000011]      # pause, uni-directional; DES; keep-alive
    s.max_rect = 8192
    s.mpc = [1, 3, 1, 4, 2, 1, 0, 0, 0, 0]
    if platform == 4:
        # A projector that states one movie format of its own: no default formats are added.
        s.msf_mode = 2
        s.movies = [[8, 0, 8, 0, 1280, 720, 40, 25, 0, 7]]
    if platform == 6:
        s.audio = [0] * 10
        s.pf = [0b00100000, 0, 0, 0]
    return s


def main():
    orders = [list(range(1, 11)), list(range(10, 0, -1)), [5, 1, 9, 3, 7, 2, 10, 4, 8, 6]]
    for i, platform in enumerate(list(range(0, 10)) + [0xFF]):
        s = projector(platform)
        # An unknown record type (3-byte header) that the reader must skip.
        extra = record(0x42, b'\xee' * 5) if platform in (2, 0xFF) else b''
        block = s.block(orders[i % len(orders)], extra)
        assert len(block) <= 486, len(block)
        s.apply_defaults()
        name = 'platform_%d' % platform if platform != 0xFF else 'platform_unknown'
        with open(os.path.join(HERE, name + '.bin'), 'wb') as f:
            f.write(block)
        with open(os.path.join(HERE, name + '.expected.bin'), 'wb') as f:
            f.write(s.expected_block())
        with open(os.path.join(HERE, name + '.expected.txt'), 'w', newline='') as f:
            f.write(s.dump())


if __name__ == '__main__':
    main()
