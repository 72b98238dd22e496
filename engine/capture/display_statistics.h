// What one cycle of a display cost, for the diagnostic channels: one "RVCPERFORMANCELOG" line per
// cycle, and from the second cycle on (once the pacing is known) one "RVCSENDCTRLLOG" line and one
// tab-separated "RVCPERFORMANCELOG2" line under the header the display writes when it is added.
//
// The figures are gathered on the picture thread only. Nothing is formatted, and the processor load
// is not read, while all three channels are off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace airhop {

struct CycleStatistics {
  // Milliseconds of this cycle's stages.
  int rectMs = 0;  // finding the changed rectangles
  int optMs = 0;   // the idle rule, widening, merging and cutting them
  int capMs = 0;   // reading the screen
  int curMs = 0;   // drawing the cursor
  int encMs = 0;   // encoding the frame
  int sendMs = 0;  // handing it to the projectors
  // The grid capture's own figures (GetTimes) and the time of its GetData, in ms.
  int compareMs = 0, resizeMs = 0, otherMs = 0, dataMs = 0;
  int rects = 0;
  std::int64_t area = 0;
  std::size_t frameBytes = 0;
  // Set from outside the cycle: the first projector's last write, and the previous pacing point.
  int lastWriteMs = 0;
  int lapMs = 0, waitMs = 0;
  bool paced = false;  // lap and wait are known
};

// Writes the lines of one cycle; `load` gives the processor load in per cent (asked only when a line
// that shows it is written). `nowMs` is the time column of the tab-separated line.
void WriteCycleStatistics(const CycleStatistics& s, std::int64_t nowMs, const std::function<int()>& load);

// Milliseconds between two readings of the engine's microsecond clock.
inline int ElapsedMs(std::int64_t fromUs, std::int64_t toUs) { return static_cast<int>((toUs - fromUs) / 1000); }

}  // namespace airhop
