#!/usr/bin/python3
"""A FUSE file system an ordinary account mounts: what another account on the PC can put in front of
the service with nothing but the setuid fusermount3.

It shows a key's tree, read-only: the key's marker folder and a fast-start file, so that whatever
mistakes the mount for a key finds everything a key has. It names itself as the caller asks (the
mount's source text, "fsname", which the mounting user chooses freely) and admits other accounts,
root included (allow_other, where /etc/fuse.conf has user_allow_other).

With --hang it never answers: every request but the kernel's first waits for ever, as a server that
means to hold whoever looks at it.

Usage: user_fuse_fs.py MOUNTPOINT FSNAME [--hang]   (runs in the foreground)
"""
import errno
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

FOLDERS = {
    "/",
    "/System",
    "/System/Apps",
    "/System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5",
}
FILES = {"/System/_FSTSTAT.dat": b"\x00" * 64}


class KeyTree(Operations):
    def __init__(self, hang):
        self.hang = hang
        self.now = time.time()

    def __call__(self, op, *args):
        if self.hang and op not in ("init", "destroy"):
            threading.Event().wait()
        return super().__call__(op, *args)

    def getattr(self, path, fh=None):
        times = {"st_atime": self.now, "st_mtime": self.now, "st_ctime": self.now}
        if path in FOLDERS:
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **times)
        if path in FILES:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(FILES[path]), **times)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path not in FOLDERS:
            raise FuseOSError(errno.ENOTDIR)
        prefix = path.rstrip("/") + "/"
        names = [p[len(prefix):] for p in FOLDERS | set(FILES) if p != path and p.startswith(prefix)]
        return [".", ".."] + [n for n in names if "/" not in n]

    def read(self, path, size, offset, fh):
        if path not in FILES:
            raise FuseOSError(errno.ENOENT)
        return FILES[path][offset:offset + size]


def main():
    mountpoint, fsname = sys.argv[1], sys.argv[2]
    hang = "--hang" in sys.argv[3:]
    FUSE(KeyTree(hang), mountpoint, foreground=True, nothreads=False, allow_other=True, ro=True,
         fsname=fsname, subtype="userfs")


if __name__ == "__main__":
    main()
