// The main program's command line: "/AHCONNECT", "/DEV_ARRVAL" (the service starts the program when
// the key arrives) and "/DRIVE E:" (the key's drive). An option begins with "-" or "/" and is
// compared, case-sensitively, after that character; anything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace airhop {

struct CommandLine {
  bool startedBySwitch = false;  // "AHCONNECT" or "DEV_ARRVAL"
  bool devArrival = false;       // "DEV_ARRVAL"
  char drive = 0;                // 'A' to 'Z' from "DRIVE", 0 when none
  std::string whole;             // every argument, joined by blanks, as the log shows it
};

// `args` holds the program's arguments without the program's own path.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace airhop
