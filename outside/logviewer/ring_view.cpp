/*
 * Reads and writes a shared-memory log ring by fixed byte offsets: one flag byte each at offsets 0
 * to 2, a 32-bit count of lines written at offset 4, and fixed-size line slots from offset 8. Open
 * must succeed before any other call, because every accessor indexes ring_.data() directly and
 * none checks it.
 */
#include "outside/logviewer/ring_view.h"

#include <atomic>
#include <cstring>

namespace airhop::logviewer {

std::error_code RingView::Open(std::string_view name, bool create) {
  return ring_.Open(name, kRingSize,
                    create ? platform::SharedMemory::Mode::kCreateOrOpen : platform::SharedMemory::Mode::kOpenExisting);
}

void RingView::Set(Flag flag, bool on) {
  std::atomic_ref<std::uint8_t>(ring_.data()[flag]).store(on ? 1 : 0, std::memory_order_relaxed);
}

bool RingView::Get(Flag flag) const {
  return std::atomic_ref<std::uint8_t>(ring_.data()[flag]).load(std::memory_order_relaxed) != 0;
}

std::uint32_t RingView::WriteIndex() const {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ring_.data() + 4))
      .load(std::memory_order_acquire);
}

std::string RingView::Line(std::uint32_t n) const {
  const char* slot = reinterpret_cast<const char*>(ring_.data() + 8 + kSlotSize * (n % kLineCount));
  return std::string(slot, ::strnlen(slot, kSlotSize));
}

}  // namespace airhop::logviewer
