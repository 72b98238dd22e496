// The fast start's world for end-to-end tests and the demo, built in the caller's (fresh) network
// namespace below its system root: the WLAN simulation with the PC's adapter "wlan0" on "office"
// (WPA2, an address with a lease lifetime, a gateway host), the projector's own ad hoc network whose
// rapid-start SSID carries the projector's MAC, decoys (the same SSID as an infrastructure network, an
// SSID with a control character), the projector peer on the projector's host, and, when it is built,
// the privileged service under the world's supervisor. The manager driver runs as a process of its
// own, as root or as an admitted user, and can be stopped after a phase and killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/wlan/wlan_world.h"

namespace airhop::testing {

class FastStartWorld {
 public:
  static constexpr uid_t kUser = 4141;        // the desktop user the driver runs as
  static constexpr char kProjectorName[] = "PJ-ROOM1";
  static constexpr char kProjectorMac[] = "00:00:5E:00:02:03";  // the key entry's MAC
  static constexpr char kProjectorAddress[] = "169.254.56.3";
  static constexpr char kOfficeAddress[] = "198.51.100.10/24";

  struct Setup {
    bool service = true;      // register and start KVP_AHSA (when built)
    bool xp = false;          // the office is joined by the older configuration service, not WLAN AutoConfig
    bool wlansvc = true;      // WLAN AutoConfig runs before the driver (newer path)
    bool leased = true;       // the office address has a lease's lifetime (DHCP), else it is static
    std::string peerSettings;           // more ",key=value" settings of the projector
    std::vector<std::string> peerArgs;  // more options of the peer
  };
  explicit FastStartWorld(Setup setup);
  FastStartWorld() : FastStartWorld(Setup{}) {}
  ~FastStartWorld();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool serviceRuns() const { return service_; }
  WlanWorld& wlan() { return *wlan_; }
  static std::string ProjectorSsid();
  // The peer's events so far, one JSON line each.
  std::vector<std::string> PeerEvents() const;

  // The network whose bridge holds the adapter ("office", "pj", "decoy", "control") or "none".
  std::string AdapterNetwork();
  // The adapter's IPv4 addresses as `ip -j` lists them: "A/P" and, for a limited lifetime, " valid N".
  std::vector<std::string> AdapterAddresses();
  // The same without their remaining lifetimes (which count down), sorted.
  std::vector<std::string> PlainAddresses();
  // Whether the adapter holds `address` (dotted), and the default route's gateway.
  bool HasAddress(const std::string& dotted);
  std::string DefaultGateway();
  // The simulation's services as it reports them.
  std::string ServiceStates();

 private:
  std::string error_;
  std::unique_ptr<WlanWorld> wlan_;
  pid_t peer_ = -1;
  bool service_ = false;
};

// Runs `body` with a world built from `setup` below a fresh system root, in a network namespace of
// its own, with $AIRHOP_WINVER set to `winver` meanwhile. Skips the test, saying why, where the
// simulation cannot run (not root, no namespaces) or the privileged service is not built.
void InFastStartWorld(const char* winver, FastStartWorld::Setup setup,
                      const std::function<void(FastStartWorld&)>& body);

// The manager driver as a process: its standard output read line by line, its standard input held
// open (a phase stop continues when a line is written).
class DriverProcess {
 public:
  // Runs build/tests/manager_driver with `args` below the current system root; as `uid` unless 0.
  DriverProcess(const std::vector<std::string>& args, uid_t uid);
  ~DriverProcess();
  bool started() const { return pid_ > 0; }
  // Reads lines until one starts with `prefix` (returned whole) or the deadline passes ("").
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds deadline = std::chrono::seconds(60));
  void Continue();
  void Kill();
  // Waits for the end: the exit code, or -1.
  int Wait();
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_, output_;
};

}  // namespace airhop::testing
