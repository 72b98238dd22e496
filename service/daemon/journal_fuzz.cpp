// Any journal text: read without crashing, and what it yields is written back to records that read
// the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/daemon/journal.h"

using namespace airhop::service;

// Parses arbitrary bytes, writes the live entries back behind a boot line, and parses again; it
// traps when the count, a commit state, a kind or the formatted begin record differs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const JournalContents first = ParseJournal(std::string_view(reinterpret_cast<const char*>(data), size));
  // Any boot id serves; ParseJournal does not compare it.
  std::string text = "boot x\n";
  for (const auto& [seq, entry] : first.live) {
    text += FormatBegin(seq, entry.change);
    if (entry.committed) text += std::to_string(seq) + " commit\n";
  }
  const JournalContents second = ParseJournal(text);
  if (second.live.size() != first.live.size()) __builtin_trap();
  for (const auto& [seq, entry] : first.live) {
    const auto it = second.live.find(seq);
    if (it == second.live.end() || it->second.committed != entry.committed ||
        it->second.change.index() != entry.change.index() || FormatBegin(seq, it->second.change) != FormatBegin(seq, entry.change)) {
      __builtin_trap();
    }
  }
  return 0;
}
