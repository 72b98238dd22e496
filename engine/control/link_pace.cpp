#include "engine/control/link_pace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace airhop {

void CLinkPace::Delivered(std::size_t bytes, std::int64_t atUs) {
  if (bytes == 0) return;
  pending_bytes_ = bytes;
  handed_us_ = atUs;
}

void CLinkPace::ReadyToCapture(std::int64_t readyUs, std::int64_t takenUs) {
  if (pending_bytes_ == 0) return;
  const std::size_t bytes = pending_bytes_;
  pending_bytes_ = 0;
  const double ms = static_cast<double>(std::max<std::int64_t>(takenUs - handed_us_, 1)) / 1000.0;
  if (takenUs - readyUs < kBehindUs) {
    // Taken in time. A frame that the link would have taken in time at the rate it last showed says
    // nothing new (a small change after a slide); a larger one shows that the link keeps up now.
    if (behind_ && static_cast<double>(bytes) <= rate_ * ms) return;
    behind_ = false;
    return;
  }
  const double sample = static_cast<double>(bytes) / ms;
  // Two pictures weigh alike: the rate follows a link that changes within a few pictures.
  rate_ = behind_ ? (rate_ + sample) / 2 : sample;
  behind_ = true;
}

std::uint32_t CLinkPace::Rate() const {
  if (!behind_) return 0;
  const double r = std::clamp(std::round(rate_), 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(r);
}

}  // namespace airhop
