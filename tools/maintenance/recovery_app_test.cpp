/*
 * Tests CAHRecoveryApp::InitInstance and the locale rules of CRecoveryContext. Each case builds a
 * context whose program is "tool/KVP_AHRV" under a temporary sysroot and passes a stub elevator
 * that records every start, then checks outcome(), the elevator's calls and what the hooks saw.
 * Cases that need another user run in a ChildProcess that drops to nobody (65534), where the
 * result comes back as an exit code. The two raise cases use a mutex and condition variable: the
 * first instance's run_wizard blocks until its raise hook fires, so the named mutex stays held
 * while the second start runs.
 */
#include "tools/maintenance/recovery_app.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/process/testing/stub_elevator.h"
#include "platform/sync/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using Outcome = CAHRecoveryApp::Outcome;

// Region variants choose the folder: zh_TW and zh_HK give ZH and zh_CN gives SC. Bare "zh", pt_BR,
// the empty locale and "C" all give EN.
TEST(RecoveryContext, LanguageFoldersByLocale) {
  struct Case {
    const char* locale;
    const char* folder;
  };
  for (const Case& c : {Case{"de_DE.UTF-8", "DE"}, Case{"ja_JP", "JA"}, Case{"fr", "FR"}, Case{"zh_TW.UTF-8", "ZH"},
                        Case{"zh_HK", "ZH"}, Case{"zh_CN.UTF-8", "SC"}, Case{"zh", "EN"}, Case{"pt_BR", "EN"},
                        Case{"", "EN"}, Case{"C", "EN"}}) {
    EXPECT_EQ(LanguageFolderOf(c.locale), c.folder) << c.locale;
  }
  // The DATA folder is a sibling of the program, and the language and licence files carry the
  // locale's folder: es_ES gives ES in both paths.
  const CRecoveryContext c = CRecoveryContext::For("/opt/airhop/tools/KVP_AHRV", "es_ES");
  EXPECT_EQ(c.data_folder, "/opt/airhop/tools/DATA");
  EXPECT_EQ(c.language_file, "/opt/airhop/tools/DATA/language/ES/language.ini");
  EXPECT_EQ(c.licence_file, "/opt/airhop/tools/License/License.ES");
}

class RecoveryAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the DATA and EN language folders also creates "tool", so all three folders checked
    // by InitInstance exist for the en_US context.
    fs::create_directories(root_.path() / "tool" / "DATA" / "language" / "EN");
    context_ = CRecoveryContext::For(root_.path() / "tool" / "KVP_AHRV", "en_US");
  }
  testing::TempSysRoot root_;
  CRecoveryContext context_;
  platform::testing::StubElevator elevator_;
};

