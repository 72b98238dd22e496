// KVP_AH as a presenter starts it: a key (a folder with its fast-start file, named E: by the drive
// map) naming two projectors, the projector peer answering for both on a network namespace of its
// own, KVP_AH with the real manager, engine and periphery in the PC's namespace on an Xvfb of the
// test's own.
// The key's removal and the end of the desktop session each end the session and the program.
// Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "app/ah/instance_mutexes.h"
#include "platform/sync/named_mutex.h"
#include "tests/app/kvp_ah_world.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;

class KvpAhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(world_.Build(), "");
  }
  void TearDown() override {
    if (program_.pid() > 0 && !program_.Wait(0ms).has_value()) program_.Signal(SIGKILL);
    if (!HasFatalFailure() && !IsSkipped()) EXPECT_EQ(world_.peer().Stop(), 0) << world_.peer().Errors();
  }

  void StartProgram(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(world_.Run(program_, args, world_.root() / "kvp_ah.stderr"));
  }
  std::string ProgramErrors() const {
    std::ifstream in(world_.root() / "kvp_ah.stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t Count(const std::string& event, const std::string& projector) const {
    return world_.Count(event, projector);
  }
  bool WaitFrames(const std::string& projector, std::size_t count) const { return world_.WaitFrames(projector, count); }
  testing::KvpAhWorld world_;
  e2e::Process program_;
};

TEST_F(KvpAhTest, StartedByHandItStreamsUntilTheKeyIsRemoved) {
  StartProgram();
  // The first entry's projector answers by its address: it is the one connected.
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kConnectionMutex));
  EXPECT_EQ(Count("session", "PJ2"), 0u);
  // A second run by hand sees the first one's connection and ends without a word.
  e2e::Process second;
  ASSERT_TRUE(world_.Run(second, {}));
  EXPECT_EQ(second.Wait(30s), std::optional<int>(0));
  EXPECT_EQ(Count("session", "PJ1"), 1u);

  world_.WriteDrives(false);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the key was removed";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

TEST_F(KvpAhTest, TheEndOfTheDesktopSessionEndsTheSessionAndTheProgram) {
  // As the service starts it on the key's arrival: this run holds the instance mutex too.
  StartProgram({"/DEV_ARRVAL", "/DRIVE", "E:"});
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kOwnInstanceMutex));

  program_.Signal(SIGTERM);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end on SIGTERM";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
  EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

// A presenter's application on the test's X server: a window that holds the keyboard and keeps the
// keys pressed in it, as (keysym, pressed) pairs.
class KeyWatcher {
 public:
  explicit KeyWatcher(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~KeyWatcher() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  // Maps the window and takes the keyboard, so that whatever window of the main program is up, the
  // presses come here.
  bool Open() {
    if (dpy_ == nullptr) return false;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 16, 16, 0, 0, 0);
    XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(dpy_, window_);
    for (XEvent e;;) {
      XNextEvent(dpy_, &e);
      if (e.type == MapNotify) break;
    }
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (XGrabKeyboard(dpy_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits until `count` key events arrived (or `limit`); all seen so far.
  std::vector<std::pair<KeySym, bool>> Wait(std::size_t count, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit;
         seen_.size() < count && std::chrono::steady_clock::now() < end;) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == KeyPress || e.type == KeyRelease) {
          seen_.emplace_back(XLookupKeysym(&e.xkey, 0), e.type == KeyPress);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return seen_;
  }

 private:
  Display* dpy_;
  Window window_ = 0;
  std::vector<std::pair<KeySym, bool>> seen_;
};

// The projector's remote control: its Page Down and Page Up, forwarded on the session, are pressed
// and released on the presenter's X desktop, in order.
TEST_F(KvpAhTest, TheProjectorsRemoteKeysArePressedOnTheDesktop) {
  StartProgram();
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  KeyWatcher watcher(world_.display());
  ASSERT_TRUE(watcher.Open());

  EXPECT_EQ(world_.peer().Control("event PJ1 sendkey 281").rfind("ok", 0), 0u);
  ASSERT_EQ(watcher.Wait(2, 30s).size(), 2u) << "the Page Down did not reach the desktop\n" << ProgramErrors();
  EXPECT_EQ(world_.peer().Control("event PJ1 sendkey 280").rfind("ok", 0), 0u);
  const std::vector<std::pair<KeySym, bool>> want = {
      {XK_Page_Down, true}, {XK_Page_Down, false}, {XK_Page_Up, true}, {XK_Page_Up, false}};
  EXPECT_EQ(watcher.Wait(4, 30s), want);

  world_.WriteDrives(false);
  EXPECT_EQ(program_.Wait(30s), std::optional<int>(0)) << ProgramErrors();
}

}  // namespace
}  // namespace airhop
