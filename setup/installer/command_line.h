// The installer's command line: the arguments as received, and the lower-cased whole that the
// switches are looked up in ("/autorun", "/update", "/adminrun").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace airhop::setup {

struct CommandLine {
  std::vector<std::string> arguments;  // after the program's own name
  std::string lowered;                 // the arguments joined by blanks, lower-cased

  static CommandLine From(std::vector<std::string> arguments);
  bool Contains(std::string_view lower_switch) const { return lowered.find(lower_switch) != std::string::npos; }
  // The drive switch: the first argument that is "-DRIVE" or "/DRIVE" (case-sensitive) ends the scan;
  // when the argument after it exists and its second character is ':', the main program's parameters
  // are "/DRIVE X:" with that argument's first character; otherwise none.
  std::vector<std::string> DriveParameters() const;
};

}  // namespace airhop::setup
