// The texts of start-up entries: a Run-key value's data, split into the program and its parameters,
// the parameters split into arguments, and an autostart file's Exec= line (the Linux desktop's
// start-up entries, in place of the Startup folders' shortcuts).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airhop {

struct RunKeyCommand {
  std::string program;     // as written, quotes kept
  std::string parameters;  // may be empty
};

// Splits a Run-key value's data. Data beginning with a double quote ends its program at the next
// double quote (kept); the parameters begin one character after it (the space), and data that ends
// at that quote has none; with no closing quote the whole data is the program. Unquoted data ends
// its program at the first space at which the text before it names an existing file (`exists`);
// without such a space the whole data is the program.
RunKeyCommand SplitRunKeyData(std::string_view data, const std::function<bool(const std::string&)>& exists);

// The arguments of a parameter text: separated by blanks, double quotes group blanks into one
// argument and are dropped, a backslash before a double quote makes it an ordinary character.
std::vector<std::string> SplitParameters(std::string_view parameters);

// The argument vector of an autostart file's Exec= value, by the desktop entry rules: the value's
// escapes (\s \n \t \r \\), then arguments separated by spaces, double-quoted arguments with \" \`
// \$ \\ inside, field codes (%f %u %i ...) dropped and %% as %. Nothing when the value is malformed
// (an open quote, a lone backslash in a quote) or names no program.
std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value);

// The Exec= value of an autostart file's [Desktop Entry] group, when the entry starts anything:
// nothing for an entry marked Hidden=true, without Exec=, or a file that is not a desktop entry.
std::optional<std::string> DesktopEntryExec(std::string_view file_text);

}  // namespace airhop
