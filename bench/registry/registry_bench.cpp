// Parsing a value file of n distinct values. Every read of a value parses the whole file, and users
// may write files of up to kMaxValueFileBytes, so the cost must grow linearly with the file.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry/value_file.h"

namespace {

void BM_ParseValueFile(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
  for (auto _ : state) {
    airhop::platform::ValueFile file = airhop::platform::ParseValueFile(text);
    benchmark::DoNotOptimize(file.values.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValueFile)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
