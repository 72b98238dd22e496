/*
 * Holds the installer's arguments: From keeps them as given, plus a lower-cased copy joined by
 * blanks that Contains searches, and DriveParameters rebuilds the drive switch for the main
 * program from the original arguments.
 */
#include "setup/installer/command_line.h"

#include "platform/core/text.h"

namespace airhop::setup {

CommandLine CommandLine::From(std::vector<std::string> arguments) {
  CommandLine line;
  line.arguments = std::move(arguments);
  for (const std::string& a : line.arguments) {
    if (!line.lowered.empty()) line.lowered += ' ';
    line.lowered += platform::AsciiLower(a);
  }
  return line;
}

std::vector<std::string> CommandLine::DriveParameters() const {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // The length must be exactly 6 and the comparison is case-sensitive: "-DRIVE" matches,
    // "/drive" does not.
    if (a.size() != 6 || (a[0] != '-' && a[0] != '/') || a.compare(1, 5, "DRIVE") != 0) continue;
    // For example, "/DRIVE" followed by "e:\\x" gives {"/DRIVE", "e:"}. A match without such a
    // following argument ends the search with no parameters.
    if (i + 1 < arguments.size() && arguments[i + 1].size() >= 2 && arguments[i + 1][1] == ':') {
      return {"/DRIVE", std::string(1, arguments[i + 1][0]) + ":"};
    }
    return {};
  }
  return {};
}

}  // namespace airhop::setup
