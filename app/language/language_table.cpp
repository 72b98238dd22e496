/*
 * Loads the numbered texts, font and reading direction of CLanguageTable, either from a profile
 * file in a folder or from the built-in tables. LoadLanguageIni checks the folder, reads the file
 * and hands it to LoadFromProfile. LoadFromProfile reads SYSTEM, then every MESSAGE key from 0 to
 * 499, cutting each value to 1023 UTF-16 units before expanding backslash-n. Both loaders finish
 * by rebuilding the regular and bold fonts. GetText falls back to the built-in text only when a
 * file was loaded.
 */
#include "app/language/language_table.h"

#include <string>

#include "platform/core/text.h"
#include "platform/process/program_folder.h"
#include "platform/profile/profile_file.h"

namespace airhop {

namespace {

// Any other charset value from the file is replaced by 0.
bool KeptCharset(int charset) { return charset == 0 || charset == 128 || charset == 129 || charset == 134; }

std::string ExpandLineBreaks(std::string text) {
  // Searching resumes one past the match, just after the inserted newline, so a backslash that
  // ends up in front of a later "n" is not rescanned. For example, "a\\nb" becomes "a", newline,
  // "b".
  for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) {
    text.replace(at, 2, "\n");
  }
  return text;
}

}  // namespace

std::string CutToUtf16Units(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Bytes 0xF0 and above count as four-byte sequences, and a sequence cut short by the end of
    // the text keeps only the bytes left.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    const std::size_t need = length == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
    // Stops before a character that would exceed the limit. With 1022 single units and a four-byte
    // character needing 2 more, 1024 > 1023, so the result is the 1022 bytes before it.
    if (used + need > units) break;
    used += need;
    i += length;
  }
  return std::string(text.substr(0, i));
}

CLanguageTable::CLanguageTable(TextVariant variant) : variant_(variant) {}

bool CLanguageTable::GetModuleDirectory(std::filesystem::path* out) const {
  const auto folder = platform::ProgramFolder();
  if (folder.empty()) return false;
  *out = folder;
  return true;
}

bool CLanguageTable::GetModuleDirectory(const std::filesystem::path& path, std::filesystem::path* out) const {
  // Length is measured in UTF-16 units. A 261-unit path fails and 260 passes.
  if (platform::Utf8ToUtf16(path.string()).size() > kMaxPathLength) return false;
  *out = path;
  return true;
}

bool CLanguageTable::LoadLanguageIni() {
  std::filesystem::path folder;
  if (!GetModuleDirectory(&folder)) return false;
  return LoadLanguageIni(folder);
}

bool CLanguageTable::LoadLanguageIni(const std::filesystem::path& path) {
  std::filesystem::path folder;
  if (!GetModuleDirectory(path, &folder)) return false;
  const auto file = platform::ProfileFile::Load(folder / kFileName);
  return file && LoadFromProfile(*file);
}

bool CLanguageTable::LoadFromProfile(const platform::ProfileFile& file) {
  language_ = file.GetString("SYSTEM", "Language", "English");
  face_ = file.GetString("SYSTEM", "font", "MS Sans Serif");
  size_ = file.GetInt("SYSTEM", "size", 8);
  charset_ = file.GetInt("SYSTEM", "charset", 0);
  if (!KeptCharset(charset_)) charset_ = 0;
  right_to_left_ = file.GetString("SYSTEM", "RTL", "FALSE") == "TRUE";

  // The SYSTEM values above are set even if no message follows. A failed load then relies on the
  // caller's LoadDefaultTable to reset them, and the fonts are rebuilt only on success.
  messages_.clear();
  from_file_ = false;
  for (int number = 0; number <= kMaxNumber; ++number) {
    const auto value = file.Get("MESSAGE", std::to_string(number));
    if (!value) continue;
    // Cutting comes before expansion; each expansion turns two characters into one, so the result
    // still fits the limit.
    messages_[number] = ExpandLineBreaks(CutToUtf16Units(*value, kMaxTextLength));
  }
  if (messages_.empty()) return false;
  from_file_ = true;
  CreateFonts();
  return true;
}

void CLanguageTable::LoadDefaultTable() {
  language_ = "English";
  face_ = "MS Sans Serif";
  size_ = 12;
  charset_ = 0;
  right_to_left_ = false;
  from_file_ = false;
  messages_.clear();
  for (const auto& t : BuiltinTexts(variant_)) messages_[t.number] = t.text;
  CreateFonts();
}

void CLanguageTable::CreateFonts() {
  font_ = ui::FontSpec{.face = face_, .pixel_size = size_, .charset = charset_, .weight = 400};
  bold_font_ = font_;
  bold_font_.weight = 700;
}

bool CLanguageTable::GetText(int number, std::string* out) const {
  out->clear();
  // A table that was never loaded answers false for every number.
  if (messages_.empty()) return false;
  if (auto it = messages_.find(number); it != messages_.end()) {
    *out = it->second;
    return true;
  }
  // A translation that lacks a number shows the English text rather than an empty message.
  if (from_file_) {
    if (const char* text = FindBuiltinText(variant_, number)) {
      *out = text;
      return true;
    }
  }
  return false;
}

std::string CLanguageTable::Text(int number) const {
  std::string text;
  GetText(number, &text);
  return text;
}

bool CLanguageTable::UsesStockFont() const {
  for (const char* name : {"Russian", "Ukrainian", "Bulgarian", "Hebrew", "Arabic", "Greek"}) {
    if (platform::EqualsIgnoreCase(language_, name)) return false;
  }
  return true;
}

// Always returns true, because the built-in table is the fallback.
bool LoadLocalizedString(CLanguageTable& table) {
  if (table.LoadLanguageIni()) return true;
  table.LoadDefaultTable();
  return true;
}

}  // namespace airhop
