// The key drives of the drive map, read on a thread of its own and never on the service's loop:
// reading the map looks at mount points and into every removable volume, and a volume whose file
// system does not answer (a FUSE server that never replies, a network share gone away) holds
// whoever reads it. The loop asks for a reading and takes it when it is done; a hung reading holds
// only this thread, and later requests wait for it.
//
// A reading also keeps the letters the map gave (platform/drives/drive_letters.h) before it is
// handed over, so a program started for a drive finds the same letter in the map it reads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/drives/drive_map.h"

namespace airhop::service {

// The folder a key's removable volume holds, found without case.
inline constexpr char kKeyMarkerFolder[] = "System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5";

// The removable drives of `map` with the key's marker folder.
std::vector<platform::Drive> KeyDrivesOf(const platform::DriveMap& map);

class KeyDriveReader {
 public:
  using Drives = std::vector<platform::Drive>;

  KeyDriveReader();
  // Waits a short while for a reading in hand; one that hangs is left to end on its own.
  ~KeyDriveReader();
  KeyDriveReader(const KeyDriveReader&) = delete;
  KeyDriveReader& operator=(const KeyDriveReader&) = delete;

  // Asks for a reading of the map as it is now. Requests made while one is read give one more.
  void Request();
  // The latest reading once done, and only once; nothing while none is new.
  std::optional<Drives> Take();
  // A reading now, waited for no longer than `bound`; nothing when it takes longer (it is then
  // handed over through notify_fd like any other).
  std::optional<Drives> ReadNow(std::chrono::milliseconds bound);
  // Readable when a reading is done (an eventfd, drained by Take).
  int notify_fd() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace airhop::service
