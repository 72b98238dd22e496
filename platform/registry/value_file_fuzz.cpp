// Value files are written by users: any text must parse without a crash, and what is written back
// must read back to the same values and kept lines. The reader for secrets finds each value's text
// without parsing the rest and unquotes a quoted text exactly as the full parser does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_types.h"
#include "platform/registry/value_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ValueFile first = ParseValueFile(text);
  const ValueFile second = ParseValueFile(FormatValueFile(first));
  if (second.values.size() != first.values.size() || second.bad_lines != first.bad_lines) std::abort();
  for (std::size_t i = 0; i < first.values.size(); ++i) {
    if (second.values[i].name != first.values[i].name || second.values[i].type != first.values[i].type ||
        second.values[i].data != first.values[i].data) {
      std::abort();
    }
  }
  for (std::size_t i = 0; i < first.values.size() && i < 4; ++i) {
    std::string_view found;
    if (!FindValueText(text, first.values[i].name, &found)) std::abort();  // a parsed value has a line
    std::vector<char> out(found.size());
    std::size_t length = 0;
    const bool unquoted = UnquoteTextInto(found, out.data(), &length);
    if (unquoted && length > found.size()) std::abort();
    RegValue again;
    if (ParseValueLine("\"x\"=" + std::string(found), &again) && again.type == kRegSz && !found.empty() &&
        found.front() == '"') {
      if (!unquoted || std::string(out.data(), length) != Utf8FromRegSz(again.data)) std::abort();
    }
  }
  return 0;
}
