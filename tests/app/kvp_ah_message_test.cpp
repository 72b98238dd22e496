// KVP_AH's failures as the presenter meets them on the screen: the test finds the program's window
// by its title on an Xvfb of its own, reads the words on it, answers with the key a user presses and
// sees the program end. With $AIRHOP_SCREENSHOT_DIR set, each window is also kept there as a PNG.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/language/app_messages.h"
#include "app/ah/instance_mutexes.h"
#include "app/language/language_table.h"
#include "outside/firewall/firewall_fixture.h"
#include "platform/sync/named_mutex.h"
#include "tests/app/kvp_ah_world.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/window_probe.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a sanitized Qt program to start; it only bounds a failure.
constexpr auto kShowLimit = 60s;

std::string Text(int number) {
  CLanguageTable table;
  table.LoadDefaultTable();
  return table.Text(number);
}

std::string Caption() { return Text(78) + AppMessages::kVersionSuffix; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void KeepScreenshot(testing::WindowProbe& probe, platform::DesktopWindowId window, const std::string& name) {
  const char* folder = std::getenv("AIRHOP_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') return;
  EXPECT_TRUE(probe.Capture(window).save(QString::fromStdString((fs::path(folder) / name).string()), "PNG"));
}

// The key's fast-start file is empty or not a fast-start file: message 53, answered with Enter,
// and the program ends. No network is touched before it, so this runs as any user.
TEST(KvpAhMessages, AKeyWithoutUsableEntriesShowsMessage53AndEndsOnceAnswered) {
  if (const std::string why = testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"empty", ""}, Case{"illegal", "[Other]\r\nX=1\r\n"}}) {
    SCOPED_TRACE(c.name);
    testing::TempSysRoot root;
    const fs::path key = root.path() / "media/KEY";
    fs::create_directories(key / "System");
    std::ofstream(key / "System/_FSTSTAT.dat", std::ios::binary) << c.file;
    fs::create_directories(root.path() / "run/airhop");
    std::ofstream(root.path() / "run/airhop/drives") << "C: " << root.path().string() << " fixed\nE: " << key.string()
                                                      << " removable\n";
    ASSERT_TRUE(outside::FirewallModel::Store(
        outside::fixture::OpenProgram(fs::canonical(testing::BinDir() / "KVP_AH").string())));
    const fs::path runtime = root.path() / "xdg-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root.path() / "lsan.supp") << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    testing::Xvfb server({"1024x768x24"});
    ASSERT_TRUE(server.ok()) << server.error();
    testing::WindowProbe probe(server.display());
    ASSERT_TRUE(probe.ok());

    e2e::Process program;
    ASSERT_TRUE(program.Start({(testing::BinDir() / "KVP_AH").string()},
                              {{"AIRHOP_SYSROOT", root.path().string()},
                               {"DISPLAY", server.display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {testing::kSessionBusVariable, testing::NoSessionBus(root.path())},
                               {"XDG_RUNTIME_DIR", runtime.string()},
                               {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                               {"LSAN_OPTIONS", "suppressions=" + (root.path() / "lsan.supp").string()}},
                              root.path() / "kvp_ah.stderr"));
    std::string seen;
    const platform::DesktopWindowId box = probe.WaitForText(Caption(), Text(53), kShowLimit, &seen);
    ASSERT_NE(box, 0u) << "read: " << seen << "\n" << ReadFile(root.path() / "kvp_ah.stderr");
    if (std::string(c.name) == "empty") KeepScreenshot(probe, box, "kvp_ah_53.png");
    // The box holds the program until it is answered.
    EXPECT_FALSE(program.Wait(0ms).has_value());

    ASSERT_TRUE(probe.PressKey(box, XK_Return));
    const std::optional<int> status = program.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the box was answered";
    EXPECT_EQ(*status, 0) << ReadFile(root.path() / "kvp_ah.stderr");
  }
}

// Started from the menu in the session that installed the suite, before the group airhop is the
// desktop user's (it is from the next login): a box says so, where the program used to take the
// names it could not make for another instance's and end without a word.
TEST(KvpAhMessages, AUserNotYetInTheGroupIsToldToLogInAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (const std::string why = testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testing::TempSysRoot root;
  fs::permissions(root.path(), fs::perms(0755));
  { platform::NamedMutex made; ASSERT_FALSE(made.Create(kMessageBoxMutex)); }  // the locks folder exists
  const fs::path runtime = root.path() / "xdg-runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  testing::Xvfb server({"1024x768x24"});
  ASSERT_TRUE(server.ok()) << server.error();
  testing::WindowProbe probe(server.display());
  ASSERT_TRUE(probe.ok());

  e2e::Process program;
  ASSERT_TRUE(program.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             (testing::BinDir() / "KVP_AH").string()},
                            {{"AIRHOP_SYSROOT", root.path().string()},
                             {"DISPLAY", server.display()},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {testing::kSessionBusVariable, testing::NoSessionBus(root.path())},
                             {"XDG_RUNTIME_DIR", runtime.string()}},
                            root.path() / "kvp_ah.stderr"));
  std::string seen;
  const platform::DesktopWindowId box =
      probe.WaitForText(Caption(), "your account joined its group airhop only at the installation", kShowLimit, &seen);
  ASSERT_NE(box, 0u) << "read: " << seen << "\n" << ReadFile(root.path() / "kvp_ah.stderr");
  EXPECT_TRUE(testing::ShowsText(seen, "log out and back in, then start the program again")) << seen;
  KeepScreenshot(probe, box, "kvp_ah_own_group_after_next_login.png");
  ASSERT_TRUE(probe.PressKey(box, XK_Return));
  const std::optional<int> status = program.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the box was answered";
  EXPECT_EQ(*status, 0) << ReadFile(root.path() / "kvp_ah.stderr");
}

// The engine library is there but cannot be loaded: the connection fails and the progress dialog
// shows message 58 with the engine's error; Escape is its Cancel, and the program ends. Needs root
// (namespaces for the projector peer).
TEST(KvpAhMessages, AnEngineLibraryThatCannotBeLoadedShowsMessage58AndCancelEndsTheProgram) {
  if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  testing::KvpAhWorld world;
  ASSERT_EQ(world.Build(), "");
  // The program's folder with every file of the build but an engine library that is no library.
  const fs::path folder = world.root() / "program";
  fs::create_directories(folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::canonical(testing::BinDir()))) {
    const std::string name = entry.path().filename().string();
    if (name == "KVP_AH") {
      fs::copy_file(entry.path(), folder / name);
    } else if (name == "KVP_RVPC.so") {
      std::ofstream(folder / name) << "not a library\n";
    } else {
      fs::create_symlink(entry.path(), folder / name);
    }
  }
  ASSERT_TRUE(world.UseProgramFolder(folder));
  testing::WindowProbe probe(world.display());
  ASSERT_TRUE(probe.ok());

  e2e::Process program;
  ASSERT_TRUE(world.Run(program, {}, world.root() / "kvp_ah.stderr"));
  std::string seen;
  const platform::DesktopWindowId dialog = probe.WaitForText(Caption(), Text(58), kShowLimit, &seen);
  ASSERT_NE(dialog, 0u) << "read: " << seen << "\n" << ReadFile(world.root() / "kvp_ah.stderr");
  KeepScreenshot(probe, dialog, "kvp_ah_58.png");
  EXPECT_NE(seen.find("42"), std::string::npos) << "the engine's error in the error code: " << seen;
  EXPECT_FALSE(program.Wait(0ms).has_value());

  ASSERT_TRUE(probe.PressKey(dialog, XK_Escape));
  const std::optional<int> status = program.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after Cancel";
  EXPECT_EQ(*status, 0) << ReadFile(world.root() / "kvp_ah.stderr");
  EXPECT_EQ(world.Count("frame", "PJ1"), 0u);
  EXPECT_EQ(world.peer().Stop(), 0) << world.peer().Errors();
}

}  // namespace
}  // namespace airhop
