// KVP_AH streaming a screen that keeps changing to a projector peer (the world of tests/app: network
// namespaces, an Xvfb, a key). Over a few seconds of streaming it reads each thread's CPU time from
// /proc and reports, in milliseconds:
//
//   main_ms     the GUI thread (the session loop, the dialog, the key watch)
//   worker_ms   the search-and-connect worker (asleep while connected)
//   engine_ms   the threads without a name of their own: the engine's picture, send and audio
//               threads and the manager's session threads (the worker starts them, so they carry
//               its name; the worker is the oldest thread of that name)
//   toolkit_ms  threads Qt and its libraries named (X event queue, desktop bus), not counted
//   percent     (main_ms + worker_ms) / engine_ms * 100; goal: under 5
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

// Every thread of the process: its name and its user plus system time so far.
std::map<int, ThreadTime> ThreadTimes(pid_t pid) {
  std::map<int, ThreadTime> out;
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    out[std::stoi(entry.path().filename().string())] = {text.substr(open + 1, close - open - 1),
                                                        static_cast<double>(utime + stime) * tick_ms};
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
  double main_ms = 0, worker_ms = 0, engine_ms = 0, toolkit_ms = 0;
  for (auto _ : state) {
    const auto before = ThreadTimes(program.pid());
    std::this_thread::sleep_for(kMeasure);
    const auto now = ThreadTimes(program.pid());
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
  program.Signal(SIGTERM);
  program.Wait(std::chrono::seconds(30));
  const double runs = static_cast<double>(state.iterations());
  state.counters["main_ms"] = main_ms / runs;
  state.counters["worker_ms"] = worker_ms / runs;
  state.counters["engine_ms"] = engine_ms / runs;
  state.counters["toolkit_ms"] = toolkit_ms / runs;
  state.counters["percent"] = engine_ms > 0 ? (main_ms + worker_ms) / engine_ms * 100.0 : 0.0;
}
BENCHMARK(BM_MainProgramCpuWhileStreaming)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace airhop

BENCHMARK_MAIN();
