#include "service/daemon/display_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace airhop::service {
namespace {

using platform::DisplayDevice;
using platform::FakeDisplayControl;

constexpr char kVirtual[] = "TARVO Projector Virtual Driver 1";

DisplayDevice Device(const std::string& name, int x, bool primary = false, bool attached = true) {
  DisplayDevice d;
  d.deviceName = "\\\\.\\DISPLAY" + name;
  d.deviceString = name;
  d.deviceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{x11-screen}\\0000";
  d.stateFlags = (attached ? platform::kDisplayDeviceAttachedToDesktop : 0) |
                 (primary ? platform::kDisplayDevicePrimaryDevice : 0);
  d.current = {1280, 1024, x, 0, 32, 0};
  return d;
}

struct Watched {
  FakeDisplayControl* fake;
  std::unique_ptr<CDisplayWatcher> watcher;
};

Watched Watch(std::vector<DisplayDevice> devices) {
  auto control = std::make_unique<FakeDisplayControl>();
  control->devices = std::move(devices);
  Watched w{control.get(), nullptr};
  w.watcher = std::make_unique<CDisplayWatcher>(std::move(control), 5000);
  return w;
}

// The virtual display takes over: it becomes primary at (0, 0), the others shift right.
void VirtualTakesOver(FakeDisplayControl& fake) {
  for (auto& d : fake.devices) {
    const bool is_virtual = d.deviceString == kVirtual;
    d.stateFlags = platform::kDisplayDeviceAttachedToDesktop | (is_virtual ? platform::kDisplayDevicePrimaryDevice : 0);
    d.current.x = is_virtual ? 0 : d.current.x + 1280;
  }
}

TEST(CDisplayWatcherTest, VirtualDisplaysAreRecognisedByTheirDeviceString) {
  for (const char* yes : {"TARVO Projector Virtual Driver 1", "TARVO Projector Virtual Driver 4"}) {
    EXPECT_TRUE(IsVirtualDisplay(yes)) << yes;
  }
  for (const char* no : {"TARVO Projector Virtual Driver 5", "TARVO Projector Virtual Driver", "TARVO Projector Virtual Driver 12",
                         "TARVO Projector Virtual Driver1", "VirtualDisplay 2", "LEFT"}) {
    EXPECT_FALSE(IsVirtualDisplay(no)) << no;
  }
}

TEST(CDisplayWatcherTest, AVirtualDisplayThatIsNotPrimaryIsLeftAlone) {
  Watched w = Watch({Device("A", 0, true), Device(kVirtual, 1280)});
  w.watcher->Round();
  w.watcher->Round();
  EXPECT_TRUE(w.fake->changes.empty());
}

TEST(CDisplayWatcherTest, TheRememberedDisplayBecomesPrimaryAndTheOthersGoBack) {
  Watched w = Watch({Device("A", 0, true), Device("B", 1280), Device(kVirtual, 2560)});
  w.watcher->Round();  // A is remembered, the places are saved
  VirtualTakesOver(*w.fake);
  w.watcher->Round();
  const std::vector<std::string> make_primary = {"primary A", "place A 0 0", "place B 1280 0",
                                                 std::string("place ") + kVirtual + " 2560 0"};
  std::vector<std::string> expected = make_primary;
  expected.push_back(std::string("detach ") + kVirtual);
  expected.push_back(std::string("attach ") + kVirtual);
  expected.insert(expected.end(), make_primary.begin(), make_primary.end());
  EXPECT_EQ(w.fake->changes, expected);
  const auto& d = w.fake->devices;
  EXPECT_NE(d[0].stateFlags & platform::kDisplayDevicePrimaryDevice, 0u);
  EXPECT_NE(d[2].stateFlags & platform::kDisplayDeviceAttachedToDesktop, 0u);
  EXPECT_EQ(d[1].current.x, 1280);
}

TEST(CDisplayWatcherTest, WithNothingRememberedTheFirstRealDisplayIsTheTarget) {
  // The virtual display is the first device and primary from the start: the repair never picks it.
  Watched w = Watch({Device(kVirtual, 0, true), Device("A", 1280), Device("B", 2560)});
  w.watcher->Round();
  ASSERT_FALSE(w.fake->changes.empty());
  EXPECT_EQ(w.fake->changes.front(), "primary A");
  EXPECT_NE(w.fake->devices[1].stateFlags & platform::kDisplayDevicePrimaryDevice, 0u);

  Watched only = Watch({Device(kVirtual, 0, true), Device("TARVO Projector Virtual Driver 2", 1280)});
  only.watcher->Round();
  EXPECT_TRUE(only.fake->changes.empty());  // no real display to make primary
}

TEST(CDisplayWatcherTest, ADisplayTheLastRoundDidNotKnowGoesRightOfTheKnownOnes) {
  Watched w = Watch({Device("A", 0, true), Device(kVirtual, 1280), Device("C", 0, false, false)});
  w.watcher->Round();
  VirtualTakesOver(*w.fake);
  w.fake->devices[2].stateFlags = platform::kDisplayDeviceAttachedToDesktop;  // C attached meanwhile
  w.fake->devices[2].current.x = 9000;
  w.watcher->Round();
  // A at 0 and the virtual display at 1280 end at 2560: C goes there.
  const auto& changes = w.fake->changes;
  EXPECT_NE(std::find(changes.begin(), changes.end(), "place C 2560 0"), changes.end());
  EXPECT_EQ(w.fake->devices[2].current.x, 2560);
}

TEST(CDisplayWatcherTest, TheThreadRunsRoundsUntilStopped) {
  auto control = std::make_unique<FakeDisplayControl>();
  FakeDisplayControl* fake = control.get();
  fake->devices = {Device(kVirtual, 0, true), Device("A", 1280)};
  std::atomic<int> waits{0};
  fake->on_wait = [&] { waits.fetch_add(1); };
  CDisplayWatcher watcher(std::move(control), 10);
  watcher.StartThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waits.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  watcher.StopThread();
  EXPECT_GE(waits.load(), 3);
  EXPECT_EQ(fake->changes.front(), "primary A");  // read after the join
}

// The voluntary context switches of this process's thread named `name`, none while there is no such
// thread.
std::optional<long> VoluntarySwitches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      constexpr char kField[] = "voluntary_ctxt_switches:";
      if (line.rfind(kField, 0) == 0) return std::stol(line.substr(sizeof kField - 1));
    }
  }
  return std::nullopt;
}

// A display named at the installation whose server is not there (yet or any more): the thread tries
// once a round and sleeps in between, and a stop still ends it at once. A thread that looked for the
// stop every 100 ms would wake twenty times in the two seconds watched.
TEST(CDisplayWatcherTest, AThreadThatCannotReachItsDisplaySleepsUntilItsNextTry) {
  CDisplayWatcher watcher("unix:64999", 600000);  // no server listens there
  watcher.StartThread();
  std::optional<long> before;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(before = VoluntarySwitches("DisplayWatch")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(before.has_value()) << "the watch thread did not start";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::optional<long> after = VoluntarySwitches("DisplayWatch");
  ASSERT_TRUE(after.has_value());
  // Its one try may still be under way when the count is first read.
  EXPECT_LE(*after - *before, 6);
  const auto stopping = std::chrono::steady_clock::now();
  watcher.StopThread();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30)) << "the stop waited for the round";
}

}  // namespace
}  // namespace airhop::service
