/*
 * Tests the firewall helper in two ways: the command-line parser directly, and the built helper
 * run as a child process. The child runs from an installation folder of its own, on the firewall
 * model kept in the test's system root. Each run sets AIRHOP_WINVER to choose the version path and
 * stores a starting model. It then checks the exit code and the model the helper leaves behind.
 * The cases cover the exit-code bits of "-set", what the block flags restore, the library path and
 * the modes that change nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/firewall_model.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"
#include "tools/firewall_helper/command_line.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using outside::FirewallModel;
using outside::FirewallState;
using Mode = FirewallHelperMode;

// Each row gives the params and the mode the parser must return; the first parameter names a
// failing row.
TEST(FirewallHelperCommandLine, FlagsChooseTheModeAndTheLastOneCounts) {
  struct Case {
    std::vector<std::string_view> params;
    Mode mode;
  } cases[] = {
      {{"-set"}, Mode::kSet},
      {{"/SeT"}, Mode::kSet},
      {{"-SET", "/block"}, Mode::kBlock},
      {{"-block_private"}, Mode::kBlockPrivate},
      {{"/BLOCK_ALL"}, Mode::kBlockAll},
      {{"-restore"}, Mode::kRestore},
      {{"-reexcept"}, Mode::kReexcept},
      {{"-debug"}, Mode::kDebug},
      {{"-set", "-unknown"}, Mode::kNone},
      {{"set"}, Mode::kNone},                 // not a flag
      {{"-set", "block", "C:\\x"}, Mode::kSet},  // other parameters are ignored
      {{"--set"}, Mode::kNone},
      {{}, Mode::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFirewallHelperCommandLine(c.params), c.mode) << (c.params.empty() ? "" : c.params[0]);
  }
}

// The helper as the main program runs it: the built program in an installation folder of its own,
// on the firewall model of the test's system root.
class FirewallHelperTest : public ::testing::Test {
 protected:
  // The helper is copied into the folder where the main program would lie, since it derives both
  // the program path and the library path from its own folder.
  void SetUp() override {
    folder_ = root_.path() / "opt/airhop";
    fs::create_directories(folder_);
    fs::copy_file(testing::BinDir() / "KVP_AHFWV", folder_ / "KVP_AHFWV");
    program_ = (folder_ / "KVP_AH").string();
  }
  // Unset so the version chosen by one test does not carry into the next.
  void TearDown() override { ::unsetenv("AIRHOP_WINVER"); }

  // Sets the system version the child sees, runs it with one flag and returns its exit code.
  int Run(const char* winver, const char* flag) {
    ::setenv("AIRHOP_WINVER", winver, 1);
    return testing::RunProgram({(folder_ / "KVP_AHFWV").string(), flag});
  }
  static FirewallState Model() {
    FirewallState state;
    EXPECT_TRUE(FirewallModel::Load(&state));
    return state;
  }

  testing::TempSysRoot root_;
  fs::path folder_;
  std::string program_;
};

TEST_F(FirewallHelperTest, BeforeWindows7SetOpensTheCurrentProfileAndBlockPutsBackOnlyWhatItOpened) {
  FirewallState before = outside::fixture::BlockingProgram();  // private and public block everything
  ASSERT_TRUE(FirewallModel::Store(before));
  // Before Windows 7: 3 = 1 (inbound blocking switched off) + 2 (exception added); bit 4 comes
  // only from the library path.
  EXPECT_EQ(Run("Vista", "-set"), 3);
  FirewallState opened = Model();
  EXPECT_FALSE(opened.private_profile.block_all_inbound);
  EXPECT_FALSE(opened.public_profile.block_all_inbound);
  // The model remembers which profiles "-set" switched off, so the block flags can switch back
  // exactly those.
  EXPECT_EQ(opened.cleared_blocks, outside::kProfilePrivate | outside::kProfilePublic);
  ASSERT_EQ(opened.rules.size(), 1u);
  EXPECT_EQ(opened.rules[0].path, program_);
  EXPECT_EQ(opened.rules[0].name, "TARVO Airhop Connection Ver.1.26");
  EXPECT_TRUE(opened.RuleAllows(program_, outside::kProfilePrivate));

  // A second "-set" finds nothing to open.
  EXPECT_EQ(Run("Vista", "-set"), 0);
  // Any of the three block flags switches back on what "-set" switched off, and only that: the
  // domain profile, open before, stays open. The exception lasts.
  EXPECT_EQ(Run("Vista", "-block_private"), 0);
  FirewallState after = Model();
  EXPECT_TRUE(after.private_profile.block_all_inbound);
  EXPECT_TRUE(after.public_profile.block_all_inbound);
  EXPECT_FALSE(after.domain.block_all_inbound);
  EXPECT_EQ(after.cleared_blocks, 0u);
  EXPECT_EQ(after.rules.size(), 1u);
}

TEST_F(FirewallHelperTest, ExitCodesBeforeWindows7) {
  struct Case {
    const char* name;
    FirewallState state;
    int code;
  };
  // Three starting states: the firewall off gives 0, no blocking and no exception gives 2, and
  // blocking with the program already allowed gives 1.
  FirewallState off = outside::fixture::BlockingProgram();
  off.private_profile.enabled = false;  // the current profile's firewall is off
  FirewallState allowed_but_no_exception;
  FirewallState blocking_with_exception = outside::fixture::BlockingProgram();
  blocking_with_exception.rules.push_back({outside::kProfilePrivate, true, "", "x"});
  Case cases[] = {
      {"firewall off", off, 0},
      {"exceptions allowed, program missing", allowed_but_no_exception, 2},
      {"exceptions not allowed, program allowed", blocking_with_exception, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules are built with an empty path and pointed at this test's program path here.
    for (auto& rule : c.state.rules) rule.path = program_;
    ASSERT_TRUE(FirewallModel::Store(c.state));
    EXPECT_EQ(Run("Vista", "-set"), c.code);
    // A run that reports nothing must leave the model's formatted text as stored.
    if (c.code == 0) EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(c.state));
  }
}

TEST_F(FirewallHelperTest, Windows7GoesThroughTheLibraryInItsOwnFolder) {
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::BlockingProgram()));
  // Without the library nothing happens.
  EXPECT_EQ(Run("7", "-set"), 0);
  EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(outside::fixture::BlockingProgram()));

  ASSERT_TRUE(outside::fixture::PlaceLibraries(testing::BinDir(), folder_, false, true));
  // With the library placed, "-set" reports all three bits: 1 + 2 + 4 = 7.
  EXPECT_EQ(Run("7", "-set"), 1 + 2 + 4);
  EXPECT_FALSE(Model().private_profile.block_all_inbound);
  EXPECT_TRUE(Model().RuleAllows(program_, outside::kProfilePublic));
  EXPECT_EQ(Run("7", "-set"), 0);  // allowed already, nothing cleared

  EXPECT_EQ(Run("7", "-block"), 0);  // the other profiles only
  EXPECT_FALSE(Model().private_profile.block_all_inbound);
  EXPECT_TRUE(Model().public_profile.block_all_inbound);
  EXPECT_EQ(Run("7", "-block_private"), 0);
  EXPECT_TRUE(Model().private_profile.block_all_inbound);

  // A model where the program is already open gives 0.
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::OpenProgram(program_)));
  EXPECT_EQ(Run("7", "-set"), 0);
}

TEST_F(FirewallHelperTest, RestoreRemovesTheExceptionAndReexceptAlsoBlocksEverything) {
  FirewallState state;
  state.rules.push_back({outside::kProfilePrivate, true, program_, "TARVO Airhop Connection Ver.1.26"});
  state.rules.push_back({outside::kProfilePrivate, true, "/usr/bin/other", "other"});
  ASSERT_TRUE(FirewallModel::Store(state));
  // Restore removes only this program's rule and keeps the other one.
  EXPECT_EQ(Run("Vista", "-restore"), 0);
  FirewallState restored = Model();
  ASSERT_EQ(restored.rules.size(), 1u);
  EXPECT_EQ(restored.rules[0].path, "/usr/bin/other");
  EXPECT_FALSE(restored.private_profile.block_all_inbound);

  ASSERT_TRUE(FirewallModel::Store(state));
  EXPECT_EQ(Run("7", "-reexcept"), 0);  // through the firewall itself on every version
  FirewallState reexcepted = Model();
  EXPECT_EQ(reexcepted.rules.size(), 1u);
  EXPECT_TRUE(reexcepted.domain.block_all_inbound);
  EXPECT_TRUE(reexcepted.private_profile.block_all_inbound);
  EXPECT_TRUE(reexcepted.public_profile.block_all_inbound);
}

TEST_F(FirewallHelperTest, AnUnknownFlagOrNoneChangesNothing) {
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::BlockingProgram()));
  EXPECT_EQ(Run("Vista", "-open"), 0);
  EXPECT_EQ(Run("Vista", "-debug"), 0);
  // Neither an unknown flag nor "-debug" changes the model.
  EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(outside::fixture::BlockingProgram()));
}

}  // namespace
}  // namespace airhop
