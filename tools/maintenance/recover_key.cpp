#include "tools/maintenance/recover_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/cabinet/cabinet.h"
#include "platform/cabinet/manifest.h"
#include "platform/files/case_insensitive_path.h"
#include "platform/files/tree.h"
#include "platform/net/unique_fd.h"
#include "tools/maintenance/key_attributes.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using platform::ResolveError;
using platform::UniqueFd;

constexpr const char* kVersionFiles[] = {"AHVer", "AHAUVer", "AHSubVer"};
constexpr const char* kAppFiles[] = {"KVP_AHSet.exe", "Data.cab", "AHVer", "AHAUVer", "AHSubVer"};
constexpr char kSystem[] = "System";
constexpr char kApps[] = "System/Apps";
constexpr char kFastStart[] = "System/_FSTSTAT.DAT";

// Why the walk to `relative` below the key was refused, in words for the user: the first link, or
// file where a folder belongs, on the way (looked at only, never opened). `folder`: `relative`
// itself must be a folder.
std::string Refusal(const fs::path& keyRoot, std::string_view relative, bool folder) {
  const UniqueFd root(::open(keyRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path walked = keyRoot;
  std::string done;
  for (std::size_t pos = 0; root.valid() && pos <= relative.size();) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(pos, end - pos));
    pos = end + 1;
    done = done.empty() ? part : done + "/" + part;
    walked /= part;
    struct stat st {};
    if (::fstatat(root.get(), done.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) return walked.string() + ": a symbolic link, which is never followed";
    if ((pos <= relative.size() || folder) && !S_ISDIR(st.st_mode)) return walked.string() + ": not a folder";
  }
  return (keyRoot / relative).string() + ": refused";
}

// A path of the key opened without following a link; `fd` stays invalid when it is missing.
struct KeyEntry {
  UniqueFd fd;
  fs::path path;
};

// Opens the key's folder `relative` into `entry`. False when it is refused (a link, or no folder);
// `failure` then says why.
bool OpenKeyFolder(const fs::path& keyRoot, std::string_view relative, KeyEntry* entry, std::string* failure) {
  ResolveError error = ResolveError::kNone;
  platform::ResolvedPath opened = platform::OpenBelow(keyRoot, relative, O_RDONLY | O_DIRECTORY, &error);
  if (opened.fd.valid() || error == ResolveError::kNotFound) {
    entry->fd = std::move(opened.fd);
    entry->path = std::move(opened.path);
    return true;
  }
  *failure = error == ResolveError::kIo ? (keyRoot / relative).string() + ": cannot be read"
                                        : Refusal(keyRoot, relative, true);
  return false;
}

// Opens the key's file `relative`. A link on the way refuses (false); a folder or anything but a
// regular file in its place is left for the removal, as if the file were missing.
bool OpenKeyFile(const fs::path& keyRoot, std::string_view relative, KeyEntry* entry, std::string* failure) {
  ResolveError error = ResolveError::kNone;
  platform::ResolvedPath opened = platform::OpenBelow(keyRoot, relative, O_RDONLY, &error);
  if (opened.fd.valid() || error == ResolveError::kNotFound) {
    entry->fd = std::move(opened.fd);
    entry->path = std::move(opened.path);
    return true;
  }
  const std::string why = Refusal(keyRoot, relative, false);
  if (why.find(": a symbolic link") == std::string::npos && why.find(": not a folder") == std::string::npos) {
    return true;
  }
  *failure = why;
  return false;
}

void Say(std::string* failure, const std::string& why) {
  if (failure != nullptr) *failure = why;
}

}  // namespace

std::int64_t FreeBytesOf(const std::filesystem::path& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize);
}

int RecoverKey(const std::filesystem::path& keyRoot, const std::filesystem::path& dataFolder,
               const RecoverProgress& progress, std::string* failure) {
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  if (failure != nullptr) failure->clear();
  report(0);
  if (keyRoot.empty()) return kRecoverFailed;
  const std::int64_t free = FreeBytesOf(keyRoot);
  if (free < 0) return kRecoverFailed;
  if (static_cast<std::uint64_t>(free) < kRepairFreeBytes) return kRecoverNoRoom;

  report(25);
  // Everything the repair touches, opened before the first change; a refusal changes nothing.
  std::string why;
  KeyEntry system, apps, app, fast_start;
  std::array<KeyEntry, std::size(kAppFiles)> app_files;
  bool open = OpenKeyFolder(keyRoot, kSystem, &system, &why) && OpenKeyFolder(keyRoot, kApps, &apps, &why) &&
              OpenKeyFolder(keyRoot, kKeyAppFolder, &app, &why) && OpenKeyFile(keyRoot, kFastStart, &fast_start, &why);
  for (std::size_t i = 0; open && i < app_files.size(); ++i) {
    open = OpenKeyFile(keyRoot, std::string(kKeyAppFolder) + "/" + kAppFiles[i], &app_files[i], &why);
  }
  if (!open) return Say(failure, why), kRecoverFailed;
  // The application folder is removed by its name in the "Apps" folder opened above: both must be
  // the ones the walk saw.
  if (app.fd.valid()) {
    struct stat seen {}, named {};
    if (!apps.fd.valid() || ::fstat(app.fd.get(), &seen) != 0 ||
        ::fstatat(apps.fd.get(), app.path.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        seen.st_ino != named.st_ino || seen.st_dev != named.st_dev) {
      return Say(failure, app.path.string() + ": changed while the repair looked at it"), kRecoverFailed;
    }
  }

  if (fast_start.fd.valid()) SetKeyAttributes(fast_start.fd.get(), 0);
  for (const KeyEntry& file : app_files) {
    if (file.fd.valid()) SetKeyAttributes(file.fd.get(), 0);
  }
  // The old folder goes; a link inside it goes as a link, its target stays.
  if (app.fd.valid() && platform::ClearFolder(app.fd.get(), app.path.string())) {
    ::unlinkat(apps.fd.get(), app.path.filename().c_str(), AT_REMOVEDIR);
  }

  report(50);
  platform::Cabinet cabinet;
  platform::Manifest manifest;
  const std::filesystem::path cab_file = dataFolder / kRepairCabinet;
  if (const platform::CabinetResult read = platform::Cabinet::Read(cab_file, &cabinet); !read.ok()) {
    return Say(failure, read.Describe()), kRecoverFailed;
  }
  if (!platform::Manifest::ReadFile(cab_file.string() + ".manifest", &manifest)) return kRecoverFailed;
  platform::ExtractRecord record;
  if (const platform::CabinetResult written = cabinet.ExtractTo(keyRoot, manifest, &record); !written.ok()) {
    return Say(failure, written.Describe()), kRecoverFailed;
  }

  // The folders and files as the extraction left them, again never through a link.
  const auto set = [&](std::string_view relative, int flags, std::uint8_t attributes) {
    const platform::ResolvedPath opened = platform::OpenBelow(keyRoot, relative, flags);
    if (opened.fd.valid()) SetKeyAttributes(opened.fd.get(), attributes);
  };
  set(kSystem, O_RDONLY | O_DIRECTORY, kAttrHidden);
  set(kFastStart, O_RDONLY, kAttrHidden);
  for (const char* name : kVersionFiles) {
    set(std::string(kKeyAppFolder) + "/" + name, O_RDONLY, kAttrHidden | kAttrReadOnly);
  }

  // Everything written reaches the key before the tool reports success.
  const UniqueFd root(::open(keyRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid() || ::syncfs(root.get()) != 0) return kRecoverFailed;
  report(100);
  return kRecoverOk;
}

}  // namespace airhop
