// A FUSE file system of another account (user_fuse_fs.py), mounted as an ordinary account mounts one:
// its server runs as that account and mounts through the setuid fusermount3, with a source text
// ("fsname") of its choosing and allow_other. Root only, in the caller's own mount namespace: the
// caller makes the namespace private first, and SetUpForUsers makes it a common PC's: FUSE's device
// open to everyone and user_allow_other, so the account's mount admits root (the kernel keeps root
// out of a user's FUSE mount otherwise).
//
// When the object goes, the mount is detached and its server killed, so a server that hangs holds
// nothing: whoever waits on it gets an error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace airhop::testing {

struct UserFuseOptions {
  uid_t uid = 65534;
  std::string fsname = "userfs";  // the mount's source text
  bool hang = false;              // a server that answers nothing after the mount
};

class UserFuseMount {
 public:
  // Mounts at `mount_point` (made, the account's own); ok() says whether it is mounted.
  UserFuseMount(const std::filesystem::path& mount_point, UserFuseOptions options);
  ~UserFuseMount();
  UserFuseMount(const UserFuseMount&) = delete;
  UserFuseMount& operator=(const UserFuseMount&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Takes the mount away now (the destructor's work).
  void Unmount();
  // The server's process: whoever waits on a hung server waits, unkillably, until it ends.
  pid_t server() const { return server_; }

  // /etc/fuse.conf with user_allow_other and a /dev/fuse of mode 0666, bound over the machine's in
  // this (private) mount namespace; `folder` holds the files. False when they cannot be bound.
  static bool SetUpForUsers(const std::filesystem::path& folder);

 private:
  std::filesystem::path mount_point_;
  std::filesystem::path log_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace airhop::testing
