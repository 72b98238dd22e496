// What a receiver got: one entry per picture (an engine frame or an RFB framebuffer update), with
// the time its last byte arrived, its size on the wire and the rectangles it painted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace airhop::bench {

using Clock = std::chrono::steady_clock;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  std::int64_t Area() const { return static_cast<std::int64_t>(w) * h; }
};

struct Picture {
  Clock::time_point arrived;
  std::size_t bytes = 0;
  std::vector<Box> boxes;
  bool lossy = false;  // a rectangle was coded with JPEG (a lossless repair of it may follow)
};

class PictureLog {
 public:
  void Add(Picture p) {
    std::lock_guard<std::mutex> hold(lock_);
    pictures_.push_back(std::move(p));
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_.size();
  }
  // The pictures that arrived in [from, to).
  std::vector<Picture> Between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Picture> out;
    for (const Picture& p : pictures_)
      if (p.arrived >= from && p.arrived < to) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Picture> pictures_;
};

}  // namespace airhop::bench
