/*
 * Hands each encoded frame to every registered projector once all of them have signalled ready.
 * For each projector it picks the new frame, the stored waiting frame or nothing, from its pause,
 * stop, presentation and changed flags. DeliverFrame prepares the frame (an encrypted copy when a
 * crypt mode is set), waits on every ImageReady event, then calls PutImage on each projector in
 * order. Two frame slots and work buffers alternate between deliveries. special_before_,
 * waiting_for_all_, presentation_latch_ and delivered_once_ carry state from one delivery to the
 * next and feed MayWithholdNext.
 */
#include "engine/stream/frame_delivery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/log/log_channels.h"
#include "engine/crypto/frame_cipher.h"
#include "engine/stream/projector.h"
#include "engine/support/send_data_buffer.h"
#include "engine/timing/clock.h"

namespace airhop {

CFrameDelivery::CFrameDelivery(platform::Event* engineStop, int cryptMode)
    : engine_stop_(engineStop), crypt_mode_(cryptMode) {}

bool CFrameDelivery::AddProjector(CProjector* projector) {
  // Beyond kMaxProjectors the projector is refused and not stored.
  if (projectors_.size() >= kMaxProjectors) return false;
  projectors_.push_back(projector);
  return true;
}

// For each stopped or presenting projector, clears its changed mark and sets waiting_for_all_,
// which sends projectors into DeliverFrame's waiting-frame branch. It also sets special_before_,
// which keeps the new frame from stopped or presenting projectors with a change.
void CFrameDelivery::MarkDisplaySetUp() {
  for (CProjector* p : projectors_) {
    if (p->GetStop() || p->GetPresentation()) {
      p->SetChanged(false);
      waiting_for_all_ = true;
      special_before_ = true;
    }
  }
}

bool CFrameDelivery::WaitAllReady() { return WaitAll(platform::Event::kInfinite) == Readiness::kReady; }

CFrameDelivery::Readiness CFrameDelivery::WaitAll(std::uint32_t timeoutMs) {
  // One projector at a time: the display goes on only when all are ready, so the order of the
  // waits does not matter; each sleeps until its projector is ready, the engine stops or the time
  // is up.
  platform::Event never;  // stands in for a missing stop event
  platform::Event* stop = engine_stop_ ? engine_stop_ : &never;
  const bool forever = timeoutMs == platform::Event::kInfinite;
  // One deadline covers all the waits together, instead of each projector getting the full
  // timeout.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (std::size_t i = 0; i < projectors_.size(); ++i) {
    // The time left is rounded up to whole milliseconds and floored at 0. So with 100 ms given and
    // 70 ms spent on the first projector, the second waits 30 ms, and after the deadline each wait
    // only polls.
    const std::int64_t left =
        forever ? 0
                : std::max<std::int64_t>(
                      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count(), 0);
    const int woke = platform::Event::WaitAny({stop, &projectors_[i]->ImageReady()},
                                              forever ? platform::Event::kInfinite : static_cast<std::uint32_t>(left));
    // Index 1 is this projector's ImageReady and 0 is the stop event; any other result counts as
    // time up.
    if (woke == 1) continue;
    // Give the consumed events back: the projectors are still ready for the next attempt.
    for (std::size_t j = 0; j < i; ++j) projectors_[j]->ImageReady().Set();
    return woke == 0 ? Readiness::kStopped : Readiness::kNotYet;
  }
  return Readiness::kReady;
}

// WaitAllReadyToCapture calls this after a successful wait, so the events that wait consumed are
// set again for DeliverFrame's wait.
void CFrameDelivery::SetAllReady() {
  for (CProjector* p : projectors_) p->ImageReady().Set();
}

bool CFrameDelivery::WaitAllReadyToCapture() {
  return WaitAllReadyToCapture(platform::Event::kInfinite) == Readiness::kReady;
}

CFrameDelivery::Readiness CFrameDelivery::WaitAllReadyToCapture(std::uint32_t timeoutMs) {
  const Readiness r = WaitAll(timeoutMs);
  if (r == Readiness::kReady) SetAllReady();
  return r;
}

// Without encryption, or for an empty buffer, the frame only points into the send buffer chunk by
// chunk, so that buffer must stay unchanged while the frame is in use. With encryption, the data
// is copied into work with extra room and goes out as one chunk of the encrypted size.
bool CFrameDelivery::PrepareFrame(const CSendDataBuffer& buffer, OutFrame& frame, std::vector<std::uint8_t>& work) {
  frame.Clear();
  const std::size_t total = buffer.GetTotal();
  const FrameCipher cipher = FrameCipherForMode(crypt_mode_);
  if (cipher == FrameCipher::kNone || total == 0) {
    frame.data = buffer.GetBuffer();
    frame.total = total;
    for (int i = 0; i < buffer.GetCount(); ++i) frame.chunks.push_back({buffer.GetChunk(i), buffer.GetChunkLength(i)});
    return true;
  }
  const std::size_t room = cipher == FrameCipher::kAes128 ? kAesFrameRoom : kDesFrameRoom;
  work.assign(total + room, 0);
  std::memcpy(work.data(), buffer.GetBuffer(), total);
  // EncryptFrame works on the copy in work, and a result of 0 means it failed.
  const std::size_t encrypted = EncryptFrame(work.data(), total, work.size(), cipher);
  CLogChannel& log = logs::RvcGlobal();
  log.Print("Size %d", static_cast<int>(total));
  log.Print("EncryptSize %d", static_cast<int>(encrypted));
  if (encrypted == 0) return false;  // never fall back to sending the picture in the clear
  frame.data = work.data();
  frame.total = encrypted;
  frame.chunks.push_back({work.data(), encrypted});
  return true;
}

