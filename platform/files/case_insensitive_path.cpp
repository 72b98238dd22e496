/*
 * Resolves a relative path below a root by opening one component at a time with openat, each from
 * the folder descriptor opened before it, so every step is taken from the folder actually opened.
 * Each name is looked up with its exact spelling first, then by a case-blind scan of the folder.
 * errno values from the opens map to ResolveError kinds, and at the end a file request must land
 * on a regular file.
 */
#include "platform/files/case_insensitive_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/text.h"

namespace airhop::platform {

namespace {

// Splits on both separators and drops empty and "." parts, but keeps ".." for the caller to
// refuse: \SYSTEM\\.\X gives SYSTEM and X. A trailing separator leaves an empty last part, which
// is skipped.
std::vector<std::string_view> Components(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = relative.find_first_of("\\/", start);
    const std::string_view part = relative.substr(start, end == std::string_view::npos ? relative.npos : end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The name in `dir` that `wanted` means: itself when it exists, else the first match without case.
std::optional<std::string> FindName(int dir, std::string_view wanted, ResolveError* error) {
  struct stat st {};
  const std::string exact(wanted);
  // AT_SYMLINK_NOFOLLOW lets a link with the exact name still be found here; the O_NOFOLLOW open
  // afterwards refuses it.
  if (::fstatat(dir, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // A second descriptor is needed because fdopendir takes over the one it is given and closedir
  // closes it, while dir must stay open for the openat that follows.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    *error = ResolveError::kIo;
    return std::nullopt;
  }
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    *error = ResolveError::kIo;
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Picks the least matching name in byte order, not in readdir's order: for Exact.TXT,
    // EXACT.txt beats exact.txt, since 'E' is 0x45 and 'e' is 0x65.
    if (EqualsIgnoreCase(name, wanted) && (!best || name < *best)) best = std::string(name);
  }
  ::closedir(d);
  // On success *error is left as it was.
  if (!best) *error = ResolveError::kNotFound;
  return best;
}

ResolveError ErrorOfOpen(int e) {
  switch (e) {
    case ENOENT: return ResolveError::kNotFound;
    case ELOOP:    // a symbolic link (O_NOFOLLOW)
    case ENOTDIR:  // a file where a folder is expected
    case EISDIR:
    case ENXIO:    // a FIFO without writer, a socket
      return ResolveError::kRefused;
    default: return ResolveError::kIo;
  }
}

}  // namespace

ResolvedPath OpenBelow(const std::filesystem::path& root, std::string_view relative, int flags, ResolveError* error) {
  ResolveError ignored;
  ResolveError& err = error ? *error : ignored;
  err = ResolveError::kNone;
  ResolvedPath result;
  const auto parts = Components(relative);
  // ".." is checked before anything is opened.
  for (std::string_view part : parts) {
    if (part == "..") {
      err = ResolveError::kRefused;
      return result;
    }
  }
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    err = ErrorOfOpen(errno);
    return result;
  }
  std::filesystem::path path = root;
  // An empty path, or one made only of separators and dots, means the root itself, which is
  // allowed only when a folder is asked for.
  if (parts.empty()) {
    if (!(flags & O_DIRECTORY)) {
      err = ResolveError::kRefused;
      return result;
    }
    result.fd = std::move(dir);
    result.path = path;
    return result;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto name = FindName(dir.get(), parts[i], &err);
    if (!name) return result;
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK lets a FIFO with no writer open at once for reading, so the type check below can
    // refuse it. Folders on the way open with O_DIRECTORY, so a file in their place fails with
    // ENOTDIR.
    const int open_flags = last ? (flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                                : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    UniqueFd next(::openat(dir.get(), name->c_str(), open_flags));
    if (!next.valid()) {
      err = ErrorOfOpen(errno);
      return result;
    }
    path /= *name;
    dir = std::move(next);
  }
  // Without O_DIRECTORY the caller reads a file: a FIFO, socket or device in its place is refused.
  struct stat st {};
  // With O_DIRECTORY, the open itself has already refused anything but a folder.
  if (!(flags & O_DIRECTORY) && (::fstat(dir.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    err = ResolveError::kRefused;
    return result;
  }
  result.fd = std::move(dir);
  result.path = path;
  return result;
}

}  // namespace airhop::platform
