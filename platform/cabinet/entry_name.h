// The names a cabinet or its manifest may give a file: relative paths that stay below the folder they
// are extracted into and that a case-insensitive file system could hold side by side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_set>

namespace airhop::platform {

inline constexpr std::size_t kMaxEntryNameBytes = 1024;
inline constexpr std::size_t kMaxEntryComponentBytes = 255;

// Checks one name, with '/' between its components (the reader has already turned the cabinet's
// backslashes into slashes). Refused: an empty name; an absolute one; one that starts with a drive
// letter ("C:"); an empty, "." or ".." component; a NUL, a control character or a backslash; bytes that
// are no UTF-8; more than kMaxEntryNameBytes in all or kMaxEntryComponentBytes in a component. Returns
// an empty text when the name is sound, else why it is not.
std::string CheckEntryName(std::string_view name);

// Collects names and refuses one that equals another without case (ASCII letters), or that names a
// file where another name needs a folder ("a" and "a/b"). Returns an empty text when `name` fits
// with the names added so far (and adds it), else why not.
class EntryNameSet {
 public:
  std::string Add(std::string_view name);

 private:
  std::unordered_set<std::string> files_;    // folded
  std::unordered_set<std::string> folders_;  // folded, every parent of every file
};

}  // namespace airhop::platform
