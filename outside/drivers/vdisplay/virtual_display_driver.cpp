/*
 * Answers the engine's control calls for changed display areas. DisplayFor maps a code to a
 * position in the screen source's display list, Collect drains that display's new change hints
 * into its pending list, and IoControl either reports the pending count or copies records from the
 * front and removes them. All of it runs under one mutex.
 */
#include "outside/drivers/vdisplay/virtual_display_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace airhop::outside {

namespace {

struct CodePair {
  int virtualNumber;  // 0: the primary display
  std::uint32_t count, records;
};
constexpr CodePair kCodes[] = {
    {1, 0x8000E008, 0x8000E00C}, {2, 0x8000E020, 0x8000E024}, {3, 0x8000E028, 0x8000E02C},
    {4, 0x8000E030, 0x8000E034}, {0, 0x8000E018, 0x8000E01C},
};

// Virtual display 1 matches the bare "VirtualDisplay" rather than "VirtualDisplay 1"; the
// projector driver's name always carries the number.
bool IsVirtualDisplay(const platform::ScreenDisplay& d, int n) {
  const std::string plain = n == 1 ? "VirtualDisplay" : "VirtualDisplay " + std::to_string(n);
  return d.deviceString == plain || d.deviceString == "TARVO Projector Virtual Driver " + std::to_string(n);
}

void Store32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// The result is a position in screen_.Displays() as listed at this call, and is used as the key
// into pending_ and TakeChanges; isCountCode is left unset when no pair holds the code.
int VirtualDisplayDriver::DisplayFor(std::uint32_t code, bool* isCountCode) {
  for (const CodePair& pair : kCodes) {
    if (code != pair.count && code != pair.records) continue;
    *isCountCode = code == pair.count;
    const auto displays = screen_.Displays();
    for (std::size_t i = 0; i < displays.size(); ++i) {
      const bool match = pair.virtualNumber == 0 ? displays[i].primary : IsVirtualDisplay(displays[i], pair.virtualNumber);
      if (match) return static_cast<int>(i);
    }
    return -1;
  }
  return -1;
}

void VirtualDisplayDriver::Collect(int display) {
  auto& pending = pending_[display];
  // Empty rectangles are dropped. Once kMaxPending wait, each further one widens the last to their
  // bounding box: last {999,0,1000,1} and new {1050,0,1051,1} give {999,0,1051,1}.
  for (const platform::RECT& r : screen_.TakeChanges(display)) {
    if (platform::IsRectEmpty(r)) continue;
    if (pending.size() < kMaxPending) {
      pending.push_back(r);
      continue;
    }
    platform::RECT& last = pending.back();
    last = {std::min(last.left, r.left), std::min(last.top, r.top), std::max(last.right, r.right),
            std::max(last.bottom, r.bottom)};
  }
}

bool VirtualDisplayDriver::IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                     std::uint32_t outSize, std::uint32_t* returned) {
  if (returned) *returned = 0;
  std::lock_guard<std::mutex> hold(lock_);
  bool isCount = false;
  const int display = DisplayFor(code, &isCount);
  if (display < 0 || !out) return false;
  // Only the count code gathers new changes; the records code hands out only what an earlier count
  // collected.
  if (isCount) {
    if (outSize < 4) return false;
    Collect(display);
    const std::uint32_t count = static_cast<std::uint32_t>(pending_[display].size());
    std::memcpy(out, &count, 4);
    if (returned) *returned = 4;
    return true;
  }
  if (!in || inSize < 4) return false;
  std::uint32_t wanted = 0;
  std::memcpy(&wanted, in, 4);
  // Widened to 64 bits so a huge count times 28 cannot wrap; the whole block asked for must fit,
  // even when fewer records wait.
  if (static_cast<std::uint64_t>(wanted) * kRecordSize > outSize) return false;
  auto& pending = pending_[display];
  const std::size_t n = std::min<std::size_t>(wanted, pending.size());
  auto* bytes = static_cast<std::uint8_t*>(out);
  // Only the n records written are zeroed, which clears their reserved bytes; bytes beyond them
  // keep what the caller left.
  std::memset(bytes, 0, n * kRecordSize);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = bytes + i * kRecordSize;
    Store32(p, pending[i].left);
    Store32(p + 4, pending[i].top);
    Store32(p + 8, pending[i].right);
    Store32(p + 12, pending[i].bottom);
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  if (returned) *returned = static_cast<std::uint32_t>(n * kRecordSize);
  return true;
}

}  // namespace airhop::outside
