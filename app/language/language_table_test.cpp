/*
 * Tests CLanguageTable against real files written into a temporary folder. Helpers write the same
 * text as UTF-8 or as UTF-16LE with its mark. A table-driven loader test checks SYSTEM values,
 * charset filtering, line breaks, length cuts and fallbacks. Other tests check the built-in tables
 * of both variants, the case-insensitive font choice and the folder rules. A failed load is
 * followed by LoadDefaultTable, as LoadLocalizedString does.
 */
#include "app/language/language_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/core/text.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

void WriteUtf8(const fs::path& folder, std::string_view text) {
  std::ofstream(folder / CLanguageTable::kFileName, std::ios::binary) << text;
}

// Writes the byte-order mark FF FE and then each UTF-16 unit low byte first.
void WriteUtf16(const fs::path& folder, std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : platform::Utf8ToUtf16(text)) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  std::ofstream(folder / CLanguageTable::kFileName, std::ios::binary) << bytes;
}

// Uses CRLF line ends, charset 161, which the loader drops to 0, and a backslash-n pair inside
// text 32.
constexpr std::string_view kGreek =
    "[SYSTEM]\r\nLanguage=Greek\r\nfont=DejaVu Sans\r\nsize=14\r\ncharset=161\r\nRTL=FALSE\r\n"
    "[MESSAGE]\r\n10=Εντάξει\r\n32=Δεν βρέθηκε προβολέας.\\nΔοκιμάστε ξανά.\r\n78=Airhop Connection\r\n"
    "82=Αντιμετώπιση προβλημάτων\r\n";

// The same file in UTF-8 and in UTF-16LE gives the same table.
TEST(LanguageTable, BothEncodingsGiveTheSameTable) {
  airhop::testing::TempSysRoot a, b;
  WriteUtf8(a.path(), kGreek);
  WriteUtf16(b.path(), kGreek);
  CLanguageTable utf8, utf16;
  ASSERT_TRUE(utf8.LoadLanguageIni(a.path()));
  ASSERT_TRUE(utf16.LoadLanguageIni(b.path()));
  // Compares every number, including numbers absent from the file, so the fallbacks must match as
  // well.
  for (int n = 0; n <= CLanguageTable::kMaxNumber; ++n) EXPECT_EQ(utf8.Text(n), utf16.Text(n)) << n;
  EXPECT_EQ(utf8.GetFont(), utf16.GetFont());
  EXPECT_EQ(utf16.language(), "Greek");
  EXPECT_EQ(utf16.Text(32), "Δεν βρέθηκε προβολέας.\nΔοκιμάστε ξανά.");
  EXPECT_EQ(utf16.GetFont(), (ui::FontSpec{.face = "DejaVu Sans", .pixel_size = 14, .charset = 0}));
  EXPECT_FALSE(utf16.UsesStockFont());  // Greek boxes use the table's own font
}

struct LoaderCase {
  const char* name;
  std::optional<std::string> file;  // none: no language.ini at all
  bool loads;                      // LoadLanguageIni succeeds
  std::string language;
  int size, charset;
  bool rtl;
  int number;
  std::optional<std::string> text;  // GetText of `number`; none: false
};

TEST(LanguageTable, Loader) {
  const std::string x1100(1100, 'x');
  // 1022 'y' and then a character outside the basic plane, which takes two units and no longer fits.
  const std::string astral = std::string(1022, 'y') + "\xF0\x9F\x93\xBD";
  // Files without a size keep the profile default of 8, while the built-in table sets 12. A file
  // holding only SYSTEM fails to load, so its Hebrew, 20 and RTL values are overwritten by the
  // built-in ones.
  const LoaderCase cases[] = {
      {"charset 161 is not kept", "[SYSTEM]\ncharset=161\n[MESSAGE]\n10=OK\n", true, "English", 8, 0, false, 10, "OK"},
      {"charset 128 is kept", "[SYSTEM]\ncharset=128\n[MESSAGE]\n10=OK\n", true, "English", 8, 128, false, 10, "OK"},
      {"RTL=true is not TRUE", "[SYSTEM]\nRTL=true\n[MESSAGE]\n10=OK\n", true, "English", 8, 0, false, 10, "OK"},
      {"RTL=TRUE", "[SYSTEM]\nLanguage=Hebrew\nRTL=TRUE\n[MESSAGE]\n10=OK\n", true, "Hebrew", 8, 0, true, 10, "OK"},
      {"backslash n is a line break", "[MESSAGE]\n32=a\\nb\n", true, "English", 8, 0, false, 32, "a\nb"},
      {"empty value stays empty", "[MESSAGE]\n32=\n", true, "English", 8, 0, false, 32, ""},
      {"missing number: English", "[MESSAGE]\n32=Nichts\n", true, "English", 8, 0, false, 11, "Cancel"},
      {"number nobody has", "[MESSAGE]\n32=x\n", true, "English", 8, 0, false, 300, std::nullopt},
      {"beyond 499 is no message", "[MESSAGE]\n500=x\n32=y\n", true, "English", 8, 0, false, 500, std::nullopt},
      {"1023-character cut", "[MESSAGE]\n32=" + x1100 + "\n", true, "English", 8, 0, false, 32, x1100.substr(0, 1023)},
      {"no character split", "[MESSAGE]\n32=" + astral + "\n", true, "English", 8, 0, false, 32, astral.substr(0, 1022)},
      {"SYSTEM only: built in", "[SYSTEM]\nLanguage=Hebrew\nsize=20\nRTL=TRUE\n", false, "English", 12, 0, false, 10, "OK"},
      {"no file: built in", std::nullopt, false, "English", 12, 0, false, 114,
       "Cannot start this application because other TARVO Projector software (Quorvex) is already running."},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    airhop::testing::TempSysRoot dir;
    if (c.file) WriteUtf8(dir.path(), *c.file);
    CLanguageTable table;
    EXPECT_EQ(table.LoadLanguageIni(dir.path()), c.loads);
    if (!c.loads) table.LoadDefaultTable();  // what LoadLocalizedString does
    EXPECT_EQ(table.language(), c.language);
    EXPECT_EQ(table.size(), c.size);
    EXPECT_EQ(table.charset(), c.charset);
    EXPECT_EQ(table.IsRightToLeft(), c.rtl);
    // The out string starts non-empty, to show that GetText clears it even when it returns false.
    std::string text = "stale";
    EXPECT_EQ(table.GetText(c.number, &text), c.text.has_value());
    EXPECT_EQ(text, c.text.value_or(""));
  }
}

