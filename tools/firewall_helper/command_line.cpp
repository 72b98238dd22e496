/*
 * Turns the firewall helper's parameters into a mode: each parameter loses a leading "-" or "/" if
 * it has one and goes to ParseParam, which ignores non-flags and sets the mode from each flag in
 * turn.
 */
#include "tools/firewall_helper/command_line.h"

#include "platform/core/text.h"

namespace airhop {

void CKVP_CmdLineInfo::ParseParam(std::string_view param, bool flag, bool last) {
  if (!flag) return;
  struct Name {
    const char* text;
    FirewallHelperMode mode;
  };
  static constexpr Name kFlags[] = {
      {"SET", FirewallHelperMode::kSet},
      {"RESTORE", FirewallHelperMode::kRestore},
      {"REEXCEPT", FirewallHelperMode::kReexcept},
      {"BLOCK", FirewallHelperMode::kBlock},
      {"BLOCK_PRIVATE", FirewallHelperMode::kBlockPrivate},
      {"BLOCK_ALL", FirewallHelperMode::kBlockAll},
      {"DEBUG", FirewallHelperMode::kDebug},
  };
  // Reset for every flag, so an unknown flag after "-set" leaves kNone.
  mode_ = FirewallHelperMode::kNone;
  for (const Name& name : kFlags) {
    if (platform::EqualsIgnoreCase(param, name.text)) mode_ = name.mode;
  }
}

FirewallHelperMode ParseFirewallHelperCommandLine(const std::vector<std::string_view>& params) {
  CKVP_CmdLineInfo info;
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::string_view param = params[i];
    // Only one prefix character is stripped: "--set" reaches ParseParam as "-set" and matches
    // nothing.
    const bool flag = !param.empty() && (param.front() == '-' || param.front() == '/');
    if (flag) param.remove_prefix(1);
    info.ParseParam(param, flag, i + 1 == params.size());
  }
  return info.mode();
}

}  // namespace airhop
