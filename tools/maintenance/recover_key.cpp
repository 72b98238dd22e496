#include "tools/maintenance/recover_key.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/cabinet/cabinet.h"
#include "platform/cabinet/manifest.h"
#include "platform/files/tree.h"
#include "platform/net/unique_fd.h"
#include "tools/maintenance/key_attributes.h"

namespace airhop {
namespace {

constexpr const char* kVersionFiles[] = {"AHVer", "AHAUVer", "AHSubVer"};

}  // namespace

std::int64_t FreeBytesOf(const std::filesystem::path& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize);
}

int RecoverKey(const std::filesystem::path& keyRoot, const std::filesystem::path& dataFolder,
               const RecoverProgress& progress) {
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  report(0);
  if (keyRoot.empty()) return kRecoverFailed;
  const std::int64_t free = FreeBytesOf(keyRoot);
  if (free < 0) return kRecoverFailed;
  if (static_cast<std::uint64_t>(free) < kRepairFreeBytes) return kRecoverNoRoom;

  report(25);
  const std::filesystem::path system = keyRoot / "System";
  const std::filesystem::path fast_start = system / "_FSTSTAT.DAT";
  const std::filesystem::path app = keyRoot / kKeyAppFolder;
  SetKeyAttributes(fast_start, 0);
  for (const char* name : {"KVP_AHSet.exe", "Data.cab", "AHVer", "AHAUVer", "AHSubVer"}) SetKeyAttributes(app / name, 0);
  // The old folder goes; a link inside it goes as a link, its target stays.
  platform::RemoveTree(app);

  report(50);
  platform::Cabinet cabinet;
  platform::Manifest manifest;
  const std::filesystem::path cab_file = dataFolder / kRepairCabinet;
  if (!platform::Cabinet::Read(cab_file, &cabinet).ok()) return kRecoverFailed;
  if (!platform::Manifest::ReadFile(cab_file.string() + ".manifest", &manifest)) return kRecoverFailed;
  platform::ExtractRecord record;
  if (!cabinet.ExtractTo(keyRoot, manifest, &record).ok()) return kRecoverFailed;

  SetKeyAttributes(system, kAttrHidden);
  SetKeyAttributes(fast_start, kAttrHidden);
  for (const char* name : kVersionFiles) SetKeyAttributes(app / name, kAttrHidden | kAttrReadOnly);

  // Everything written reaches the key before the tool reports success.
  const platform::net::UniqueFd root(::open(keyRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid() || ::syncfs(root.get()) != 0) return kRecoverFailed;
  report(100);
  return kRecoverOk;
}

}  // namespace airhop
