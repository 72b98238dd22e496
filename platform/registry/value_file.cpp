/*
 * Converts one key's values between RegValue records and export-file lines, and between UTF-8 and
 * REG_SZ or REG_MULTI_SZ bytes. ParseValueFile splits text into lines and hands each to
 * ParseValueLine. It keeps any unreadable line verbatim and folds a repeated name into its first
 * record. FormatValueFile writes the kept lines first, then one FormatValueLine per value.
 * FormatValueLine uses the quoted or dword form only when ParseValueLine rebuilds the same type
 * and bytes from it, else hex, so formatting then parsing returns every value unchanged.
 * FindValueText and UnquoteTextInto get one quoted text without building any RegValue.
 */
#include "platform/registry/value_file.h"

#include <cstdio>
#include <unordered_map>

#include "platform/core/text.h"
#include "platform/registry/reg_types.h"

namespace airhop::platform {
namespace {

// Gives -1 for any non-digit, which callers treat as the end of a number or as a failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to 8 hex digits at the front of `text` into `out`.
bool TakeHexNumber(std::string_view& text, std::uint32_t* out) {
  std::size_t n = 0;
  std::uint32_t value = 0;
  while (n < text.size() && HexDigit(text[n]) >= 0) {
    // A ninth digit fails the whole number instead of shifting bits out: 123456789 is refused, not
    // read as 0x23456789.
    if (n == 8) return false;
    value = (value << 4) | static_cast<std::uint32_t>(HexDigit(text[n]));
    ++n;
  }
  // No digits at all, as in "dword:" or "hex(:", fails. On every failure text is left unconsumed.
  if (n == 0) return false;
  text.remove_prefix(n);
  *out = value;
  return true;
}

// Escapes exactly the two characters that TakeQuoted accepts after a backslash, so its output
// always reads back.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Reads a quoted, escaped string at the front of `text`.
bool TakeQuoted(std::string_view& text, std::string* out) {
  if (text.empty() || text.front() != '"') return false;
  std::string result;
  std::size_t i = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') break;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape.
      if (++i == text.size()) return false;
      c = text[i];
      if (c != '\\' && c != '"') return false;
    }
    result += c;
  }
  if (i >= text.size()) return false;  // no closing quote
  // Consumes the closing quote too, leaving text at what follows it, such as the '=' after a name.
  text.remove_prefix(i + 1);
  *out = std::move(result);
  return true;
}

// True when the data is a REG_SZ that "text" in quotes reproduces byte for byte.
bool QuotableString(const std::vector<std::uint8_t>& data, std::string* text) {
  // Fewer than 2 bytes or an odd count cannot be UTF-16 ending in a NUL, so such data goes to hex.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  // Only the final unit may be NUL. A NUL earlier is below 0x20 and fails below, because parsing
  // would rebuild the text with only the one NUL at the end.
  if (wide.back() != u'\0') return false;
  wide.pop_back();
  for (char16_t c : wide) {
    // A control character would break the line or be refused by ParseValueLine.
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::string utf8 = Utf16ToUtf8(wide);
  if (Utf8ToUtf16(utf8) != wide) return false;  // unpaired surrogates do not survive UTF-8
  *text = std::move(utf8);
  return true;
}

}  // namespace

// Linear walk in file order. After ParseValueFile, names differ beyond ASCII case, so the first
// match is the only one.
RegValue* ValueFile::Find(std::string_view name) {
  for (auto& v : values) {
    if (EqualsIgnoreCase(v.name, name)) return &v;
  }
  return nullptr;
}

const RegValue* ValueFile::Find(std::string_view name) const {
  // Shares the non-const walk and returns its result as const.
  return const_cast<ValueFile*>(this)->Find(name);
}

