#include "tests/wlan/wlan_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/wlan/client.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {
namespace {

std::atomic<int> g_worlds{0};

// Starts `argv` with a pipe on descriptor 3 for its readiness; -1 when it does not start.
pid_t Spawn(const std::vector<std::string>& argv, int readyWrite) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readyWrite, 3);
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits for the line the program writes once it serves; false when it ended or took too long.
bool WaitReady(int readRead, int timeoutMs) {
  pollfd p{readRead, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  char buffer[16];
  return ::read(readRead, buffer, sizeof buffer) > 0;
}

// SIGTERM, then SIGKILL after the deadline.
void Stop(pid_t pid, int timeoutMs) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t StartWithReadiness(std::vector<std::string> argv, int timeoutMs, std::string* error) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return *error = "no pipe", -1;
  argv.push_back("--ready-fd");
  argv.push_back("3");
  pid_t pid = Spawn(argv, pipe[1]);
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    *error = "cannot start " + argv[0];
    return -1;
  }
  if (!WaitReady(pipe[0], timeoutMs)) {
    ::close(pipe[0]);
    Stop(pid, 1000);
    *error = argv[0] + " did not become ready (see its standard error)";
    return -1;
  }
  ::close(pipe[0]);
  return pid;
}

}  // namespace

WlanWorld::WlanWorld(const std::string& scenario, std::vector<uid_t> uids) {
  prefix_ = "w" + std::to_string(::getpid() % 100000) + std::to_string(g_worlds++ % 100);
  scenario_ = platform::SysRoot::Root() / ("scenario-" + prefix_ + ".ini");
  {
    int fd = ::open(scenario_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string text = "[world]\nprefix = " + prefix_ + "\n" + scenario;
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) error_ = "cannot write the scenario";
    if (fd >= 0) ::close(fd);
  }
  if (!error_.empty()) return;
  std::vector<std::string> argv = {(BinDir() / "airhop_wlansim").string(), "--scenario", scenario_.string()};
  for (uid_t uid : uids) {
    argv.push_back("--uid");
    argv.push_back(std::to_string(uid));
  }
  pid_ = StartWithReadiness(argv, kStartMs, &error_);
}

WlanWorld::~WlanWorld() {
  for (auto& [name, pid] : services_) Stop(pid, kStopMs);
  Stop(pid_, kStopMs);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix_ + "-", 0) == 0) RunProgram({"/usr/sbin/ip", "netns", "del", name});
  }
}

std::string WlanWorld::NetworkNetns(const std::string& network) const { return prefix_ + "-net-" + network; }
std::string WlanWorld::HostNetns(const std::string& host) const { return prefix_ + "-host-" + host; }
std::filesystem::path WlanWorld::LogDir() const { return platform::SysRoot::Root() / "var/log/airhop/wlansim"; }

bool WlanWorld::StartService(const std::string& name) {
  if (services_.count(name) != 0) return true;
  std::string error;
  pid_t pid = StartWithReadiness({(BinDir() / "airhop_wlansim").string(), "--service", name}, kStartMs, &error);
  if (pid < 0) return false;
  services_[name] = pid;
  return true;
}

void WlanWorld::StopService(const std::string& name) {
  auto it = services_.find(name);
  if (it == services_.end()) return;
  Stop(it->second, kStopMs);
  services_.erase(it);
}

std::string WlanWorld::Status() {
  platform::wlan::SimClient client;
  std::string text;
  if (client.Status(&text) != 0) return "(no status)";
  return text;
}

std::string WlanWorld::Event(const std::string& line) {
  platform::wlan::SimClient client;
  std::string reason;
  if (client.Event(line, &reason) != 0) return "(the simulation did not answer)";
  return reason;
}

std::string WlanWorld::AllLogs() const {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LogDir(), ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipe[2] = {-1, -1};
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (error == 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace airhop::testing
