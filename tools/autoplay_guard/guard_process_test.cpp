// Real guards as the service starts them: their debug lines tell what each one did.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempSysRoot;

// Reads a whole file; a missing file gives an empty string, which WaitForLine treats as "not yet
// written".
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// KVP_AHAD with its standard error in `log`.
std::unique_ptr<ChildProcess> StartGuard(const std::string& drive, const std::filesystem::path& log,
                                         const char* waitMs = nullptr) {
  const std::string program = (testing::BinDir() / "KVP_AHAD").string();
  // Runs in the child: the log is truncated and duplicated onto descriptor 2, so the guard's debug
  // lines go to it. Exit 100 means the log could not be set up, and 101 means execl returned,
  // which it does only on failure.
  return std::make_unique<ChildProcess>([program, drive, log, waitMs] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 100;
    ::unsetenv("DISPLAY");
    // The variable is set only when the caller passes a value, and it replaces any inherited one
    // because the overwrite flag is 1.
    if (waitMs != nullptr) ::setenv("AIRHOP_AHAD_WAIT_MS", waitMs, 1);
    ::execl(program.c_str(), program.c_str(), drive.c_str(), static_cast<char*>(nullptr));
    return 101;
  });
}

// Re-reads the whole log every 20 ms for up to 60 s, and returns false if the text never appears.
bool WaitForLine(const std::filesystem::path& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Slurp(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class GuardProcessTest : public ::testing::Test {
 protected:
  // Each test gets product keys, a 5 s eject timeout and a drives map in which E: and F: share
  // usb=1-1 while G: is alone on 1-2; the expected lines pair E: with cdrom F: and G: with none.
  void SetUp() override {
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
    ASSERT_TRUE(CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).WriteDword("nEjectTimeout", 5));
    std::filesystem::create_directories(platform::SysRoot::DrivesMap().parent_path());
    std::ofstream(platform::SysRoot::DrivesMap()) << "E: /media/user/KEY removable usb=1-1\n"
                                                     "F: /media/user/KEYCD cdrom usb=1-1\n"
                                                     "G: /media/user/OTHER removable usb=1-2\n";
  }
  TempSysRoot root_;
};

TEST_F(GuardProcessTest, NewerGuardStopsTheRunningOneAndWatchesItsFullTime) {
  const auto logA = root_.path() / "a.log", logB = root_.path() / "b.log";
  // The first guard reads its watch time before it watches: a minute, so that only the newer guard's
  // request ends its watch, however slowly the newer one starts. The newer one watches five seconds.
  const CRegistryKey settings(platform::RegRoot::kLocalMachine, kProductKeyPath);
  ASSERT_TRUE(settings.WriteDword("nEjectTimeout", 60));
  auto a = StartGuard("E:", logA);
  // This line means guard A already read its 60 s timeout and holds the mutex, so lowering the
  // timeout afterwards affects only B.
  ASSERT_TRUE(WaitForLine(logA, "WatchDrive key E: cdrom F:"));
  ASSERT_TRUE(settings.WriteDword("nEjectTimeout", 5));
  // A lower-case drive also exercises the parsing, and it is logged as G:.
  auto b = StartGuard("g:", logB);
  EXPECT_EQ(a->Wait(), 0);
  EXPECT_EQ(b->Wait(), 0);
  const std::string textA = Slurp(logA), textB = Slurp(logB);
  // A must log B's request and end as cancelled rather than timed out.
  EXPECT_NE(textA.find("WM_NEXT_PROCESS from drive G:"), std::string::npos) << textA;
  EXPECT_NE(textA.find("E: cancelled after"), std::string::npos) << textA;
  EXPECT_NE(textB.find("WatchDrive key G: cdrom (none) timeout 5000 ms"), std::string::npos) << textB;
  EXPECT_NE(textB.find("G: timed out after"), std::string::npos) << textB;
  // Once both guards have exited, no one holds the mutex.
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\TARVO_Vireth_AH_Mutex"));
}

TEST_F(GuardProcessTest, GivesUpWithoutWatchingWhileTheInstallerHoldsTheMutex) {
  platform::NamedMutex installer;
  // Create returns false on success, so the test holds the mutex while the guard runs.
  ASSERT_FALSE(installer.Create("Global\\TARVO_Vireth_AH_Mutex"));
  const auto log = root_.path() / "guard.log";
  // With a 1500 ms wait the guard is expected to exit on its own while the mutex stays held.
  auto guard = StartGuard("E:", log, "1500");
  EXPECT_EQ(guard->Wait(), 0);
  // The missing WatchDrive line shows that the guard never got the mutex.
  EXPECT_EQ(Slurp(log).find("WatchDrive"), std::string::npos) << Slurp(log);
}

}  // namespace
}  // namespace airhop
