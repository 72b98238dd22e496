// The one system root under which every path the suite takes from "the system" lives.
//
// Windows hands programs an installation folder, a registry, a global namespace for named objects,
// temporary folders and drive letters. Here all of them are folders below $AIRHOP_SYSROOT (default
// "/"), so that a test can give each run a fresh root and never touch the machine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace airhop::platform {

namespace fs = std::filesystem;

class SysRoot {
 public:
  // $AIRHOP_SYSROOT, or "/" when unset or empty. Read on every call so tests may switch it.
  static fs::path Root();

  static fs::path InstallDir();   // opt/airhop
  static fs::path RegistryDir();  // var/lib/airhop/registry  (HKLM below it)
  static fs::path RunDir();       // run/airhop
  static fs::path LocksDir();     // run/airhop/locks  (1777)
  static fs::path SocketsDir();   // run/airhop/sock   (1777)
  static fs::path DrivesMap();    // run/airhop/drives

  // Named shared memory of the calling user: run/airhop/shm/<uid>, created 0700 on demand.
  static fs::path SharedMemoryDir();

  // The user's temporary folder: $XDG_RUNTIME_DIR/airhop when that variable names a folder and no
  // test root is set, otherwise <root>/tmp/airhop-<uid>. Created 0700 on demand. Empty when the
  // folder exists but is not the caller's own, private folder (another user could swap its files).
  static fs::path UserTempDir();

  // Creates a machine-wide folder (and its parents below the root) with the given mode. A folder
  // that exists keeps its mode; a symbolic link in its place is refused. Returns false on failure.
  static bool EnsureDir(const fs::path& dir, unsigned mode);
};

// A name that may become one path component: non-empty, at most 255 bytes, no '/', no NUL, not "."
// or "..". Windows object names may contain '\\', which is kept as an ordinary character.
bool IsSafeObjectName(std::string_view name);

}  // namespace airhop::platform
