// Autostart files from the user's folder: the Exec= line found and parsed into an argument vector.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utilities/start_entry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto exec = airhop::DesktopEntryExec(text)) {
    if (const auto argv = airhop::ParseDesktopExec(*exec)) {
      if (argv->empty() || argv->front().empty()) __builtin_trap();
    }
  }
  if (const auto argv = airhop::ParseDesktopExec(text)) {
    std::size_t total = 0;
    for (const auto& arg : *argv) total += arg.size();
    if (total > text.size()) __builtin_trap();
  }
  return 0;
}
