"""The sound a projector received, as a WAV file (PCM in the format the session asked for) with a
sidecar of arrival times: one line per audio frame, "ELAPSED OFFSET BYTES" (seconds since the peer
started, the frame's first byte in the WAV's data, its PCM byte count)."""

import os
import struct
import threading


class WavWriter:
    def __init__(self, path, rate, bits, channels):
        self.path = path
        self.rate, self.bits, self.channels = rate, bits, channels
        self.lock = threading.Lock()
        self.file = open(path, "wb")
        self.times = open(path + ".times", "w", encoding="ascii", buffering=1)
        self.data = 0
        self._header()

    def _header(self):
        align = self.channels * self.bits // 8
        self.file.seek(0)
        self.file.write(b"RIFF" + struct.pack("<I", 36 + self.data) + b"WAVE")
        self.file.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, self.channels, self.rate,
                                              self.rate * align, align, self.bits))
        self.file.write(b"data" + struct.pack("<I", self.data))
        self.file.seek(0, os.SEEK_END)

    def frame(self, pcm, elapsed):
        """Appends one frame's PCM; the header always describes what the file holds."""
        with self.lock:
            self.times.write("%.6f %d %d\n" % (elapsed, self.data, len(pcm)))
            if pcm:
                self.file.write(pcm)
                self.data += len(pcm)
                self._header()
            self.file.flush()

    def close(self):
        with self.lock:
            self.file.close()
            self.times.close()


def open_for(directory, name, rate, bits, channels):
    """NAME.wav in `directory`; NAME-2.wav and so on for later audio connections."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "%s.wav" % name)
    n = 2
    while os.path.exists(path):
        path = os.path.join(directory, "%s-%d.wav" % (name, n))
        n += 1
    return WavWriter(path, rate, bits, channels)
