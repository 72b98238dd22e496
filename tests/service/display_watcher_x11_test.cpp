// The display watcher repairing an Xvfb whose screen is split into RandR monitors, one of them the
// projector's virtual display.
#include <gtest/gtest.h>

#include "platform/display/display_source.h"
#include "service/daemon/display_watcher.h"
#include "tests/support/xvfb.h"
#include "tests/service/ahsa_fixture.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace airhop {
namespace {

constexpr char kVirtual[] = "TARVO Projector Virtual Driver 1";

// Two monitors side by side on the first screen: "REAL" with the screen's output, and the virtual
// display; `virtual_primary` chooses which is primary.
bool SetMonitors(const std::string& display, bool virtual_primary) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
  const bool ok = resources != nullptr && resources->noutput >= 1;
  for (int m = 0; ok && m < 2; ++m) {
    const Atom name = XInternAtom(dpy, m == 0 ? "REAL" : kVirtual, False);
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(dpy, root, False, &count);
    for (int i = 0; i < count; ++i) {
      if (existing[i].name == name) XRRDeleteMonitor(dpy, root, name);  // set anew, never twice
    }
    if (existing != nullptr) XRRFreeMonitors(existing);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, m == 0 ? 1 : 0);
    if (m == 0) monitor->outputs[0] = resources->outputs[0];
    monitor->name = name;
    monitor->primary = (m == 1) == virtual_primary;
    monitor->x = m * 1280;
    monitor->width = 1280;
    monitor->height = 1024;
    monitor->mwidth = 300;
    monitor->mheight = 240;
    XRRSetMonitor(dpy, root, monitor);
    XRRFreeMonitors(monitor);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return ok;
}

std::string Primary(const std::string& display, bool* virtual_attached) {
  std::vector<platform::DisplayDevice> devices;
  *virtual_attached = false;
  if (!platform::MakeX11DisplaySource(display.c_str())->Snapshot(&devices)) return {};
  std::string primary;
  for (const auto& d : devices) {
    if (d.deviceString == kVirtual) *virtual_attached = (d.stateFlags & platform::kDisplayDeviceAttachedToDesktop) != 0;
    if ((d.stateFlags & platform::kDisplayDevicePrimaryDevice) != 0 && primary.empty()) primary = d.deviceString;
  }
  return primary;
}

TEST(DisplayWatcherX11Test, AVirtualPrimaryMonitorIsRepaired) {
  testing::Xvfb xvfb({"2560x1024x24"});
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  ASSERT_TRUE(SetMonitors(xvfb.display(), false));
  bool attached = false;
  ASSERT_EQ(Primary(xvfb.display(), &attached), "REAL");

  ASSERT_TRUE(SetMonitors(xvfb.display(), true));
  ASSERT_EQ(Primary(xvfb.display(), &attached), kVirtual);  // the desktop is on the virtual display now

  service::CDisplayWatcher watcher(xvfb.display(), 100);
  watcher.StartThread();
  EXPECT_TRUE(testing::WaitUntil([&] { return Primary(xvfb.display(), &attached) == "REAL" && attached; }));
  watcher.StopThread();
  EXPECT_EQ(Primary(xvfb.display(), &attached), "REAL");
}

// The service stops its watcher whenever it stops, also while the watcher's thread is still making its
// connection to the display: the stop must not touch the connection being made, and a watcher
// stopped that way works when started again.
TEST(DisplayWatcherX11Test, AWatcherStoppedWhileItConnectsWorksWhenStartedAgain) {
  testing::Xvfb xvfb({"2560x1024x24"});
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  ASSERT_TRUE(SetMonitors(xvfb.display(), true));
  service::CDisplayWatcher watcher(xvfb.display(), 100);
  for (int i = 0; i < 20; ++i) {
    watcher.StartThread();
    watcher.StopThread();
  }
  ASSERT_TRUE(SetMonitors(xvfb.display(), true));
  bool attached = false;
  ASSERT_EQ(Primary(xvfb.display(), &attached), kVirtual);
  watcher.StartThread();
  EXPECT_TRUE(testing::WaitUntil([&] { return Primary(xvfb.display(), &attached) == "REAL" && attached; }));
  watcher.StopThread();
}

}  // namespace
}  // namespace airhop
