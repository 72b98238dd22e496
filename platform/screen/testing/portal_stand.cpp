/*
 * Runs a private dbus-daemon and a fake screen-cast portal script as child processes in a fresh
 * temporary directory. That directory also holds the bus config, the portal's state.json and both
 * stderr logs. The constructor must succeed (busReady) before StartPortal launches the script and
 * waits for its ready line. State, Count and Errors then read the files the script writes.
 */
#include "platform/screen/testing/portal_stand.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/bus_daemon.h"
#include "tests/support/whole_file.h"

namespace airhop::platform::testing {
namespace {

using airhop::testing::KillChild;
using airhop::testing::PrivateBusConfig;
using airhop::testing::StartLoggedChild;

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) { return airhop::testing::ReadWholeFile(file); }

}  // namespace

PortalStand::PortalStand() {
  char pattern[] = "/tmp/airhop-portal-XXXXXX";
  // On failure dir_ stays empty and busReady_ stays false, so the destructor removes nothing.
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  const fs::path socket = dir_ / "bus";
  std::ofstream(dir_ / "bus.conf") << PrivateBusConfig("session", socket);
  bus_ = StartLoggedChild(
      {"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"}, -1,
      dir_ / "bus.err");
  // The daemon creates the socket once it listens; this waits for it for up to 20 s, checking
  // every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(socket)) return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  busReady_ = true;
}

PortalStand::~PortalStand() {
  // The portal goes before the bus it is connected to.
  KillChild(&portal_);
  KillChild(&bus_);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PortalStand::StartPortal(std::initializer_list<std::string> options) {
  KillChild(&portal_);
  int pipe[2];
  // The write end is handed to the child; our copy is closed right after the start, so read sees
  // end of file once the child exits.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {"/usr/bin/python3", FAKE_PORTAL, (dir_ / "state.json").string()};
  args.insert(args.end(), options);
  portal_ = StartLoggedChild(args, pipe[1], dir_ / "portal.err");
  ::close(pipe[1]);
  std::string line;
  pollfd p{pipe[0], POLLIN, 0};
  char buffer[16];
  // Reads until a newline arrives, the child closes its end, or 20 s pass with nothing to read;
  // only exactly "ready\n" counts as started.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  return line == "ready\n";
}

std::string PortalStand::State() const { return ReadAll(dir_ / "state.json"); }

int PortalStand::Count(const std::string& key) const {
  const std::string s = State();
  const auto at = s.find("\"" + key + "\": ");
  // The number starts after the quote, key, quote, colon and space: for key "n" that is 1 + 4 = 5
  // characters past the match. The result is -1 when the key is absent.
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + key.size() + 4);
}

std::string PortalStand::Errors() const { return ReadAll(dir_ / "portal.err"); }

}  // namespace airhop::platform::testing
