/*
 * Starts a virtual X server. For each class it spawns a helper that shows a window of that class,
 * waits for it, checks the result and kills the helper. A display that cannot be reached must give
 * 0.
 */
#include "app/dialogs/presenter_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/spawn.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

TEST(FindPresenterWindow, ClassesOfPresentationProgramsAndPlayers) {
  testing::TempSysRoot root;
  testing::Xvfb xvfb({"640x480x24"});
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  EXPECT_EQ(FindPresenterWindow(), 0);
  struct Case {
    const char* window_class;
    int found;
  } cases[] = {{"Editor", 0}, {"pp12frameclass", 1}, {"QTPlayer Tray Icon", 1}, {"vlc", 1}, {"libreoffice-impress", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_class);
    const fs::path record = root.path() / "record";
    fs::remove(record);
    auto program = platform::SpawnedProcess::Spawn(
        {.program = DUMMY_PROGRAM, .arguments = {"--record=" + record.string(), std::string("--class=") + c.window_class}});
    ASSERT_TRUE(program);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The helper writes "window " to the record once its window shows. Removing the record first
    // stops an earlier case from ending the wait.
    auto shown = [&] {
      std::ifstream in(record);
      return std::string((std::istreambuf_iterator<char>(in)), {}).find("window ") != std::string::npos;
    };
    while (!shown() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(FindPresenterWindow(), c.found);
    program->Kill(SIGKILL);
    program->Wait(20000);
  }
  ::setenv("DISPLAY", ":65000", 1);
  EXPECT_EQ(FindPresenterWindow(), 0);
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace airhop
