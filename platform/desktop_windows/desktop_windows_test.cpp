/*
 * Checks DesktopWindows against a two-screen Xvfb server and copies of a helper program, each of
 * which shows one window with a chosen class, title and close behaviour. StartWindow copies the
 * helper under a given name, points it at the test's display and returns once the helper has
 * recorded its window in the shared record file. Only after that does a test connect, so every
 * window it searches for already exists. The tests cover lookup by class (case-insensitive or
 * exact), lookup by process, the properties read back, Close on windows that do and do not accept
 * WM_DELETE_WINDOW, and connecting to a display that has no server.
 */
#include "platform/desktop_windows/desktop_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/spawn.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

// The process's own environment, copied into each helper's environment.
extern char** environ;

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

// Waits (bounded only against a failure) until `file` has a line that starts with `prefix`.
bool WaitForLine(const fs::path& file, const std::string& prefix) {
  // A working run returns well before this; the 20 s bound only keeps a failing test from hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 only matches at the start, so this is a starts-with test.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    // The file is reopened on every pass because the helper appends and closes it each time; a
    // stream already at EOF would not see later lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failing ASSERT in SetUp skips the test body, so no test runs without its X server.
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    record_ = root_.path() / "record";
  }

  // Starts the dummy program under `name` with a window of `window_class`, once it is shown.
  std::optional<SpawnedProcess> StartWindow(const std::string& name, const std::string& window_class,
                                            bool takes_close = true, const std::string& title = "") {
    // The helper takes the instance part of WM_CLASS from its own file name, so the copy's name
    // becomes that part.
    const fs::path program = root_.path() / name;
    fs::copy_file(DUMMY_PROGRAM, program, fs::copy_options::overwrite_existing);
    std::vector<std::string> env;
    // Any inherited DISPLAY is dropped so the helper cannot reach a display other than this test's
    // Xvfb.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + xvfb_.display());
    std::vector<std::string> args = {"--record=" + record_.string(), "--class=" + window_class};
    if (!takes_close) args.push_back("--no-close");
    if (!title.empty()) args.push_back("--title=" + title);
    // Counted before the spawn: the helper writes "window <id>" only after a server round trip, so
    // a higher count means its window and properties exist.
    const std::size_t windows_before = CountLines("window ");
    auto process = SpawnedProcess::Spawn({.program = program, .arguments = args, .environment = env});
    if (!process) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // When the deadline passes the process is still returned; the later lookups are what fail.
    while (CountLines("window ") == windows_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return process;
  }

  std::size_t CountLines(const std::string& prefix) const {
    std::ifstream in(record_);
    std::size_t n = 0;
    // The comparison adds 1 or 0 for each line.
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  testing::TempSysRoot root_;
  testing::Xvfb xvfb_{{"640x480x24", "320x240x24"}};
  fs::path record_;
};

TEST_F(DesktopWindowsTest, FindsWindowsByClassAndByProcess) {
  auto impress = StartWindow("soffice.bin", "libreoffice-impress");
  auto utility = StartWindow("GCC.exe", "Afx:400000:0", true, "GAME: saves");
  ASSERT_TRUE(impress && utility);
  auto desktop = DesktopWindows::Connect(xvfb_.display().c_str());
  ASSERT_NE(desktop, nullptr);

  // The default kIgnoreCase matches the window's lower-case class despite the different capitals.
  const DesktopWindowId by_class = desktop->FindByClass("LibreOffice-Impress");
  EXPECT_NE(by_class, 0u);
  EXPECT_EQ(desktop->FindByClass("LibreOffice-Impress", ClassMatch::kExact), 0u);
  // "soffice.bin" is the helper's file name, so it is only the instance part of WM_CLASS.
  EXPECT_EQ(desktop->FindByClass("soffice.bin"), 0u);  // the instance part is no class

  const DesktopWindowId by_process = desktop->FindByProcess(utility->pid(), "Afx:400000:0");
  EXPECT_NE(by_process, 0u);
  EXPECT_NE(by_process, by_class);
  // The class exists, but on a window of another pid, so nothing matches.
  EXPECT_EQ(desktop->FindByProcess(impress->pid(), "Afx:400000:0"), 0u);  // another process's class
  EXPECT_EQ(desktop->FindByProcess(utility->pid(), "afx:400000:0"), 0u);   // exact class only

  bool seen = false;
  for (const DesktopWindow& w : desktop->TopLevelWindows()) {
    if (w.id != by_process) continue;
    seen = true;
    EXPECT_EQ(w.instance_name, "GCC.exe");
    EXPECT_EQ(w.class_name, "Afx:400000:0");
    EXPECT_EQ(w.pid, utility->pid());
    EXPECT_EQ(w.title, "GAME: saves");
  }
  EXPECT_TRUE(seen);
  // SIGKILL is needed because the helpers otherwise wait for a close request forever.
  impress->Kill(SIGKILL);
  utility->Kill(SIGKILL);
}

TEST_F(DesktopWindowsTest, CloseEndsOnlyAWindowThatTakesTheRequest) {
  auto polite = StartWindow("WPC300N.exe", "Afx:400000:0");
  auto stubborn = StartWindow("lcu.exe", "Afx:400000:0:0:0:90703", /*takes_close=*/false);
  ASSERT_TRUE(polite && stubborn);
  auto desktop = DesktopWindows::Connect(xvfb_.display().c_str());
  ASSERT_NE(desktop, nullptr);

  EXPECT_TRUE(desktop->Close(desktop->FindByProcess(polite->pid(), "Afx:400000:0")));
  // The helper returns 0 after it sees WM_DELETE_WINDOW, so a clean exit shows that the request
  // arrived.
  const ExitStatus ended = polite->Wait(20000);
  EXPECT_EQ(ended.kind, ExitStatus::Kind::kExited);
  EXPECT_EQ(ended.code, 0);
  EXPECT_TRUE(WaitForLine(record_, "closed " + std::to_string(polite->pid())));

  EXPECT_FALSE(desktop->Close(desktop->FindByProcess(stubborn->pid(), "Afx:400000:0:0:0:90703")));
  // A zero wait reports kTimedOut while the process is still running, which shows the refused
  // request did not end it.
  EXPECT_EQ(stubborn->Wait(0).kind, ExitStatus::Kind::kTimedOut);
  // Id 0 means no window, so there is nothing to close.
  EXPECT_FALSE(desktop->Close(0));
  stubborn->Kill(SIGKILL);
}

TEST(DesktopWindows, NoDisplayIsNoConnection) {
  // No X server listens on display :65000, so Connect gives null.
  EXPECT_EQ(DesktopWindows::Connect(":65000"), nullptr);
}

}  // namespace
}  // namespace airhop::platform
