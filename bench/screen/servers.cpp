/*
 * Starts the benchmark's two server processes and reads their processor time from /proc.
 * StatFields splits a process's stat line after its command name, OwnCpu turns the user and system
 * ticks into seconds, and ChildrenOf scans /proc for the processes whose parent is a given pid.
 * CpuSeconds adds these up. Each server class sets running_ only after a successful start, and Cpu
 * and Stop check it, so a failed start or a second Stop does nothing.
 */
#include "bench/screen/servers.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kVncServer = "/usr/bin/X0tigervnc";

// Fields of /proc/PID/stat after the command name: [0] state, [1] ppid ... [11] utime, [12] stime.
std::vector<std::string> StatFields(pid_t pid) {
  // One line; getline turns a read that fails (the process just ended) into an empty text, where
  // reading through the buffer's iterators would throw.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The command name can hold spaces and parentheses, so the last ')' ends it, and +2 skips ") ".
  // For example, "12 (a b) S 1 ..." gives "S", "1", ...
  const auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

double OwnCpu(pid_t pid) {
  const auto f = StatFields(pid);
  if (f.size() < 13) return 0;
  // The times are in clock ticks: 250 ticks at 100 per second is 2.5 s. A short or empty field
  // list, as for a process that has ended, counts as 0.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // With an error code, a /proc that cannot be opened gives an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto f = StatFields(std::stoi(name));
    // The parent pid is compared as text. Processes that ended during the scan give no fields and
    // are left out.
    if (f.size() > 1 && f[1] == std::to_string(pid)) out.push_back(std::stoi(name));
  }
  return out;
}

double CpuSeconds(pid_t pid, bool children) {
  double total = OwnCpu(pid);
  // Only direct children that are alive now are counted. Grandchildren and children that have
  // ended are not.
  if (children)
    for (pid_t child : ChildrenOf(pid)) total += OwnCpu(child);
  return total;
}

bool EngineServer::Start(const fs::path& dir, const std::string& display, const std::string& projector,
                         const std::string& pc, const fs::path& block,
                         const std::map<std::string, std::string>& env) {
  const fs::path engine = e2e::EngineCopy(dir / "engine", "");
  const std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(),
                                         "--engine", engine.string(), "--stdin", "--seconds", "0", "--poll-ms", "200",
                                         "--projector", projector + ",adapter=" + pc + ",cap=" + block.string(),
                                         "--play", "0"};
  // The debug file is read from the current folder: none there, so every setting is the default.
  std::map<std::string, std::string> all = env;
  all["DISPLAY"] = display;
  all.try_emplace(testing::kSessionBusVariable, testing::NoSessionBus(dir));  // a desktop's own bus stays
  if (!driver_.Start(argv, all, dir / "driver.stderr")) return false;
  // The engine counts as running only once the driver prints "connect 1" within 60 s.
  running_ = driver_.WaitFor("connect 1", 60s).has_value();
  return running_;
}

bool EngineServer::SetParam(int id, int value) {
  if (!running_ || !driver_.WriteLine("param " + std::to_string(id) + " " + std::to_string(value))) return false;
  // The reply line containing "param" is taken as the driver's acknowledgement.
  return driver_.WaitFor("param", 10s).has_value();
}

// Children are included, so the processes the driver starts are charged to the engine.
double EngineServer::Cpu() const { return running_ ? CpuSeconds(driver_.pid(), true) : 0; }

void EngineServer::Stop() {
  if (!running_) return;
  // This is cleared first, so the destructor's Stop after an explicit one returns at once.
  running_ = false;
  driver_.WriteLine("quit");
  // The driver is asked over stdin to quit, and is killed if it has not ended within 30 s.
  if (!driver_.Wait(30s)) driver_.Signal(SIGKILL);
}

bool VncServer::Available() { return ::access(kVncServer, X_OK) == 0; }

bool VncServer::Start(const fs::path& dir, const std::string& display, const std::string& address, std::uint16_t port) {
  // Its defaults otherwise: 60 updates per second at most, pixel comparison on, XDamage and MIT-SHM.
  const std::vector<std::string> argv = {kVncServer, "-display", display, "-rfbport", std::to_string(port),
                                         "-interface", address, "-SecurityTypes", "None", "-AlwaysShared=1"};
  running_ = server_.Start(argv, {{"HOME", dir.string()}}, dir / "vnc.stderr");
  return running_;
}

// Only the server's own process is counted, not its children.
double VncServer::Cpu() const { return running_ ? CpuSeconds(server_.pid()) : 0; }

void VncServer::Stop() {
  if (!running_) return;
  running_ = false;
  server_.Signal(SIGTERM);
  if (!server_.Wait(10s)) server_.Signal(SIGKILL);
}

}  // namespace airhop::bench
