// The delivery of one display's frames to its projectors: optional encryption, then, once every
// projector of the display has finished the previous frame, one hand-over per projector according
// to its pause, stop and presentation state.
//
// All projectors of a display advance together: the slowest one sets the display's pace, and frames
// are never queued. Two frame slots alternate, so the frame being written is never rebuilt by the
// next cycle (which is encrypted before the wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/stream/out_frame.h"
#include "platform/core/event.h"

namespace airhop {

class CProjector;
class CSendDataBuffer;

class CFrameDelivery {
 public:
  // A display waits for all its projectors' ready events at once, as a wait for at most 64 handles.
  static constexpr std::size_t kMaxProjectors = 64;

  // `engineStop` is the picture thread's stop event: a wait gives the frame up when it is set.
  CFrameDelivery(platform::Event* engineStop, int cryptMode);

  bool AddProjector(CProjector* projector);
  const std::vector<CProjector*>& Projectors() const { return projectors_; }
  // Whether a slide-show window exists now (presentation mode shows pictures only then).
  void SetSlideShowProbe(std::function<bool()> probe) { slide_show_ = std::move(probe); }

  // After the display was set up (again): its stopped and presentation projectors lose their
  // changed flag and get the empty waiting frame next, and the previous delivery counts as special.
  void MarkDisplaySetUp();

  // Waits until every projector is ready for a frame and consumes the ready events. False when the
  // engine's stop event was set meanwhile.
  bool WaitAllReady();
  // Sets every projector's ready event again (after WaitAllReady, for a delivery that follows).
  void SetAllReady();
  // Waits until every projector is ready for a frame and leaves them ready: a display reads its
  // screen only then (while its link holds pictures back, only a picture's preparation time
  // before), so the picture it sends is the newest one, not one that waited for the link.
  // False when the engine's stop event was set meanwhile.
  bool WaitAllReadyToCapture();
  enum class Readiness { kReady, kNotYet, kStopped };
  // The same for at most `timeoutMs`: kNotYet leaves the projectors as they were, the frame in
  // flight still theirs.
  Readiness WaitAllReadyToCapture(std::uint32_t timeoutMs);

  struct Result {
    bool delivered = false;           // false: given up (stop, or a frame that could not be encrypted)
    bool wholeScreenRequest = false;  // a paused or resumed projector needs the whole picture next
    // The wait for the projectors to finish the previous frame (engine clock, microseconds): from
    // when it began to when they all were ready.
    std::int64_t waitFromUs = 0;
    std::int64_t readyAtUs = 0;
  };
  // One cycle's frame (possibly empty). The buffer must stay unchanged until the next delivery has
  // returned (the display alternates two buffers). `resolutionChange` marks the resolution-change
  // message. `continuesStream` marks a frame that carries deflate data: the projectors inflate one
  // stream per connection, so such a frame goes to every projector, also to one whose state changed
  // after the frame was encoded in a way that would otherwise leave it without this frame.
  Result DeliverFrame(const CSendDataBuffer& buffer, bool resolutionChange, bool continuesStream = false);

  // Whether the next delivery may leave a projector without the frame, as far as the states known
  // now tell: a special state at the previous delivery, a changed flag (answered with a whole
  // picture instead of the frame), a pending waiting frame, or, before the first delivery, a
  // projector that starts paused, stopped or presenting. Such a frame must not continue the
  // display's deflate stream.
  bool MayWithholdNext() const;
  bool IsWaitingForAll() const { return waiting_for_all_; }
  // The end of a display cycle.
  void EndCycle() { waiting_for_all_ = false; }

 private:
  Readiness WaitAll(std::uint32_t timeoutMs);
  bool PrepareFrame(const CSendDataBuffer& buffer, OutFrame& frame, std::vector<std::uint8_t>& work);

  platform::Event* engine_stop_;
  int crypt_mode_;
  std::vector<CProjector*> projectors_;
  std::function<bool()> slide_show_;
  OutFrame frames_[2];
  std::vector<std::uint8_t> work_[2];
  int next_slot_ = 0;
  OutFrame waiting_frame_;  // holds no bytes
  bool special_before_ = false;
  bool delivered_once_ = false;
  bool waiting_for_all_ = false;
  bool presentation_latch_ = false;
};

}  // namespace airhop
