// The stream end to end on a full-HD screen that changes completely every frame (an Xvfb of the
// benchmark's own, a painter that keeps uploading fresh pictures):
//
//   CaptureEncode: the display's cycle with the frame builder alone, nothing sent (the baseline).
//   Stream: the engine's session controller streaming to a receiver on loopback that reads every
//     frame whole; "ratio" is its frames per second over the baseline's (goal: at least 0.8).
//   Latency: a small change on a still screen until the receiver holds the frame that carries it,
//     median and 95th percentile in milliseconds (the receiver reads frames; it does not decode).
//
// Run from the build folder: bench/e2e_bench (needs Xvfb and the bin folder's helpers).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/capability/capability.h"
#include "engine/capture/display.h"
#include "engine/compressor/compress_process.h"
#include "engine/control/display_encoder.h"
#include "engine/control/picture_control.h"
#include "engine/control/vok_binding.h"
#include "engine/timing/zlib_loader.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {

struct World;
World& TheWorld();

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;
constexpr auto kMeasure = std::chrono::seconds(4);

}  // namespace

struct World {
  std::unique_ptr<testing::TempSysRoot> root;
  std::unique_ptr<e2e::XvfbServer> x;
  std::unique_ptr<e2e::Painter> painter;
  std::unique_ptr<CCapability> capability;
  std::vector<int> pictures;
  bool ok = false;
};

World& TheWorld() {
  static World w;
  if (w.root) return w;
  w.root = std::make_unique<testing::TempSysRoot>();
  w.x = std::make_unique<e2e::XvfbServer>(std::vector<e2e::XvfbServer::Size>{{kW, kH}});
  if (!w.x->ok()) return w;
  ::setenv("DISPLAY", w.x->display().c_str(), 1);
  ::setenv(testing::kSessionBusVariable, testing::NoSessionBus(w.root->path()).c_str(), 1);
  w.painter = std::make_unique<e2e::Painter>(w.x->display(), 0);
  const auto block = w.root->path() / "block.bin";
  if (!w.painter->ok() ||
      !e2e::WriteBlock(block, "127.0.0.2,platform=9,audio=none,panel=1920x1080,framebuffers=8:1920x1080"))
    return w;
  w.capability = std::make_unique<CCapability>(block);
  for (unsigned seed = 1; seed <= 4; ++seed) w.pictures.push_back(w.painter->Prepare(seed * 101));
  w.ok = true;
  return w;
}

namespace {

// Uploads the prepared pictures one after another while it runs: every capture sees a new screen.
class Churn {
 public:
  explicit Churn(World& w) : thread_([this, &w] {
      for (std::size_t i = 0; !stop_.load(); ++i) w.painter->Show(w.pictures[i % w.pictures.size()]);
    }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads mode-0 frames whole on 127.0.0.1 and notes when each one ended.
class Receiver {
 public:
  Receiver() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 2);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  long frames() const { return frames_.load(); }
  Clock::time_point lastFrame() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }

 private:
  bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0 && !stop_) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return n == 0;
  }
  void Run() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) fd = ::accept(listen_, nullptr, nullptr);
    }
    std::vector<std::uint8_t> body;
    std::uint8_t header[20];
    while (fd >= 0 && ReadAll(fd, header, sizeof header)) {
      const std::size_t len = (std::size_t{header[16]} << 24) | (std::size_t{header[17]} << 16) |
                              (std::size_t{header[18]} << 8) | header[19];
      body.resize(len);
      if (!ReadAll(fd, body.data(), len)) break;
      {
        std::lock_guard<std::mutex> hold(lock_);
        last_ = Clock::now();
      }
      ++frames_;
    }
    if (fd >= 0) ::close(fd);
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> frames_{0};
  std::mutex lock_;
  Clock::time_point last_{};
  std::thread thread_;
};

double gCaptureEncodeFps = 0;

