// The drive map's two readers: the map file and the mount table (whose mount points carry volume
// labels, escaped). Whatever the input, every drive has a letter and an absolute root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/drives/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using airhop::platform::DriveMap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // No sysfs below this folder: every block device reads as fixed, and nothing of the machine is read.
  for (const DriveMap& map : {DriveMap::ParseFile(text), DriveMap::FromMountTable(text, "/nonexistent-sysfs")}) {
    for (const auto& drive : map.drives()) {
      if (drive.letter < 'A' || drive.letter > 'Z' || !drive.root.is_absolute()) std::abort();
    }
    if (__builtin_popcount(map.LogicalDrives()) != static_cast<int>(map.drives().size())) std::abort();
  }
  return 0;
}
