// Requests to the supervisor on run/airhop/sock/scm (root only). Every reply carries u32 the
// Windows error number first (0 success), then the values listed.
//
// Lists of names travel as one bytes field of NUL-terminated names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace airhop::platform::scm_protocol {

enum Method : std::uint32_t {
  kQuery = 1,           // text name -> u32 error, u32 type, u32 state, u32 exit code
  kStart = 2,           // text name -> u32 error
  kStop = 3,            // text name -> u32 error
  kEnumDependents = 4,  // text name, u32 active -> u32 error, bytes names
  kEnumActive = 5,      // u32 type mask -> u32 error, bytes names, bytes types (u32 each)
  kCreate = 6,          // text name, text display name, u32 type, u32 start, bytes command, bytes depend on -> u32 error
  kDelete = 7,          // text name -> u32 error
};

inline constexpr std::size_t kMaxListBytes = 16384;

inline std::vector<std::uint8_t> JoinNames(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& n : names) {
    bytes.insert(bytes.end(), n.begin(), n.end());
    bytes.push_back(0);
  }
  return bytes;
}

// False when the list does not end with a NUL.
inline bool SplitNames(const std::vector<std::uint8_t>& bytes, std::vector<std::string>* names) {
  names->clear();
  std::string current;
  for (std::uint8_t b : bytes) {
    if (b == 0) {
      names->push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  return current.empty();
}

}  // namespace airhop::platform::scm_protocol
