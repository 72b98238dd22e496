/*
 * Removes, clears and copies folder trees, and walks chains of folders. Every entry below the top
 * folder is reached through its parent's descriptor with O_NOFOLLOW, so a link there is never
 * followed, and a folder swapped after it was looked at is caught by its inode. Clearing and
 * copying stay on the device of the top folder. Clearing goes on past a failure and removes what
 * it can, while copying stops at the first failure; either way, failure keeps only the first
 * message.
 */
#include "platform/files/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace airhop::platform {

namespace fs = std::filesystem;
using net::UniqueFd;

namespace {

// Opens folders only, and never through a link in the last component.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void Fail(std::string* failure, const std::string& what, int error) {
  // Only the first failure is written, so the message names the cause rather than its later
  // effects.
  if (failure != nullptr && failure->empty()) *failure = what + ": " + std::strerror(error);
}

// A link met where a file or folder was expected: said plainly, since the user reads it in a box.
void FailOnEntry(std::string* failure, const std::string& what, const struct stat& st, int otherwise) {
  if (S_ISLNK(st.st_mode) && failure != nullptr && failure->empty()) {
    *failure = what + ": a symbolic link, which is never followed";
    return;
  }
  Fail(failure, what, otherwise);
}

// The names in an open folder, "." and ".." left out. The folder descriptor stays usable.
bool ListNames(int dir, std::vector<std::string>* names) {
  // Reopens "." because closedir closes the descriptor that fdopendir took, and dir must stay open
  // for the caller.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(d);
  return true;
}

// Removes everything inside `dir` (on device `dev`); `where` names it in failures.
bool ClearBelow(int dir, dev_t dev, const std::string& where, std::string* failure) {
  std::vector<std::string> names;
  if (!ListNames(dir, &names)) {
    Fail(failure, where, errno);
    return false;
  }
  bool ok = true;
  for (const std::string& name : names) {
    const std::string path = where + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry has vanished since the listing, so there is nothing left to remove.
      if (errno == ENOENT) continue;
      Fail(failure, path, errno);
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder on another device is a mount point, and it is neither entered nor removed.
      if (st.st_dev != dev) {
        Fail(failure, path, EXDEV);
        ok = false;
        continue;
      }
      UniqueFd sub(::openat(dir, name.c_str(), kFolderFlags));
      if (!sub.valid()) {
        Fail(failure, path, errno);
        ok = false;
        continue;
      }
      struct stat opened {};
      // Swapped for something else between the look and the open: leave it.
      if (::fstat(sub.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        Fail(failure, path, ESTALE);
        ok = false;
        continue;
      }
      // Only a folder emptied in full is removed; the recursion goes one level deeper for each
      // level of folders.
      if (!ClearBelow(sub.get(), dev, path, failure)) {
        ok = false;
        continue;
      }
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        Fail(failure, path, errno);
        ok = false;
      }
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      Fail(failure, path, errno);
      ok = false;
    }
  }
  return ok;
}

// Opens `path` as a folder without following a link in its last component.
UniqueFd OpenFolderNoFollow(const fs::path& path, struct stat* st) {
  UniqueFd fd(::open(path.c_str(), kFolderFlags));
  // A folder that cannot be stat'ed is closed and reported as not opened.
  if (fd.valid() && ::fstat(fd.get(), st) != 0) fd.Reset();
  return fd;
}

bool CopyFile(int from_dir, const std::string& name, const struct stat& seen, int to_dir, const std::string& where,
              const CopyTreeOptions& options, std::string* failure) {
  // O_NONBLOCK keeps a FIFO swapped in since the fstatat from blocking the open; the checks below
  // then refuse it.
  UniqueFd in(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0) {
    Fail(failure, where, errno);
    return false;
  }
  // The entry must still be a regular file with the inode and device that fstatat saw; anything
  // else fails with EINVAL.
  if (!S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
    Fail(failure, where, EINVAL);
    return false;
  }
  // Replaces a file of that name (or a link: the link itself goes, never its target).
  if (::unlinkat(to_dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    Fail(failure, where, errno);
    return false;
  }
  // The type bits and any bits outside the mask are dropped: a 0755 file with a mask of 0644 is
  // written at 0644.
  const mode_t mode = st.st_mode & options.mode_mask & 07777;
  // O_EXCL after the unlink: if anything has taken the name in between, the open fails instead of
  // writing into it.
  UniqueFd out(::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) {
    Fail(failure, where, errno);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(failure, where, errno);
      return false;
    }
    // After a short write, the next write goes on from where the last one stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail(failure, where, errno);
        return false;
      }
      done += w;
    }
  }
  // The umask must not narrow what was asked for.
  if (::fchmod(out.get(), mode) != 0) {
    Fail(failure, where, errno);
    return false;
  }
  return true;
}

