// The text form of one key's values: the file ".values" in the key's folder, one value per line in
// the syntax of registry export files:
//   "Name"="text"            REG_SZ (UTF-8 here, UTF-16LE with its terminating NUL in memory)
//   "Name"=dword:0000001a    REG_DWORD
//   "Name"=hex:01,ff         REG_BINARY
//   "Name"=hex(7):41,00,...  any other type, or a REG_SZ that the quoted form cannot carry exactly
//   @=...                    the key's default value (empty name)
// Inside quotes, backslash and double quote are escaped with a backslash.
//
// Users may write these files, so parsing checks every bound and never fails as a whole: a line that
// cannot be read is kept verbatim, so that a later write of another value loses nothing, and is
// reported so that callers can name the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform {

struct RegValue {
  std::string name;  // as created; compared without case
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct ValueFile {
  std::vector<RegValue> values;          // in file order; a repeated name keeps the last line
  std::vector<std::string> bad_lines;    // lines that could not be read, verbatim
  std::size_t first_bad_line = 0;        // 1-based number of the first such line, 0 when none

  // The value of that name (case-insensitive), or null.
  RegValue* Find(std::string_view name);
  const RegValue* Find(std::string_view name) const;
  // Removes the value; false when there was none.
  bool Remove(std::string_view name);
};

// Largest store file that is read at all; anything larger is treated as damaged.
constexpr std::size_t kMaxValueFileBytes = 8u << 20;

ValueFile ParseValueFile(std::string_view text);
std::string FormatValueFile(const ValueFile& file);

// One value as a line (without the newline), and back. ParseValueLine returns false for a line that
// is not a value.
std::string FormatValueLine(const RegValue& value);
bool ParseValueLine(std::string_view line, RegValue* value);

// For a value that holds a secret, read without copies of its data in memory the caller does not
// control. FindValueText gives the data text (after '=') of the last line that names `name`, found
// without reading any value's data; false when no line names it. UnquoteTextInto writes the text of
// a quoted REG_SZ data text ("..." with \\ and \" escapes, no control characters) into `out`,
// which must hold data.size() bytes, and gives its length; false for any other form. Neither
// allocates memory for the data.
bool FindValueText(std::string_view file, std::string_view name, std::string_view* data);
bool UnquoteTextInto(std::string_view data, char* out, std::size_t* length);

// A value name that the file can hold: no line breaks or NULs, at most 16383 bytes.
bool IsValidValueName(std::string_view name);

// REG_SZ data from text and back: UTF-16LE with a terminating NUL, (characters + 1) x 2 bytes.
std::vector<std::uint8_t> RegSzFromUtf8(std::string_view text);
// The text up to the first NUL; an odd last byte is ignored.
std::string Utf8FromRegSz(const std::vector<std::uint8_t>& data);
// REG_MULTI_SZ data: each text as REG_SZ data, then one more NUL character. Reading stops at the
// empty string that ends the list; a last string without its NUL still counts.
std::vector<std::uint8_t> RegMultiSzFromUtf8(const std::vector<std::string>& texts);
std::vector<std::string> Utf8FromRegMultiSz(const std::vector<std::uint8_t>& data);

}  // namespace airhop::platform
