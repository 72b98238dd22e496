// Value files are written by users: any text must parse without a crash, and what is written back
// must read back to the same values and kept lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/value_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::platform;
  const ValueFile first = ParseValueFile(std::string_view(reinterpret_cast<const char*>(data), size));
  const ValueFile second = ParseValueFile(FormatValueFile(first));
  if (second.values.size() != first.values.size() || second.bad_lines != first.bad_lines) std::abort();
  for (std::size_t i = 0; i < first.values.size(); ++i) {
    if (second.values[i].name != first.values[i].name || second.values[i].type != first.values[i].type ||
        second.values[i].data != first.values[i].data) {
      std::abort();
    }
  }
  return 0;
}
