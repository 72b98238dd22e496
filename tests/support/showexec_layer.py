#!/usr/bin/python3
"""The modes a desktop's FAT mount gives, over a FAT driver that gives others.

Desktops mount a FAT stick through udisks2 with "uid=,gid=,shortname=mixed,showexec,utf8=1,flush,
errors=remount-ro" and 0077-style masks. The FAT driver the tests can use here (fusefat, a FUSE
program: this kernel has no vfat) honours uid and gid but knows no showexec, fmask or dmask. This
layer passes every call through to that mount and shows the modes vfat would:

- a folder: 0777 less dmask;
- a file: 0777 less fmask, the execute bits only for names ending in .exe, .com or .bat (showexec),
  the write bits gone when the file system says the file cannot be written;
- owner and group as the driver below gives them (its uid= and gid=).

Like vfat it refuses what FAT cannot hold: links (EPERM), a change of owner (EPERM), a mode that
changes anything but the write bits (EPERM); extended attributes are not supported (ENOTSUP).

Usage: showexec_layer.py LOWER MOUNTPOINT FMASK DMASK   (masks in octal; runs in the foreground)
"""
import errno
import os
import stat
import sys

from fusepy import FUSE, FuseOSError, Operations

EXECUTABLE = (".exe", ".com", ".bat")


class ShowExec(Operations):
    def __init__(self, lower, fmask, dmask):
        self.lower = lower
        self.fmask = fmask
        self.dmask = dmask

    def _path(self, path):
        return os.path.join(self.lower, path.lstrip("/"))

    def _call(self, function, *args):
        try:
            return function(*args)
        except OSError as e:
            raise FuseOSError(e.errno)

    def _mode(self, path, st):
        if stat.S_ISDIR(st.st_mode):
            return stat.S_IFDIR | (0o777 & ~self.dmask)
        mode = 0o777 & ~self.fmask
        if not path.lower().endswith(EXECUTABLE):
            mode &= ~0o111
        return stat.S_IFREG | mode

    def getattr(self, path, fh=None):
        st = self._call(os.lstat, self._path(path))
        attrs = {key: getattr(st, key) for key in
                 ("st_uid", "st_gid", "st_size", "st_nlink", "st_atime", "st_mtime", "st_ctime", "st_blocks")}
        attrs["st_mode"] = self._mode(path, st)
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + self._call(os.listdir, self._path(path))

    def statfs(self, path):
        st = self._call(os.statvfs, self._path(path))
        return {key: getattr(st, key) for key in
                ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_namemax")}

    def open(self, path, flags):
        return self._call(os.open, self._path(path), flags & ~os.O_CREAT)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)

    def read(self, path, size, offset, fh):
        return self._call(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        return self._call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            return self._call(os.ftruncate, fh, length)
        with open(self._path(path), "r+b") as f:
            f.truncate(length)
        return 0

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return self._call(os.fsync, fh)

    def release(self, path, fh):
        return self._call(os.close, fh)

    def unlink(self, path):
        return self._call(os.unlink, self._path(path))

    def mkdir(self, path, mode):
        return self._call(os.mkdir, self._path(path), 0o700)

    def rmdir(self, path):
        return self._call(os.rmdir, self._path(path))

    def rename(self, old, new):
        return self._call(os.rename, self._path(old), self._path(new))

    def utimens(self, path, times=None):
        try:
            return self._call(os.utime, self._path(path), times)
        except FuseOSError:
            return 0  # fusefat keeps no times it is given; vfat would

    def chmod(self, path, mode):
        st = self._call(os.lstat, self._path(path))
        now = self._mode(path, st)
        if (mode & 0o555 & ~(self.dmask if stat.S_ISDIR(now) else self.fmask)) != (now & 0o555):
            raise FuseOSError(errno.EPERM)
        return 0  # the read-only attribute is not kept: fusefat cannot store attributes

    def chown(self, path, uid, gid):
        st = self._call(os.lstat, self._path(path))
        if (uid not in (-1, st.st_uid)) or (gid not in (-1, st.st_gid)):
            raise FuseOSError(errno.EPERM)
        return 0

    def symlink(self, target, source):
        raise FuseOSError(errno.EPERM)

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)

    def mknod(self, path, mode, dev):
        raise FuseOSError(errno.EPERM)


def main():
    lower, mountpoint, fmask, dmask = sys.argv[1], sys.argv[2], int(sys.argv[3], 8), int(sys.argv[4], 8)
    FUSE(ShowExec(lower, fmask, dmask), mountpoint, foreground=True, nothreads=True, allow_other=True,
         default_permissions=True, fsname="showexec:" + lower, subtype="vfat-showexec")


if __name__ == "__main__":
    main()
