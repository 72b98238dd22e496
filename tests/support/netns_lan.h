// A small LAN of network namespaces that a test builds itself: one namespace per host, each with an
// eth0 wired to one bridge that lives in a namespace of its own, addresses from the documentation
// ranges. Everything goes when the object goes (the namespaces are deleted), also after a failed
// test. Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace airhop::testing {

class NetnsLan {
 public:
  struct Host {
    std::string name;     // short: it names the bridge port ("v" + name, at most 15 characters)
    std::string address;  // "192.0.2.1/24"
  };

  NetnsLan();
  ~NetnsLan();
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;

  // Why namespaces cannot be made here (not root, no iproute2); empty when they can.
  static std::string Unavailable();

  // Builds the LAN; empty on success, else what failed.
  std::string Build(const std::vector<Host>& hosts);
  // The namespace of a host ("ip netns exec" takes it).
  std::string Name(const std::string& host) const;
  // Runs `body` on a thread inside the host's namespace; threads and processes it starts stay there.
  // False (and `body` not run) when the namespace cannot be entered.
  [[nodiscard]] bool RunIn(const std::string& host, const std::function<void()>& body);
  // Moves the calling thread, and what it starts from now on, into the host's namespace for good, with
  // that namespace's own view of /sys (mounted again in the thread's mount namespace, which must be
  // the test's own, as "ip netns exec" does). Empty on success, else what failed.
  std::string Enter(const std::string& host);
  // One more address on the host's eth0.
  bool AddAddress(const std::string& host, const std::string& address);

 private:
  bool Add(const std::string& ns);
  std::string prefix_;
  std::vector<std::string> made_;
};

// Runs /usr/sbin/ip (or /sbin/ip) with these arguments, no shell, output discarded; its exit status.
int RunIp(std::vector<std::string> args);

}  // namespace airhop::testing
