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
  static fs::path LocksDir();     // run/airhop/locks  (shared: named mutexes)
  static fs::path SocketsDir();   // run/airhop/sock   (shared: the service's socket, users' folders)
  static fs::path SharedMemoryRoot();  // run/airhop/shm (shared: users' folders)
  static fs::path DrivesMap();    // run/airhop/drives
  static fs::path DriveLetters(); // run/airhop/letters  (the letters volumes keep while mounted)
  // The stand-in for the Windows folder (var/lib/airhop/windows): the driver store "inf" and the
  // drivers folder "system32/drivers" that the driver installer fills and the uninstall empties.
  static fs::path WindowsDir();

  // Named shared memory and events of the calling user: UserDir(SharedMemoryRoot()).
  static fs::path SharedMemoryDir();
  // Window endpoints of the calling user: UserDir(SocketsDir()).
  static fs::path WindowSocketsDir();

  // Folders that several users share (locks/, sock/, shm/). Only root and group "airhop" may
  // create or list anything in them: mode 03771 (sticky: an entry is removed only by its owner;
  // setgid: entries take the folder's group, so that every member can open what another made;
  // others may only pass through to an object whose own mode admits them, as the service's socket
  // does), owner root (or the creating user where a test root is not root's), group airhop (the
  // creator's group where that group does not exist). A stranger can therefore neither take a name
  // nor lock, hold or fake an object in them. An existing folder is used only when it is a folder
  // (no link), owned by root or the caller, and others cannot write to it: otherwise someone else
  // may already have put objects in it, and false is returned (errno EPERM).
  static bool EnsureSharedDir(const fs::path& dir);
  // Root, once the group airhop exists (an installation has just made it): gives the three shared
  // folders that were made before it, and the lock files in the locks folder, to that group, so that
  // its members can make and test names made earlier. Only root-owned folders and files are changed,
  // never through a link. False when something could not be changed.
  static bool AdoptSharedDirsGroup();
  // Whether the open folder `fd` (O_PATH will do) is such a shared folder (the checks of
  // EnsureSharedDir).
  static bool IsTrustedSharedDir(int fd);
  // The caller's private folder in a shared folder: <shared>/<euid>, 0700, created on demand (with
  // the shared folder). Empty when it cannot be made, or when it exists but is not the caller's own
  // folder closed to others (a member of the group made it first).
  static fs::path UserDir(const fs::path& shared);

  // The user's temporary folder: $XDG_RUNTIME_DIR/airhop when that variable names a folder and no
  // test root is set, otherwise <root>/tmp/airhop-<uid>. Created 0700 on demand. Empty when the
  // folder exists but is not the caller's own, private folder (another user could swap its files).
  static fs::path UserTempDir();

  // The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config, else the passwd home's
  // .config. With a test root set, $XDG_CONFIG_HOME counts only when it lies below the root, and the
  // fallback is <root>/home/<uid>/.config, so that a test never reaches the real user's settings.
  // Not created here.
  static fs::path UserConfigDir();

  // Creates a machine-wide folder (and its parents below the root) with the given mode. A folder
  // that exists keeps its mode; a symbolic link in its place is refused. Returns false on failure.
  // The three shared folders are always made by EnsureSharedDir, whatever the mode asked for.
  static bool EnsureDir(const fs::path& dir, unsigned mode);
};

// A name that may become one path component: non-empty, at most 255 bytes, no '/', no NUL, not "."
// or "..". Windows object names may contain '\\', which is kept as an ordinary character.
bool IsSafeObjectName(std::string_view name);

}  // namespace airhop::platform
