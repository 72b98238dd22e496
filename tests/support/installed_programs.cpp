/*
 * Copies the named built programs from BinDir() into the current system root's installation
 * folder, stopping at the first failure. It also gives root ownership and mode 0755 to every
 * folder from that folder up to the system root and to each copy. It returns an empty string on
 * success, else a message naming the path that failed.
 */
#include "tests/support/installed_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/core/sysroot.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

namespace fs = std::filesystem;

std::vector<std::string> MainProgramFiles() {
  return {"KVP_AH",   "KVP_AHAD", "KVP_AHFW.so", "TR_AHFW7.so", "KVP_RVHK.so", "KVP_RVPC.so", "ijl11.so",
          "Vok.so",   "KVP_RVCMP", "ipp.so",     "KVP_AHWL.so"};
}

std::string InstallBuiltPrograms(const std::vector<std::string>& names) {
  if (::geteuid() != 0) return "not root";
  const fs::path folder = platform::SysRoot::InstallDir();
  // Every folder from the system root down is reachable by the desktop user, as on a real system.
  if (!platform::SysRoot::EnsureDir(folder, 0755)) return "no installation folder " + folder.string();
  // Walks up from the installation folder and stops at the filesystem root, whose parent is
  // itself, or once the path is shorter than Root(). With root "/tmp/r" and folder "/tmp/r/opt/x",
  // it sets "/tmp/r/opt/x", "/tmp/r/opt" and "/tmp/r", then stops at "/tmp".
  for (fs::path p = folder; p != p.parent_path() && p.string().size() >= platform::SysRoot::Root().string().size();
       p = p.parent_path()) {
    if (::chown(p.c_str(), 0, 0) != 0 || ::chmod(p.c_str(), 0755) != 0) return "cannot lay out " + p.string();
  }
  for (const std::string& name : names) {
    const fs::path from = BinDir() / name;
    const fs::path to = folder / name;
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
      return "cannot copy " + from.string() + ": " + ec.message();
    }
    // An overwritten copy keeps its earlier owner and the source's mode may differ, so owner and
    // mode are set on every copy.
    if (::chown(to.c_str(), 0, 0) != 0 || ::chmod(to.c_str(), 0755) != 0) return "cannot lay out " + to.string();
  }
  return "";
}

}  // namespace airhop::testing
