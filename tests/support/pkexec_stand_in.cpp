#include "tests/support/pkexec_stand_in.h"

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

// failure_ stays empty only when every step of Install() succeeded.
PkexecStandIn::PkexecStandIn() { failure_ = Install(); }

std::string PkexecStandIn::Install() {
  auto failed = [](const std::string& what, int error) { return what + ": " + std::strerror(error); };
  if (::geteuid() != 0) return failed("the stand-in is installed by root", EPERM);
  if (!fs::exists(kPkexec)) return failed(std::string("nothing to bind over at ") + kPkexec, ENOENT);
  std::string pattern = (fs::temp_directory_path() / "airhop-pkexec-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return failed("mkdtemp", errno);
  folder_ = pattern;
  // Only root enters the folder, so outside the namespace nobody reaches the set-user-ID copy.
  if (::chmod(folder_.c_str(), 0700) != 0) return failed("chmod of the folder", errno);
  const fs::path program = BinDir() / "airhop_pkexec_stand_in";
  const fs::path copy = folder_ / "pkexec";
  std::error_code ec;
  fs::copy_file(program, copy, ec);
  if (ec) return failed("copying " + program.string(), ec.value());
  if (::chown(copy.c_str(), 0, 0) != 0 || ::chmod(copy.c_str(), 04755) != 0) return failed("set-user-ID root", errno);
  // The namespace comes before any mount: the bind below must be made in the test's copy of the
  // mount table, not the machine's.
  if (::unshare(CLONE_NEWNS) != 0) return failed("a mount namespace of the test's own", errno);
  // Making every mount private before binding keeps the bind from propagating back to shared
  // mounts, which would replace pkexec for the whole machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts", errno);
  if (::mount(copy.c_str(), kPkexec, nullptr, MS_BIND, nullptr) != 0) return failed("binding over pkexec", errno);
  // Set only after the bind succeeded, so the destructor unmounts only what was bound.
  mounted_ = true;
  return {};
}

PkexecStandIn::~PkexecStandIn() {
  if (mounted_) ::umount2(kPkexec, MNT_DETACH);
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::vector<std::vector<std::string>> PkexecStandIn::Calls(const fs::path& root) {
  std::ifstream in(root / kCallsFile, std::ios::binary);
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
