// Licence texts of any bytes: the decoder never reads past the text, and what it gives is UTF-8 that
// the text form of a dialog takes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/installer/licence_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = airhop::setup::DecodeLicence(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) {
    if (size <= airhop::setup::kMaxLicenceBytes) std::abort();
    return 0;
  }
  if (text->find('\0') != std::string::npos) std::abort();
  return 0;
}
