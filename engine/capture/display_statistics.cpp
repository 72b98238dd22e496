/*
 * Writes one display cycle's figures to up to three log channels: stage times on the performance
 * channel and, only for paced cycles, a pacing line and a tab-separated row whose throughput and
 * frame rate come from the write and lap times.
 */
#include "engine/capture/display_statistics.h"

#include "common/log/log_channels.h"

namespace airhop {

void WriteCycleStatistics(const CycleStatistics& s, std::int64_t nowMs, const std::function<int()>& load) {
  CLogChannel& performance = logs::RvcPerformance();
  CLogChannel& sendCtrl = logs::RvcSendCtrl();
  CLogChannel& table = logs::RvcPerformance2();
  const bool paced = s.paced;
  // Returns before anything is formatted when the performance channel is off and the pacing lines
  // are either not due or both off.
  if (!performance.IsEnabled() && !(paced && (sendCtrl.IsEnabled() || table.IsEnabled()))) return;
  // The load callback runs at most once; cpu stays 0 when it is empty or no enabled line shows it.
  const int cpu = (performance.IsEnabled() || (paced && table.IsEnabled())) && load ? load() : 0;
  performance.Print("RECT%3d OPT%3d CAP%3d CUR%3d ENC%3d SEND%3d CPU%3d%%", s.rectMs, s.optMs, s.capMs, s.curMs,
                    s.encMs, s.sendMs, cpu);
  if (!paced) return;
  sendCtrl.Print(",int,%d\t,snd,%d\t,w,%d\t,dat,%d\t", s.lapMs, s.lastWriteMs, s.waitMs,
                 static_cast<int>(s.frameBytes));
  // Throughput of the last write: bytes x 8000 / (ms x 1048576) Mbit/s; none without a duration.
  const double throughput =
      s.lastWriteMs > 0 ? static_cast<double>(s.frameBytes) * 8000.0 / (static_cast<double>(s.lastWriteMs) * 1048576.0)
                        : 0.0;
  // A lap of 40 ms gives 25.0 frames per second; a zero lap gives 0.
  const double fps = s.lapMs > 0 ? 1000.0 / s.lapMs : 0.0;
  table.Print("%lld\t%d\t%.3f\t%d\t%d\t%.1f\t%d\t%d\t%lld\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t",
              static_cast<long long>(nowMs), s.lastWriteMs, throughput, s.lapMs, s.waitMs, fps, cpu, s.rects,
              static_cast<long long>(s.area), static_cast<int>(s.frameBytes), s.capMs, s.compareMs, s.resizeMs,
              s.encMs, s.otherMs, s.dataMs);
}

}  // namespace airhop
