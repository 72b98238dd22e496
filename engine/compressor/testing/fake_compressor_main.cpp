// A compressor program for the channel's tests, installed as KVP_RVCMP in a folder of its own. Its
// answer is easy to check (each byte + 1, one byte shorter than the request) and it misbehaves on
// demand, chosen by $AIRHOP_FAKE_RVCMP_MODE:
//   answer       answers every request after $AIRHOP_FAKE_RVCMP_DELAY_MS (default 0), as fail and
//                ignore_stop do
//   late_first   answers the first request late: only once the engine has given up on it and
//                posted the next request, from the bytes it had then; it serves the next request
//                once the engine has woken for the late answer (so the late answer is seen alone)
//   fail         writes a length but a result flag of 0
//   die          exits on the first request without answering
//   silent       never reports ready and ignores the stop request
//   ignore_stop  answers, but never ends on the stop request
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compressor/compress_channel.h"
#include "platform/core/shared_memory.h"

namespace ch = airhop::compressor;
using airhop::compressor::Field;
using airhop::platform::SharedMemory;

int main() {
  const char* m = std::getenv("AIRHOP_FAKE_RVCMP_MODE");
  const std::string mode = m ? m : "answer";
  const char* d = std::getenv("AIRHOP_FAKE_RVCMP_DELAY_MS");
  const unsigned delay_ms = d ? static_cast<unsigned>(std::atoi(d)) : 0;
  if (mode == "silent") {
    for (;;) pause();
  }
  ch::SharedEvent ready, request;
  SharedMemory info, source, destination;
  if (ready.Open(ch::kReadyEventName) || request.Open(ch::kRequestEventName)) return 3;
  if (info.Open(ch::kInfoName, ch::kInfoSize, SharedMemory::Mode::kOpenExisting)) return 3;
  if (source.Open(ch::kSourceName, Field<std::uint32_t>(info.data(), ch::kOffSourceSize).load(), SharedMemory::Mode::kOpenExisting) ||
      destination.Open(ch::kDestinationName, Field<std::uint32_t>(info.data(), ch::kOffDestinationSize).load(), SharedMemory::Mode::kOpenExisting)) {
    return 3;
  }
  // The ready event's word, to see when the engine has taken an answer.
  SharedMemory ready_word;
  if (ready_word.Open(ch::kReadyEventName, 64, SharedMemory::Mode::kOpenExisting)) return 3;
  ready.Set();
  int served = 0;
  for (;;) {
    if (mode != "ignore_stop" && Field<std::uint32_t>(info.data(), ch::kOffStop).load() == 1) return 0;
    if (!request.Wait(20)) continue;
    if (mode == "die") _exit(9);
    const std::uint16_t tag = Field<std::uint16_t>(info.data(), ch::kOffRequestTag).load(std::memory_order_acquire);
    const std::uint32_t length = Field<std::uint32_t>(info.data(), ch::kOffSourceLength).load();
    std::vector<std::uint8_t> snapshot(source.data(), source.data() + length);
    if (mode != "late_first") usleep(delay_ms * 1000);
    if (mode == "late_first" && served == 0) {
      // "Late" is the engine's own doing, whatever the machine's speed: the answer waits for the
      // next request's tag.
      while (Field<std::uint16_t>(info.data(), ch::kOffRequestTag).load(std::memory_order_acquire) == tag) {
        if (Field<std::uint32_t>(info.data(), ch::kOffStop).load() == 1) return 0;
        usleep(1000);
      }
    }
    ++served;
    const std::uint32_t out = length > 0 ? length - 1 : 0;
    for (std::uint32_t i = 0; i < out; ++i) destination.data()[i] = static_cast<std::uint8_t>(snapshot[i] + 1);
    Field<std::uint32_t>(info.data(), ch::kOffResultLength).store(out);
    Field<std::uint32_t>(info.data(), ch::kOffResultFlag).store(mode == "fail" ? 0 : 1);
    Field<std::uint16_t>(info.data(), ch::kOffAnswerTag).store(tag, std::memory_order_release);
    ready.Set();
    if (mode == "late_first" && served == 1) {
      while (Field<std::uint32_t>(ready_word.data(), 0).load(std::memory_order_acquire) != 0) {
        if (Field<std::uint32_t>(info.data(), ch::kOffStop).load() == 1) return 0;
        usleep(1000);
      }
    }
  }
}
