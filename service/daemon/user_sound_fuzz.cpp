// Any text as the sound child's answer, and any argument vector (the input split at NULs) as its
// arguments: read without crashing, and what is read is written back to text that reads the same.
// The child runs as the desktop user, who can make it print anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/daemon/user_sound_exchange.h"

using namespace airhop::service;

namespace {

bool Same(const AudioRouting& a, const AudioRouting& b) {
  return a.default_sink == b.default_sink && a.projector_sink == b.projector_sink && a.sinks == b.sinks &&
         a.streams == b.streams;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const AudioRouting routing = ParseScanAnswer(text);
  if (!Same(ParseScanAnswer(FormatScanAnswer(routing)), routing)) __builtin_trap();
  const StreamSinks moved = ParseMovedAnswer(text);
  if (ParseMovedAnswer(FormatMovedAnswer(moved)) != moved) __builtin_trap();
  if (const auto in_use = ParseInUseAnswer(text); in_use && ParseInUseAnswer(FormatInUseAnswer(*in_use)) != in_use) {
    __builtin_trap();
  }

  std::vector<std::string> arguments(1);
  for (char c : text) {
    if (c == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back() += c;
    }
  }
  if (const auto operation = ParseUserSoundOperation(arguments)) {
    if (ParseUserSoundOperation(UserSoundArguments(*operation)) != operation) __builtin_trap();
  }
  return 0;
}
