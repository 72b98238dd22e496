// Scenario reader: any text either parses into a checked scenario or is refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/wlan/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = airhop::platform::wlan::ParseScenario(text);
  if (auto* s = std::get_if<airhop::platform::wlan::Scenario>(&parsed)) {
    for (const auto& n : s->networks)
      if (n.ssid.size() > airhop::platform::wlan::kMaxSsidBytes) __builtin_trap();
  }
  airhop::platform::wlan::ParseWorldEvent(text);
  return 0;
}
