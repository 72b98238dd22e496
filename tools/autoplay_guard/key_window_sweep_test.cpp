// The sweep on an Xvfb of the test's own: a file manager's window titled with the key's mount path is
// asked to close; one titled "GAME: saves" stays.
#include "tools/autoplay_guard/key_window_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/process/spawn.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file; a record not yet written reads as empty, which WaitFor treats as "not
// yet".
std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls every 20 ms for up to 60 s until the file contains `text`; false on timeout.
bool WaitFor(const fs::path& file, const std::string& text) {
  for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (Slurp(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// E: is the key and F: its CD-ROM partner; only the window whose title is E:'s mount path matches
// the rules, so the first sweep closes one window and the second, with that window gone, closes
// none.
TEST(KeyWindowSweep, ClosesTheFileManagersWindowOfTheKeyOnly) {
  testing::TempSysRoot root;
  testing::Xvfb x({"800x600x24"});
  ASSERT_TRUE(x.ok()) << x.error();
  fs::create_directories(platform::SysRoot::DrivesMap().parent_path());
  std::ofstream(platform::SysRoot::DrivesMap()) << "E: /media/user/TARVO_PJ_AH removable usb=1-1\n"
                                                   "F: /media/user/AHCD cdrom usb=1-1\n";
  // The file manager is a copy of the dummy program by that name.
  const fs::path nautilus = root.path() / "nautilus";
  fs::copy_file(DUMMY_PROGRAM, nautilus);
  // Waits for the dummy to record "window " so the window exists before any sweep runs.
  const auto start = [&](const std::string& title, const fs::path& record) {
    platform::SpawnRequest request{nautilus, {"--record=" + record.string(), "--class=Nautilus", "--title=" + title},
                                   std::vector<std::string>{"DISPLAY=" + x.display()}};
    auto child = platform::SpawnedProcess::Spawn(request);
    EXPECT_TRUE(child.has_value());
    EXPECT_TRUE(WaitFor(record, "window "));
    return child;
  };
  const fs::path key_record = root.path() / "key.log", game_record = root.path() / "game.log";
  auto key_window = start("/media/user/TARVO_PJ_AH", key_record);
  auto game_window = start("GAME: saves", game_record);
  ASSERT_TRUE(key_window && game_window);

  const KeyWindowSweep sweep = DesktopKeyWindowSweep(x.display());
  // The CD-ROM drive text comes first, then the key's.
  EXPECT_EQ(sweep("F:", "E:"), 1);
  EXPECT_TRUE(WaitFor(key_record, "closed "));
  EXPECT_EQ(key_window->Wait(60000).kind, platform::ExitStatus::Kind::kExited);
  EXPECT_EQ(sweep("F:", "E:"), 0);
  // The game's window was never asked to close.
  EXPECT_EQ(Slurp(game_record).find("closed"), std::string::npos);
  game_window->Kill(SIGTERM);
  game_window->Wait(60000);
}

}  // namespace
}  // namespace airhop
