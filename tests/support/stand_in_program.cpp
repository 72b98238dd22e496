#include "tests/support/stand_in_program.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

namespace fs = std::filesystem;

StandInProgram::StandInProgram(const std::string& built, const fs::path& target, mode_t mode) : target_(target) {
  failure_ = Install(built, mode);
}

std::string StandInProgram::Install(const std::string& built, mode_t mode) {
  auto failed = [](const std::string& what, int error) { return what + ": " + std::strerror(error); };
  // Each refusal goes through `failed`, which appends the error text to the step's name.
  if (::geteuid() != 0) return failed("the stand-in is installed by root", EPERM);
  if (!fs::exists(target_)) return failed("nothing to bind over at " + target_.string(), ENOENT);
  std::string pattern = (fs::temp_directory_path() / ("airhop-" + target_.filename().string() + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return failed("mkdtemp", errno);
  folder_ = pattern;
  // Only root enters the folder, so outside the namespace nobody reaches a set-user-ID copy.
  if (::chmod(folder_.c_str(), 0700) != 0) return failed("chmod of the folder", errno);
  const fs::path program = BinDir() / built;
  const fs::path copy = folder_ / target_.filename();
  std::error_code ec;
  fs::copy_file(program, copy, ec);
  if (ec) return failed("copying " + program.string(), ec.value());
  // The mode is applied after the owner changes, since a change of owner can clear set-user-ID
  // bits.
  if (::chown(copy.c_str(), 0, 0) != 0 || ::chmod(copy.c_str(), mode) != 0) return failed("owner and mode", errno);
  if (::unshare(CLONE_NEWNS) != 0) return failed("a mount namespace of the test's own", errno);
  // Without private propagation, the bind below could spread to the mount namespace the process
  // left.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts", errno);
  if (::mount(copy.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return failed("binding over " + target_.string(), errno);
  }
  // Before this point, an early return leaves mounted_ false, and any folder already made is still
  // removed by the destructor.
  mounted_ = true;
  return {};
}

StandInProgram::~StandInProgram() {
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

// Each line becomes one call, split at NUL characters: "a\0b\0" gives {"a", "b"}, and an empty
// line gives an empty call.
std::vector<std::vector<std::string>> StandInProgram::CallsIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::vector<std::string>> calls;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> call;
    std::istringstream words(line);
    std::string word;
    while (std::getline(words, word, '\0')) call.push_back(word);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace airhop::testing
