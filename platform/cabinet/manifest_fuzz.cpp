// Manifest texts of any bytes: parsing never fails hard, and what parses formats to a text that
// parses to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cabinet/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  airhop::platform::Manifest manifest;
  if (!airhop::platform::Manifest::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &manifest)) {
    return 0;
  }
  airhop::platform::Manifest again;
  if (!airhop::platform::Manifest::Parse(manifest.Format(), &again) || again.entries() != manifest.entries()) {
    std::abort();
  }
  return 0;
}
