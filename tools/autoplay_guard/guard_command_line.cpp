#include "tools/autoplay_guard/guard_command_line.h"

namespace airhop {

int GuardDriveIndex(std::string_view commandLine) {
  // A path has a drive part only when its second character is the colon.
  if (commandLine.size() < 2 || commandLine[1] != ':') return -1;
  char letter = commandLine[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

}  // namespace airhop
