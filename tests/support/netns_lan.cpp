/*
 * Builds a LAN of named network namespaces by running the ip tool. A bridge namespace holds br0,
 * and each host namespace gets an eth0 whose veth peer is a port on br0. Every namespace this
 * object adds is recorded and deleted in reverse order when it goes. When run as root,
 * construction first sweeps namespaces whose maker is gone. RunIn and Enter move a thread into a
 * host's namespace by opening its file under /run/netns and calling setns.
 */
#include "tests/support/netns_lan.h"

#include "tests/support/private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace airhop::testing {

namespace {

// The first executable candidate in this order, or null when none is found.
const char* IpTool() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/bin/ip", "/usr/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

constexpr char kPrefix[] = "ahl";

// A test killed at its time limit never runs its destructors: its namespaces stay in /run/netns.
// Their names carry the maker's process id (five base-36 digits after the prefix), so every new LAN
// deletes those whose maker is gone. A maker that is alive, or a reused id, keeps its namespaces.
void SweepLeftovers() {
  // With the error code, a missing /run/netns ends the loop at once instead of throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < sizeof kPrefix - 1 + 5 || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    const std::string digits = name.substr(sizeof kPrefix - 1, 5);
    char* end = nullptr;
    // The five characters are read as one base-36 number, so "0000z" gives 35. Any character that
    // is not a base-36 digit leaves end short and skips the name.
    const long pid = std::strtol(digits.c_str(), &end, 36);
    if (end != digits.c_str() + digits.size() || pid <= 0) continue;
    // Signal 0 only probes. A namespace is deleted only on ESRCH, so a living maker, even one this
    // process may not signal (EPERM), keeps its namespaces.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RunIp({"netns", "del", name});
  }
}

}  // namespace

int RunIp(std::vector<std::string> args) {
  const char* tool = IpTool();
  if (tool == nullptr) return -1;
  // argv's strings point into args, which the by-value parameter keeps alive until the spawn
  // returns.
  std::vector<char*> argv{const_cast<char*>("ip")};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error go to /dev/null; standard input is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A spawn failure, a missing tool and an end by a signal all give -1, so callers test only for
  // 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetnsLan::NetnsLan() : prefix_(PrivateNetwork::UniqueName(kPrefix)) {
  if (::geteuid() == 0) SweepLeftovers();
}

NetnsLan::~NetnsLan() {
  // Failures are ignored; the bridge's namespace, added first, is deleted last.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) RunIp({"netns", "del", *it});
}

std::string NetnsLan::Unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (IpTool() == nullptr) return "iproute2 is not installed";
  return "";
}

std::string NetnsLan::Name(const std::string& host) const { return prefix_ + host; }

bool NetnsLan::Add(const std::string& ns) {
  RunIp({"netns", "del", ns});  // a leftover of a crashed process that had this one's id
  // Only a successful add is recorded, so the destructor deletes just what this object made.
  if (RunIp({"netns", "add", ns}) != 0) return false;
  made_.push_back(ns);
  return true;
}

std::string NetnsLan::Build(const std::vector<Host>& hosts) {
  const std::string bridge = Name("br");
  if (!Add(bridge)) return "cannot create network namespaces (ip netns add failed)";
  if (RunIp({"-n", bridge, "link", "add", "br0", "type", "bridge"}) != 0 ||
      RunIp({"-n", bridge, "link", "set", "br0", "up"}) != 0) {
    return "cannot create a bridge";
  }
  for (const Host& h : hosts) {
    const std::string ns = Name(h.name);
    const std::string port = "v" + h.name;
    if (!Add(ns)) return "cannot create network namespace " + ns;
    if (RunIp({"-n", bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}) != 0 ||
        RunIp({"-n", bridge, "link", "set", port, "master", "br0"}) != 0 ||
        RunIp({"-n", bridge, "link", "set", port, "up"}) != 0 ||
        RunIp({"-n", ns, "addr", "add", h.address, "dev", "eth0"}) != 0 ||
        RunIp({"-n", ns, "link", "set", "eth0", "up"}) != 0 || RunIp({"-n", ns, "link", "set", "lo", "up"}) != 0) {
      // Namespaces made before a failure stay recorded and are deleted with the object.
      return "cannot wire " + ns + " to the bridge";
    }
  }
  return "";
}

bool NetnsLan::AddAddress(const std::string& host, const std::string& address) {
  return RunIp({"-n", Name(host), "addr", "add", address, "dev", "eth0"}) == 0;
}

bool NetnsLan::RunIn(const std::string& host, const std::function<void()>& body) {
  bool entered = false;
  // setns changes only the calling thread's namespace, so a fresh, joined thread leaves the caller
  // where it was; entered is read only after the join.
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + Name(host)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) body();
  }).join();
  return entered;
}

std::string NetnsLan::Enter(const std::string& host) {
  const int fd = ::open(("/run/netns/" + Name(host)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "no namespace for " + host;
  const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  if (!entered) return std::string("the namespace of ") + host + " cannot be entered: " + std::strerror(errno);
  // sysfs shows the network of the namespace that mounts it.
  if (::umount2("/sys", MNT_DETACH) != 0 || ::mount(host.c_str(), "/sys", "sysfs", 0, nullptr) != 0) {
    return std::string("no /sys of the namespace: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace airhop::testing
