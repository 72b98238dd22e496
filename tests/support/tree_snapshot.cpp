#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "tests/support/whole_file.h"

namespace airhop::testing {

namespace fs = std::filesystem;

TreeSnapshot SnapshotTree(const fs::path& folder, const std::vector<std::string>& skip) {
  TreeSnapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || relative.rfind(s, 0) == 0;
    if (skipped) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " ";
    std::error_code link_error;
    if (S_ISLNK(st.st_mode)) line << "-> " << fs::read_symlink(it->path(), link_error).string();
    // Content as size and hash: a failure message stays readable for programs.
    if (S_ISREG(st.st_mode)) {
      line << st.st_size << " bytes #" << std::hex << std::hash<std::string>{}(ReadWholeFile(it->path(), FinalLink::kRefuse));
    }
    out[relative] = line.str();
  }
  return out;
}

std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    const auto it = after.find(path);
    if (it == after.end()) {
      out += "gone: " + path + " " + what + "\n";
    } else if (it->second != what) {
      out += "changed: " + path + " " + what + " -> " + it->second + "\n";
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) out += "new: " + path + " " + what + "\n";
  }
  return out;
}

}  // namespace airhop::testing
