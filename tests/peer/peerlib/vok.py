"""The outside image codec "Vok", called through its decoder in Vok.so (path from the command line)."""

import ctypes


class Vok:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.dec = self.lib.VokvDec
        self.dec.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        self.dec.restype = ctypes.c_int
        self.info = self.lib.VokvGetImageInfo
        self.info.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.info.restype = ctypes.c_int

    def decode(self, data):
        """-> (pixels, width, height, bpp); ValueError for a stream the codec rejects."""
        from .wire import ProtocolError
        w, h, bpp = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        if not self.info(data, len(data), ctypes.byref(w), ctypes.byref(h), ctypes.byref(bpp)):
            raise ProtocolError("Vok header is not valid")
        size = w.value * h.value * (bpp.value // 8)
        if size <= 0 or size > 1 << 28:
            raise ProtocolError("Vok image %dx%d/%d" % (w.value, h.value, bpp.value))
        out = ctypes.create_string_buffer(size)
        n = self.dec(data, len(data), out, size)
        if n != size:
            raise ProtocolError("Vok stream does not decode (%d of %d bytes)" % (n, size))
        return out.raw, w.value, h.value, bpp.value
