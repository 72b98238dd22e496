// The desktop's top-level windows, in place of FindWindowW, EnumDesktopWindows and WM_CLOSE sent to
// another program's window.
//
// A window's class is the class part of its WM_CLASS property, its process the _NET_WM_PID property
// (a window that does not name its process belongs to none). Top-level windows are the root window's
// children; under a reparenting window manager the program's own window sits inside a frame, so a
// child without WM_CLASS is searched one and two levels down for the window that carries it. Hidden
// windows count, as FindWindowW finds them too. Closing asks the window to close itself
// (WM_DELETE_WINDOW, which every toolkit answers as WM_CLOSE); a window that does not take that
// message is not closed.
//
// XCB, not Xlib: an error about a window that went away while we looked belongs to that one request,
// and no process-wide error handler is touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform {

using DesktopWindowId = std::uint32_t;  // 0: no window

struct DesktopWindow {
  DesktopWindowId id = 0;
  std::string instance_name;  // WM_CLASS, first part
  std::string class_name;     // WM_CLASS, second part
  pid_t pid = 0;              // _NET_WM_PID, 0 when absent
  std::string title;          // _NET_WM_NAME (UTF-8), else WM_NAME
};

enum class ClassMatch { kExact, kIgnoreCase };

class DesktopWindows {
 public:
  // A connection to `display` (":N"), or to $DISPLAY when null. Null when no display answers.
  static std::unique_ptr<DesktopWindows> Connect(const char* display = nullptr);
  ~DesktopWindows();
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  // Every top-level window of every screen, in stacking order from the bottom.
  std::vector<DesktopWindow> TopLevelWindows();
  // The first top-level window of that class (FindWindowW with a class and no title); 0 when none.
  DesktopWindowId FindByClass(std::string_view class_name, ClassMatch match = ClassMatch::kIgnoreCase);
  // The first top-level window of process `pid` with exactly that class; 0 when none.
  DesktopWindowId FindByProcess(pid_t pid, std::string_view class_name);
  // Asks the window to close (WM_DELETE_WINDOW). False when it does not take that message or is gone.
  bool Close(DesktopWindowId window);

 private:
  struct Connection;
  explicit DesktopWindows(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace airhop::platform
