// The seat record's and login.defs' readers on any text: the uid read is one the record names once,
// as plain digits, and never "no uid"; a login range never admits root and never runs backwards.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/seat_user.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<uid_t> active = ParseActiveSeatUid(text);
  if (active) {
    if (*active == static_cast<uid_t>(-1)) __builtin_trap();
    // Read from a line of its own, the key at its start.
    if (text.rfind("ACTIVE_UID=", 0) != 0 && text.find("\nACTIVE_UID=") == std::string_view::npos) __builtin_trap();
    const std::string line = "ACTIVE_UID=" + std::to_string(*active);
    if (ParseActiveSeatUid(line + "\n") != active) __builtin_trap();
    // A second such line makes the record one logind did not write.
    if (ParseActiveSeatUid(std::string(text) + "\n" + line + "\n").has_value()) __builtin_trap();
  }

  const LoginRange range = ParseLoginRange(text);
  if (range.first == 0 || range.first > range.last) __builtin_trap();
  const LoginRange again = ParseLoginRange("UID_MIN " + std::to_string(range.first) + "\nUID_MAX " +
                                           std::to_string(range.last) + "\n");
  if (again.first != range.first || again.last != range.last) __builtin_trap();
  return 0;
}
