// Where the audio thread hands its frames: a projector's audio send thread. The producer waits for
// AudioFree, then calls PutAudio; the frame stays untouched until AudioFree is signalled again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/event.h"

namespace airhop {

class AudioFrameTarget {
 public:
  virtual ~AudioFrameTarget() = default;
  virtual platform::Event& AudioFree() = 0;
  virtual void PutAudio(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace airhop
