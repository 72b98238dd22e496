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

namespace airhop::testing {

Xvfb::Xvfb(const std::vector<std::string>& screens) {
  const char* tool = "/usr/bin/Xvfb";
  if (::access(tool, X_OK) != 0) {
    error_ = "Xvfb is not installed";
    return;
  }
  int ready[2];
  if (::pipe(ready) != 0) {
    error_ = "pipe failed";
    return;
  }
  // -displayfd: the server picks a free display number and writes it once it accepts clients.
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-noreset"};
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
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&pid_, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(ready[0]);
    error_ = "Xvfb did not start";
    return;
  }
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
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
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace airhop::testing
