// KVP_AH streaming a screen that keeps changing to a projector peer (the world of tests/app: network
// namespaces, an Xvfb, a key). Over a few seconds of streaming it reads each thread's CPU time from
// /proc and reports, in milliseconds:
//
//   main_ms     the GUI thread (the session loop, the dialog, the key watch)
//   worker_ms   the search-and-connect worker (asleep while connected)
//   engine_ms   the threads without a name of their own: the engine's picture, send and audio
//               threads and the manager's session threads (the worker starts them, so they carry
//               its name; the worker is the oldest thread of that name)
//   compressor_ms  the engine's compressor program KVP_RVCMP, a process of its own (all its threads)
//   toolkit_ms  threads Qt and its libraries named (X event queue, desktop bus), not counted
//   percent     (main_ms + worker_ms) / (engine_ms + compressor_ms) * 100; goal: under 5
//
// Run as root from the build folder: bench/kvp_ah_cpu_bench.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench/app/proc_stat.h"
#include "tests/app/kvp_ah_world.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
constexpr auto kMeasure = std::chrono::seconds(5);
constexpr char kWorkerName[] = "AHSearchConnect";

struct ThreadTime {
  std::string name;
  double ms = 0;
};

constexpr char kCompressorName[] = "KVP_RVCMP";

struct Stat {
  std::string name;
  int parent = 0;
  double ms = 0;  // user plus system time
};

// One /proc stat file (a process's covers all its threads); false when it is gone.
bool ReadStat(const fs::path& file, Stat* out) {
  bench::ProcStat stat;
  if (!bench::ReadProcStat(file, &stat)) return false;
  *out = {stat.name, stat.parent, stat.Ms()};
  return true;
}

// Every thread of the process: its name and its user plus system time so far.
std::map<int, ThreadTime> ThreadTimes(pid_t pid) {
  std::map<int, ThreadTime> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    Stat stat;
    if (ReadStat(entry.path() / "stat", &stat)) out[std::stoi(entry.path().filename().string())] = {stat.name, stat.ms};
  }
  return out;
}

// The compressor processes the program started, by process id: their time so far.
std::map<int, double> CompressorTimes(pid_t parent) {
  std::map<int, double> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    Stat stat;
    if (ReadStat(entry.path() / "stat", &stat) && stat.parent == parent && stat.name == kCompressorName) {
      out[std::stoi(pid)] = stat.ms;
    }
  }
  return out;
}

void BM_MainProgramCpuWhileStreaming(benchmark::State& state) {
  if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  testing::KvpAhWorld world;
  if (const std::string failed = world.Build(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  e2e::Process program;
  if (!world.Run(program, {}) || !world.WaitFrames("PJ1", 2)) {
    state.SkipWithError("KVP_AH did not stream");
    return;
  }
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    for (unsigned seed = 10; painting.load(); ++seed) world.painter().Draw(seed);
  });
  double main_ms = 0, worker_ms = 0, engine_ms = 0, compressor_ms = 0, toolkit_ms = 0;
  bool compressorSeen = false;
  for (auto _ : state) {
    const auto before = ThreadTimes(program.pid());
    const auto compressorsBefore = CompressorTimes(program.pid());
    std::this_thread::sleep_for(kMeasure);
    const auto now = ThreadTimes(program.pid());
    for (const auto& [pid, ms] : CompressorTimes(program.pid())) {
      const auto was = compressorsBefore.find(pid);
      compressor_ms += ms - (was == compressorsBefore.end() ? 0.0 : was->second);
      compressorSeen = true;
    }
    int worker = 0;
    for (const auto& [tid, t] : now) {
      if (t.name == kWorkerName && (worker == 0 || tid < worker)) worker = tid;
    }
    for (const auto& [tid, after] : now) {
      const auto was = before.find(tid);
      const double ms = after.ms - (was == before.end() ? 0.0 : was->second.ms);
      if (tid == program.pid()) {
        main_ms += ms;
      } else if (tid == worker) {
        worker_ms += ms;
      } else if (after.name == kWorkerName || after.name == "KVP_AH") {
        engine_ms += ms;
      } else {
        toolkit_ms += ms;
      }
    }
  }
  painting = false;
  painter.join();
  if (!compressorSeen) state.SkipWithError("no compressor process of KVP_AH was seen");
  program.Signal(SIGTERM);
  program.Wait(std::chrono::seconds(30));
  const double runs = static_cast<double>(state.iterations());
  state.counters["main_ms"] = main_ms / runs;
  state.counters["worker_ms"] = worker_ms / runs;
  state.counters["engine_ms"] = engine_ms / runs;
  state.counters["compressor_ms"] = compressor_ms / runs;
  state.counters["toolkit_ms"] = toolkit_ms / runs;
  const double engineSide = engine_ms + compressor_ms;
  state.counters["percent"] = engineSide > 0 ? (main_ms + worker_ms) / engineSide * 100.0 : 0.0;
}
BENCHMARK(BM_MainProgramCpuWhileStreaming)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace airhop

BENCHMARK_MAIN();
