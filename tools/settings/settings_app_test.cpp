/*
 * Tests CKVP_AHSTApp's start paths in a temporary system root. Hooks record what the program would
 * show, so no real window appears.
 */
#include "tools/settings/settings_app.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"
#include "tools/settings/setting_mgr.h"

namespace airhop {
namespace {

using testing::TempSysRoot;

TEST(SettingsApp, EndsAtOnceWhileTheUninstallerRuns) {
  TempSysRoot root;
  platform::NamedMutex uninstaller;
  ASSERT_FALSE(uninstaller.Create(kUninstallMutex));
  bool shown = false;
  // run_sheet only records that it was called; the raise hook is empty.
  CKVP_AHSTApp app(root.path(), {[&](const CLanguageTable&) { shown = true; }, nullptr});
  EXPECT_EQ(app.InitInstance(), 0);
  EXPECT_EQ(app.outcome(), CKVP_AHSTApp::Outcome::kUninstalling);
  EXPECT_FALSE(shown);
}

TEST(SettingsApp, ASecondStartRaisesTheFirstAndEnds) {
  TempSysRoot root;
  std::mutex mutex;
  std::condition_variable cv;
  bool showing = false, raised = false;
  // The first sheet blocks until raised, so the first program still holds the single-instance
  // marker when the second one starts.
  CKVP_AHSTApp first(root.path(), {[&](const CLanguageTable& table) {
                                     EXPECT_EQ(table.Text(78), "Airhop Connection");
                                     std::unique_lock lock(mutex);
                                     showing = true;
                                     cv.notify_all();
                                     cv.wait(lock, [&] { return raised; });  // the sheet shows until raised
                                   },
                                   [&] {
                                     std::lock_guard lock(mutex);
                                     raised = true;
                                     cv.notify_all();
                                   }});
  // Runs on its own thread because InitInstance returns only when the sheet closes.
  std::thread running([&] { first.InitInstance(); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return showing; });
  }
  bool second_shown = false;
  CKVP_AHSTApp second(root.path(), {[&](const CLanguageTable&) { second_shown = true; }, nullptr});
  EXPECT_EQ(second.InitInstance(), 0);
  running.join();
  EXPECT_EQ(second.outcome(), CKVP_AHSTApp::Outcome::kRaisedFirst);
  EXPECT_FALSE(second_shown);
  EXPECT_TRUE(raised);
  EXPECT_EQ(first.outcome(), CKVP_AHSTApp::Outcome::kShown);
  // Once the first InitInstance has returned, its marker is released.
  EXPECT_FALSE(platform::NamedMutex::Exists(kSettingMutex));
}

// Started from the menu in the session that installed the suite, before the group airhop is the
// user's: the program says what to do instead of ending as if it ran already.
TEST(SettingsApp, AUserNotYetInTheGroupIsToldToLogInAgain) {
  // Switching to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempSysRoot root;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  { platform::NamedMutex made; ASSERT_FALSE(made.Create(kSettingMutex)); }  // the folder and a name exist
  testing::ChildProcess user([&] {
    // Drops every supplementary group and becomes uid and gid 65534; 90 reports that this step
    // failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    std::string text, caption;
    bool shown = false;
    CKVP_AHSTApp app(root.path(), {[&](const CLanguageTable&) { shown = true; }, nullptr,
                                   [&](const std::string& t, const std::string& c) {
                                     text = t;
                                     caption = c;
                                   }});
    app.InitInstance();
    // The return code tells which check failed: 10 plus the outcome, 20 for a shown sheet or a
    // wrong caption, and 21 for the wrong text.
    if (app.outcome() != CKVP_AHSTApp::Outcome::kNotInGroupYet) return 10 + static_cast<int>(app.outcome());
    if (shown || caption != "Airhop Connection") return 20;
    return text.find("log in again") != std::string::npos ? 0 : 21;
  });
  EXPECT_EQ(user.Wait(), 0);
}

}  // namespace
}  // namespace airhop
