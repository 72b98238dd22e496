// What a display's link took of its recent pictures, for the compressor's effort.
//
// A display captures its screen only once every projector has (nearly) finished the previous
// frame. When the picture thread is ready for the next picture and still has to wait for that, the
// link is what limits the pictures: it took the previous frame's bytes in the time from the frame's
// hand-over to the end of the wait. While that holds, the rate (bytes per millisecond, averaged over
// the last pictures) goes to the compressor, which then spends processor time on smaller output;
// once a frame is taken before the next picture is ready that the link could not have taken in that
// time at the rate it showed, the rate is 0 again and the compressor goes back to its fastest
// search. Cycles that sent nothing, and frames small enough for the slow link, tell nothing new and
// change nothing, so a slide shown long after the previous one is compressed as the link called for
// then.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

class CLinkPace {
 public:
  // A wait for the projectors shorter than this is the link keeping up (the wake-up of the send
  // thread and of the picture thread alone take a fraction of it on a busy machine).
  static constexpr std::int64_t kBehindUs = 2000;

  // A frame of `bytes` was handed to the projectors at `atUs`.
  void Delivered(std::size_t bytes, std::int64_t atUs);
  // The picture thread was ready for the next picture at `readyUs` and the projectors at `takenUs`.
  void ReadyToCapture(std::int64_t readyUs, std::int64_t takenUs);
  // Bytes per millisecond the link took while it held pictures back; 0 while it keeps up.
  std::uint32_t Rate() const;

 private:
  std::size_t pending_bytes_ = 0;  // the last frame's, until the next capture judged it
  std::int64_t handed_us_ = 0;
  double rate_ = 0;
  bool behind_ = false;
};

}  // namespace airhop
