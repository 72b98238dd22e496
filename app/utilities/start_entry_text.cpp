/*
 * Parses start-up entry texts without touching files or the registry. Run-key data is split into a
 * program and a parameter text, and the parameter text can be split further into arguments. For an
 * autostart file, DesktopEntryExec first picks the Exec= value of its [Desktop Entry] group, and
 * ParseDesktopExec then turns that value into an argument vector. Trim serves the line and
 * key/value parsing of desktop files.
 */
#include "app/utilities/start_entry_text.h"

#include "platform/core/text.h"

namespace airhop {

namespace {

// Trailing '\r' is trimmed along with blanks, so CRLF lines parse like LF lines; a leading '\r'
// stays.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

RunKeyCommand SplitRunKeyData(std::string_view data, const std::function<bool(const std::string&)>& exists) {
  RunKeyCommand out;
  if (!data.empty() && data.front() == '"') {
    // The search starts at 1 so the opening quote is not taken as the closing one.
    const std::size_t close = data.find('"', 1);
    if (close == std::string_view::npos) {
      out.program = std::string(data);  // an open quote: everything is the program
      return out;
    }
    out.program = std::string(data.substr(0, close + 1));
    // For "\"a\" -x", close is 2 and the parameters start at 4, giving "-x". For "\"a\"" (size 3),
    // 4 > 3 gives no parameters; for "\"a\" " (size 4), they are "".
    if (close + 2 <= data.size()) out.parameters = std::string(data.substr(std::min(close + 2, data.size())));
    return out;
  }
  // Spaces are tried left to right, so the shortest prefix that exists wins: "/opt/a.exe
  // /opt/a.exe x" splits at the first space.
  for (std::size_t space = data.find(' '); space != std::string_view::npos; space = data.find(' ', space + 1)) {
    const std::string prefix(data.substr(0, space));
    // An empty exists function never matches, so the whole data becomes the program.
    if (exists && exists(prefix)) {
      out.program = prefix;
      out.parameters = std::string(data.substr(space + 1));
      return out;
    }
  }
  out.program = std::string(data);
  return out;
}

std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false, quoted = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const char c = parameters[i];
    // The pair counts as one literal quote and starts an argument; a backslash before anything
    // else is kept as an ordinary character.
    if (c == '\\' && i + 1 < parameters.size() && parameters[i + 1] == '"') {
      current += '"';
      in_argument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      // Setting in_argument here is what lets "\"\"" produce an empty argument.
      in_argument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) args.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  // An unclosed quote still yields its collected text: "\"open" gives "open".
  if (in_argument) args.push_back(std::move(current));
  return args;
}

std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value) {
  // The value's own escapes first.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      // Unknown escapes keep both characters, so quote escapes survive for the second pass. For
      // example, four backslashes become two here, and the quoted pass then turns them into one.
      default:
        text += '\\';
        text += value[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the space separates arguments here; a tab produced by \t stays inside its argument.
    if (c == ' ') {
      if (in_argument) args.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else if (c == '"') {
      in_argument = true;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;  // an open quote
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (i + 1 >= text.size()) return std::nullopt;
          const char next = text[++i];
          // Inside quotes, only these four characters may follow a backslash; any other makes the
          // whole value malformed.
          if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
          current += next;
        } else {
          current += text[i];
        }
      }
    } else if (c == '%' && i + 1 < text.size()) {
      const char code = text[++i];
      // %% gives a literal %; other codes are dropped without starting an argument, so "%U" alone
      // gives no arguments and then nothing. A % that ends the text falls to the last branch and
      // is kept.
      if (code == '%') {
        current += '%';
        in_argument = true;
      }
      // Every other field code stands for files, addresses or icons the desktop fills in; a start at
      // log-in has none of them.
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(std::move(current));
  // A quoted empty program such as "\"\"" is rejected along with an empty result.
  if (args.empty() || args.front().empty()) return std::nullopt;
  return args;
}

std::optional<std::string> DesktopEntryExec(std::string_view file_text) {
  bool in_entry = false, seen_group = false;
  std::optional<std::string> exec;
  bool hidden = false;
  while (!file_text.empty()) {
    const std::size_t end = file_text.find('\n');
    std::string_view line = Trim(file_text.substr(0, end));
    // The last line may lack a newline; removing the whole remainder ends the loop.
    file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first group is the entry; later groups (actions) start nothing at log-in.
      if (seen_group && in_entry) break;
      seen_group = true;
      // The group name is compared exactly, with case.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    // The first Exec= in the entry wins and later ones are ignored; for Hidden=, the last one
    // wins, and any value other than "true" (ignoring case) clears it.
    if (key == "Exec" && !exec) exec = std::string(value);
    if (key == "Hidden") hidden = platform::EqualsIgnoreCase(value, "true");
  }
  // in_entry is false here if the file ended inside some other group.
  if (!in_entry || hidden) return std::nullopt;
  return exec;
}

}  // namespace airhop
