"""JSON lines out, and the peer-wide state that ends the run: a violation or a quit."""

import json
import sys
import threading
import time

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_VIOLATION = 3
EXIT_INTERNAL = 4


class Sink:
    """Writes one JSON object per line, flushed at once, from any thread."""

    def __init__(self, path=None):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8", buffering=1) if path else sys.stdout
        self.start = time.monotonic()
        self.stop = threading.Event()
        self.exit_code = EXIT_OK
        self.violation = None
        self.closed = False

    def elapsed(self):
        return time.monotonic() - self.start

    def emit(self, event, **fields):
        fields = {"event": event, "time": round(time.time(), 6),
                  "elapsed": round(time.monotonic() - self.start, 6), **fields}
        line = json.dumps(fields, sort_keys=False, default=_default)
        with self.lock:
            if self.closed:
                return
            self.file.write(line + "\n")
            self.file.flush()

    def violate(self, projector, reason, **fields):
        """Records the first violation, prints its reason and ends the run with EXIT_VIOLATION."""
        if self.stop.is_set():
            return  # the run is ending: sockets closed under a reader are not the PC's doing
        with self.lock:
            first = self.violation is None
            if first:
                self.violation = reason
                self.exit_code = EXIT_VIOLATION
        self.emit("violation", projector=projector, reason=reason, **fields)
        if first:
            sys.stderr.write("peer: protocol violation (%s): %s\n" % (projector, reason))
            sys.stderr.flush()
        self.stop.set()

    def fail(self, projector, where, error):
        """A fault of the peer itself (not of the PC): reported apart, exit status 4."""
        if self.stop.is_set():
            return
        with self.lock:
            if self.exit_code == EXIT_OK:
                self.exit_code = EXIT_INTERNAL
        self.emit("internal_error", projector=projector, where=where, error=repr(error))
        sys.stderr.write("peer: internal error in %s (%s): %r\n" % (where, projector, error))
        self.stop.set()

    def close(self):
        with self.lock:
            self.closed = True
            if self.file is not sys.stdout:
                self.file.close()


def _default(value):
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, set):
        return sorted(value)
    return str(value)