// True whenever the next fresh frame might be kept from some projector. That covers a special
// delivery last time, waiting_for_all_ being set, a change or waiting frame pending, and, before
// the first delivery, any projector that is paused, stopped or presenting.
bool CFrameDelivery::MayWithholdNext() const {
  if (special_before_ || waiting_for_all_) return true;
  for (const CProjector* p : projectors_) {
    if (p->GetChanged() || p->m_bWaitingFramePending) return true;
    if (!delivered_once_ && (p->GetPause() || p->GetStop() || p->GetPresentation())) return true;
  }
  return false;
}

CFrameDelivery::Result CFrameDelivery::DeliverFrame(const CSendDataBuffer& buffer, bool resolutionChange,
                                                    bool continuesStream) {
  Result result;
  // The frame is built in the slot that was not handed over by the last delivery.
  OutFrame& frame = frames_[next_slot_];
  if (!PrepareFrame(buffer, frame, work_[next_slot_])) {
    logs::RvcGlobal().Print("CFrameDelivery: frame could not be encrypted, not sent");
    // Delivery still goes on with the emptied frame; the check at the end only forces a frame on
    // projectors when its total is nonzero.
    frame.Clear();
  }
  result.waitFromUs = ClockMicroseconds();
  // If the engine stops during the wait, the result returns with delivered false, and the slot is
  // not switched, so it is reused next time.
  if (!WaitAllReady()) return result;
  result.readyAtUs = ClockMicroseconds();
  next_slot_ ^= 1;

  bool special_now = false;
  // The latch is read once here, so setting it for one projector does not stop a later presenting
  // projector in the same pass from being marked changed.
  const bool latch_at_start = presentation_latch_;
  bool slide_show_known = false, slide_show = false;
  // The slide-show callback is queried at most once per delivery, and only when a presenting
  // projector needs the answer; an unset callback counts as no slide show.
  auto slideShow = [&] {
    if (!slide_show_known) {
      slide_show = slide_show_ && slide_show_();
      slide_show_known = true;
    }
    return slide_show;
  };
  for (CProjector* p : projectors_) {
    const OutFrame* hand = nullptr;
    const bool changed = p->GetChanged();
    const bool paused = p->GetPause();
    // Each projector gets the resolution change and is marked changed, so a normal projector's
    // next frame becomes a whole-screen request instead.
    if (resolutionChange) {
      hand = &frame;
      p->SetChanged(true);
      if (p->m_bWaitingFramePending || waiting_for_all_) special_now = true;
    } else if (p->m_bWaitingFramePending || waiting_for_all_) {
      hand = &waiting_frame_;
      p->m_bWaitingFramePending = false;
      special_now = true;
    } else if (p->GetStop() && changed) {
      if (!special_before_) hand = &frame;
      p->m_bWaitingFramePending = true;
      p->SetChanged(false);
      special_now = true;
    } else if (p->GetStop()) {
      special_now = true;
    } else if (p->GetPresentation() && !slideShow() && (changed || presentation_latch_) && !paused) {
      if (!special_before_) hand = &frame;
      p->m_bWaitingFramePending = true;
      p->SetChanged(false);
      presentation_latch_ = false;
      special_now = true;
    } else if (p->GetPresentation() && !slideShow()) {
      presentation_latch_ = false;
      special_now = true;
    } else {
      // A projector in presentation mode while a slide show runs behaves like a normal one, with a
      // whole picture when the slide show starts.
      if (p->GetPresentation() && !latch_at_start) {
        p->SetChanged(true);
        presentation_latch_ = true;
      }
      // Read after the slide-show marking above, which can set it.
      const bool changedNow = p->GetChanged();
      // On a paused change, the current frame goes out and a whole-screen request is raised.
      // m_bOneMoreFrame then lets the next paused delivery send one further frame.
      if (paused && changedNow) {
        if (!special_before_) {
          hand = &frame;
          result.wholeScreenRequest = true;
          p->m_bOneMoreFrame = true;
          p->SetChanged(false);
        }
        special_now = true;
      } else if (paused) {
        if (p->m_bOneMoreFrame) {
          hand = &frame;
          p->m_bOneMoreFrame = false;
        }
        special_now = true;
      } else if (changedNow) {
        result.wholeScreenRequest = true;
        p->SetChanged(false);
        p->m_bOneMoreFrame = false;
      } else {
        // An empty frame, from no changes or a failed encryption, is not handed on here.
        if (frame.total != 0) hand = &frame;
        p->m_bOneMoreFrame = false;
      }
    }
    if (continuesStream && hand != &frame && frame.total != 0) {
      // A state changed between encoding and now: without this frame the projector's inflate
      // stream would be out of step for the rest of the connection.
      logs::RvcGlobal().Print("CFrameDelivery: frame with deflate data handed over despite the state");
      hand = &frame;
    }
    // Called for every projector, with null when it gets no picture this time.
    p->PutImage(hand);
  }
  // Whether any projector took a special path decides, on the next delivery, whether stopped,
  // presenting or paused-and-changed projectors are kept from the new frame.
  special_before_ = special_now;
  delivered_once_ = true;
  result.delivered = true;
  return result;
}

}  // namespace airhop
