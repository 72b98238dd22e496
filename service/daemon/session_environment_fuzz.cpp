// The user's manager's output (systemctl show-environment, the user's to shape) on any text: only
// the session's variables come out, each once, with a value that is not empty, holds no NUL and is
// no longer than a line may be; and what comes out, written back as systemctl quotes it, reads the
// same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "service/daemon/session_environment.h"

namespace {

// $'...' with every byte an octal escape, as systemctl may write any value.
std::string Quoted(std::string_view value) {
  std::string out = "$'";
  for (unsigned char c : value) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", c);
    out += escape;
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::service;
  const std::vector<std::string> entries =
      ParseManagerEnvironment(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> names;
  std::string written;
  std::vector<std::string> expected;
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) __builtin_trap();
    const std::string name = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (std::find(std::begin(kSessionVariables), std::end(kSessionVariables), name) == std::end(kSessionVariables)) {
      __builtin_trap();
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) __builtin_trap();
    names.push_back(name);
    if (value.empty() || value.find('\0') != std::string::npos || value.size() > 4096) __builtin_trap();
    const std::string line = name + "=" + Quoted(value);
    if (line.size() > 4096) continue;  // quoted, longer than a line may be
    written += line + "\n";
    expected.push_back(entry);
  }
  if (ParseManagerEnvironment(written) != expected) __builtin_trap();
  return 0;
}
