/*
 * Turns a PictureLog into numbers. Figures averages the pictures of a time window and relates them
 * to processor time. Follow marks off a change's pixels against the rectangles that arrived after
 * it. Percentile interpolates over a sorted copy of its values. All three read the log only
 * through Between, which copies under the log's lock, so they can run while a receiver is still
 * adding pictures.
 */
#include "bench/screen/picture_stats.h"

#include <algorithm>
#include <cmath>

namespace airhop::bench {

// Example: 300 pictures in a 5 s window with 1.5 s of processor time give 60 pictures/s, 5
// ms/picture and 30 % of a core. An empty window leaves every per-picture figure at 0 instead of
// dividing by zero.
StreamFigures Figures(const PictureLog& log, Clock::time_point from, Clock::time_point to, double cpuSeconds) {
  StreamFigures f;
  const std::vector<Picture> pictures = log.Between(from, to);
  const double seconds = std::chrono::duration<double>(to - from).count();
  double bytes = 0, area = 0, rects = 0;
  for (const Picture& p : pictures) {
    bytes += static_cast<double>(p.bytes);
    rects += static_cast<double>(p.boxes.size());
    for (const Box& b : p.boxes) area += static_cast<double>(b.Area());
  }
  const double n = static_cast<double>(pictures.size());
  f.picturesPerSecond = seconds > 0 ? n / seconds : 0;
  f.bytesPerPicture = n > 0 ? bytes / n : 0;
  f.areaPerPicture = n > 0 ? area / n : 0;
  f.rectsPerPicture = n > 0 ? rects / n : 0;
  f.cpuMsPerPicture = n > 0 ? cpuSeconds * 1000 / n : 0;
  f.cpuPercent = seconds > 0 ? 100 * cpuSeconds / seconds : 0;
  return f;
}

Arrival Follow(const PictureLog& log, const Change& change, int width, Clock::time_point until) {
  Arrival a;
  // Nothing changed, or no width: the Arrival comes back with whole false.
  if (change.changed == 0 || width <= 0) return a;
  // Rows follow from the mask's length: 1920 × 1080 bytes with width 1920 give 1080. Rectangles
  // are clipped to that screen below.
  const int height = static_cast<int>(change.mask.size() / static_cast<std::size_t>(width));
  // covered keeps a pixel from being counted down twice when overlapping rectangles, or a later
  // repair, paint it again.
  std::vector<std::uint8_t> covered(change.mask.size(), 0);
  std::int64_t left = change.changed;
  for (const Picture& p : log.Between(change.t0, until)) {
    // Every picture in the window counts, including ones that touch no changed pixel.
    ++a.pictures;
    for (const Box& b : p.boxes) {
      for (int y = std::max(0, b.y); y < std::min(height, b.y + b.h); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = std::max(0, b.x); x < std::min(width, b.x + b.w); ++x) {
          if (change.mask[row + static_cast<std::size_t>(x)] && !covered[row + static_cast<std::size_t>(x)]) {
            covered[row + static_cast<std::size_t>(x)] = 1;
            --left;
          }
        }
      }
    }
    // Checked after each whole picture, so ms is the arrival of the picture whose rectangles
    // covered the last changed pixel.
    if (left == 0) {
      a.whole = true;
      a.ms = std::chrono::duration<double, std::milli>(p.arrived - change.t0).count();
      return a;
    }
  }
  // Never fully covered before until: whole stays false, and pictures holds every picture in the
  // window.
  return a;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Interpolates linearly between ranks. For {10, 20, 30, 40} and p = 50, rank is 1.5, so the
  // result is 20 + (30 − 20) × 0.5 = 25. hi is clamped, so p = 100 returns the largest value.
  const double rank = p / 100 * static_cast<double>(values.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(rank));
  const auto hi = std::min(values.size() - 1, lo + 1);
  return values[lo] + (values[hi] - values[lo]) * (rank - static_cast<double>(lo));
}

}  // namespace airhop::bench
