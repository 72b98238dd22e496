/*
 * Exposes one display's change reports through two driver-style control codes. The count code
 * pulls the screen source's new changes into a pending list under the mutex and reports how many
 * wait. The records code copies up to the requested number from the front of that list and removes
 * them. Only the count code takes changes from the source, so a caller queries the count before
 * asking for records.
 */
#include "platform/screen/screen_change_list.h"

#include <algorithm>
#include <cstring>

namespace airhop::platform {

bool ScreenChangeList::IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* returned) {
  // The returned size is cleared before any check, so a refused call reports zero bytes.
  if (returned) *returned = 0;
  if ((code != count_code_ && code != records_code_) || !out) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (code == count_code_) {
    if (outSize < 4) return false;
    for (const RECT& r : screen_.TakeChanges(display_)) {
      if (IsRectEmpty(r)) continue;
      if (pending_.size() < kMaxPending) {
        pending_.push_back(r);
        continue;
      }
      // Past kMaxPending, each further change widens the last rectangle to the bounding box of
      // both: last {0,0,1,1} with r {0,40,64,48} becomes {0,0,64,48}.
      RECT& last = pending_.back();
      last = {std::min(last.left, r.left), std::min(last.top, r.top), std::max(last.right, r.right),
              std::max(last.bottom, r.bottom)};
    }
    const auto count = static_cast<std::uint32_t>(pending_.size());
    std::memcpy(out, &count, 4);
    if (returned) *returned = 4;
    return true;
  }
  if (!in || inSize < 4) return false;
  std::uint32_t wanted = 0;
  std::memcpy(&wanted, in, 4);
  // Widening to 64 bits keeps a huge count times 28 from wrapping. The block must hold the whole
  // requested count even when fewer records wait.
  if (static_cast<std::uint64_t>(wanted) * kRecordSize > outSize) return false;
  const std::size_t n = std::min<std::size_t>(wanted, pending_.size());
  auto* bytes = static_cast<std::uint8_t*>(out);
  // Zeroing the whole record first leaves its 12 trailing bytes zero, since only 16 bytes are
  // copied in.
  std::memset(bytes, 0, n * kRecordSize);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t values[4] = {pending_[i].left, pending_[i].top, pending_[i].right, pending_[i].bottom};
    std::memcpy(bytes + i * kRecordSize, values, sizeof values);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (returned) *returned = static_cast<std::uint32_t>(n * kRecordSize);
  return true;
}

}  // namespace airhop::platform
