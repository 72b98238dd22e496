/*
 * Reads the desktop session's variables out of the user's systemd manager and merges them with the
 * installed display. ManagerEnvironment runs systemctl as the user with a fixed, minimal
 * environment. ParseManagerEnvironment filters its output line by line against kSessionVariables,
 * decoding $'...' quoting through Unquote. SessionEnvironment adds the fallback display.
 */
#include "service/daemon/session_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/process/run_as_user.h"

namespace airhop::service {
namespace {

// Measured without the line's newline; a longer line is skipped whole rather than cut.
constexpr std::size_t kLongestLine = 4096;

// Exact, case-sensitive match, so display or DISPLAYX are not taken.
bool Listed(std::string_view name) {
  return std::any_of(std::begin(kSessionVariables), std::end(kSessionVariables),
                     [&](const char* listed) { return name == listed; });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value inside $'...' (the text after "$'"), or nothing when it is not one whole quoted value.
std::optional<std::string> Unquote(std::string_view text) {
  std::string value;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '\'') {
      // The closing quote must be the last character, so $':1'x is rejected.
      if (i != text.size()) return std::nullopt;  // text after the closing quote
      // Checked after decoding, so an escape such as \000 that yields a NUL rejects the whole
      // value.
      if (value.find('\0') != std::string::npos) return std::nullopt;
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (i == text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case '\\': case '\'': case '"': value += e; break;
      case 'a': value += '\a'; break;
      case 'b': value += '\b'; break;
      case 'e': value += '\x1b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'v': value += '\v'; break;
      case 'x': {
        int code = 0, digits = 0;
        // At most two hex digits: \x41 gives A, and \x414 gives A followed by a literal 4.
        for (; digits < 2 && i < text.size() && HexDigit(text[i]) >= 0; ++digits) code = code * 16 + HexDigit(text[i++]);
        // A \x with no hex digit after it, as in $'\x', is rejected.
        if (digits == 0) return std::nullopt;
        value += static_cast<char>(code);
        break;
      }
      default: {
        // Any other escape letter, such as \q, rejects the value; a digit 0 to 7 starts an octal
        // escape of up to three digits.
        if (e < '0' || e > '7') return std::nullopt;
        int code = e - '0';
        for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits) {
          code = code * 8 + (text[i++] - '0');
        }
        // Three octal digits reach 0777 = 511, so anything above 0377, such as \400 = 256, does
        // not fit a byte and is rejected.
        if (code > 0xff) return std::nullopt;
        value += static_cast<char>(code);
      }
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::vector<std::string> ParseManagerEnvironment(std::string_view output) {
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t start = 0;
  // Only text ended by a newline is read, so a trailing fragment such as WAYLAND_DISPLAY=wayl is
  // never looked at.
  for (std::size_t end; (end = output.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = output.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (line.size() > kLongestLine || equals == std::string_view::npos || !Listed(line.substr(0, equals))) continue;
    const std::string_view raw = line.substr(equals + 1);
    std::optional<std::string> value;
    // Unquoted values are taken verbatim but refused if they hold a NUL; quoted ones go through
    // Unquote, which applies the same rule after decoding.
    if (raw.substr(0, 2) == "$'") {
      value = Unquote(raw.substr(2));
    } else if (raw.find('\0') == std::string_view::npos) {
      value = std::string(raw);
    }
    if (!value || value->empty()) continue;  // an empty value names no display, socket or bus
    const std::string name(line.substr(0, equals));
    // Removing the earlier entry before appending makes the last value win at the position of its
    // last line: DISPLAY=:1, XAUTHORITY=/a, DISPLAY=:2 comes out as XAUTHORITY=/a then DISPLAY=:2.
    std::erase_if(found, [&](const auto& entry) { return entry.first == name; });
    found.emplace_back(name, std::move(*value));
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : found) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<std::string> ManagerEnvironment(const platform::Account& account, const std::filesystem::path& runtime) {
  // Without the runtime folder there is no manager of the user's to ask.
  if (::access(runtime.c_str(), F_OK) != 0) return {};
  // The environment is built here rather than inherited, so only these entries and the sysroot
  // below are passed to systemctl.
  platform::UserCommand command{
      .program = "/usr/bin/systemctl",
      .arguments = {"--user", "show-environment"},
      .environment = {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                      "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(), "LANG=C"},
  };
  // A test's system root reaches the stand-in a test puts in systemctl's place.
  if (const char* root = std::getenv("AIRHOP_SYSROOT"); root != nullptr && *root != '\0') {
    command.environment.push_back(std::string("AIRHOP_SYSROOT=") + root);
  }
  const std::optional<std::string> output = platform::OutputAsUser(account, command);
  // No output gives the same empty list as output holding no session variables.
  return output ? ParseManagerEnvironment(*output) : std::vector<std::string>{};
}

std::vector<std::string> SessionEnvironment(const std::vector<std::string>& manager, const std::string& installed_display) {
  const bool has_display = std::any_of(manager.begin(), manager.end(), [](const std::string& entry) {
    // rfind at position 0 is a prefix test, and the trailing = keeps a longer name with the same
    // start from matching.
    return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
  });
  std::vector<std::string> environment = manager;
  // The fallback goes in front of the manager's entries; an empty installed display adds nothing,
  // leaving the environment empty when the manager also gave nothing.
  if (!has_display && !installed_display.empty()) environment.insert(environment.begin(), "DISPLAY=" + installed_display);
  return environment;
}

}  // namespace airhop::service
