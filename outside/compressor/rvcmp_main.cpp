// KVP_RVCMP: the compressor program the engine starts for LZO rectangles. It meets the engine by
// name (compress_channel.h), reports ready, then compresses one block per request until the engine
// asks it to stop, or the engine is gone. Each block goes at the effort the link's rate calls for
// (lzo_effort.h): LZO1X-1 while the link keeps up, a stronger LZO1X-999 search while it does not.
#include <lzo/lzo1x.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/compressor/compress_channel.h"
#include "outside/compressor/lzo_effort.h"
#include "platform/core/shared_memory.h"

namespace {

using airhop::compressor::Field;
using airhop::platform::SharedMemory;
namespace ch = airhop::compressor;
namespace rvcmp = airhop::rvcmp;

// The engine wakes the compressor with its stop; the wait's end only bounds how late an engine that
// died without asking is noticed, where the engine's end cannot be watched (below).
constexpr std::uint32_t kPollMs = 1000;
constexpr std::uint32_t kNoPoll = 0xFFFFFFFF;

// Ends the program as soon as the engine ends, asked or not: a descriptor of the parent process
// polls readable once it has exited. False where the kernel gives none (before Linux 5.3).
bool WatchParent(pid_t parent) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (fd < 0) return false;
  std::thread([fd] {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }).detach();
  return true;
}

}  // namespace

int main() {
  if (lzo_init() != LZO_E_OK) return 2;
  const pid_t parent = getppid();

  ch::SharedEvent ready, request;
  SharedMemory info, source, destination;
  if (ready.Open(ch::kReadyEventName) || request.Open(ch::kRequestEventName)) return 3;
  if (info.Open(ch::kInfoName, ch::kInfoSize, SharedMemory::Mode::kOpenExisting)) return 3;
  const std::uint32_t source_size = Field<std::uint32_t>(info.data(), ch::kOffSourceSize).load();
  const std::uint32_t destination_size = Field<std::uint32_t>(info.data(), ch::kOffDestinationSize).load();
  if (source.Open(ch::kSourceName, source_size, SharedMemory::Mode::kOpenExisting) ||
      destination.Open(ch::kDestinationName, destination_size, SharedMemory::Mode::kOpenExisting)) {
    return 3;
  }
  rvcmp::LzoWork work;
  rvcmp::EffortChooser chooser;
  std::vector<unsigned char> spill;  // used only when the destination area is below LZO's bound
  std::vector<unsigned char> fast_out;  // LZO1X-1's output while a harder search is tried
  // Watched from here on; an engine that ended before is seen by the loop's first look.
  const std::uint32_t wait_ms = WatchParent(parent) ? kNoPoll : kPollMs;
  ready.Set();

  // Requests come in bursts, one per rectangle of a frame: after a wait without one the next wait
  // sleeps at once instead of spinning.
  bool busy = true;
  for (;;) {
    if (Field<std::uint32_t>(info.data(), ch::kOffStop).load(std::memory_order_acquire) == 1) return 0;
    if (getppid() != parent) return 0;  // the engine died without asking
    busy = request.Wait(wait_ms, busy);
    // The stop's own wake-up is no request.
    if (Field<std::uint32_t>(info.data(), ch::kOffStop).load(std::memory_order_acquire) == 1) return 0;
    if (!busy) continue;

    const std::uint16_t tag = Field<std::uint16_t>(info.data(), ch::kOffRequestTag).load(std::memory_order_acquire);
    const std::uint32_t length = Field<std::uint32_t>(info.data(), ch::kOffSourceLength).load(std::memory_order_relaxed);
    const std::uint32_t link_rate = Field<std::uint32_t>(info.data(), ch::kOffLinkRate).load(std::memory_order_relaxed);
    const bool beside_frame = Field<std::uint32_t>(info.data(), ch::kOffBesideFrame).load(std::memory_order_relaxed) != 0;
    std::uint32_t flag = 0;
    std::size_t out_length = 0;
    if (length <= source.size()) {
      const bool direct = rvcmp::LzoBound(length) <= destination.size();
      unsigned char* out = destination.data();
      if (!direct) {
        spill.resize(rvcmp::LzoBound(length));
        out = spill.data();
      }
      if (rvcmp::CompressForLink(source.data(), length, {link_rate, beside_frame}, out, &out_length, chooser, work,
                                   fast_out)) {
        if (direct) {
          flag = 1;
        } else if (out_length <= destination.size()) {
          std::memcpy(destination.data(), spill.data(), out_length);
          flag = 1;
        }
      }
    }
    Field<std::uint32_t>(info.data(), ch::kOffResultLength).store(flag ? static_cast<std::uint32_t>(out_length) : 0, std::memory_order_relaxed);
    Field<std::uint32_t>(info.data(), ch::kOffResultFlag).store(flag, std::memory_order_relaxed);
    Field<std::uint16_t>(info.data(), ch::kOffAnswerTag).store(tag, std::memory_order_release);
    ready.Set();
  }
}