// Erases only the first match; shifting the later values keeps file order.
bool ValueFile::Remove(std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualsIgnoreCase(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

bool IsValidValueName(std::string_view name) {
  // The limit counts bytes, not characters, so a multibyte UTF-8 name reaches it sooner.
  if (name.size() > 16383) return false;
  for (char c : name) {
    // A line break would split the value's line in two when the file is written.
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// Low byte first. "ab" gives 61 00 62 00 00 00: six bytes.
std::vector<std::uint8_t> RegSzFromUtf8(std::string_view text) {
  std::u16string wide = Utf8ToUtf16(text);
  std::vector<std::uint8_t> data;
  data.reserve((wide.size() + 1) * 2);
  for (char16_t c : wide) {
    data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::string Utf8FromRegSz(const std::vector<std::uint8_t>& data) {
  std::u16string wide;
  // i + 1 < size drops an odd last byte. Decoding stops at the first NUL, so 41 00 42 00 00 00 43
  // 00 gives "AB".
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == u'\0') break;
    wide += c;
  }
  return Utf16ToUtf8(wide);
}

// Each text keeps its own NUL and one more NUL ends the list. An empty list gives just 00 00.
std::vector<std::uint8_t> RegMultiSzFromUtf8(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> data;
  for (const std::string& text : texts) {
    const std::vector<std::uint8_t> one = RegSzFromUtf8(text);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::vector<std::string> Utf8FromRegMultiSz(const std::vector<std::uint8_t>& data) {
  std::vector<std::string> texts;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c != u'\0') {
      wide += c;
      continue;
    }
    if (wide.empty()) break;  // the empty string that ends the list
    texts.push_back(Utf16ToUtf8(wide));
    wide.clear();
  }
  if (!wide.empty()) texts.push_back(Utf16ToUtf8(wide));  // a last string without its NUL
  return texts;
}

// The empty name is written @, because ParseValueLine refuses an empty quoted name.
std::string FormatValueLine(const RegValue& value) {
  std::string line;
  if (value.name.empty()) {
    line = "@";
  } else {
    AppendQuoted(line, value.name);
  }
  line += '=';
  std::string text;
  // Other REG_SZ data falls through to hex(1), which keeps every byte.
  if (value.type == kRegSz && QuotableString(value.data, &text)) {
    AppendQuoted(line, text);
    return line;
  }
  // dword: always parses back to 4 bytes, so a dword of another size goes to hex(4).
  if (value.type == kRegDword && value.data.size() == 4) {
    char buffer[16];
    // Little-endian: 1a 00 00 00 prints as dword:0000001a. The last byte is cast before its 24-bit
    // shift so it never reaches int's sign bit.
    std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                      (static_cast<std::uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    return line + buffer;
  }
  if (value.type == kRegBinary) {
    line += "hex:";
  } else {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    line += buffer;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two lower-case digits per byte, with commas only between bytes, so empty data gives "hex:".
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    if (i != 0) line += ',';
    line += kDigits[value.data[i] >> 4];
    line += kDigits[value.data[i] & 0xF];
  }
  return line;
}

bool ParseValueLine(std::string_view line, RegValue* value) {
  RegValue result;
  // @ stands for the default value, and result.name stays empty.
  if (!line.empty() && line.front() == '@') {
    line.remove_prefix(1);
  } else if (!TakeQuoted(line, &result.name) || result.name.empty() || !IsValidValueName(result.name)) {
    return false;  // an empty quoted name would be the default value under a second spelling
  }
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);

  if (!line.empty() && line.front() == '"') {
    std::string text;
    // The quoted text must be the whole rest of the line: trailing characters fail.
    if (!TakeQuoted(line, &text) || !line.empty()) return false;
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return false;
    }
    // The round trip through UTF-16 changes invalid UTF-8, such as a lone byte ff, so a difference
    // rejects the line.
    if (Utf16ToUtf8(Utf8ToUtf16(text)) != text) return false;  // not valid UTF-8
    result.type = kRegSz;
    result.data = RegSzFromUtf8(text);
  } else if (line.substr(0, 6) == "dword:") {
    line.remove_prefix(6);
    std::uint32_t v = 0;
    if (!TakeHexNumber(line, &v) || !line.empty()) return false;
    result.type = kRegDword;
    result.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  } else if (line.substr(0, 3) == "hex") {
    line.remove_prefix(3);
    // Plain hex: is REG_BINARY. hex(n) replaces the type with n, as hex(b) does.
    result.type = kRegBinary;
    if (!line.empty() && line.front() == '(') {
      line.remove_prefix(1);
      if (!TakeHexNumber(line, &result.type) || line.empty() || line.front() != ')') return false;
      line.remove_prefix(1);
    }
    if (line.empty() || line.front() != ':') return false;
    line.remove_prefix(1);
    // Pairs of hex digits with single commas between them. A lone digit, a trailing comma or a
    // double comma fails, and nothing after the colon gives empty data.
    while (!line.empty()) {
      if (line.size() < 2 || HexDigit(line[0]) < 0 || HexDigit(line[1]) < 0) return false;
      result.data.push_back(static_cast<std::uint8_t>(HexDigit(line[0]) << 4 | HexDigit(line[1])));
      line.remove_prefix(2);
      if (line.empty()) break;
      if (line.front() != ',' || line.size() == 1) return false;
      line.remove_prefix(1);
    }
  } else {
    return false;
  }
  *value = std::move(result);
  return true;
}

// Skips the same blank, comment and \r endings as ParseValueFile, but reads only each line's name
// and never decodes data.
bool FindValueText(std::string_view file, std::string_view name, std::string_view* data) {
  bool found = false;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    std::string line_name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!TakeQuoted(line, &line_name) || line_name.empty()) {
      continue;
    }
    // Scanning goes on after a match, so the last line naming the value is the one given. An @
    // line matches the empty name.
    if (line.empty() || line.front() != '=' || !EqualsIgnoreCase(line_name, name)) continue;
    *data = line.substr(1);
    found = true;
  }
  return found;
}

bool UnquoteTextInto(std::string_view data, char* out, std::size_t* length) {
  if (data.size() < 2 || data.front() != '"' || data.back() != '"') return false;
  std::size_t n = 0;
  for (std::size_t i = 1; i + 1 < data.size(); ++i) {
    char c = data[i];
    if (c == '"') return false;
    if (c == '\\') {
      // The escaped character must come before the closing quote: for "a\" the backslash's partner
      // would be that quote.
      if (i + 2 >= data.size()) return false;  // the closing quote cannot be escaped
      c = data[++i];
      if (c != '\\' && c != '"') return false;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Each input character gives at most one output byte, so n stays below data.size() and out
    // never overflows.
    out[n++] = c;
  }
  *length = n;
  return true;
}

ValueFile ParseValueFile(std::string_view text) {
  ValueFile file;
  // Folded name -> position in file.values. A file may hold hundreds of thousands of values, so a
  // repeated name is looked up here rather than by a walk over the values read so far.
  std::unordered_map<std::string, std::size_t> positions;
  // Counts every line, blank and comment lines included, so first_bad_line is its number in the
  // file.
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const std::string_view raw = line;  // kept as it stands when it cannot be read
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    RegValue value;
    if (!ParseValueLine(line, &value)) {
      // The kept line keeps its \r, so writing it back reproduces it.
      file.bad_lines.emplace_back(raw);
      if (file.first_bad_line == 0) file.first_bad_line = number;
      continue;
    }
    // The key is the name in ASCII lower case, so names that differ only in ASCII case fold
    // together. The stored position is the index that push_back will give the new value.
    auto [at, added] = positions.try_emplace(AsciiLower(value.name), file.values.size());
    if (!added) {
      RegValue& existing = file.values[at->second];
      existing.type = value.type;  // the spelling of the first line stays, as a set value's does
      existing.data = std::move(value.data);
    } else {
      file.values.push_back(std::move(value));
    }
  }
  return file;
}

std::string FormatValueFile(const ValueFile& file) {
  std::string text;
  for (const auto& line : file.bad_lines) {
    text += line;
    text += '\n';
  }
  for (const auto& value : file.values) {
    text += FormatValueLine(value);
    text += '\n';
  }
  return text;
}

}  // namespace airhop::platform
