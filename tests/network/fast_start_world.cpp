/*
 * Builds and inspects the simulated world that the fast start tests run in. The constructor hands
 * the WLAN simulation a scenario of one adapter, four networks, a stored profile and two hosts,
 * and waits for the adapter to join the office network. It then gives the adapter its office
 * address and gateway, starts the Python projector peer in the projector host's namespace and,
 * when asked, registers and starts the privileged service with its registry parameters. The query
 * methods read the result back through ip and the simulation's service manager. DriverProcess
 * spawns the manager driver on pipes: WaitFor reads its lines, Continue resumes a pause and Wait
 * drains the output and reaps the process.
 */
#include "tests/network/fast_start_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/network/testing/rapid_start_ssid.h"
#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/registry/reg_key.h"
#include "tests/platform/netns.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

// Passed to posix_spawn, so the peer and the driver inherit the test's environment, AIRHOP_WINVER
// included.
extern char** environ;

namespace airhop::testing {
namespace {

// Turns each byte into two lowercase hex digits: "ok" becomes "6f6b". The scenario gives SSIDs in
// this form, which can carry any byte.
std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Scenario() {
  // A fifth network, whose SSID comes from the same builder as the projector's but with a
  // different name and last argument, and whose fourth byte is then overwritten.
  std::string control = MakeRapidStartSsid("PJ-ROOM2", 0, 9, 42, 0x000204);
  control[3] = '\x07';
  const std::string pj = FastStartWorld::ProjectorSsid();
  // The decoy has the projector's SSID but is an infrastructure network with a stronger signal
  // than the projector's ad hoc network. The Office profile lets the adapter rejoin the office,
  // and the hosts pj and gw hold the peer's and the gateway's addresses.
  return "[adapter wlan0]\nmac = 02:00:00:00:01:01\n"
         "[network office]\nssid = " + Hex("office") + "\nbssid = 02:00:00:00:02:01\nsecurity = wpa2psk\n"
         "key = office-key-2024\nrssi = -60\n"
         "[network pj]\nssid = " + Hex(pj) + "\nbssid = 02:00:00:00:02:03\ntype = ibss\nrssi = -55\n"
         "[network decoy]\nssid = " + Hex(pj) + "\nbssid = 02:00:00:00:02:04\nrssi = -40\n"
         "[network control]\nssid = " + Hex(control) + "\nbssid = 02:00:00:00:02:05\ntype = ibss\nrssi = -50\n"
         "[profile wlan0 Office]\nssid = " + Hex("office") + "\nmode = auto\nauthentication = WPA2PSK\n"
         "encryption = AES\nkey = office-key-2024\n"
         "[host pj]\nnetwork = pj\naddress = " + std::string(FastStartWorld::kProjectorAddress) + "/24\n"
         "mac = 00:00:5e:00:02:03\n"
         "[host gw]\nnetwork = office\naddress = 198.51.100.1/24\n";
}

// Writes the service's lists of adapters, services and allowed uids, and its two timings, under
// its Parameters key. The && chain stops at the first write that fails and returns false.
bool StoreServiceParameters() {
  platform::RegKey key;
  if (key.Create(platform::RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters",
                 platform::kKeyAllAccess) != platform::kRegOk) {
    return false;
  }
  auto multi = [&](const char* name, std::vector<std::string> values) {
    const auto data = platform::RegMultiSzFromUtf8(values);
    return key.SetValue(name, platform::kRegMultiSz, data.data(), data.size()) == platform::kRegOk;
  };
  auto dword = [&](const char* name, std::uint32_t value) {
    return key.SetValue(name, platform::kRegDword, &value, sizeof value) == platform::kRegOk;
  };
  return multi("Adapters", {"wlan0"}) && multi("Services", {"wlansvc", "wzcsvc", "AHNdisprot"}) &&
         multi("Uids", {std::to_string(FastStartWorld::kUser)}) && dword("ArpWaitMs", 300) &&
         dword("ServicePollMs", 20);
}

}  // namespace

// Scenario and the tests both call this, so the scenario's pj network and what the driver looks
// for always carry the same SSID.
std::string FastStartWorld::ProjectorSsid() { return MakeRapidStartSsid(kProjectorName, 0, 9, 42, 0x000203); }

// Each failing step records error_ and returns at once, leaving the later steps undone.
FastStartWorld::FastStartWorld(Setup setup) {
  ::chmod(platform::SysRoot::Root().c_str(), 0755);
  // The desktop user may write the product keys, as the installer's rights let it.
  if (CreateProductKeys() != platform::kRegOk) {
    error_ = "no product keys";
    return;
  }
  const std::filesystem::path hklm = platform::SysRoot::Root() / "var/lib/airhop/registry/HKLM/SOFTWARE";
  // Hands the vendor's key tree to the desktop user. The recursive iterator skips its starting
  // directory, so that directory is changed separately below.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(hklm / "FENWA TARVO CORPORATION")) {
    ::chown(entry.path().c_str(), kUser, kUser);
  }
  ::chown((hklm / "FENWA TARVO CORPORATION").c_str(), kUser, kUser);
  // The simulation is given the desktop user's uid alongside the scenario.
  wlan_ = std::make_unique<WlanWorld>(Scenario(), std::vector<uid_t>{kUser});
  if (!wlan_->ok()) {
    error_ = wlan_->error();
    return;
  }
  // The service that joins the office first; on the newer path WLAN AutoConfig may then be stopped.
  if (!wlan_->StartService(setup.xp ? "wzcsvc" : "wlansvc") ||
      !WaitUntil([&] { return AdapterNetwork() == "office"; }, 30000)) {
    error_ = "the adapter did not join the office network";
    return;
  }
  // WLAN AutoConfig is stopped only on the newer path and only when setup.wlansvc is false.
  if (!setup.xp && !setup.wlansvc && !wlan_->StopService("wlansvc")) {
    error_ = "WLAN AutoConfig did not stop";
    return;
  }
  // The office's address (a lease's lifetime, or static) and gateway.
  const bool addressSet = setup.leased ? Ip({"addr", "add", kOfficeAddress, "dev", "wlan0", "valid_lft", "3600",
                                             "preferred_lft", "3600"})
                                       : Ip({"addr", "add", kOfficeAddress, "dev", "wlan0"});
  if (!addressSet ||
      !Ip({"route", "add", "default", "via", "198.51.100.1", "dev", "wlan0"})) {
    error_ = "the office address could not be set";
    return;
  }
  // The projector peer on the projector's host.
  const std::string peer = (SourceDir() / "tests/peer/peer.py").string();
  // The projector's address/24, name and MAC, followed by setup.peerSettings appended exactly as
  // given.
  const std::string spec = std::string(kProjectorAddress) + "/24,name=" + kProjectorName + ",mac=00:00:5e:00:02:03" + setup.peerSettings;
  const std::string events = (platform::SysRoot::Root() / "peer-events.jsonl").string();
  // ip netns exec runs the peer inside the namespace of the simulation's host pj.
  std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", wlan_->HostNetns("pj"), "/usr/bin/python3", peer,
                                   "--projector", spec, "--events", events};
  argv.insert(argv.end(), setup.peerArgs.begin(), setup.peerArgs.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The peer's stdout is discarded, and its events go to peer-events.jsonl, which PeerEvents
  // reads.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&peer_, raw[0], &actions, nullptr, raw.data(), environ) != 0) peer_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (peer_ <= 0) {
    error_ = "the projector peer did not start";
    return;
  }
  // Without a service requested or built, the world stays usable with service_ false, and
  // InFastStartWorld then skips.
  if (!setup.service || !std::filesystem::exists(BinDir() / "KVP_AHSA")) return;
  platform::ServiceConfig config;
  config.name = "KVP_AHSA";
  config.display_name = "KVP_AHSA";
  config.command = {(BinDir() / "KVP_AHSA").string()};
  if (wlan_->scm().Create(config) != 0) {
    error_ = "the privileged service could not be registered";
    return;
  }
  if (!StoreServiceParameters()) {
    error_ = "the privileged service's parameters could not be stored";
    return;
  }
  if (!wlan_->StartService("KVP_AHSA")) {
    error_ = "the privileged service did not start";
    return;
  }
  service_ = true;
}

