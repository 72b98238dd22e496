// The drive map's readers of text: the map file, the mount table (whose mount points carry volume
// labels, escaped, and whose options say who made a FUSE mount) and the kept letters. Whatever the
// input, every drive has a letter of its own and an absolute root, "/" alone is C:, and kept letters
// read back as they were written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/drives/drive_letters.h"
#include "platform/drives/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using airhop::platform::DriveMap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto kept = airhop::platform::ParseKeptLetters(text);
  if (airhop::platform::ParseKeptLetters(airhop::platform::FormatKeptLetters(kept)) != kept) std::abort();
  // No sysfs below this folder: every block device reads as fixed, and nothing of the machine is read.
  const DriveMap from_table = DriveMap::FromMountTable(text, "/nonexistent-sysfs", kept);
  for (const DriveMap& map : {DriveMap::ParseFile(text), from_table}) {
    for (const auto& drive : map.drives()) {
      if (drive.letter < 'A' || drive.letter > 'Z' || !drive.root.is_absolute()) std::abort();
    }
    if (__builtin_popcount(map.LogicalDrives()) != static_cast<int>(map.drives().size())) std::abort();
  }
  for (const auto& drive : from_table.drives()) {
    if ((drive.letter == 'C') != (drive.root == "/")) std::abort();
  }
  return 0;
}
