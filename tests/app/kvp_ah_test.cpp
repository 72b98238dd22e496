// KVP_AH as a presenter starts it: a key (a folder with its fast-start file, named E: by the drive
// map) naming two projectors, the projector peer answering for both on a network namespace of its
// own, KVP_AH with the real manager, engine and periphery in the PC's namespace on an Xvfb of the
// test's own.
// The key's removal and the end of the desktop session each end the session and the program.
// Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "app/ah/instance_mutexes.h"
#include "platform/sync/named_mutex.h"
#include "tests/app/kvp_ah_world.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;

class KvpAhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(world_.Build(), "");
  }
  void TearDown() override {
    if (program_.pid() > 0 && !program_.Wait(0ms).has_value()) program_.Signal(SIGKILL);
    if (!HasFatalFailure() && !IsSkipped()) EXPECT_EQ(world_.peer().Stop(), 0) << world_.peer().Errors();
  }

  void StartProgram(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(world_.Run(program_, args, world_.root() / "kvp_ah.stderr"));
  }
  std::string ProgramErrors() const {
    std::ifstream in(world_.root() / "kvp_ah.stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t Count(const std::string& event, const std::string& projector) const {
    return world_.Count(event, projector);
  }
  bool WaitFrames(const std::string& projector, std::size_t count) const { return world_.WaitFrames(projector, count); }
  testing::KvpAhWorld world_;
  e2e::Process program_;
};

TEST_F(KvpAhTest, StartedByHandItStreamsUntilTheKeyIsRemoved) {
  StartProgram();
  // The first entry's projector answers by its address: it is the one connected.
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kConnectionMutex));
  EXPECT_EQ(Count("session", "PJ2"), 0u);
  // A second run by hand sees the first one's connection and ends without a word.
  e2e::Process second;
  ASSERT_TRUE(world_.Run(second, {}));
  EXPECT_EQ(second.Wait(30s), std::optional<int>(0));
  EXPECT_EQ(Count("session", "PJ1"), 1u);

  world_.WriteDrives(false);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the key was removed";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

TEST_F(KvpAhTest, TheEndOfTheDesktopSessionEndsTheSessionAndTheProgram) {
  // As the service starts it on the key's arrival: this run holds the instance mutex too.
  StartProgram({"/DEV_ARRVAL", "/DRIVE", "E:"});
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kOwnInstanceMutex));

  program_.Signal(SIGTERM);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end on SIGTERM";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
  EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

}  // namespace
}  // namespace airhop
