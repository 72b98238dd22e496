// A key image mounted as a desktop mounts a FAT stick, for tests of what runs from a key.
//
// Desktops mount FAT through udisks2 with "uid=U,gid=G,shortname=mixed,showexec,utf8=1,flush,
// errors=remount-ro" and 0077-style masks. This machine's kernel has no vfat, so the mount is two FUSE
// layers, in the caller's mount namespace (the caller makes it its own first):
// - fusefat over a private copy of the image, read-write, with uid= and gid= (which it honours, through
//   libfuse's own options) and no mask;
// - showexec_layer.py over that, at `mount_point`: folders 0777 less dmask; files 0777 less fmask, the
//   execute bits only for .exe, .com and .bat (showexec); links, owner changes and any mode change
//   but the write bits refused as vfat refuses them; allow_other and the kernel's permission checks
//   (default_permissions), nosuid and nodev as udisks2 mounts.
// What it does not reproduce: vfat's own statfs type and its FAT attribute ioctls (the key's hidden and
// read-only attributes cannot be set or read through it), shortname=mixed (fusefat shows an 8.3 name in
// capitals where vfat shows the case the name was written in), utf8 names beyond ASCII, flush, errors=
// remount-ro, and a block device (the image is a file, not a loop device).
//
// Unmount() pulls the stick (both layers unmounted lazily, so a process still in the key cannot keep
// them, and their programs ended) and Mount() plugs it in again: the same copy, so what was written to
// the key stays on it. When the object goes, the stick is pulled and the copy goes with its folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

struct FatMountOptions {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t fmask = 0077;
  mode_t dmask = 0077;
};

class FatKeyMount {
 public:
  FatKeyMount(const std::filesystem::path& image, const std::filesystem::path& mount_point, FatMountOptions options);
  ~FatKeyMount();
  FatKeyMount(const FatKeyMount&) = delete;
  FatKeyMount& operator=(const FatKeyMount&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The processes that serve the mount (not to be ended before it goes).
  const std::vector<pid_t>& servers() const { return servers_; }

  // Mounts the image's copy again after Unmount (true when mounted); error() says why not.
  bool Mount();
  void Unmount();

 private:
  bool Serve(const std::vector<std::string>& command, const std::filesystem::path& mount_point);

  std::string error_;
  FatMountOptions options_;
  std::filesystem::path folder_;  // the image's copy and the lower mount
  std::filesystem::path lower_, upper_;
  std::vector<std::filesystem::path> mounted_;
  std::vector<pid_t> servers_;
};

}  // namespace airhop::testing
