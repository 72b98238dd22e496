// How well sound frames kept time at the receiver while the picture shared their link.
//
// A frame is due when the sound it ends with is due: the first frame's arrival plus the PCM that
// came up to its end, at the stream's byte rate. Its lateness is its arrival minus that, less the
// smallest such figure of the frames that arrived in the `memory` before it: 0 is "as early as
// lately". Measured against the recent past, not the session's start, because the engine keeps
// its sound in step with the clock by dropping and inserting PCM, which moves the schedule for
// good. A projector that keeps one frame in hand plays a gap wherever a frame is later than one
// frame. The engine's frames carry whole blocks of the driver's (about 21 ms each), so frames
// scatter by about a block on a quiet link too.
#pragma once

#include <vector>

#include "bench/screen/sound_log.h"

namespace airhop::bench {

struct SoundTiming {
  double framesPerSecond = 0;  // frames that arrived in the window, per second
  double longestGapMs = 0;     // the longest time between two arrivals in the window
  double latestMs = 0;         // the largest lateness in the window
  double lateP95Ms = 0;
  int lateFrames = 0;          // frames in the window later than `lateAfterMs`
};

struct Span {
  Clock::time_point from, to;  // [from, to)
};

// `frames`: the whole log in arrival order; the figures over the frames that arrived in `window`.
SoundTiming TimeSound(const std::vector<SoundFrame>& frames, double bytesPerSecond, Clock::duration memory,
                      Span window, double lateAfterMs);

}  // namespace airhop::bench