// Plays a desktop user: nobody, in the group that may use the suite's named objects.
int AsNobody(const std::function<int()>& body) {
  struct stat locks {};
  // The locks folder is made first so that stat can find it; its group is the one given to nobody.
  platform::SysRoot::EnsureSharedDir(platform::SysRoot::LocksDir());
  if (::stat(platform::SysRoot::LocksDir().c_str(), &locks) != 0) return 90;
  const gid_t group = locks.st_gid;
  // The order is required: setgroups and setgid need root, which setuid(65534) gives up. The codes
  // 90 and 91 cannot be mistaken for a body's own codes.
  if (::setgroups(1, &group) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 91;
  return body();
}

TEST_F(RecoveryAppTest, AUserStartsOneElevatedInstanceWithAdminRunAndWaitsForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  // Mode 0711 lets nobody pass through the temporary root to the tool's folders without being able
  // to list or write it.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  context_.program = "/bin/true";  // the stub elevator runs it as the caller
  testing::ChildProcess child([&] {
    return AsNobody([&] {
      // Not admin and no "/adminrun" in the command line, so InitInstance releases the mutex and
      // starts the program through the elevator. elevating_uid stays empty.
      CAHRecoveryApp app(context_, {false, static_cast<unsigned>(::getuid()), &elevator_, nullptr, nullptr, nullptr});
      app.InitInstance("KVP_AHRV");
      const auto calls = elevator_.calls();
      // Adding 10 to the outcome reports which path was taken and keeps clear of the codes 30 to
      // 32.
      if (app.outcome() != Outcome::kElevated) return 10 + static_cast<int>(app.outcome());
      if (calls.size() != 1 || calls[0].program != "/bin/true") return 30;
      if (calls[0].arguments != std::vector<std::string>{"/adminrun"}) return 31;
      // The mutex was given up for the elevated instance.
      return platform::NamedMutex::Exists(CAHRecoveryApp::kMutex) ? 32 : 0;
    });
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(RecoveryAppTest, AWritableToolFolderIsRefusedAndKeepsItsModes) {
  for (const fs::path& folder : {context_.program_folder, context_.data_folder, context_.language_folder}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec);
    CAHRecoveryApp app(context_, {false, static_cast<unsigned>(::getuid()), &elevator_, nullptr, nullptr, nullptr});
    app.InitInstance("");
    EXPECT_EQ(app.outcome(), Outcome::kUntrustedFolder) << folder;
    // The refusal comes before the elevation branch, so nothing is started.
    EXPECT_TRUE(elevator_.calls().empty());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::remove);
  }
}

// On a key every folder of the tool belongs to the desktop user who started it: the instance elevated
// for that user runs; elevated for anybody else, or with no elevating user known, it refuses.
TEST_F(RecoveryAppTest, TheElevatedInstanceTrustsTheFoldersOfTheUserWhoElevatedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folders to nobody";
  for (const fs::path& folder : {context_.program_folder, context_.data_folder, context_.language_folder}) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    // With the folders owned by nobody at mode 0700, the check for uid 0 fails. Only an elevating
    // uid that owns them, here 65534, passes the second check; 4242 or no elevating uid at all is
    // refused.
    fs::permissions(folder, fs::perms::owner_all);
  }
  struct Case {
    std::optional<unsigned> elevating_uid;
    Outcome outcome;
  } cases[] = {{65534u, Outcome::kRanWizard}, {4242u, Outcome::kUntrustedFolder}, {std::nullopt, Outcome::kUntrustedFolder}};
  for (const Case& c : cases) {
    bool ran = false;
    CAHRecoveryApp::Hooks hooks{true, 0, &elevator_, [&](const CLanguageTable&) { ran = true; }, nullptr, nullptr};
    hooks.elevating_uid = c.elevating_uid;
    CAHRecoveryApp app(context_, std::move(hooks));
    app.InitInstance("/adminrun");
    EXPECT_EQ(app.outcome(), c.outcome) << c.elevating_uid.value_or(0);
    // The wizard hook runs only on the kRanWizard path, so ran must match the outcome.
    EXPECT_EQ(ran, c.outcome == Outcome::kRanWizard);
  }
}

TEST_F(RecoveryAppTest, AnElevatedInstanceWithoutRightsSaysSo) {
  std::string text, caption;
  CAHRecoveryApp app(context_, {false, static_cast<unsigned>(::getuid()), &elevator_, nullptr, nullptr,
                                [&](const std::string& t, const std::string& c) {
                                  text = t;
                                  caption = c;
                                }});
  // The command line is lowered before the search, so "/ADMINRUN" counts as the flag. A non-admin
  // run with the flag skips elevation and shows texts 97 and 45.
  app.InitInstance("KVP_AHRV /ADMINRUN");
  EXPECT_EQ(app.outcome(), Outcome::kNoRights);
  EXPECT_EQ(text, "You need administrator privileges to execute maintenance tool.");
  EXPECT_EQ(caption, "Airhop Connection Maintenance Tools");
  EXPECT_TRUE(elevator_.calls().empty());
}

TEST_F(RecoveryAppTest, ASecondStartRaisesTheRunningWizard) {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false, raised = false;
  CAHRecoveryApp first(context_, {true, 0, &elevator_,
                                  [&](const CLanguageTable& table) {
                                    // The table is loaded before run_wizard, so text 98 is already
                                    // in it.
                                    EXPECT_EQ(table.Text(98), "Maintenance complete.");
                                    std::unique_lock lock(mutex);
                                    running = true;
                                    cv.notify_all();
                                    cv.wait(lock, [&] { return raised; });
                                  },
                                  [&] {
                                    std::lock_guard lock(mutex);
                                    raised = true;
                                    cv.notify_all();
                                  },
                                  nullptr});
  // The first instance creates its window before it calls run_wizard, so once running is set the
  // second start can reach it.
  std::thread wizard([&] { first.InitInstance("/adminrun"); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return running; });
  }
  bool second_ran = false;
  CAHRecoveryApp second(context_, {true, 0, &elevator_, [&](const CLanguageTable&) { second_ran = true; }, nullptr,
                                   nullptr});
  // The second instance finds the mutex taken and sends RaiseWizard. The first instance's handler
  // calls raise, which lets its wizard return, so join may come only after this call.
  second.InitInstance("");
  wizard.join();
  EXPECT_EQ(second.outcome(), Outcome::kRaisedFirst);
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(first.outcome(), Outcome::kRanWizard);
}

// The elevated instance runs as root for nobody; nobody's second start, which cannot reach root's
// own window, raises it through the window kept in nobody's folder.
TEST_F(RecoveryAppTest, TheElevatingUsersSecondStartRaisesTheElevatedInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false, raised = false;
  CAHRecoveryApp::Hooks hooks{true, 0, &elevator_,
                              [&](const CLanguageTable&) {
                                std::unique_lock lock(mutex);
                                running = true;
                                cv.notify_all();
                                // Bounds a failure only: the raise ends the wizard.
                                cv.wait_for(lock, std::chrono::seconds(60), [&] { return raised; });
                              },
                              [&] {
                                std::lock_guard lock(mutex);
                                raised = true;
                                cv.notify_all();
                              },
                              nullptr};
  // With an elevating uid, the elevated instance also creates a window for that user, and nobody's
  // start reaches that one.
  hooks.elevating_uid = 65534;
  CAHRecoveryApp elevated(context_, std::move(hooks));
  std::thread wizard([&] { elevated.InitInstance("/adminrun"); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return running; });
  }
  testing::ChildProcess second([&] {
    return AsNobody([&] {
      // As a non-admin, the child tries its second send when the first cannot reach root's window.
      // Either way it ends with kRaisedFirst and never starts the elevator.
      CAHRecoveryApp app(context_, {false, 65534, &elevator_, nullptr, nullptr, nullptr});
      app.InitInstance("KVP_AHRV");
      if (app.outcome() != Outcome::kRaisedFirst) return 10 + static_cast<int>(app.outcome());
      return elevator_.calls().empty() ? 0 : 30;
    });
  });
  EXPECT_EQ(second.Wait(), 0);
  wizard.join();
  // raised is set only by the elevated instance's handler, so it proves the message from nobody
  // arrived.
  EXPECT_TRUE(raised);
  EXPECT_EQ(elevated.outcome(), Outcome::kRanWizard);
}

}  // namespace
}  // namespace airhop
