/*
 * Turns the text record stored in a version section into a VersionBlock and answers Windows-style
 * string look-ups from it. Read fetches the section, capped at kMaxVersionRecord, and hands it to
 * Parse. Parse requires the magic first line, collects translation and string entries, and skips
 * lines that do not fit. QueryString parses a sub-block path and searches the collected strings in
 * record order.
 */
#include "platform/version/version_block.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "platform/core/text.h"
#include "platform/version/elf_section.h"

namespace airhop::platform {
namespace {

constexpr std::string_view kMagic = "AIRHOP-VERSION 1";

// Splits into at most maxParts pieces, and the last piece keeps any further separators: splitting
// "S\t1\tn\tv\tw" at tabs into 4 gives "S", "1", "n" and "v<tab>w", so a string value may itself
// contain tabs.
std::vector<std::string_view> Split(std::string_view line, char separator, std::size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    const std::size_t at = line.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(line.substr(0, at));
    line.remove_prefix(at + 1);
  }
  parts.push_back(line);
  return parts;
}

// from_chars alone would accept a valid prefix such as "12zz"; checking every character first
// makes the whole field count.
bool ParseHex(std::string_view text, std::size_t digits, std::uint32_t& value) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::from_chars(text.data(), text.data() + text.size(), value, 16).ec == std::errc{};
}

}  // namespace

std::optional<VersionBlock> VersionBlock::Read(const std::filesystem::path& path) {
  std::vector<std::uint8_t> record;
  // Any error from the section reader, whether a missing section, a section larger than the limit
  // or an unreadable file, gives no block.
  if (ReadElfSection(path, kVersionSection, kMaxVersionRecord, record)) return std::nullopt;
  return Parse(record);
}

std::optional<VersionBlock> VersionBlock::Parse(std::span<const std::uint8_t> record) {
  std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
  // The record is a C string in its section; anything after its NUL is padding.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines = Split(text, '\n', SIZE_MAX);
  if (lines.empty() || lines.front() != kMagic) return std::nullopt;

  VersionBlock block;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> f = Split(lines[i], '\t', 4);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (f.size() == 3 && f[0] == "T" && ParseHex(f[1], 4, a) && ParseHex(f[2], 4, b)) {
      // Four hex digits never exceed 0xFFFF, so the narrowing casts keep the whole value.
      block.translations_.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)});
    } else if (f.size() == 4 && f[0] == "S" && ParseHex(f[1], 8, a) && !f[2].empty()) {
      // The name must not be empty but the value may be; the eight digits give the table directly,
      // so "00010002" is language 1, code page 2.
      block.strings_.push_back({a, std::string(f[2]), Utf8ToUtf16(f[3])});
    }
  }
  return block;
}

const std::u16string* VersionBlock::QueryString(std::u16string_view subBlock) const {
  // "\StringFileInfo\<8 hex digits>\<name>"
  const std::string path = Utf16ToUtf8(subBlock);
  // Split into 4 parts: the leading backslash leaves an empty first part, and any further
  // backslashes stay in the name, so "\StringFileInfo\00010002\Name" gives "", "StringFileInfo",
  // "00010002" and "Name".
  const std::vector<std::string_view> parts = Split(path, '\\', 4);
  std::uint32_t table = 0;
  if (parts.size() != 4 || !parts[0].empty() || !EqualsIgnoreCase(parts[1], "StringFileInfo") ||
      !ParseHex(parts[2], 8, table) || parts[3].empty()) {
    return nullptr;
  }
  for (const Entry& e : strings_) {
    // The first entry in record order with that table and name wins; a later duplicate is never
    // returned.
    if (e.table == table && EqualsIgnoreCase(e.name, parts[3])) return &e.value;
  }
  return nullptr;
}

}  // namespace airhop::platform
