// The viewer's view of a log ring: the layout the programs write, read on its own terms.
//
// Ring layout (little-endian): byte 0 enable, 1 date stamp, 2 time stamp, 3 reserved, 4..7 count of
// lines written, then 1024 slots of 256 bytes; line n lies in slot n mod 1024 and ends with a NUL
// inside its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/core/shared_memory.h"

namespace airhop::logviewer {

class RingView {
 public:
  static constexpr std::size_t kRingSize = 0x40008;
  static constexpr std::uint32_t kLineCount = 1024;
  static constexpr std::size_t kSlotSize = 256;
  enum Flag : std::size_t { kEnable = 0, kDateStamp = 1, kTimeStamp = 2 };

  // Joins the ring that a program holds; with `create`, makes it when no program holds it yet, so
  // that switches set now are there when a program opens the channel while the viewer holds it.
  std::error_code Open(std::string_view name, bool create);

  void Set(Flag flag, bool on);
  bool Get(Flag flag) const;
  std::uint32_t WriteIndex() const;
  // Line n as it stands in its slot, read no further than the slot.
  std::string Line(std::uint32_t n) const;

 private:
  platform::SharedMemory ring_;
};

}  // namespace airhop::logviewer
