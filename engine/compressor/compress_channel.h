// The channel between the engine and the compressor program KVP_RVCMP: its object names, the layout
// of the information block, and the named auto-reset events both sides use.
//
// Windows names these objects in the session namespace; here the mappings are named shared memory
// (owner-only, platform/core) and each event is a 32-bit futex word alone in a small mapping of the
// event's name, so the two processes of one user meet by name and nobody else can reach them.
//
// Information block "RVCMPMEMINFO", 36 bytes, 32-bit fields in the machine's (little-endian) order:
//    0 engine      length of the block to compress, at the start of the source area
//    4 compressor  length of the compressed result, at the start of the destination area
//    8 compressor  result flag: nonzero when the compression succeeded
//   12 engine      size of the source area
//   16 engine      size of the destination area
//   20 engine      stop request: 1 asks the compressor to end
//   24 both        request tag: the engine writes each request's sequence number (1..65535) in the
//                  low 16 bits; the compressor copies the tag of the request it answers into the
//                  high 16 bits before it writes the result, so that an answer that arrives after
//                  its request timed out is never taken for the answer to a later request.
//   28 engine      link rate: bytes per millisecond that the link of the picture being encoded took
//                  while it held the previous pictures back; 0 while it keeps up. The compressor
//                  searches harder only while this is not 0 (the stream format stays the same).
//   32 engine      1 while the link is still taking the frame before the picture being encoded (as
//                  far as its rate foretells), so that this compression overlaps that link time;
//                  0 once the link waits for this picture, or when nothing was in flight.
//
// Header only: the engine and the compressor stand-in share it without sharing a library.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>

#include "platform/core/shared_memory.h"

namespace airhop::compressor {

inline constexpr char kReadyEventName[] = "RVCMP_COMPRESS_LZO";    // set by the compressor
inline constexpr char kRequestEventName[] = "RVCMP_COMPRESS_RVC";  // set by the engine
inline constexpr char kInfoName[] = "RVCMPMEMINFO";
inline constexpr char kSourceName[] = "RVCMPMEM_SRC";
inline constexpr char kDestinationName[] = "RVCMPMEM_DST";
inline constexpr char kProgramName[] = "KVP_RVCMP";

inline constexpr std::size_t kInfoSize = 36;
inline constexpr std::size_t kOffSourceLength = 0;
inline constexpr std::size_t kOffResultLength = 4;
inline constexpr std::size_t kOffResultFlag = 8;
inline constexpr std::size_t kOffSourceSize = 12;
inline constexpr std::size_t kOffDestinationSize = 16;
inline constexpr std::size_t kOffStop = 20;
inline constexpr std::size_t kOffRequestTag = 24;  // 16 bits, engine
inline constexpr std::size_t kOffAnswerTag = 26;   // 16 bits, compressor
inline constexpr std::size_t kOffLinkRate = 28;
inline constexpr std::size_t kOffBesideFrame = 32;

// Atomic access to one field of a mapped block shared with another process.
template <typename T>
std::atomic_ref<T> Field(std::uint8_t* block, std::size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// A named auto-reset event shared by processes: Set releases one waiter (or the next Wait) and the
// released wait clears it; Set on a set event changes nothing.
class SharedEvent {
 public:
  // The engine creates the event, not set; the compressor opens the live one.
  std::error_code Create(std::string_view name) { return Map(name, platform::SharedMemory::Mode::kCreateOrOpen, true); }
  std::error_code Open(std::string_view name) { return Map(name, platform::SharedMemory::Mode::kOpenExisting, false); }
  void Close() { memory_.Close(); }
  bool is_open() const { return memory_.is_open(); }

  void Set() {
    Word().store(1, std::memory_order_release);
    syscall(SYS_futex, memory_.data(), FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
  void Reset() { Word().store(0, std::memory_order_release); }

  // True when the event was set, or became set within timeout_ms; consumes it. A request and its
  // answer are tens of microseconds apart, so the wait first spins briefly: a futex sleep and wake
  // would cost more than the compression of a small rectangle. A side that knows it is idle (no
  // request for a whole wait) passes spin = false, so that idling costs no spinning.
  bool Wait(std::uint32_t timeout_ms, bool spin = true) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    const auto spin_end =
        start + (spin ? std::min<std::chrono::microseconds>(kSpin, std::chrono::milliseconds(timeout_ms)) : std::chrono::microseconds(0));
    do {
      std::uint32_t expected = 1;
      if (Word().compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return true;
      sched_yield();  // on a busy machine the other side may need this very processor
    } while (Clock::now() < spin_end);
    for (;;) {
      std::uint32_t expected = 1;
      if (Word().compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      syscall(SYS_futex, memory_.data(), FUTEX_WAIT, 0, &ts, nullptr, 0);
    }
  }

 private:
  static constexpr std::size_t kEventSize = 64;
  static constexpr std::chrono::microseconds kSpin{100};

  std::error_code Map(std::string_view name, platform::SharedMemory::Mode mode, bool reset) {
    if (auto ec = memory_.Open(name, kEventSize, mode)) return ec;
    if (reset) Reset();
    return {};
  }
  std::atomic_ref<std::uint32_t> Word() { return Field<std::uint32_t>(memory_.data(), 0); }

  platform::SharedMemory memory_;
};

}  // namespace airhop::compressor
