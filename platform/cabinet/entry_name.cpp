/*
 * Checks entry names on their own and against each other. CheckEntryName looks at one name byte by
 * byte and then component by component. EntryNameSet::Add compares a name, folded to lower-case
 * ASCII, with every name added before it, so of two clashing names the later one is refused.
 */
#include "platform/cabinet/entry_name.h"


namespace airhop::platform {

namespace {

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, minimum = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, minimum = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, minimum = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, which must lie inside the string; a sequence
    // cut off at the end is refused.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      value = (value << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values beyond U+10FFFF and UTF-16 surrogates; for example bytes C0
    // 80 decode to 0, below the two-byte minimum 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Folds only A to Z; bytes of 0x80 and above are kept, so multi-byte UTF-8 letters are compared
// exactly.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string CheckEntryName(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.size() > kMaxEntryNameBytes) return "name too long";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return "NUL in the name";
    if (c < 0x20 || c == 0x7F) return "control character in the name";
    if (c == '\\') return "backslash in the name";
  }
  if (!ValidUtf8(name)) return "name is no UTF-8";
  if (name.front() == '/') return "absolute name";
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return "name with a drive letter";
  }
  std::size_t pos = 0;
  // pos may equal the size, so a trailing slash yields a final empty component and is refused;
  // after the last component pos becomes size + 1 and the loop ends.
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(pos, end - pos);
    if (part.empty()) return "empty component in the name";
    if (part == "." || part == "..") return "\".\" or \"..\" in the name";
    if (part.size() > kMaxEntryComponentBytes) return "name component too long";
    pos = end + 1;
  }
  return {};
}

std::string EntryNameSet::Add(std::string_view name) {
  const std::string folded = Fold(name);
  if (files_.count(folded) != 0) return "name given twice (without case)";
  // Covers "a/b" added before "a"; the parent check below covers "a" before "a/b".
  if (folders_.count(folded) != 0) return "name is a folder of another name";
  std::vector<std::string> parents;
  // Every prefix that ends before a slash is a parent: "a/b/c" gives "a" and "a/b".
  for (std::size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
    std::string parent = folded.substr(0, slash);
    if (files_.count(parent) != 0) return "a folder of the name is a file";
    parents.push_back(std::move(parent));
  }
  // Nothing is inserted until every check has passed, so a refused name leaves the set as it was.
  files_.insert(folded);
  for (auto& p : parents) folders_.insert(std::move(p));
  return {};
}

}  // namespace airhop::platform
