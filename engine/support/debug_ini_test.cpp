/*
 * Checks that CDebugIni parses values as the profile reader does, falls back to defaults for a
 * missing file, and places the engine folder beside the test binary.
 */
#include "engine/support/debug_ini.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(DebugIni, ReadsIntegersLikeTheProfileReader) {
  testing::TempSysRoot root;
  const auto file = root.path() / "RVCDebug.ini";
  std::ofstream(file) << "; comment\n[Encode]\nScalingLogic = 4\nDivideRectSizeW=-128px\nJPEGONLY=yes\n"
                         "[mdl]\n  divw=8\nDivW=9\nHuge=99999999999\n";
  CDebugIni ini(file);
  ASSERT_TRUE(ini.Exists());
  struct Case {
    const char* section;
    const char* key;
    int expected;
  };
  // Each case traces one rule: -128px keeps its leading -128, yes has no number and reads 0, the
  // first of the case-insensitive divw and DivW lines wins, 99999999999 saturates to 2147483647,
  // and the absent Flip key and Tuning section give the default.
  for (const Case& c : {Case{"Encode", "ScalingLogic", 4}, Case{"ENCODE", "dividerectsizew", -128},
                        Case{"Encode", "JPEGONLY", 0}, Case{"MDL", "DivW", 8}, Case{"MDL", "Flip", 4},
                        Case{"Tuning", "ScalingLogic", 4}, Case{"MDL", "Huge", 2147483647}}) {
    SCOPED_TRACE(c.key);
    // The default 4 is what a missing key gives.
    EXPECT_EQ(ini.GetInt(c.section, c.key, 4), c.expected);
  }
}

TEST(DebugIni, MissingFileGivesDefaultsAndTheEngineFileLivesBesideTheBinary) {
  testing::TempSysRoot root;
  // A file that does not exist makes Exists false and every GetInt return its default.
  CDebugIni missing(root.path() / "none.ini");
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.GetInt("Encode", "DotByDot", -9), -9);
  // Code linked into a program reads the file beside that program, whatever the current directory.
  EXPECT_EQ(CDebugIni::EngineFolder(), std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace airhop
