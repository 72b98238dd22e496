/*
 * Starts an Xvfb child process with one -screen argument per requested geometry, then learns the
 * display number the server picked by reading the pipe end it was handed through -displayfd. The
 * destructor terminates that child and waits for it to exit. If the pipe, the fork or the startup
 * fails, the display stays empty, and that empty display is what Started() reports.
 */
#include "tests/capture/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace airhop::testing {

namespace {
constexpr int kStartTimeoutMs = 20000;
}

XvfbServer::XvfbServer(const std::vector<std::string>& screens) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
  for (std::size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // The parent closes its copy of the write end so that the read below sees end of file if the
  // child exits without writing.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads one byte per poll until a newline, end of file, or 20 s without a byte. For example,
  // "3\n" gives ":3".
  while (poll(&p, 1, kStartTimeoutMs) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace airhop::testing
