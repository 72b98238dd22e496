#include "tests/support/nm_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/bus_daemon.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {
namespace {

namespace fs = std::filesystem;
constexpr char kPython[] = "/usr/bin/python3";  // Debian's, which has python3-dbusmock
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

// Only the last 2000 characters, so an error message carries the end of a child's log rather than
// the whole file.
std::string Tail(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

NmStandIn::NmStandIn(bool startedBySystemd) : started_by_systemd_(startedBySystemd) {
  if (::access(kDbusDaemon, X_OK) != 0 || ::access(kPython, X_OK) != 0) {
    error_ = "dbus-daemon or /usr/bin/python3 is missing";
    return;
  }
  char pattern[] = "/tmp/airhop-nm-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  // Other users (a test's unprivileged child) reach the bus too.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path socket = dir_ / "system_bus_socket";
  std::ofstream(dir_ / "bus.conf") << PrivateBusConfig("system", socket);
  bus_ = StartLoggedChild({kDbusDaemon, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"}, -1,
               dir_ / "bus.err");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(socket)) {
    // A waitpid that returns the bus's pid means the daemon already ended and is now reaped, so
    // bus_ no longer names it.
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(bus_, nullptr, WNOHANG) == bus_) {
      bus_ = -1;
      error_ = "dbus-daemon did not start: " + Tail(dir_ / "bus.err");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  address_ = "unix:path=" + socket.string();
  // The earlier value is kept so that the destructor can put it back.
  if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_previous_ = true;
    previous_ = previous;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return;
  const fs::path script = SourceDir() / "tests/support/nm_stand_in.py";
  std::vector<std::string> args = {kPython, script.string(), (dir_ / "stand_in.log").string()};
  if (started_by_systemd_) args.push_back("--started-by-systemd");
  stand_in_ = StartLoggedChild(args, pipe[1], dir_ / "stand_in.err");
  ::close(pipe[1]);
  // The stand-in says "ready" once its name is on the bus.
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipe[0], POLLIN, 0};
    // Each poll waits only for what is left of the shared deadline; a timeout, a poll error or end
    // of file stops the reading.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  // Ready only when the text read starts with "ready\n": "ready\n" passes, "error\nready\n" does
  // not.
  ready_ = line.rfind("ready\n", 0) == 0;
  if (!ready_) error_ = "the stand-in did not start: " + Tail(dir_ / "stand_in.err");
}

NmStandIn::~NmStandIn() {
  KillChild(&stand_in_);
  KillChild(&bus_);
  // address_ is set only after the bus came up, and only then was the variable changed.
  if (!address_.empty()) {
    if (had_previous_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void NmStandIn::StopNetworkManager() { KillChild(&stand_in_); }

std::string NmStandIn::Control(const std::string& command) {
  sd_bus* bus = nullptr;
  // sd_bus_open_system follows DBUS_SYSTEM_BUS_ADDRESS, which the constructor pointed at the
  // private bus.
  if (sd_bus_open_system(&bus) < 0) return "error: no bus";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string answer;
  // The stand-in's connection answers under systemd's name too, before NetworkManager's is taken.
  const char* name = started_by_systemd_ ? "org.freedesktop.systemd1" : "org.freedesktop.NetworkManager";
  if (sd_bus_call_method(bus, name, "/org/freedesktop", "org.airhop.Test.NmStandIn",
                         "Control", &error, &reply, "s", command.c_str()) < 0) {
    answer = std::string("error: ") + (error.message ? error.message : "call failed");
  } else {
    const char* text = nullptr;
    // text points into reply, so it is copied into answer before the reply is released.
    answer = sd_bus_message_read(reply, "s", &text) >= 0 ? text : "error: bad reply";
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return answer;
}

}  // namespace airhop::testing
