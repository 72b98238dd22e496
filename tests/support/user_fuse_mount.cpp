/*
 * Mounts a FUSE file system whose server, a Python program, runs as another account, and takes it
 * down again. The constructor gives the mount point to the account and forks the server, with its
 * output in a log beside the mount point. It then polls the mount table every 10 ms until the
 * mount appears, and fails with the log's text when the server ends first or 30 seconds pass.
 * Unmount, which the destructor also runs, detaches the mount before it kills and reaps the
 * server. SetUpForUsers is a separate step on the caller's mount namespace.
 */
#include "tests/support/user_fuse_mount.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/mount_table.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

namespace fs = std::filesystem;

bool UserFuseMount::SetUpForUsers(const fs::path& folder) {
  const fs::path conf = folder / "fuse.conf";
  // Rewritten on every call, so an earlier file in `folder` is replaced.
  std::ofstream(conf) << "user_allow_other\n";
  ::chmod(conf.c_str(), 0644);
  // FUSE's device, open to everyone as udev leaves it (libfuse 2 opens it itself before it asks
  // fusermount): a node of the same device, bound over the machine's.
  const fs::path device = folder / "fuse-device";
  struct stat st {};
  // The new node takes the machine's device number, so opening it reaches the same FUSE driver;
  // anything but a character device at /dev/fuse fails.
  if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  ::unlink(device.c_str());
  // An earlier node is unlinked first because mknod fails on an existing path, and chmod follows
  // because the umask can strip bits from the mode mknod gets.
  if (::mknod(device.c_str(), S_IFCHR | 0666, st.st_rdev) != 0 || ::chmod(device.c_str(), 0666) != 0) return false;
  return ::mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(device.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) == 0;
}

UserFuseMount::UserFuseMount(const fs::path& mount_point, UserFuseOptions options) : mount_point_(mount_point) {
  std::error_code ec;
  fs::create_directories(mount_point, ec);
  // Owner and group both become options.uid, the same number the server takes as its group.
  if (::chown(mount_point.c_str(), options.uid, options.uid) != 0) {
    error_ = "cannot give " + mount_point.string() + " to the account";
    return;
  }
  // For /x/mnt the log is /x/mnt.fuse.log, outside the folder the mount covers.
  log_ = mount_point.parent_path() / (mount_point.filename().string() + ".fuse.log");
  std::vector<std::string> args = {"/usr/bin/python3", (SourceDir() / "tests/support/user_fuse_fs.py").string(),
                                   mount_point.string(), options.fsname};
  if (options.hang) args.push_back("--hang");
  // The pointers point into `args`, built before the fork so the child needs only system calls.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  server_ = ::fork();
  if (server_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (null >= 0) ::dup2(null, 0);
    const gid_t gid = options.uid;
    // Groups are dropped and the gid set before setuid, since after setuid the process can no
    // longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(options.uid) != 0) ::_exit(126);
    char home[] = "HOME=/nonexistent";
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {home, path, nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  if (server_ < 0) {
    error_ = "no process for the FUSE server";
    return;
  }
  // Bounds a failure only: the mount appears once the server has mounted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!InMountTable(mount_point)) {
    if (::waitpid(server_, nullptr, WNOHANG) == server_ || std::chrono::steady_clock::now() > deadline) {
      // A second non-blocking wait tells a server still running (0), which is killed, from one
      // already reaped; the blocking wait then reaps whatever is left.
      if (::waitpid(server_, nullptr, WNOHANG) == 0) ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
      std::ifstream in(log_);
      error_ = "the FUSE server did not mount " + mount_point.string() + ": " +
               std::string(std::istreambuf_iterator<char>(in), {});
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mounted_ = true;
}

void UserFuseMount::Unmount() {
  // Detached first, so nothing new reaches it; the server's end then fails every request waiting.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (server_ > 0) {
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }
}

UserFuseMount::~UserFuseMount() { Unmount(); }

}  // namespace airhop::testing
