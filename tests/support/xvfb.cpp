#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/machine_lock.h"

namespace airhop::testing {

namespace {

// Display numbers are the machine's: the server's lock file and its socket live in /tmp, which
// every network namespace shares, while Xvfb's own search (-displayfd) only sees the abstract
// sockets of its namespace - servers in two namespaces would both take :0 and unlink each other's
// socket file. So each test takes a number through a machine-wide lock first, above those that
// servers started by hand or by xvfb-run use.
constexpr const char* kDisplayFolder = "/tmp/airhop-test-x11";
constexpr int kFirstDisplay = 200, kDisplays = 800;

}  // namespace

Xvfb::Xvfb(const std::vector<std::string>& screens) {
  if (::access(kTool, X_OK) != 0) {
    error_ = "Xvfb is not installed";
    return;
  }
  const unsigned start = static_cast<unsigned>(::getpid()) * 2654435761u % kDisplays;
  for (int i = 0; i < kDisplays && display_.empty(); ++i) {
    const int number = kFirstDisplay + static_cast<int>((start + static_cast<unsigned>(i)) % kDisplays);
    const int lock = TryMachineLock(kDisplayFolder, std::to_string(number), true);
    if (lock < 0) continue;
    // A server outside the tests may hold the number all the same: then Xvfb ends, and the next one
    // is tried.
    if (Start(number, lock, screens)) {
      lock_ = lock;
      return;
    }
    ::close(lock);
    if (!error_.empty()) return;
  }
  if (display_.empty() && error_.empty()) error_ = "no display number free in " + std::string(kDisplayFolder);
}

bool Xvfb::Start(int number, int lock, const std::vector<std::string>& screens) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  // -displayfd: the server writes the number once it accepts clients.
  std::vector<std::string> args = {"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(ready[1]),
                                   "-nolisten", "tcp", "-noreset"};
  for (std::size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Dup'ed onto themselves, the two descriptors lose close-on-exec in the server alone: the server
  // holds the number's lock too, so a server that outlives a killed test keeps its number.
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
  posix_spawn_file_actions_adddup2(&actions, lock, lock);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&pid_, kTool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(ready[0]);
    error_ = "Xvfb did not start";
    return false;
  }
  std::string written;
  pollfd p{ready[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') written += c;
  ::close(ready[0]);
  if (written == std::to_string(number)) {
    display_ = ":" + written;
    return true;
  }
  Stop();
  return false;
}

bool Xvfb::SetMonitor(const std::string& name, int x, int y, int width, int height, bool primary) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (dpy == nullptr) return false;
  const Window root = RootWindow(dpy, 0);
  const Atom atom = XInternAtom(dpy, name.c_str(), False);
  // The server refuses a monitor set again under a name it has: it is deleted first.
  XRRDeleteMonitor(dpy, root, atom);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, 0);
  monitor->name = atom;
  monitor->primary = primary;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = 200;
  monitor->mheight = 150;
  XRRSetMonitor(dpy, root, monitor);
  XRRFreeMonitors(monitor);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

bool Xvfb::ShrinkFirstScreen(int width, int height) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (dpy == nullptr) return false;
  const Window root = RootWindow(dpy, 0);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
  bool ok = resources != nullptr;
  for (int c = 0; ok && c < resources->ncrtc; ++c)
    ok = XRRSetCrtcConfig(dpy, resources, resources->crtcs[c], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) ==
         Success;
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (ok) XRRSetScreenSize(dpy, root, width, height, width * 254 / 960, height * 254 / 960);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return ok;
}

void Xvfb::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool Xvfb::SplitFirstScreen(int width, int height) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (dpy == nullptr) return false;
  const Window root = RootWindow(dpy, 0);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root);
  const bool ok = resources != nullptr && resources->noutput >= 1;
  for (int m = 0; ok && m < 2; ++m) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, m == 0 ? 1 : 0);
    if (m == 0) monitor->outputs[0] = resources->outputs[0];
    monitor->name = XInternAtom(dpy, m == 0 ? "LEFT" : "RIGHT", False);
    monitor->primary = m == 1;
    monitor->x = m * width / 2;
    monitor->width = width / 2;
    monitor->height = height;
    monitor->mwidth = 200;
    monitor->mheight = 150;
    XRRSetMonitor(dpy, root, monitor);
    XRRFreeMonitors(monitor);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return ok;
}

Xvfb::~Xvfb() {
  Stop();
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace airhop::testing
