#include "platform/screen/testing/portal_stand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace airhop::platform::testing {
namespace {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& args, int outFd, const fs::path& errFile) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int out = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  *pid = -1;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

PortalStand::PortalStand() {
    char pattern[] = "/tmp/airhop-portal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const fs::path socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                 -1, dir_ / "bus.err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket)) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    busReady_ = true;
}

PortalStand::~PortalStand() {
    Stop(&portal_);
    Stop(&bus_);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PortalStand::StartPortal(std::initializer_list<std::string> options) {
    Stop(&portal_);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {"/usr/bin/python3", FAKE_PORTAL, (dir_ / "state.json").string()};
    args.insert(args.end(), options);
    portal_ = Spawn(args, pipe[1], dir_ / "portal.err");
    ::close(pipe[1]);
    std::string line;
    pollfd p{pipe[0], POLLIN, 0};
    char buffer[16];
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
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + key.size() + 4);
}

std::string PortalStand::Errors() const { return ReadAll(dir_ / "portal.err"); }

}  // namespace airhop::platform::testing
