// Profile reader: arbitrary bytes, read as UTF-16LE and as UTF-8, never crash or expand entities.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/wlan/profile_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wide = airhop::platform::wlan::ParseProfileXml(bytes);
  auto narrow = airhop::platform::wlan::ParseProfileXmlUtf8(bytes);
  for (auto* parsed : {&wide, &narrow}) {
    if (auto* p = std::get_if<airhop::platform::wlan::ProfileSpec>(parsed)) {
      if (p->ssid.empty() || p->ssid.size() > airhop::platform::wlan::kMaxSsidBytes) __builtin_trap();
      // What was read writes out and reads back the same.
      auto again = airhop::platform::wlan::ParseProfileXmlUtf8(airhop::platform::wlan::RenderProfileXml(*p, true));
      auto* q = std::get_if<airhop::platform::wlan::ProfileSpec>(&again);
      if (q == nullptr || q->ssid != p->ssid || q->name != p->name) __builtin_trap();
      if (!p->keyType.empty() && !p->keyProtected && q->key != p->key) __builtin_trap();
    }
  }
  return 0;
}
