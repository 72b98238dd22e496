// The end of the desktop session as a program sees it here: SIGTERM or SIGHUP. The watcher takes
// both signals away from every thread of the process (so none of them is interrupted by one) and
// hands each arrival to a callback on a thread of its own; the callback typically posts to the GUI
// thread, which does the program's end-of-session work.
//
// Start it before any other thread exists: threads inherit the blocked signals from their creator.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace airhop::platform {

class EndSignalWatcher {
 public:
  EndSignalWatcher() = default;
  ~EndSignalWatcher() { Stop(); }
  EndSignalWatcher(const EndSignalWatcher&) = delete;
  EndSignalWatcher& operator=(const EndSignalWatcher&) = delete;

  // Blocks SIGTERM and SIGHUP in the calling thread (and so in every thread it makes later) and
  // starts watching; `arrived` gets the signal's number, once per arrival. False when the watch could
  // not be set up (the signals then keep their default action).
  bool Start(std::function<void(int signal)> arrived);
  // Ends the watch; signals that arrive afterwards stay pending.
  void Stop();

 private:
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace airhop::platform
