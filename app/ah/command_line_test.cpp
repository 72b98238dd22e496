#include "app/ah/command_line.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

TEST(CommandLineTest, OptionsAndTheKeysDrive) {
  struct Case {
    std::vector<std::string> args;
    bool bySwitch, devArrival;
    char drive;
  };
  const Case cases[] = {
      {{"/DEV_ARRVAL", "/DRIVE", "E:"}, true, true, 'E'},
      {{"-AHCONNECT"}, true, false, 0},
      {{"/DRIVE", "e:\\"}, false, false, 'E'},
      {{"/DRIVE", "E"}, false, false, 0},        // no colon: ignored
      {{"/DRIVE", "1:"}, false, false, 0},       // no letter: ignored
      {{"/DRIVE", "/DEV_ARRVAL"}, false, false, 0},  // the next argument is taken, even an option
      {{"/drive", "E:", "DEV_ARRVAL"}, false, false, 0},  // options compare with case; words are no options
      {{"/DRIVE"}, false, false, 0},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    SCOPED_TRACE(line.whole);
    EXPECT_EQ(line.startedBySwitch, c.bySwitch);
    EXPECT_EQ(line.devArrival, c.devArrival);
    EXPECT_EQ(line.drive, c.drive);
  }
}

}  // namespace
}  // namespace airhop