// The peer is terminated and reaped, the service is stopped only if it was started, and the
// simulation is torn down last.
FastStartWorld::~FastStartWorld() {
  if (peer_ > 0) {
    ::kill(peer_, SIGTERM);
    ::waitpid(peer_, nullptr, 0);
  }
  if (wlan_ && service_) wlan_->StopService("KVP_AHSA");
  wlan_.reset();
}

std::vector<std::string> FastStartWorld::PeerEvents() const {
  std::vector<std::string> lines;
  std::ifstream in(platform::SysRoot::Root() / "peer-events.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reports the first network, in the order listed, whose namespace has wp0 attached to br0 with its
// link up; if none matches, "none".
std::string FastStartWorld::AdapterNetwork() {
  for (const char* network : {"office", "pj", "decoy", "control"}) {
    std::string json;
    if (RunProgram({"/usr/sbin/ip", "-n", wlan_->NetworkNetns(network), "-j", "link", "show", "dev", "wp0"}, &json) ==
            0 &&
        json.find("\"master\":\"br0\"") != std::string::npos && json.find("\"LOWER_UP\"") != std::string::npos) {
      return network;
    }
  }
  return "none";
}

std::vector<std::string> FastStartWorld::AdapterAddresses() {
  std::string out;
  RunProgram({"/usr/sbin/ip", "-4", "-o", "addr", "show", "dev", "wlan0"}, &out);
  std::vector<std::string> addresses;
  std::size_t at = 0;
  while ((at = out.find(" inet ", at)) != std::string::npos) {
    at += 6;
    std::string line = out.substr(at, out.find('\n', at) - at);
    std::string address = line.substr(0, line.find(' '));
    const auto valid = line.find("valid_lft ");
    if (valid != std::string::npos) {
      const std::string lifetime = line.substr(valid + 10, line.find(' ', valid + 10) - valid - 10);
      if (lifetime != "forever") address += " valid " + lifetime;
    }
    addresses.push_back(address);
  }
  return addresses;
}

// Dropping the lifetimes, which count down, and sorting makes snapshots taken before and after
// comparable.
std::vector<std::string> FastStartWorld::PlainAddresses() {
  std::vector<std::string> addresses = AdapterAddresses();
  for (std::string& a : addresses) a = a.substr(0, a.find(' '));
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

bool FastStartWorld::HasAddress(const std::string& dotted) {
  for (const std::string& a : AdapterAddresses()) {
    if (a.rfind(dotted + "/", 0) == 0) return true;
  }
  return false;
}

// Returns the word after the first "via " in the default routes, or an empty string when there is
// no default route.
std::string FastStartWorld::DefaultGateway() {
  std::string out;
  RunProgram({"/usr/sbin/ip", "-4", "route", "show", "default"}, &out);
  const auto via = out.find("via ");
  return via == std::string::npos ? std::string() : out.substr(via + 4, out.find(' ', via + 4) - via - 4);
}

// Each of the three services appears as name=running or name=stopped, joined by spaces; a failed
// query counts as stopped.
std::string FastStartWorld::ServiceStates() {
  std::string states;
  for (const char* name : {"wlansvc", "wzcsvc", "AHNdisprot"}) {
    platform::ServiceStatus status;
    const bool runs = wlan_->scm().Query(name, &status) == 0 && status.state == platform::ServiceState::kRunning;
    states += std::string(states.empty() ? "" : " ") + name + (runs ? "=running" : "=stopped");
  }
  return states;
}

void InFastStartWorld(const char* winver, FastStartWorld::Setup setup,
                      const std::function<void(FastStartWorld&)>& body) {
  // GTEST_SKIP here returns from this helper only, so callers put nothing after it.
  if (::geteuid() != 0) GTEST_SKIP() << "the simulation needs root";
  if (!std::filesystem::exists(BinDir() / "KVP_AHSA")) GTEST_SKIP() << "the privileged service KVP_AHSA is not built";
  ::setenv("AIRHOP_WINVER", winver, 1);
  TempSysRoot root;
  std::string why;
  bool skipped = false;
  const bool ran = RunInNewNetns(
      [&] {
        // A failed ASSERT returns from this lambda only; the world is still destroyed inside the
        // namespace.
        FastStartWorld world(setup);
        ASSERT_TRUE(world.ok()) << world.error();
        // A skip inside the namespace's lambda is only recorded here, and it is reported after the
        // namespace has returned.
        if (!world.serviceRuns()) {
          skipped = true;
          return;
        }
        body(world);
      },
      &why);
  ::unsetenv("AIRHOP_WINVER");
  if (!ran) GTEST_SKIP() << why;
  if (skipped) GTEST_SKIP() << "the privileged service KVP_AHSA is not built";
}

// Both pipes are close-on-exec; the dup2 actions put copies on the child's stdin and stdout, which
// exec keeps. If either pipe fails, the constructor returns without spawning.
DriverProcess::DriverProcess(const std::vector<std::string>& args, uid_t uid) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> argv;
  // For a non-zero uid, setpriv switches the driver's real and effective uid and gid and clears
  // its groups; uid 0 runs the driver directly.
  if (uid != 0) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups"};
  }
  argv.push_back((BinDir().parent_path() / "tests" / "manager_driver").string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

DriverProcess::~DriverProcess() {
  if (pid_ > 0) {
    Kill();
    Wait();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

// Returns the first line in the buffer that starts with prefix, dropping earlier lines from
// buffer_ while output_ keeps everything. It returns an empty string when the deadline passes or
// when end of file arrives with no match. A poll timeout loops back, and the next pass sees no
// time left.
std::string DriverProcess::WaitFor(const std::string& prefix, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    for (std::size_t eol; (eol = buffer_.find('\n')) != std::string::npos;) {
      const std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[1024];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // On end of file or a read error the descriptor is closed and marked -1; the next pass still
    // searches what is buffered before returning.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    output_.append(chunk, static_cast<std::size_t>(n));
  }
}

void DriverProcess::Continue() {
  // A newline on stdin resumes a paused driver; the result of the write is ignored.
  if (in_ >= 0) (void)!::write(in_, "\n", 1);
}

void DriverProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int DriverProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  WaitFor("\x01never", std::chrono::seconds(120));  // drains the output until the driver closes it
  // Blocks until the driver exits, and returns its exit code, or -1 if it ended by a signal such
  // as the SIGKILL sent by Kill.
  const pid_t done = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace airhop::testing
