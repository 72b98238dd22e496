// CLanguageTable: every text a program of the suite shows, by number (0 to 499), with the dialog font
// and the reading direction, loaded from "language.ini" in the program's folder or built in.
//
// The file is a profile file (UTF-16LE with its mark, or UTF-8). Section SYSTEM: "Language", "font",
// "size", "charset", "RTL"; section MESSAGE: keys "0" to "499", each at most 1023 characters, where the
// two characters backslash and n stand for a line break. Texts are UTF-8.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/language/builtin_texts.h"
#include "platform/profile/profile_file.h"
#include "platform/ui/ui_types.h"

namespace airhop {

class CLanguageTable {
 public:
  static constexpr const char* kFileName = "language.ini";
  static constexpr int kMaxNumber = 499;
  static constexpr std::size_t kMaxTextLength = 1023;  // UTF-16 units, as Windows counts characters
  static constexpr std::size_t kMaxPathLength = 260;

  explicit CLanguageTable(TextVariant variant = TextVariant::kMainProgram);

  // The folder the file is read from: with no path the running program's folder, with a path of at
  // most 260 characters that path; false otherwise.
  bool GetModuleDirectory(std::filesystem::path* out) const;
  bool GetModuleDirectory(const std::filesystem::path& path, std::filesystem::path* out) const;

  // Reads "language.ini" from the program's folder, or from `folder`. False when the file is missing
  // or holds no message; the caller then loads the built-in table.
  bool LoadLanguageIni();
  bool LoadLanguageIni(const std::filesystem::path& folder);
  // The values and messages of a language file already read (what LoadLanguageIni does with the file).
  bool LoadFromProfile(const platform::ProfileFile& file);
  // The built-in English table of this table's variant.
  void LoadDefaultTable();

  // The text of `number`: from the file, or the built-in text when a loaded file lacks the number (a
  // present, empty value stays empty). False with an empty text when neither has it.
  bool GetText(int number, std::string* out) const;
  std::string Text(int number) const;

  const ui::FontSpec& GetFont() const { return font_; }
  const ui::FontSpec& GetBoldFont() const { return bold_font_; }
  bool IsRightToLeft() const { return right_to_left_; }
  ui::ReadingDirection Direction() const {
    return right_to_left_ ? ui::ReadingDirection::kRightToLeft : ui::ReadingDirection::kLeftToRight;
  }
  // False for the languages whose script the system's dialog font may lack; their boxes use the
  // table's own font.
  bool UsesStockFont() const;

  const std::string& language() const { return language_; }
  const std::string& face() const { return face_; }
  int size() const { return size_; }
  int charset() const { return charset_; }
  bool empty() const { return messages_.empty(); }

 private:
  void CreateFonts();

  const TextVariant variant_;
  std::string language_ = "English";
  int size_ = 8;
  std::string face_ = "MS Sans Serif";
  ui::FontSpec font_ = ui::FontSpec::System();
  ui::FontSpec bold_font_ = ui::FontSpec::System();
  int charset_ = 0;
  bool right_to_left_ = false;
  bool from_file_ = false;
  std::map<int, std::string> messages_;
};

// `LoadLocalizedString`: the file, else the built-in table. True when either loaded.
bool LoadLocalizedString(CLanguageTable& table);

// Cuts UTF-8 text to at most `units` UTF-16 units without splitting a character.
std::string CutToUtf16Units(std::string_view text, std::size_t units);

}  // namespace airhop