TEST(LanguageTable, BuiltInTables) {
  CLanguageTable main;
  main.LoadDefaultTable();
  EXPECT_EQ(main.size(), 12);
  EXPECT_EQ(main.GetFont(), (ui::FontSpec{.face = "MS Sans Serif", .pixel_size = 12, .charset = 0}));
  EXPECT_EQ(main.GetBoldFont().weight, 700);
  int count = 0;
  for (int n = 0; n <= CLanguageTable::kMaxNumber; ++n) count += main.Text(n).empty() ? 0 : 1;
  // The count includes only non-empty texts and equals the 100 entries of the main program's
  // built-in table.
  EXPECT_EQ(count, 100);
  EXPECT_EQ(main.Text(88), "Cannot connect to the projector using this version of Airhop Connection.\nInstall the "
                           "latest version of Airhop Connection.");
  EXPECT_EQ(main.Text(25), main.Text(26));
  EXPECT_EQ(main.Text(43), main.Text(95));

  CLanguageTable installer(TextVariant::kInstaller);
  installer.LoadDefaultTable();
  EXPECT_EQ(installer.Text(80), "Cannot start this application while Netvane is running.");
  EXPECT_EQ(installer.Text(98), "Maintenance complete.");
  // The installer's text 99 keeps its trailing space, and 114 is absent, so Text gives an empty
  // string.
  EXPECT_EQ(installer.Text(99).back(), ' ');
  EXPECT_EQ(installer.Text(114), "");
  EXPECT_EQ(installer.Text(78), main.Text(78));

  CLanguageTable unloaded;
  std::string text;
  EXPECT_FALSE(unloaded.GetText(10, &text));  // an empty table has nothing
}

TEST(LanguageTable, StockFontAndModuleDirectory) {
  airhop::testing::TempSysRoot dir;
  // Mixed letter cases check that the language name is matched regardless of case.
  for (const char* name : {"hebrew", "Arabic", "GREEK", "Russian", "Ukrainian", "Bulgarian"}) {
    WriteUtf8(dir.path(), std::string("[SYSTEM]\nLanguage=") + name + "\n[MESSAGE]\n1=x\n");
    CLanguageTable table;
    ASSERT_TRUE(table.LoadLanguageIni(dir.path()));
    EXPECT_FALSE(table.UsesStockFont()) << name;
  }
  WriteUtf8(dir.path(), "[SYSTEM]\nLanguage=Deutsch\n[MESSAGE]\n1=x\n");
  CLanguageTable german;
  ASSERT_TRUE(german.LoadLanguageIni(dir.path()));
  EXPECT_TRUE(german.UsesStockFont());

  fs::path out;
  EXPECT_TRUE(german.GetModuleDirectory(&out));
  // The running program's folder is found through the /proc link of the current process.
  EXPECT_EQ(out, fs::canonical("/proc/self/exe").parent_path());
  // Counting the leading slash, this path has 261 units and fails, while the next has 260 and
  // passes.
  EXPECT_FALSE(german.GetModuleDirectory(fs::path("/" + std::string(260, 'd')), &out));
  EXPECT_TRUE(german.GetModuleDirectory(fs::path("/" + std::string(259, 'd')), &out));
}

}  // namespace
}  // namespace airhop
