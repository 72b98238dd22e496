// What the projector's side of the benchmark got on the sound connection: one entry per audio frame,
// with the time its last byte arrived and the PCM bytes it carried.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "bench/screen/picture_log.h"

namespace airhop::bench {

struct SoundFrame {
  Clock::time_point arrived;
  std::size_t pcmBytes = 0;
};

class SoundLog {
 public:
  void Add(SoundFrame f) {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.push_back(f);
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_.size();
  }
  std::vector<SoundFrame> All() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<SoundFrame> frames_;
};

}  // namespace airhop::bench
