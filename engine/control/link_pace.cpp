#include "engine/control/link_pace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace airhop {

void CLinkPace::Delivered(std::size_t bytes, std::int64_t atUs) {
  if (bytes == 0) return;
  pending_bytes_ = bytes;
  handed_us_ = atUs;
  early_ = false;
}

void CLinkPace::Sample(std::size_t bytes, std::int64_t takenUs) {
  const double ms = static_cast<double>(std::max<std::int64_t>(takenUs - handed_us_, 1)) / 1000.0;
  const double sample = static_cast<double>(bytes) / ms;
  // Two pictures weigh alike: the rate follows a link that changes within a few pictures.
  rate_ = behind_ ? (rate_ + sample) / 2 : sample;
  behind_ = true;
}

void CLinkPace::ReadyToCapture(std::int64_t readyUs, std::int64_t takenUs) {
  if (pending_bytes_ == 0) return;
  const std::size_t bytes = pending_bytes_;
  pending_bytes_ = 0;
  early_ = false;
  if (takenUs - readyUs < kBehindUs) {
    // Taken in time. A frame that the link would have taken in time at the rate it last showed says
    // nothing new (a small change after a slide); a larger one shows that the link keeps up now.
    const double ms = static_cast<double>(std::max<std::int64_t>(takenUs - handed_us_, 1)) / 1000.0;
    if (behind_ && static_cast<double>(bytes) <= rate_ * ms) return;
    behind_ = false;
    return;
  }
  Sample(bytes, takenUs);
}

void CLinkPace::TakenBeforeDelivery(std::int64_t waitFromUs, std::int64_t takenUs) {
  if (pending_bytes_ == 0) return;
  const std::size_t bytes = pending_bytes_;
  pending_bytes_ = 0;
  early_ = false;
  if (!behind_) return;
  if (takenUs - waitFromUs >= kBehindUs) {
    // The prepared frame waited for the link: still behind, at the rate it took this one.
    Sample(bytes, takenUs);
    return;
  }
  // Taken while the next picture was prepared, so at least this fast. Above the rate it showed, the
  // rate moves toward it: the preparation, not the link, held the pictures back, and spends less
  // on the next ones. The link is judged to keep up only by a capture that finds it done.
  const double ms = static_cast<double>(std::max<std::int64_t>(waitFromUs - handed_us_, 1)) / 1000.0;
  const double atLeast = static_cast<double>(bytes) / ms;
  if (atLeast > rate_) rate_ = (rate_ + atLeast) / 2;
}

std::optional<std::int64_t> CLinkPace::CaptureDueUs() const {
  if (!behind_ || pending_bytes_ == 0 || early_ || rate_ <= 0) return std::nullopt;
  return DoneUs() - prepare_us_;
}

std::optional<std::int64_t> CLinkPace::FrameInFlightDoneUs() const {
  if (!behind_ || pending_bytes_ == 0 || !early_ || rate_ <= 0) return std::nullopt;
  return DoneUs();
}

std::int64_t CLinkPace::DoneUs() const {
  return handed_us_ + static_cast<std::int64_t>(static_cast<double>(pending_bytes_) * 1000.0 / rate_);
}

void CLinkPace::Prepared(std::int64_t us) {
  us = std::max<std::int64_t>(us, 0);
  prepare_us_ = prepare_us_ == 0 ? us : (prepare_us_ + us) / 2;
}

std::uint32_t CLinkPace::Rate() const {
  if (!behind_) return 0;
  const double r = std::clamp(std::round(rate_), 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(r);
}

}  // namespace airhop
