// Figures of a receiver's pictures over a time window, and how long a change took to arrive whole.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/screen/picture_log.h"

namespace airhop::bench {

struct StreamFigures {
  double picturesPerSecond = 0;
  double bytesPerPicture = 0;
  double areaPerPicture = 0;  // pixels of the rectangles
  double rectsPerPicture = 0;
  double cpuMsPerPicture = 0;
  double cpuPercent = 0;      // of one core
};

StreamFigures Figures(const PictureLog& log, Clock::time_point from, Clock::time_point to, double cpuSeconds);

// A change on the screen at t0: which pixels changed (one byte per pixel, row by row).
struct Change {
  Clock::time_point t0;
  std::vector<std::uint8_t> mask;
  std::int64_t changed = 0;
};

struct Arrival {
  bool whole = false;    // every changed pixel was in a rectangle that arrived before `until`
  double ms = 0;         // from t0 until the picture that completed it
  int pictures = 0;      // the pictures from t0 to that one, itself included
};

// Follows the pictures that arrived after the change until their rectangles cover every changed
// pixel. The pictures are not decoded: a rectangle counts for what it covers.
Arrival Follow(const PictureLog& log, const Change& change, int width, Clock::time_point until);

double Percentile(std::vector<double> values, double p);

}  // namespace airhop::bench
