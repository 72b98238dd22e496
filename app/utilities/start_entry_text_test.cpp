/*
 * Table-driven gtest cases that fix the behaviour of the four start-up text parsers: Run-key
 * splitting, parameter splitting, Exec= parsing and Exec= extraction from a desktop file. A fixed
 * set of two paths decides which prefixes exist, so SplitRunKeyData runs without the file system.
 * Each case streams its input on failure to show which row broke.
 */
#include "app/utilities/start_entry_text.h"

#include <gtest/gtest.h>

#include <set>

namespace airhop {
namespace {

TEST(SplitRunKeyData, QuotesSpacesAndFilesThatExist) {
  const std::set<std::string> files = {"/opt/Program Files/Vendor/WN511T.exe", "/opt/a.exe"};
  // Captures the set by reference and answers by exact string match.
  auto exists = [&](const std::string& p) { return files.count(p) != 0; };
  struct Case {
    const char* data;
    const char* program;
    const char* parameters;
  } cases[] = {
      {"\"/opt/Program Files/Vendor/WN511T.exe\" -tray /min", "\"/opt/Program Files/Vendor/WN511T.exe\"", "-tray /min"},
      {"\"/opt/a.exe\"", "\"/opt/a.exe\"", ""},               // ends at its closing quote
      {"\"/opt/a.exe\" ", "\"/opt/a.exe\"", ""},
      {"\"/opt/open quote.exe -x", "\"/opt/open quote.exe -x", ""},  // no closing quote
      // Only the prefix that names an existing file is the program, spaces in its folder or not.
      {"/opt/Program Files/Vendor/WN511T.exe -tray /min", "/opt/Program Files/Vendor/WN511T.exe", "-tray /min"},
      {"/opt/a.exe /opt/a.exe x", "/opt/a.exe", "/opt/a.exe x"},
      {"/opt/missing.exe -tray", "/opt/missing.exe -tray", ""},
      {"/opt/a.exe", "/opt/a.exe", ""},
      {"", "", ""},
  };
  // Both fields are checked for every row, so a wrong split point shows up even when the program
  // happens to match.
  for (const Case& c : cases) {
    const RunKeyCommand command = SplitRunKeyData(c.data, exists);
    EXPECT_EQ(command.program, c.program) << c.data;
    EXPECT_EQ(command.parameters, c.parameters) << c.data;
  }
}

TEST(SplitParameters, BlanksSeparateQuotesGroup) {
  // Two blanks in a row make no empty argument between them.
  EXPECT_EQ(SplitParameters("-tray  /min"), (std::vector<std::string>{"-tray", "/min"}));
  // "--name=\"a b\"" gives "--name=a b", the "\"\"" gives an empty argument, and "x\\\"y" gives
  // "x\"y".
  EXPECT_EQ(SplitParameters("--name=\"a b\" \"\" x\\\"y"), (std::vector<std::string>{"--name=a b", "", "x\"y"}));
  EXPECT_EQ(SplitParameters("  "), std::vector<std::string>{});
  // An unclosed quote keeps its text rather than failing.
  EXPECT_EQ(SplitParameters("\"open"), std::vector<std::string>{"open"});
}

TEST(ParseDesktopExec, DesktopEntryRules) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* value;
    std::optional<Args> argv;
  } cases[] = {
      {"/opt/v/lcu.exe --tray", Args{"/opt/v/lcu.exe", "--tray"}},
      {"\"/opt/my tool/lcu.exe\" --tray %U 100%%", Args{"/opt/my tool/lcu.exe", "--tray", "100%"}},
      {"\"/opt/x\\\\\\\\y\" \"a\\\\\"b\" \"\\\\$HOME\"", Args{"/opt/x\\y", "a\"b", "$HOME"}},
      {"/opt/a\\sb c", Args{"/opt/a", "b", "c"}},  // \s is a space, which then separates
      {"  /opt/a  ", Args{"/opt/a"}},
      {"\"/opt/open", std::nullopt},
      {"\"/opt/a\\\\x\"", std::nullopt},  // \x is no escape inside quotes
      {"%U", std::nullopt},
      {"", std::nullopt},
  };
  // The optional comparison covers both the argument vectors and the malformed cases that give
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(ParseDesktopExec(c.value), c.argv) << c.value;
}

TEST(DesktopEntryExec, TheEntryGroupsExecUnlessHidden) {
  // This checks three things: the first Exec= wins, blanks around the key and value are trimmed,
  // and the action group's Exec= is never read.
  EXPECT_EQ(DesktopEntryExec("# c\n[Desktop Entry]\nType=Application\nExec = /opt/a -x \nExec=/opt/b\n"
                             "[Desktop Action New]\nExec=/opt/c\n"),
            std::optional<std::string>("/opt/a -x"));
  EXPECT_EQ(DesktopEntryExec("[Desktop Entry]\nExec=/opt/a\nHidden=true\n"), std::nullopt);
  // CRLF line ends and Hidden=false still give the Exec= value.
  EXPECT_EQ(DesktopEntryExec("[Desktop Entry]\r\nHidden=false\r\nExec=/opt/a\r\n"), std::optional<std::string>("/opt/a"));
  EXPECT_EQ(DesktopEntryExec("[Other]\nExec=/opt/a\n"), std::nullopt);
  // An Exec= line before any group header belongs to no entry.
  EXPECT_EQ(DesktopEntryExec("Exec=/opt/a\n"), std::nullopt);
  EXPECT_EQ(DesktopEntryExec("[Desktop Entry]\nName=x\n"), std::nullopt);
}

}  // namespace
}  // namespace airhop
