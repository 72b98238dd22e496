#include "tests/support/tree_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

namespace airhop::testing {

namespace fs = std::filesystem;

namespace {

// A file's content hashed piece by piece: the installed programs run to many megabytes (several
// times that in a sanitizer build), which a whole-file string would copy as it grows.
std::size_t ContentHash(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  std::vector<char> piece(1 << 20);
  std::uint64_t hash = 14695981039346656037ull;
  for (;;) {
    std::size_t filled = 0;
    // Whole pieces, whatever each read returns, so that the same content always hashes the same.
    while (filled < piece.size()) {
      const ssize_t n = ::read(fd, piece.data() + filled, piece.size() - filled);
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled == 0) break;
    hash = (hash ^ std::hash<std::string_view>{}(std::string_view(piece.data(), filled))) * 1099511628211ull;
    if (filled < piece.size()) break;
  }
  ::close(fd);
  return static_cast<std::size_t>(hash);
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
      line << st.st_size << " bytes #" << std::hex << ContentHash(it->path());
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
