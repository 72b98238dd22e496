// The engine's sound path: (1) building 10 s of frames from 48 kHz stereo driver blocks, against the
// sound's own duration (the budget is 1 percent); (2) the audio thread's frame intervals while every
// core is kept busy, its 95th percentile printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/testing/real_time_device.h"
#include "engine/audio/testing/scripted_block_source.h"
#include "engine/support/debug_ini.h"

namespace {

using airhop::CAudio;
using airhop::MakePcmFormat;

// Built on the first call and kept for the process, so both benchmarks share one settings object
// read from a path that is not meant to exist.
const airhop::CDebugIni& NoIni() {
  static airhop::CDebugIni ini("/nonexistent/RVCDebug.ini");
  return ini;
}

// 10 s of 48 kHz stereo in 50 ms periods, converted to the projector's format.
void BM_TenSecondsOfFrames(benchmark::State& state) {
  // Each benchmark argument triple is output rate, bits and channels; for example, {22050, 8, 1}
  // is 22.05 kHz, 8-bit mono.
  const int outRate = static_cast<int>(state.range(0)), outBits = static_cast<int>(state.range(1)),
            outChannels = static_cast<int>(state.range(2));
  const auto in = MakePcmFormat(48000, 16, 2);
  const auto period = airhop::testing::SinePcm16(48000, 2, 1000, 8000, 0, 2400);
  CAudio audio;
  if (!audio.Init(NoIni(), outRate, outBits, outChannels)) {
    state.SkipWithError("no memory");
    return;
  }
  std::int64_t now = 0;
  CAudio::Environment env;
  // Clock time is whatever the loop says it is: each pushed period adds 50, so the engine sees
  // time move in step with the sound it is handed.
  env.nowMs = [&now] { return now; };
  audio.SetEnvironment(std::move(env));
  airhop::testing::ScriptedBlockSource source;
  double seconds = 0;
  for (auto _ : state) {
    // Restarting the stream at time zero is kept off the library's timer.
    state.PauseTiming();
    now = 0;
    audio.BeginStream();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // 200 frames of 50 ms make the 10 s of sound that the percentage below is measured against.
    for (int i = 0; i < 200; ++i) {
      state.PauseTiming();
      source.Push(in, period);
      now += 50;
      state.ResumeTiming();
      benchmark::DoNotOptimize(audio.BuildFrame(&source).GetTotal());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Wall time per iteration over 10 s of sound, as a percentage: 0.05 s per iteration gives 0.5,
  // within the 1 percent budget.
  const double percent = 100 * seconds / double(state.iterations()) / 10.0;
  state.counters["percent_of_duration"] = percent;
  state.counters["within_1_percent"] = percent <= 1.0 ? 1 : 0;
}
BENCHMARK(BM_TenSecondsOfFrames)->Args({22050, 8, 1})->Args({44100, 16, 2})->Args({48000, 16, 2})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Records when each frame arrives. The auto-reset event starts set and is set again after every
// delivery, so AudioFree is free once per frame taken.
class IntervalTarget : public airhop::AudioFrameTarget {
 public:
  airhop::platform::Event& AudioFree() override { return free_; }
  void PutAudio(const std::uint8_t*, std::size_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    times.push_back(std::chrono::steady_clock::now());
    free_.Set();
  }
  // The audio thread appends under lock_; the times are read only after WaitThread has returned.
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> times;

 private:
  airhop::platform::Event free_{airhop::platform::Event::Reset::kAuto, true};
};

// The audio thread for 3 s while every core spins.
void BM_FrameIntervalsUnderLoad(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> spin{true};
    std::vector<std::thread> load;
    // One spinner per hardware thread, or a single one when hardware_concurrency reports 0.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      load.emplace_back([&spin] {
        // The volatile keeps the busy increment from being optimized away.
        volatile unsigned long x = 0;
        while (spin.load(std::memory_order_relaxed)) x = x + 1;
      });
    CAudio audio;
    IntervalTarget target;
    airhop::platform::Event stop(airhop::platform::Event::Reset::kManual);
    if (!audio.Init(NoIni(), 22050, 8, 1)) break;
    audio.SetProjector(&target);
    CAudio::Environment env;
    env.stop = &stop;
    env.openSettleMs = 0;
    env.vista = false;
    env.reader.vista = false;
    // The reader opens a RealTimeDevice instead of a driver, whatever name it is given.
    env.reader.openDevice = [](const std::string&, std::uint32_t*) -> std::unique_ptr<airhop::outside::DriverDevice> {
      return std::make_unique<airhop::testing::RealTimeDevice>();
    };
    audio.StartThread(std::move(env));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The audio thread stops before the spinners do, so every recorded frame was made under full
    // load.
    stop.Set();
    audio.WaitThread(10000);
    spin = false;
    for (auto& t : load) t.join();
    std::vector<double> intervals;
    // n arrival times give n - 1 intervals between consecutive frames.
    for (std::size_t i = 1; i < target.times.size(); ++i)
      intervals.push_back(std::chrono::duration<double, std::milli>(target.times[i] - target.times[i - 1]).count());
    std::sort(intervals.begin(), intervals.end());
    // Fewer than two frames leave no interval to report.
    if (intervals.empty()) continue;
    state.counters["frames"] = double(target.times.size());
    state.counters["p50_ms"] = intervals[intervals.size() / 2];
    // size * 95 / 100 always stays below size; for example, 60 intervals give index 57.
    state.counters["p95_ms"] = intervals[intervals.size() * 95 / 100];
    state.counters["max_ms"] = intervals.back();
    std::printf("frame intervals under load: median %.1f ms, 95th percentile %.1f ms, longest %.1f ms\n",
                intervals[intervals.size() / 2], intervals[intervals.size() * 95 / 100], intervals.back());
  }
}
// Wall time is used because the measured work runs on threads other than the benchmark's own.
BENCHMARK(BM_FrameIntervalsUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
