/*
 * Reads interface state through the system's ip tool rather than the suite's own netlink code.
 * IpAddresses and IpLinkUp each make two RunCapture calls in a row: ip prints JSON, then python3
 * reduces it with an embedded script to plain lines that the C++ side parses. RunCapture spawns a
 * program with pipes on its standard input and output, and counts only exit code 0 as success. So
 * a missing ip or python3 makes either reader return false.
 */
#include "tests/platform/ip_json.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace airhop::testing {
namespace {

// Empty when no candidate is executable; spawning the empty path then fails, and RunCapture
// returns false.
std::string IpTool() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/bin/ip", "/usr/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// Flattens ip's JSON into one tab-separated line per address.
constexpr char kAddressScript[] = R"(import json, sys
for link in json.load(sys.stdin):
    for a in link.get("addr_info", []):
        if a.get("family") != "inet":
            continue
        life = lambda v: -1 if v is None or v == 4294967295 else v
        print("\t".join(str(x) for x in [a["local"], a["prefixlen"], a.get("broadcast", ""), a.get("label", ""),
              life(a.get("valid_life_time")), life(a.get("preferred_life_time")), int(bool(a.get("dynamic")))]))
)";

// Prints 1 when the first link's flags include UP (the administrative state) and 0 otherwise;
// LOWER_UP is not looked at.
constexpr char kLinkScript[] = R"(import json, sys
print(int("UP" in json.load(sys.stdin)[0].get("flags", [])))
)";

}  // namespace

bool RunCapture(const std::vector<std::string>& argv_in, const std::string& input, std::string* output) {
  int in[2], out[2];
  // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
  // descriptors 0 and 1, which lose that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  // posix_spawn takes mutable char* arguments, so the strings are copied first; argv[0] is also
  // the path that is spawned.
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent has already closed its copies of the child's ends; while it held out[1], the read
  // loop could never reach end of file. On a failed spawn, the remaining two ends are closed as
  // well.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  (void)!::write(in[1], input.data(), input.size());  // small inputs: fits the pipe
  ::close(in[1]);
  // Closing in[1] gave the child end of file on its input. Output is then read to end of file, and
  // reads cut short by a signal are retried.
  output->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The output is kept even on a nonzero exit; only the return value tells the caller.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IpAddresses(const std::string& device, std::vector<IpAddressView>* out) {
  std::string json, lines;
  if (!RunCapture({IpTool(), "-j", "-4", "address", "show", "dev", device}, "", &json)) return false;
  if (!RunCapture({"/usr/bin/python3", "-c", kAddressScript}, json, &lines)) return false;
  out->clear();
  std::istringstream in(lines);
  // The seven tab fields are read in the script's order. An empty numeric field reads as 0 through
  // atoi or atol, and a lifetime that ip reports as 4294967295 arrives as -1.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    IpAddressView a;
    std::string prefix, valid, preferred, dynamic;
    std::getline(fields, a.local, '\t');
    std::getline(fields, prefix, '\t');
    std::getline(fields, a.broadcast, '\t');
    std::getline(fields, a.label, '\t');
    std::getline(fields, valid, '\t');
    std::getline(fields, preferred, '\t');
    std::getline(fields, dynamic, '\t');
    a.prefix = std::atoi(prefix.c_str());
    a.valid = std::atol(valid.c_str());
    a.preferred = std::atol(preferred.c_str());
    a.dynamic = dynamic == "1";
    out->push_back(a);
  }
  return true;
}

bool IpLinkUp(const std::string& device, bool* up) {
  std::string json, line;
  if (!RunCapture({IpTool(), "-j", "link", "show", "dev", device}, "", &json)) return false;
  if (!RunCapture({"/usr/bin/python3", "-c", kLinkScript}, json, &line)) return false;
  *up = line.rfind("1", 0) == 0;
  return true;
}

}  // namespace airhop::testing
