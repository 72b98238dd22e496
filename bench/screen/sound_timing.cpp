/*
 * Computes the sound timing figures in two passes. The first gives each frame an offset: its
 * arrival after the first frame, minus the playing time of the PCM up to and including its end.
 * The second takes each frame in the span and measures its lateness as its offset minus the
 * smallest offset within the trailing memory. Because the frames are in arrival order, `first`
 * only ever moves forward.
 */
#include "bench/screen/sound_timing.h"

#include <algorithm>

#include "bench/screen/picture_stats.h"

namespace airhop::bench {

SoundTiming TimeSound(const std::vector<SoundFrame>& frames, double bytesPerSecond, Clock::duration memory,
                      Span span, double lateAfterMs) {
  SoundTiming t;
  // An empty log or a byte rate of zero or less returns all zeros.
  if (frames.empty() || bytesPerSecond <= 0) return t;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> offset;  // arrival against the PCM's schedule
  double pcm = 0;
  for (const SoundFrame& f : frames) {
    pcm += static_cast<double>(f.pcmBytes);
    // For example, at 1000 bytes per second, frames of 20 bytes arriving at 0 and 45 ms have
    // offsets -20 and 5.
    offset.push_back(ms(f.arrived - frames.front().arrived) - 1000.0 * pcm / bytesPerSecond);
  }
  std::vector<double> window;
  int count = 0;
  std::size_t first = 0;  // the oldest frame within `memory` of frame i
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const SoundFrame& f = frames[i];
    while (frames[first].arrived < f.arrived - memory) ++first;
    // Frames before the span still move `first` and still count toward the smallest recent offset.
    if (f.arrived < span.from || f.arrived >= span.to) continue;
    ++count;
    const double recent = *std::min_element(offset.begin() + static_cast<long>(first), offset.begin() + static_cast<long>(i) + 1);
    window.push_back(offset[i] - recent);
    if (window.back() > lateAfterMs) ++t.lateFrames;
    if (i > 0) t.longestGapMs = std::max(t.longestGapMs, ms(f.arrived - frames[i - 1].arrived));
  }
  if (window.empty()) return t;
  // The rate is divided by the span's length, not by the time between the first and last arrivals.
  t.framesPerSecond = count / std::chrono::duration<double>(span.to - span.from).count();
  t.latestMs = *std::max_element(window.begin(), window.end());
  t.lateP95Ms = Percentile(window, 95);
  return t;
}

}  // namespace airhop::bench
