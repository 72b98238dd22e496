/*
 * Blocks SIGTERM and SIGHUP, reads them from a signalfd on a watcher thread and passes each signal
 * number to the callback. An eventfd wakes that thread so Stop can join it. Start calls Stop
 * first, so starting again replaces an earlier watch.
 */
#include "platform/process/end_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace airhop::platform {

bool EndSignalWatcher::Start(std::function<void(int)> arrived) {
  Stop();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // The signals must be blocked before they can be read from the signalfd; otherwise their default
  // action would end the process.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    Stop();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  thread_ = std::thread([this, arrived = std::move(arrived)] {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop descriptor wins over a waiting signal: the thread returns without reading it, so
      // that signal stays pending.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        arrived(static_cast<int>(info.ssi_signo));
      }
    }
  });
  return true;
}

void EndSignalWatcher::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (signal_fd_ >= 0) close(signal_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
}

}  // namespace airhop::platform
