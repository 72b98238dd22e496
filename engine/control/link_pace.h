// What a display's link took of its recent pictures, for the compressor's effort and for when the
// display prepares its next picture.
//
// A display captures its screen once every projector has (nearly) finished the previous frame.
// When the picture thread is ready for the next picture and still has to wait for that, the link is
// what limits the pictures: it took the previous frame's bytes in the time from the frame's
// hand-over to the end of the wait. While that holds, the rate (bytes per millisecond, averaged over
// the last pictures) goes to the compressor, which then spends processor time on smaller output;
// once a frame is taken before the next picture is ready that the link could not have taken in that
// time at the rate it showed, the rate is 0 again and the compressor goes back to its fastest
// search. Cycles that sent nothing, and frames small enough for the slow link, tell nothing new and
// change nothing, so a slide shown long after the previous one is compressed as the link called for
// then.
//
// While the link holds pictures back, the display prepares the next picture while the link still
// takes the last one, so that preparing and sending overlap instead of adding up: it captures when
// the frame in flight will be taken, at the rate the link showed, less the time the last pictures
// took from capture to their frame. The prepared frame then waits in the delivery for the one in
// flight (never two in flight); that wait, or the lack of one, is what the link showed this time.
// A capture that comes too early only makes the picture a little older; one too late leaves the
// link idle for a moment, as it did before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

  // When to capture the next picture although the projectors are still busy with the frame in
  // flight; none: once they are ready. Only once per frame in flight: a capture that found nothing
  // to send waits for the projectors next time.
  std::optional<std::int64_t> CaptureDueUs() const;
  // The picture thread captured at the due time, before the projectors were ready.
  void CapturedEarly() { early_ = true; }
  // When the link will have taken the frame in flight, at the rate it showed, while this cycle's
  // picture is prepared beside it; none when the picture was captured once the link was done.
  std::optional<std::int64_t> FrameInFlightDoneUs() const;
  // The last picture took `us` from its capture to its frame.
  void Prepared(std::int64_t us);
  // The delivery of the next frame began to wait for the projectors at `waitFromUs` and found them
  // ready at `takenUs`: it judges the frame in flight when the capture did not.
  void TakenBeforeDelivery(std::int64_t waitFromUs, std::int64_t takenUs);

 private:
  void Sample(std::size_t bytes, std::int64_t takenUs);
  std::int64_t DoneUs() const;  // when the pending frame is taken at the rate

  std::size_t pending_bytes_ = 0;  // the last frame's, until the link was seen to have taken it
  std::int64_t handed_us_ = 0;
  double rate_ = 0;
  bool behind_ = false;
  bool early_ = false;  // captured before the projectors took the pending frame
  std::int64_t prepare_us_ = 0;
};

}  // namespace airhop
