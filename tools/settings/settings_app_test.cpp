#include "tools/settings/settings_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync/named_mutex.h"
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
  EXPECT_FALSE(platform::NamedMutex::Exists(kSettingMutex));
}

}  // namespace
}  // namespace airhop
