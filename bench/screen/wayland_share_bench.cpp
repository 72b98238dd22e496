// The engine on a Wayland desktop: a headless sway of the benchmark's own (tests/support/wayland_stack.h)
// at 1920x1080, the screen read through the screen-cast portal and PipeWire, streamed by the test
// driver to the projector peer on the private network. Two workloads:
//   still   nothing changes for 10 s: the engine's processor time (all its threads, from /proc) as a
//           share of one core; the cast delivers no buffers, so the engine should sleep.
//   moving  a 64-pixel bar crosses the screen for 10 s: frames the desktop showed and the projector
//           received per second, and the engine's processor share.
// Needs sway, grim, pipewire, wireplumber and the portal (scripts/setup); skips without them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/engine/e2e_support.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/wayland_stack.h"

namespace airhop::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::WaylandStack;

constexpr int kW = 1920, kH = 1080;

// Processor seconds (user and system) of process `pid` so far.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) stime = std::stod(f);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void WaylandShare(benchmark::State& state) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty())
    return state.SkipWithError(("missing " + missing).c_str());
  for (auto _ : state) {
    std::string why;
    auto stack = WaylandStack::Start({kW, kH}, &why);
    if (!stack) return state.SkipWithError(why.c_str());
    auto painter = stack->StartPainter(&why);
    if (!painter || !painter->Fill(0x305070)) return state.SkipWithError(("no painter: " + why).c_str());

    testing::TempSysRoot root;
    const fs::path dir = root.path() / "bench";
    fs::create_directories(dir);
    const std::string address = testing::PrivateNetwork::Get().HostText(2);
    std::ostringstream json;
    json << "{\"projectors\": [{\"address\": \"" << address
         << "\", \"name\": \"PJ1\", \"audio\": \"none\", \"platform\": 9, \"rect_header_bits\": 16, "
         << "\"dynamic_resolution\": 1, \"preset\": {\"mode\": 0, \"crypt\": 0, \"key\": \"12345678\", \"width\": "
         << kW << ", \"height\": " << kH << ", \"bpp\": 32}}]}";
    e2e::Peer peer(dir / "peer", json.str());
    if (!peer.ok()) return state.SkipWithError("no projector peer");
    const fs::path engine = e2e::EngineCopy(dir / "engine", "");
    const fs::path block = dir / "block0.bin";
    e2e::WriteBlock(block, address + ",audio=none,platform=9,rect_header_bits=16,dynamic_resolution=1");
    std::map<std::string, std::string> env = {{"AIRHOP_SYSROOT", root.path().string()}};
    for (const auto& [name, value] : stack->Environment()) env[name] = value;
    env.erase("DISPLAY");
    e2e::Process driver;
    if (!driver.Start({(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(), "--engine",
                       engine.string(), "--stdin", "--seconds", "0", "--poll-ms", "100", "--projector",
                       address + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) +
                           ",display=0,cap=" + block.string(),
                       "--play", "0"},
                      env, dir / "driver.stderr") ||
        !driver.WaitFor("connect 1", 60s) || !peer.WaitFrames("PJ1", 1, 60s))
      return state.SkipWithError("the engine did not stream");
    peer.WaitStill("PJ1", 1s, 60s);

    // Still.
    const double stillCpu0 = ProcessCpu(driver.pid());
    const int stillFrames0 = peer.Frames("PJ1");
    std::this_thread::sleep_for(10s);
    const double stillShare = (ProcessCpu(driver.pid()) - stillCpu0) / 10.0 * 100.0;
    const int stillFrames = peer.Frames("PJ1") - stillFrames0;

    // Moving.
    const long shown0 = painter->Frames();
    const int frames0 = peer.Frames("PJ1");
    const double movingCpu0 = ProcessCpu(driver.pid());
    const auto t0 = std::chrono::steady_clock::now();
    painter->Animate(0x305070, 0xf0f0f0, 64, 8);
    std::this_thread::sleep_for(10s);
    painter->StopAnimation();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double movingShare = (ProcessCpu(driver.pid()) - movingCpu0) / seconds * 100.0;
    const double shownRate = static_cast<double>(painter->Frames() - shown0) / seconds;
    const double receivedRate = static_cast<double>(peer.Frames("PJ1") - frames0) / seconds;

    driver.WriteLine("quit");
    driver.Wait(30s);
    peer.Quit();

    std::printf("\nWayland (sway headless, portal, PipeWire), %dx%d\n", kW, kH);
    std::printf("  still  10 s: engine %.2f %% of a core, %d frames to the projector\n", stillShare, stillFrames);
    std::printf("  moving %.1f s: desktop %.1f frames/s, projector %.1f frames/s, engine %.1f %% of a core\n",
                seconds, shownRate, receivedRate, movingShare);
    std::fflush(stdout);
    state.counters["still_cpu_pct"] = stillShare;
    state.counters["moving_fps_desktop"] = shownRate;
    state.counters["moving_fps_projector"] = receivedRate;
    state.counters["moving_cpu_pct"] = movingShare;
  }
}
BENCHMARK(WaylandShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  // The private network before any thread: the peer binds an address of its own.
  airhop::testing::PrivateNetwork::Get();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
