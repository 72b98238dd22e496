// What `ip -j` reports, read independently of the suite's own netlink code, so that tests compare
// the suite's changes with what the system's tool sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace airhop::testing {

struct IpAddressView {
  std::string local;  // dotted
  int prefix = 0;
  std::string broadcast;
  std::string label;
  long valid = -1;      // seconds, -1 forever
  long preferred = -1;  // seconds, -1 forever
  bool dynamic = false;
};

// The IPv4 addresses of `device` in `ip -j -4 address show` order; false when ip or python3 fails.
bool IpAddresses(const std::string& device, std::vector<IpAddressView>* out);
// "up" or not, from `ip -j link show`.
bool IpLinkUp(const std::string& device, bool* up);
// Runs a program (absolute path) with arguments, feeding `input`, collecting standard output; true
// on exit code 0.
bool RunCapture(const std::vector<std::string>& argv, const std::string& input, std::string* output);

}  // namespace airhop::testing
