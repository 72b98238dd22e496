#include "tests/support/tree_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

namespace airhop::testing {

namespace fs = std::filesystem;

namespace {

// By blocks and without a stream: character by character is slow in a sanitized build.
std::string ReadWhole(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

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
      line << st.st_size << " bytes #" << std::hex << std::hash<std::string>{}(ReadWhole(it->path()));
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
