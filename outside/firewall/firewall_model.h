// The firewall that the two firewall stand-ins drive.
//
// Linux has neither a connection firewall per adapter with port entries nor per-program firewall
// rules of the kind the suite's callers manage, so both libraries keep one model of their own under
// the system root (var/lib/airhop/firewall/state): the connection firewall of each adapter with its
// port entries and saved settings (KVP_AHFW), and the firewall profiles with their block-all switch
// and the program rules (TR_AHFW7). The model changes nothing on the machine; tests and developers set
// it up to make the firewall block or let through.
//
// The state is a text file, one record per line, fields separated by tabs:
//   adapter  <name> <firewall 0|1>
//   port     <adapter> <protocol> <external port> <internal port> <enabled 0|1> <entry name>
//   saved    <adapter> <firewall 0|1>                 (after RVFW_SaveICFInfo)
//   savedport <adapter> <protocol> <external> <internal> <enabled> <entry name>
//   profile  <1 domain|2 private|4 public> <enabled 0|1> <block all inbound 0|1>
//   rule     <profiles mask> <enabled 0|1> <program path> <rule name>
//   cleared  <profiles mask>    (profiles whose block-all switch SetFirewall turned off)
// Writers lock the folder, write a temporary file and rename it, so concurrent callers in several
// processes lose no change. A damaged file is an error for every call, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::outside {

constexpr int kProtocolTcp = 6;
constexpr int kProtocolUdp = 17;

constexpr unsigned kProfileDomain = 1;
constexpr unsigned kProfilePrivate = 2;
constexpr unsigned kProfilePublic = 4;
constexpr unsigned kAllProfiles = kProfileDomain | kProfilePrivate | kProfilePublic;

struct PortEntry {
  int protocol = kProtocolTcp;
  int external_port = 0;
  int internal_port = 0;
  bool enabled = false;
  std::string name;
  bool operator==(const PortEntry&) const = default;
};

struct AdapterFirewall {
  std::string name;
  bool firewall_on = false;
  std::vector<PortEntry> ports;
  bool has_saved = false;
  bool saved_firewall_on = false;
  std::vector<PortEntry> saved_ports;

  // The entry for that port (external) and protocol, or null.
  PortEntry* FindPort(int port, int protocol);
};

struct FirewallProfile {
  bool enabled = true;
  bool block_all_inbound = false;
};

struct ProgramRule {
  unsigned profiles = kAllProfiles;
  bool enabled = true;
  std::string path;
  std::string name;
};

struct FirewallState {
  std::vector<AdapterFirewall> adapters;
  FirewallProfile domain, private_profile, public_profile;
  std::vector<ProgramRule> rules;
  unsigned cleared_blocks = 0;

  AdapterFirewall* FindAdapter(std::string_view name);
  FirewallProfile& Profile(unsigned profile);  // kProfileDomain, kProfilePrivate or kProfilePublic
  // True when an enabled rule for `path` covers the profile.
  bool RuleAllows(std::string_view path, unsigned profile) const;
};

class FirewallModel {
 public:
  // How long a writer waits for another before it gives up.
  static constexpr unsigned kLockWaitMs = 5000;

  static std::filesystem::path File();
  // Reads the state; a missing file is the default state (profiles on, nothing else). False when the
  // file cannot be read or parsed.
  static bool Load(FirewallState* state);
  // Replaces the whole state (tests and developer set-up).
  static bool Store(const FirewallState& state);
  // Applies `change` to the current state under the writers' lock and stores the result when
  // `change` returns true. False when the state cannot be read, locked or written, or `change`
  // returned false.
  static bool Update(const std::function<bool(FirewallState&)>& change);

  static std::string Format(const FirewallState& state);
  static bool Parse(std::string_view text, FirewallState* state);
};

// Names that a record can hold: no tabs, line breaks or NULs, at most 1024 bytes.
bool IsModelText(std::string_view text);

}  // namespace airhop::outside
