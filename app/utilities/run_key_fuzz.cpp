// Run-key data from anyone who may write a Run key: split into program and parameters, and the
// parameters into arguments, without reading past the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utilities/start_entry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Every prefix ending in "e" names a file, so the unquoted split takes many positions.
  const airhop::RunKeyCommand command =
      airhop::SplitRunKeyData(text, [](const std::string& prefix) { return !prefix.empty() && prefix.back() == 'e'; });
  if (command.program.size() + command.parameters.size() > text.size()) __builtin_trap();
  for (const std::string& arg : airhop::SplitParameters(command.parameters)) {
    if (arg.size() > command.parameters.size()) __builtin_trap();
  }
  return 0;
}