void BM_CaptureEncode(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no Xvfb or peer helper");
  CCompressProcess compressor;
  compressor.SetProgramFolder(AIRHOP_BENCH_BIN_DIR);
  const std::size_t area = CompressAreaSize(kW, kH);
  CVokLoader vok;
  if (!compressor.Init(area, area) || !gZlibLib.Load() || !vok.Load(AIRHOP_BENCH_BIN_DIR))
    return state.SkipWithError("engine helpers missing");
  CDisplay display;
  CDisplayEncoder encoder(&compressor, &gZlibLib, vok.VokvEnc());
  long encoded = 0;
  display.SetFrameSink([&](CDisplay& d, const CDib& source, CUpdateRectList& list, bool) {
    CDisplayEncoder::Settings s;
    const CDisplay::Encodings e = d.GetEncodings();
    s.lzo = e.lzo, s.zlib = e.zlib, s.vok = e.vok, s.raw24 = e.raw24;
    std::vector<platform::RECT> rects(list.begin(), list.end());
    if (encoder.Encode(rects, source, d.GetNextSendDataBuffer(), d.GetEncodeType(), s) ==
        CDisplayEncoder::Result::kEncoded)
      ++encoded;
  });
  display.Init(0, htonl(INADDR_LOOPBACK), 0);
  display.AddProjector(nullptr, w.capability.get());
  if (!display.Start(nullptr)) return state.SkipWithError("display set-up failed");
  Churn churn(w);
  for (auto _ : state) {
    display.CaptureAndSend();  // warm-up cycle
    encoded = 0;
    const auto start = Clock::now();
    long cycles = 0;
    while (Clock::now() - start < kMeasure) {
      display.CaptureAndSend();
      ++cycles;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gCaptureEncodeFps = encoded / seconds;
    state.counters["fps"] = gCaptureEncodeFps;
    state.counters["cycles"] = static_cast<double>(cycles);
  }
  encoder.ReleaseStream();
  display.Release();
  gZlibLib.FreeLib();
  std::printf("capture+encode: %.1f frames/s\n", gCaptureEncodeFps);
}
BENCHMARK(BM_CaptureEncode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stream(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no Xvfb or peer helper");
  Receiver receiver;
  CPictureControl control;
  control.SetEngineFolder(AIRHOP_BENCH_BIN_DIR);
  CPictureControl::Timing timing;
  timing.streamPort = receiver.port();
  control.SetTiming(timing);
  if (!control.Init(nullptr) ||
      !control.AddProjector(0, 1, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), 0, "", 0, nullptr,
                            w.capability.get()) ||
      !control.Connect())
    return state.SkipWithError("engine did not connect");
  control.SetParam(1001, 0);  // as fast as the projector takes frames
  control.Play(0);
  double fps = 0;
  {
    Churn churn(w);
    for (auto _ : state) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long before = receiver.frames();
      const auto start = Clock::now();
      std::this_thread::sleep_for(kMeasure);
      fps = (receiver.frames() - before) / std::chrono::duration<double>(Clock::now() - start).count();
      state.counters["fps"] = fps;
      if (gCaptureEncodeFps > 0) state.counters["ratio"] = fps / gCaptureEncodeFps;
    }
  }
  std::printf("stream: %.1f frames/s reach the receiver (%.0f%% of capture+encode; goal 80%%)\n", fps,
              gCaptureEncodeFps > 0 ? 100 * fps / gCaptureEncodeFps : 0.0);

  // Latency of a small change on a still screen.
  std::vector<double> ms;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const long before = receiver.frames();
    const auto t0 = Clock::now();
    w.painter->Box(100 + (i * 37) % 1400, 100 + (i * 53) % 700, 300, 200, 0x102030u * static_cast<unsigned>(i + 1));
    while (receiver.frames() == before && Clock::now() - t0 < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (receiver.frames() == before) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(receiver.lastFrame() - t0).count());
  }
  control.Disconnect(true);
  control.Release();
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("latency change -> frame received: median %.1f ms, p95 %.1f ms (%zu samples)\n", median, p95, ms.size());
  state.counters["latency_median_ms"] = median;
  state.counters["latency_p95_ms"] = p95;
}
BENCHMARK(BM_Stream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace airhop

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The X server goes last of all and nothing talks to it afterwards: the engine's own connection
  // to it stays open until the process ends.
  airhop::World& w = airhop::TheWorld();
  w.painter.reset();
  w.x.reset();
  w.root.reset();
  std::fflush(stdout);
  std::_Exit(0);
}
