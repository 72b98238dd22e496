// Finding a file below a folder the way Windows finds one on a FAT volume or in its own folders: each
// component of the path matches without case. The walk stays below the folder: "..", a symbolic link
// (as a folder on the way or as the file itself) or anything that would leave the folder is refused.
// The file is opened by the walk itself, so what was checked is what is read.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/net/unique_fd.h"

namespace airhop::platform {

using net::UniqueFd;

enum class ResolveError {
  kNone,
  kNotFound,  // a component does not exist
  kRefused,   // "..", a link, a folder where a file is expected or the other way round
  kIo,        // the folder could not be read
};

struct ResolvedPath {
  UniqueFd fd;                  // open, close-on-exec, never through a link
  std::filesystem::path path;   // the names as they are spelled on the volume
};

// Opens `relative` ('\\' or '/' between components; empty components are skipped) below `root`.
// `flags` are open(2) flags for the last component (O_RDONLY, O_DIRECTORY, ...); O_NOFOLLOW, O_CLOEXEC
// and O_NONBLOCK are always added, so a FIFO in the file's place cannot stall the caller; without
// O_DIRECTORY only a regular file is opened. An exact
// spelling wins; otherwise the first name in byte order that matches without case (ASCII letters).
// `root` itself is trusted as given.
ResolvedPath OpenBelow(const std::filesystem::path& root, std::string_view relative, int flags,
                       ResolveError* error = nullptr);

}  // namespace airhop::platform
