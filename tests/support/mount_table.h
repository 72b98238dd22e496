// Whether a folder is a mount point of this process's mount namespace, for tests that mount and wait
// for the mount to appear or go.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace airhop::testing {

// By /proc/self/mountinfo's fifth field.
inline bool InMountTable(const std::filesystem::path& mount_point) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == mount_point.string()) return true;
  }
  return false;
}

}  // namespace airhop::testing
