// The firewall helper's command line, which chooses what a program running as root does to the
// firewall: any parameters (the input cut at NUL bytes, as argv comes). The mode must follow the
// rules alone: only the last flag counts (so dropping what comes before it, or adding plain
// parameters anywhere, changes nothing), case does not matter, and no flag means no mode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/firewall_helper/command_line.h"

namespace {

using airhop::FirewallHelperMode;
using airhop::ParseFirewallHelperCommandLine;

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

bool IsFlag(std::string_view p) { return !p.empty() && (p.front() == '-' || p.front() == '/'); }

std::string Swapped(std::string_view p) {
  std::string s(p);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> params;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    params.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const FirewallHelperMode mode = ParseFirewallHelperCommandLine(params);
  Check(static_cast<int>(mode) >= 0 && static_cast<int>(mode) <= static_cast<int>(FirewallHelperMode::kBlockAll));

  std::size_t last_flag = params.size();
  for (std::size_t i = 0; i < params.size(); ++i)
    if (IsFlag(params[i])) last_flag = i;
  if (last_flag == params.size()) {
    Check(mode == FirewallHelperMode::kNone);
    return 0;
  }
  Check(ParseFirewallHelperCommandLine({params[last_flag]}) == mode);
  // Plain parameters around it change nothing; neither does the case of any letter.
  std::vector<std::string_view> padded{"plain", params[last_flag], "KVP_AH"};
  Check(ParseFirewallHelperCommandLine(padded) == mode);
  std::vector<std::string> swapped_text;
  for (std::string_view p : params) swapped_text.push_back(Swapped(p));
  const std::vector<std::string_view> swapped(swapped_text.begin(), swapped_text.end());
  Check(ParseFirewallHelperCommandLine(swapped) == mode);
  // Either prefix selects the same mode.
  std::string other(params[last_flag]);
  other[0] = other[0] == '-' ? '/' : '-';
  Check(ParseFirewallHelperCommandLine({std::string_view(other)}) == mode);
  return 0;
}
