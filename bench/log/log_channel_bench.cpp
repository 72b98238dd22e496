// What a log call costs: a channel that is off must cost next to nothing, one that is on a format
// and a slot copy without allocation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log/channel_writers.h"
#include "common/log/log_channel.h"

namespace {

// Benchmarks run in a system root of their own, never the machine's.
class BenchRoot {
 public:
  BenchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "airhop-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("AIRHOP_SYSROOT", path_.c_str(), 1);
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

void BM_PrintOff(benchmark::State& state) {
  BenchRoot root;
  airhop::CLogChannel channel("BENCHLOG");
  for (auto _ : state) channel.Print("frame %d took %d us", 1, 2);
}
BENCHMARK(BM_PrintOff);

void BM_PrintOn(benchmark::State& state) {
  BenchRoot root;
  airhop::CLogChannel channel("BENCHLOG", state.range(0) != 0, state.range(0) != 0);
  channel.Enable(true);
  for (auto _ : state) channel.Print("frame %d took %d us", 1, 2);
}
BENCHMARK(BM_PrintOn)->Arg(0)->Arg(1);

void BM_WriteLogChannelWOn(benchmark::State& state) {
  BenchRoot root;
  airhop::CLogChannel channel("BENCHLOG", false, false);
  channel.Enable(true);
  for (auto _ : state) airhop::WriteLogChannelW(channel, u"projector %s state %d", u"PJ-1", 3);
}
BENCHMARK(BM_WriteLogChannelWOn);

}  // namespace

BENCHMARK_MAIN();