// Copies entry by entry and stops at the first failure, leaving what was already copied in place.
// copied gets each file's path relative to the top, joined with '/', in the order the files were
// copied.
bool CopyBelow(int from_dir, dev_t dev, int to_dir, const std::string& relative, const CopyTreeOptions& options,
               std::string* failure, std::vector<std::string>* copied) {
  std::vector<std::string> names;
  if (!ListNames(from_dir, &names)) {
    Fail(failure, relative.empty() ? "." : relative, errno);
    return false;
  }
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail(failure, path, errno);
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (!CopyFile(from_dir, name, st, to_dir, path, options, failure)) return false;
      if (copied != nullptr) copied->push_back(path);
      continue;
    }
    // Links, FIFOs, sockets and devices are not copied, and meeting one fails the whole copy.
    if (!S_ISDIR(st.st_mode)) {
      FailOnEntry(failure, path, st, EINVAL);
      return false;
    }
    // A folder on another device is a mount point below the source and is refused.
    if (st.st_dev != dev) {
      Fail(failure, path, EXDEV);
      return false;
    }
    UniqueFd sub_from(::openat(from_dir, name.c_str(), kFolderFlags));
    struct stat opened {};
    // The opened folder must be the inode that was looked at: ESTALE if it was swapped, errno if
    // the open failed.
    if (!sub_from.valid() || ::fstat(sub_from.get(), &opened) != 0 || opened.st_ino != st.st_ino) {
      Fail(failure, path, sub_from.valid() ? ESTALE : errno);
      return false;
    }
    // A folder already at the target is reused as it is, with its mode unchanged.
    if (::mkdirat(to_dir, name.c_str(), options.folder_mode) != 0 && errno != EEXIST) {
      Fail(failure, path, errno);
      return false;
    }
    UniqueFd sub_to(::openat(to_dir, name.c_str(), kFolderFlags));
    if (!sub_to.valid()) {
      Fail(failure, path, errno);
      return false;
    }
    if (!CopyBelow(sub_from.get(), dev, sub_to.get(), path, options, failure, copied)) return false;
  }
  return true;
}

}  // namespace

// A path that does not exist counts as removed. Anything at the path other than a folder,
// including a link to a folder, is refused before any content is touched.
bool RemoveTree(const fs::path& path, std::string* failure) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    Fail(failure, path.string(), errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    FailOnEntry(failure, path.string(), st, ENOTDIR);
    return false;
  }
  if (!ClearFolder(path, failure)) return false;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    Fail(failure, path.string(), errno);
    return false;
  }
  return true;
}

bool ClearFolder(const fs::path& path, std::string* failure) {
  struct stat st {};
  UniqueFd dir = OpenFolderNoFollow(path, &st);
  if (!dir.valid()) {
    Fail(failure, path.string(), errno);
    return false;
  }
  // The device of the opened folder bounds the clearing, so mounts below it stay untouched.
  return ClearBelow(dir.get(), st.st_dev, path.string(), failure);
}

bool ClearFolder(int dir, const std::string& where, std::string* failure) {
  struct stat st {};
  // where serves only the messages; the folder cleared is the one behind the descriptor.
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    Fail(failure, where, ENOTDIR);
    return false;
  }
  return ClearBelow(dir, st.st_dev, where, failure);
}

bool CopyTree(const fs::path& from, const fs::path& to, std::string* failure, const CopyTreeOptions& options,
              std::vector<std::string>* copied) {
  struct stat st {};
  UniqueFd source = OpenFolderNoFollow(from, &st);
  if (!source.valid()) {
    Fail(failure, from.string(), errno);
    return false;
  }
  // The target may already exist, in which case it is reused, but it must itself be a folder and
  // not a link.
  if (::mkdir(to.c_str(), options.folder_mode) != 0 && errno != EEXIST) {
    Fail(failure, to.string(), errno);
    return false;
  }
  struct stat to_st {};
  UniqueFd target = OpenFolderNoFollow(to, &to_st);
  if (!target.valid()) {
    Fail(failure, to.string(), errno);
    return false;
  }
  // The copy is limited to the source folder's device.
  return CopyBelow(source.get(), st.st_dev, target.get(), "", options, failure, copied);
}

namespace {

// Walks relative, with '/' between components, starting from a duplicate of base, so the caller's
// descriptor stays open and the result is a new descriptor. Empty parts are skipped, and "." or
// ".." fails with EINVAL. With make, each missing folder is created with mode and made gets its
// path from base: for a/b/c with a already there, made gets a/b and a/b/c. An empty relative
// returns the duplicate of base.
UniqueFd WalkFolders(int base, std::string_view relative, bool make, mode_t mode, std::vector<std::string>* made) {
  UniqueFd dir(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  std::string done;
  std::size_t pos = 0;
  while (dir.valid() && pos <= relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      errno = EINVAL;
      return {};
    }
    done = done.empty() ? part : done + "/" + part;
    if (make) {
      if (::mkdirat(dir.get(), part.c_str(), mode) == 0) {
        if (made != nullptr) made->push_back(done);
      } else if (errno != EEXIST) {
        return {};
      }
    }
    // A failed openat leaves dir invalid with errno set, which ends the loop and returns the
    // invalid descriptor.
    dir.Reset(::openat(dir.get(), part.c_str(), kFolderFlags));
  }
  return dir;
}

}  // namespace

UniqueFd MakeFoldersBelow(int base, std::string_view relative, mode_t mode, std::vector<std::string>* made) {
  return WalkFolders(base, relative, true, mode, made);
}

UniqueFd OpenFoldersBelow(int base, std::string_view relative) { return WalkFolders(base, relative, false, 0, nullptr); }

}  // namespace airhop::platform
