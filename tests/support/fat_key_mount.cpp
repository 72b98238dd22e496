/*
 * Builds the two-layer FUSE mount described in the header. The constructor copies the image into a
 * fresh temporary folder and calls Mount, which starts fusefat on the lower folder and then the
 * showexec layer at the mount point, each through Serve. Serve forks the server with its output
 * logged, records its pid, and polls the mount table until the mount appears. Unmount detaches the
 * mounts newest first, then waits for or kills each server. The destructor also removes the
 * folder.
 */
#include "tests/support/fat_key_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/mount_table.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {
namespace {

namespace fs = std::filesystem;

std::string Octal(mode_t mode) {
  char text[8];
  // Mode 0077 gives "0077", the text passed as the layer's fmask and dmask arguments.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

}  // namespace

FatKeyMount::FatKeyMount(const fs::path& image, const fs::path& mount_point, FatMountOptions options)
    : options_(options), upper_(mount_point) {
  std::string pattern = (fs::temp_directory_path() / "airhop-fat-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "no folder for the image";
    return;
  }
  folder_ = pattern;
  lower_ = folder_ / "fat";
  std::error_code ec;
  fs::create_directory(lower_, ec);
  fs::copy_file(image, folder_ / "key.img", ec);
  if (ec) {
    error_ = "copying " + image.string() + ": " + ec.message();
    return;
  }
  Mount();
}

bool FatKeyMount::Mount() {
  // A partial mount is always undone by Unmount before false is returned, so a non-empty list
  // means both layers are up.
  if (!mounted_.empty()) return true;
  if (!fs::exists(folder_ / "key.img")) return false;  // the copy failed: error_ says so
  error_.clear();
  const std::string ids = "uid=" + std::to_string(options_.uid) + ",gid=" + std::to_string(options_.gid);
  if (!Serve({"/usr/bin/fusefat", "-f", "-o", "rw+," + ids + ",umask=0000", (folder_ / "key.img").string(),
              lower_.string()},
             lower_)) {
    // Unmount also ends any server already started, so a later Mount starts from nothing.
    Unmount();
    return false;
  }
  const fs::path layer = SourceDir() / "tests/support/showexec_layer.py";
  if (!Serve({"/usr/bin/python3", layer.string(), lower_.string(), upper_.string(), Octal(options_.fmask),
              Octal(options_.dmask)},
             upper_)) {
    Unmount();
    return false;
  }
  return true;
}

bool FatKeyMount::Serve(const std::vector<std::string>& command, const fs::path& mount_point) {
  // execv needs non-const char*, so the command is copied into strings that stay alive across the
  // fork.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path log = folder_ / (mount_point.filename().string() + ".log");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A server outliving a crashed test would hold nothing: its mount went with the namespace.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the child exits instead of serving a mount
    // nobody will use.
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (null >= 0) ::dup2(null, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    error_ = "no process for " + command[0];
    return false;
  }
  // Recorded before the wait, so Unmount ends this server even when its mount never appears.
  servers_.push_back(pid);
  // Bounds a failure only: the mount appears once the server has started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!InMountTable(mount_point)) {
    // A server that exited before mounting is reaped here, and its log becomes the error text.
    if (::waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      std::ifstream in(log);
      error_ = command[0] + " did not mount " + mount_point.string() + ": " +
               std::string(std::istreambuf_iterator<char>(in), {});
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mounted_.push_back(mount_point);
  return true;
}

void FatKeyMount::Unmount() {
  // Reverse order detaches the upper layer before the fusefat mount beneath it.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  mounted_.clear();
  for (pid_t pid : servers_) {
    // A server ends once its mount is gone; bounded, then killed.
    bool ended = false;
    // Up to 500 checks 10 ms apart, about five seconds, before SIGKILL.
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  servers_.clear();
}

FatKeyMount::~FatKeyMount() {
  Unmount();
  std::error_code ec;
  // This removes the image copy and the emptied lower folder with it.
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

}  // namespace airhop::testing
