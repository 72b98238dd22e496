/*
 * Tests the guard's drive parsing, CU3DiskMgr's watch and the app's mutex handover in one process,
 * with a SweepLog recording each sweep and PartnerF pairing every key with F:. Each test gets a
 * fresh temporary system root and product keys, and bounds the watch by setting nEjectTimeout in
 * seconds. Stop requests are sent from separate threads, as another process would send them. Tests
 * that need a long watch use a 600 s timeout, so only a request or the uninstall mutex can end it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"
#include "tests/support/temp_sysroot.h"
#include "tools/autoplay_guard/guard_app.h"
#include "tools/autoplay_guard/guard_command_line.h"
#include "tools/autoplay_guard/guard_names.h"
#include "tools/autoplay_guard/u3_disk_mgr.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using testing::TempSysRoot;

TEST(GuardCommandLine, TakesOnlyALetterWithAColon) {
  struct Case {
    const char* line;
    int drive;
  };
  // ":E" and "\\E:" fail because the second character is not the colon; "z:" gives 25, the highest
  // index.
  for (const Case& c : {Case{"e:", 4}, Case{"E:", 4}, Case{"E:\\foo", 4}, Case{"z:", 25}, Case{"A:", 0},
                        Case{"", -1}, Case{"1:", -1}, Case{"E", -1}, Case{":E", -1}, Case{"\\\\E:", -1}}) {
    EXPECT_EQ(GuardDriveIndex(c.line), c.drive) << '"' << c.line << '"';
  }
}

// Records the sweeps; `on_sweep` runs inside each.
struct SweepLog {
  // Guards calls, because sweeps can run on another thread while the test reads count().
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
  std::function<void(int)> on_sweep;
  KeyWindowSweep sweep() {
    return [this](const std::string& cdrom, const std::string& key) {
      int n;
      {
        std::lock_guard lock(mutex);
        calls.emplace_back(cdrom, key);
        n = static_cast<int>(calls.size());
      }
      // on_sweep runs outside the lock, so it can call count() or send messages without deadlock;
      // n is the 1-based number of this sweep.
      if (on_sweep) on_sweep(n);
      return 1;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateProductKeys(), platform::kRegOk); }
  void SetEjectTimeout(std::uint32_t seconds) {
    ASSERT_TRUE(CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).WriteDword("nEjectTimeout", seconds));
  }
  // Returns 5 for every drive, so F: is the CD-ROM partner of any key.
  static int PartnerF(int) { return 'F' - 'A'; }
  TempSysRoot root_;
  SweepLog log_;
};

TEST_F(GuardTest, ReadsItsTimeOutsWithDefaults) {
  {
    CU3DiskMgr manager(nullptr, nullptr);
    // With no nEjectTimeout written the manager uses 20000 ms; a value in seconds is multiplied by
    // 1000, so 5 gives 5000.
    EXPECT_EQ(manager.eject_timeout_ms(), 20000u);
    EXPECT_TRUE(manager.HasWindow());
  }
  SetEjectTimeout(5);
  CU3DiskMgr manager(nullptr, nullptr);
  EXPECT_EQ(manager.eject_timeout_ms(), 5000u);
}

TEST_F(GuardTest, WatchRefusesABadDriveOrMissingTexts) {
  CU3DiskMgr manager(log_.sweep(), PartnerF, 10);
  // Drives -1 and 26 lie outside A to Z, and an empty first or second text is refused; each call
  // returns 0 without sweeping.
  EXPECT_EQ(manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", -1), 0);
  EXPECT_EQ(manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", 26), 0);
  EXPECT_EQ(manager.WatchDrive("", "Scan", "AutoPlay", "Scan", 4), 0);
  EXPECT_EQ(manager.WatchDrive("AutoPlay", "", "AutoPlay", "Scan", 4), 0);
  EXPECT_EQ(log_.count(), 0u);
}

TEST_F(GuardTest, WatchSweepsBothVolumesUntilItsTimeOut) {
  SetEjectTimeout(1);
  CU3DiskMgr manager(log_.sweep(), PartnerF, 50);
  const auto start = std::chrono::steady_clock::now();
  // With a 1 s timeout and 50 ms polls the watch lasts at least 1000 ms and sweeps at least twice,
  // and its first sweep pairs cdrom F: with key E:.
  EXPECT_EQ(manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", 4), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  ASSERT_GE(log_.count(), 2u);
  EXPECT_EQ(log_.calls[0], std::make_pair(std::string("F:"), std::string("E:")));
}

TEST_F(GuardTest, KeyWithoutCdromLetterSweepsOnlyTheKey) {
  SetEjectTimeout(1);
  // A partner of -1 leaves the CD-ROM part of each sweep empty.
  CU3DiskMgr manager(log_.sweep(), [](int) { return -1; }, 10);
  manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", 4);
  ASSERT_GE(log_.count(), 1u);
  EXPECT_EQ(log_.calls[0], std::make_pair(std::string(), std::string("E:")));
}

TEST_F(GuardTest, NextProcessMessageThroughTheHiddenWindowEndsTheWatch) {
  SetEjectTimeout(600);
  std::atomic<bool> sent{false};
  log_.on_sweep = [&](int n) {
    if (n != 1) return;
    // A newer guard's request, from another thread as from another process.
    std::thread([&] {
      platform::WindowMessage next{CU3DiskMgr::kNextProcessMessage, 5, 0};
      bool handled = false;
      sent = platform::SendWindowMessage(CU3DiskMgr::kWindowClass, next, nullptr, &handled) && handled;
    }).join();
  };
  // A 60000 ms poll means only the request can end the pause before 50 s; exactly one sweep shows
  // that the watch ended without sweeping again.
  CU3DiskMgr manager(log_.sweep(), PartnerF, 60000);
  const auto start = std::chrono::steady_clock::now();
  manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", 4);
  EXPECT_TRUE(sent);
  EXPECT_EQ(log_.count(), 1u);
  // The pause between sweeps ends with the request, not with its minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
}

TEST_F(GuardTest, UninstallerMidWatchStopsBeforeTheNextSweep) {
  SetEjectTimeout(600);
  platform::NamedMutex uninstaller;
  log_.on_sweep = [&](int n) {
    // Created during the second sweep; a count of exactly 2 shows that the watch checks for it
    // before the third. A failed ASSERT here returns only from the lambda.
    if (n == 2) ASSERT_FALSE(uninstaller.Create(kUninstallMutex));
  };
  CU3DiskMgr manager(log_.sweep(), PartnerF, 10);
  manager.WatchDrive("AutoPlay", "Scan", "AutoPlay", "Scan", 4);
  EXPECT_EQ(log_.count(), 2u);
}

TEST_F(GuardTest, AppWatchesItsDriveHoldingTheVirethMutexAndReleasesIt) {
  SetEjectTimeout(1);
  bool held_during_sweep = false;
  // Checked during each sweep to show the mutex is held while watching; the check after
  // InitInstance shows it was released.
  log_.on_sweep = [&](int) { held_during_sweep = platform::NamedMutex::Exists(kVirethMutex); };
  // Fields in order: a 30000 ms mutex wait, 10 ms between attempts and 10 ms between sweeps.
  CKVP_AHADApp app(root_.path(), log_.sweep(), PartnerF, GuardTiming{30000, 10, 10});
  EXPECT_EQ(app.InitInstance("e:"), 0);
  EXPECT_TRUE(app.watched());
  EXPECT_TRUE(held_during_sweep);
  EXPECT_FALSE(platform::NamedMutex::Exists(kVirethMutex));
  ASSERT_GE(log_.count(), 1u);
  EXPECT_EQ(log_.calls[0].second, "E:");
}

TEST_F(GuardTest, AppEndsAtOnceOnABadLineOrWhileTheUninstallerRuns) {
  // Each bad line ends the run before any mutex is tried.
  for (const char* line : {"", "1:", "E"}) {
    CKVP_AHADApp app(root_.path(), log_.sweep(), PartnerF, GuardTiming{30000, 10, 10});
    EXPECT_EQ(app.InitInstance(line), 0);
    EXPECT_FALSE(app.watched()) << line;
  }
  platform::NamedMutex uninstaller;
  ASSERT_FALSE(uninstaller.Create(kUninstallMutex));
  CKVP_AHADApp app(root_.path(), log_.sweep(), PartnerF, GuardTiming{30000, 10, 10});
  EXPECT_EQ(app.InitInstance("E:"), 0);
  EXPECT_FALSE(app.watched());
  EXPECT_EQ(log_.count(), 0u);
}

TEST_F(GuardTest, AppGivesUpWithoutASweepWhileTheInstallerHoldsTheMutex) {
  platform::NamedMutex installer;
  ASSERT_FALSE(installer.Create(kVirethMutex));
  // A 300 ms wait with 20 ms retries, so the run must last at least 300 ms before it gives up.
  CKVP_AHADApp app(root_.path(), log_.sweep(), PartnerF, GuardTiming{300, 20, 10});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app.InitInstance("E:"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(app.watched());
  EXPECT_EQ(app.stop_requests(), 0);  // the installer has no hidden window
  EXPECT_EQ(log_.count(), 0u);
}

TEST_F(GuardTest, AppTakesOverFromARunningGuard) {
  SetEjectTimeout(600);
  std::atomic<int> first_result{-1};
  SweepLog first_log;
  std::thread first([&] {
    // The first guard reads the 600 s timeout, so only the second guard's request can end its
    // watch.
    CKVP_AHADApp app(root_.path(), first_log.sweep(), PartnerF, GuardTiming{30000, 10, 10});
    app.InitInstance("E:");
    first_result = app.watched() ? 1 : 0;
  });
  // The first guard watches once it swept.
  while (first_log.count() == 0) std::this_thread::sleep_for(5ms);
  // The second guard's manager reads this 1 s value, so its own watch ends quickly.
  SetEjectTimeout(1);
  CKVP_AHADApp second(root_.path(), log_.sweep(), PartnerF, GuardTiming{30000, 10, 10});
  second.InitInstance("F:");
  first.join();
  EXPECT_EQ(first_result, 1);
  EXPECT_TRUE(second.watched());
  // At least one request, since the first guard may need more than one retry round to release the
  // mutex.
  EXPECT_GE(second.stop_requests(), 1);
  ASSERT_GE(log_.count(), 1u);
  EXPECT_EQ(log_.calls[0].second, "F:");
}

}  // namespace
}  // namespace airhop
