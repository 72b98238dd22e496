// The rapid-start list parser: any bytes as scanned networks (52 bytes each; lengths as they come, so
// bad ones too). At most one network per projector key and name counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/faststart/rapid_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop;
  rs_set_diagnostic_stream(nullptr);
  const std::size_t count = std::min<std::size_t>(size / sizeof(RapidStartInput), 64);
  std::vector<RapidStartInput> inputs(count);
  if (count) std::memcpy(inputs.data(), data, count * sizeof(RapidStartInput));
  std::vector<RapidStartOutput> outputs(count);
  const int rc = rs_pub_parse_rapid_start_ssid_list_v10(inputs.data(), static_cast<int>(count), outputs.data());
  if (rc != 0) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const RapidStartOutput& a = outputs[i];
    if ((a.result_flags & kRapidStartValid) && a.reason != kRapidStartWellFormed) std::abort();
    if (a.name_length < 0 || a.name_length > 16) std::abort();
    for (std::size_t j = i + 1; j < count; ++j) {
      const RapidStartOutput& b = outputs[j];
      if ((a.result_flags & b.result_flags & kRapidStartValid) && a.key == b.key && a.name_length == b.name_length &&
          std::memcmp(a.name, b.name, a.name_length) == 0)
        std::abort();
    }
  }
  return 0;
}
