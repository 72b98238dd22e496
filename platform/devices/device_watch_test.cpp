#include "platform/devices/device_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include "platform/core/sysroot.h"
#include "tests/support/private_network.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

// A window in the test: collects what is posted to it.
class Inbox {
 public:
  NotifyTarget target() { return NotifyTarget{&Inbox::Post, this}; }

  // The next message's (wParam, lParam), waiting at most `wait` (bounding only a failure).
  bool Next(std::uintptr_t* event, std::intptr_t* mask, std::chrono::seconds wait = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return false;
    *event = queue_.front().first;
    *mask = queue_.front().second;
    queue_.pop_front();
    return true;
  }
  // Waits for a message of `event`, skipping others.
  bool WaitFor(std::uintptr_t wanted, std::intptr_t* mask) {
    std::uintptr_t event = 0;
    while (Next(&event, mask)) {
      if (event == wanted) return true;
    }
    return false;
  }

 private:
  static void Post(void* context, std::uint32_t message, std::uintptr_t w, std::intptr_t l) {
    auto* self = static_cast<Inbox*>(context);
    if (message != kWmDeviceChange) return;
    std::lock_guard hold(self->mutex_);
    self->queue_.emplace_back(w, l);
    self->cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uintptr_t, std::intptr_t>> queue_;
};

void WriteDrives(const std::string& text) {
  const fs::path file = SysRoot::DrivesMap();
  const fs::path temp = file.string() + ".new";
  std::ofstream(temp) << text;
  ::chmod(temp.c_str(), 0644);
  fs::rename(temp, file);
}

TEST(DeviceWatch, LettersLeavingAndJoiningTheDriveMapAreVolumeEvents) {
  testing::TempSysRoot root;
  fs::create_directories(SysRoot::RunDir());
  fs::create_directories(root.path() / "media/key");
  WriteDrives("C: / fixed\nE: " + (root.path() / "media/key").string() + " removable\n");
  DeviceWatch watch;
  Inbox inbox;
  watch.Add(inbox.target());
  ASSERT_TRUE(watch.Start());

  WriteDrives("C: / fixed\n");
  std::intptr_t mask = 0;
  ASSERT_TRUE(inbox.WaitFor(kDbtDeviceRemoveComplete, &mask));
  EXPECT_EQ(mask, 1 << ('E' - 'A'));

  WriteDrives("C: / fixed\nF: " + (root.path() / "media/key").string() + " removable\nG: / fixed\n");
  ASSERT_TRUE(inbox.WaitFor(kDbtDeviceArrival, &mask));
  EXPECT_EQ(mask, (1 << ('F' - 'A')) | (1 << ('G' - 'A')));

  // A removed target gets nothing more.
  watch.Remove(inbox.target());
  WriteDrives("C: / fixed\n");
  Inbox other;
  watch.Add(other.target());
  WriteDrives("C: / fixed\nH: / fixed\n");
  ASSERT_TRUE(other.WaitFor(kDbtDeviceArrival, &mask));
  std::uintptr_t event = 0;
  // Whatever the first target still had queued, it saw no arrival of H:.
  while (inbox.Next(&event, &mask, std::chrono::seconds(0))) EXPECT_NE(mask, 1 << ('H' - 'A'));
  watch.Stop();
}

// A device the kernel reports (here a pair of network devices made in the test's own network namespace)
// reaches the windows as a device-tree change.
TEST(DeviceWatch, KernelDeviceEventsAreDeviceTreeChanges) {
  if (!testing::PrivateNetwork::Get().isolated()) GTEST_SKIP() << "needs a network namespace of the test's own";
  testing::TempSysRoot root;
  DeviceWatch watch;
  Inbox inbox;
  watch.Add(inbox.target());
  ASSERT_TRUE(watch.Start());
  ASSERT_TRUE(watch.kernel_events());
  ASSERT_EQ(testing::RunProgram({"/usr/sbin/ip", "link", "add", "name", "acc0", "type", "veth", "peer", "name", "acc1"}), 0);
  std::intptr_t mask = -1;
  EXPECT_TRUE(inbox.WaitFor(kDbtDevNodesChanged, &mask));
  EXPECT_EQ(mask, 0);
  testing::RunProgram({"/usr/sbin/ip", "link", "del", "acc0"});
  watch.Stop();
}

}  // namespace
}  // namespace airhop::platform
