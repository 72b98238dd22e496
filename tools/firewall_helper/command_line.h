// CKVP_CmdLineInfo: the firewall helper's command line. Flags (parameters beginning with "-" or "/")
// choose the mode, without case; a later flag replaces an earlier one and an unknown flag chooses
// none. Other parameters are ignored.
#pragma once

#include <string_view>
#include <vector>

namespace airhop {

enum class FirewallHelperMode { kNone = 0, kSet, kRestore, kReexcept, kBlock, kDebug, kBlockPrivate, kBlockAll };

class CKVP_CmdLineInfo {
 public:
  // The per-parameter step: `param` without its leading "-" or "/" when `flag`.
  void ParseParam(std::string_view param, bool flag, bool last);
  FirewallHelperMode mode() const { return mode_; }

 private:
  FirewallHelperMode mode_ = FirewallHelperMode::kNone;
};

// Parses every parameter after the program name.
FirewallHelperMode ParseFirewallHelperCommandLine(const std::vector<std::string_view>& params);

}  // namespace airhop
