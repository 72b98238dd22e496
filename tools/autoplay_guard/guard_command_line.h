// The guard's command line: the key's drive as the service passes it ("E:").
#pragma once

#include <string_view>

namespace airhop {

// The drive index (0 = A) of the command line, or -1 when it names none: the line is taken in upper
// case and split as a path, and its drive part (a character and a colon) must begin with a letter
// A to Z. "e:" and "E:\foo" name E; "", "E" and "1:" name nothing.
int GuardDriveIndex(std::string_view commandLine);

}  // namespace airhop
