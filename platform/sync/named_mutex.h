// Named mutexes in place of Windows' global named mutexes.
//
// The suite's programs use named mutexes as markers between processes: "create" tells a program
// whether another one already holds the name, "open" only tests whether the object exists. A mutex
// exists while a live process holds a handle to it and vanishes when the last holder closes it or
// dies, whatever the way.
//
// Where names live, and who shares them:
// - Every mutex name is machine-wide and shared between users: the service (root), the installer
//   and uninstaller (root), and the desktop user's programs (main program, settings program, key
//   launcher, helpers) must see each other's objects. "Global\X", "Local\X" and "X" name the same
//   object, the file run/airhop/locks/X.
// - The locks folder is one that only root and group airhop can create or list anything in
//   (SysRoot::EnsureSharedDir: root:airhop, 03771), and each lock file is 0660 in the folder's group.
//   So a user outside the group can neither make a name appear to exist (no file of theirs, no lock
//   on one of ours) nor keep a creator waiting (no flock on our files). Such a user cannot open a
//   name's file, but whether a holder keeps its lock on it is still answered (from the kernel's
//   table of locks, /proc/locks): a file that its last holder left behind is no object for anyone.
//   Where even that cannot be answered, the name counts as existing (access denied, as for the
//   Windows callers). Its own Create fails: the suite is for members. Members are trusted with each other's names, as
//   interactive users are with global objects on Windows.
// - Everything else that is named is per-user: shared memory and events in run/airhop/shm/<uid>/,
//   window endpoints in run/airhop/sock/<uid>/ (each 0700, the user's own; platform/core, window).
//   Only the root daemons' sockets (run/airhop/sock/ahsa, .../wlansim) sit in a shared folder itself.
//
// Each handle holds an open-file-description read lock on the first byte of its file: the kernel
// drops it when the handle is closed or its process dies. Testing for the object asks the kernel
// about conflicting locks (F_OFD_GETLK) without taking one, so a test never makes a concurrent
// creator believe the name was already taken. Creators serialise among themselves with flock on the
// same file (flock and record locks do not interact), so that of two simultaneous creators exactly
// one sees the object as new.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace airhop::platform {

class NamedMutex {
 public:
  // How long Create waits for another creator of the same name before it gives up. Creators hold
  // that lock for a few system calls only, so this is reached only when something holds it on
  // purpose.
  static constexpr unsigned kCreateWaitMs = 2000;

  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // CreateMutex: afterwards this handle holds the object. `already_existed` (when given) tells
  // whether another handle held it before (ERROR_ALREADY_EXISTS); the handle is held in both cases,
  // as Windows returns a handle to the existing object. Errors: invalid_argument for a name that
  // cannot be an object name, timed_out when other creators kept the name busy, or the errno of the
  // failing call; the handle is then closed.
  std::error_code Create(std::string_view name, bool* already_existed = nullptr);

  // OpenMutex without keeping a handle: no error when the object exists, no_such_file_or_directory
  // when it does not, permission_denied when whether it is held cannot be told (Windows callers count
  // that as existing too), invalid_argument for a bad name.
  static std::error_code Open(std::string_view name);
  // True when Open reports the object or access denied: the callers' "the mutex exists".
  static bool Exists(std::string_view name);
  // False when the locks folder exists and this process may not make names in it: it is not (yet) in
  // the folder's group, so every name exists for it and none can be taken. True otherwise.
  static bool MayCreateNames();

  void Close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // The file name of an object name: the name without "Global\" or "Local\"; empty when the rest
  // cannot be a file name.
  static std::string ObjectFileName(std::string_view name);

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace airhop::platform
