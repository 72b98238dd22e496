// The engine against an established screen-sharing server on the same screen, in one run.
//
// An Xvfb of the benchmark's own (1920x1080x24) shows four workloads drawn by a small X client of
// ours at fixed rates. The engine (the test driver with the engine library, one projector whose
// receiver listens on a loopback address of ours) and Debian's scraping VNC server (X0tigervnc,
// read by an RFB client of ours asking for Tight, JPEG quality 80, 4:2:0) watch the same screen at
// the same time. Receivers read every rectangle without decoding it. Processor time comes from
// /proc (the engine's process with the compressor program it starts; the VNC server's process).
//
//   video       every pixel changes, 60 times a second (send interval 0)
//   slides      a new slide every 2 s, at send interval 0 and at the default (30 ms): latency from
//               the change to the last rectangle that completes the new picture, the pictures it
//               took, and the processor time between slides
//   still       the last slide stays for 16 s at the default interval: processor time in the 6 s
//               after the change (lossless repair and idle refresh) and in the 10 s after those
//   fields      5 % of the screen (16 text fields) changing 25 times a second (send interval 0)
//   scroll      a text window scrolled by one line 30 times a second (send interval 0)
//
// Run from the build folder: bench/screen_share_bench [--runs=N] [--only=WORKLOAD] [--encodings=LIST]
// (default 3 runs; the table of each run, then the median of each figure and of each run's ratio).
// The projector declares the peer's default encodings, or LIST ("+"-joined names, e.g.
// RAW32+JPEG+VOK, where the lossless choice falls to Vok). Needs Xvfb and tigervnc-scraping-server.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/screen/picture_stats.h"
#include "bench/screen/rfb_client.h"
#include "bench/screen/screen_painter.h"
#include "bench/screen/servers.h"
#include "bench/screen/stream_receiver.h"
#include "bench/screen/workload_pictures.h"
#include "tests/support/library_jpeg.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::bench {
namespace {

using namespace std::chrono_literals;
constexpr int kW = 1920, kH = 1080;
constexpr int kSendIntervalId = 1001;
constexpr int kDefaultInterval = 30;
constexpr int kSlides = 6;
constexpr int kVideoFrames = 8;
constexpr int kFieldCount = 16, kFieldW = 180, kFieldH = 36, kFieldVariants = 64;
constexpr int kLineHeight = 18, kViewX = 320, kViewY = 60, kViewW = 1280, kViewLines = 53, kDocLines = 1200;

struct Row {
  std::string workload, metric;
  double engine = 0, vnc = 0;
  bool ratio = true;  // print engine / VNC
  std::string goal;
  double Ratio() const { return ratio && vnc != 0 ? engine / vnc : 0; }
  double medianRatio = -1;  // over several runs: the median of each run's ratio
};
using Table = std::vector<Row>;

std::string gEncodings;  // the projector's declared encodings; empty: the peer's defaults

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One libjpeg-turbo compression of the whole frame from its 32-bit pixels, as a server that hands
// its pixels straight to the library does, into a block sized for it: its processor time in ms.
double DirectJpegMs(const Pixels& frame) {
  static std::vector<std::uint8_t> block;
  block.resize(frame.data.size() * 4);
  const double start = ThreadCpu();
  testing::LibraryJpeg(reinterpret_cast<const std::uint8_t*>(frame.data.data()),
                       static_cast<std::ptrdiff_t>(frame.width) * 4, frame.width, frame.height, 80, block);
  return (ThreadCpu() - start) * 1000;
}

Change Diff(const Pixels& before, const Pixels& after, Clock::time_point t0) {
  Change c;
  c.t0 = t0;
  c.mask.resize(after.data.size());
  for (std::size_t i = 0; i < after.data.size(); ++i) {
    c.mask[i] = before.data[i] != after.data[i];
    c.changed += c.mask[i];
  }
  return c;
}

// Runs draw(k) at t0 + k / hz until `end`, on a thread of its own.
class Paced {
 public:
  Paced(double hz, Clock::time_point end, std::function<void(int)> draw)
      : thread_([=] {
          const auto start = Clock::now();
          for (int k = 0;; ++k) {
            const auto t = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / hz));
            if (t >= end) break;
            std::this_thread::sleep_until(t);
            draw(k);
          }
        }) {}
  ~Paced() { thread_.join(); }

 private:
  std::thread thread_;
};

class BenchRun {
 public:
  BenchRun() : x_({{kW, kH}}) {}

  bool SetUp(std::string* why) {
    const auto& net = testing::PrivateNetwork::Get();
    dir_ = root_.path() / "bench";
    std::filesystem::create_directories(dir_);
    if (!x_.ok()) return *why = "no Xvfb", false;
    painter_ = std::make_unique<ScreenPainter>(x_.display());
    if (!painter_->ok()) return *why = "no painter", false;
    screen_ = Desktop(kW, kH);
    desktop_ = painter_->Prepare(screen_);
    painter_->ShowWhole(desktop_);
    painter_->Sync();
    for (int i = 0; i < kVideoFrames; ++i) video_.push_back(VideoFrame(kW, kH, i));
    for (const Pixels& p : video_) videoIds_.push_back(painter_->Prepare(p));
    for (int i = 0; i < kSlides; ++i) slides_.push_back(Slide(kW, kH, i));
    for (const Pixels& p : slides_) slideIds_.push_back(painter_->Prepare(p));
    fields_ = FieldPlaces(kW, kH, kFieldCount, kFieldW, kFieldH);
    fieldSheet_ = FieldSheet(kFieldW, kFieldH, kFieldVariants);
    fieldSheetId_ = painter_->Prepare(fieldSheet_);
    document_ = Document(kViewW, kDocLines, kLineHeight);
    documentId_ = painter_->Prepare(document_);

    const std::string projector = net.HostText(2), pc = net.HostText(1), vnc = net.HostText(3);
    if (!receiver_.Start(projector, 3621)) return *why = "stream port taken", false;
    const auto block = dir_ / "block.bin";
    std::string spec = projector + ",platform=9,audio=none,panel=1920x1080,framebuffers=8:1920x1080";
    if (!gEncodings.empty()) spec += ",encodings=" + gEncodings;
    if (!e2e::WriteBlock(block, spec))
      return *why = "no capability block", false;
    if (!engine_.Start(dir_, x_.display(), projector, pc, block)) return *why = "engine did not connect", false;
    if (!vncServer_.Start(dir_, x_.display(), vnc, 5900)) return *why = "VNC server did not start", false;
    if (!vnc_.Start(vnc, 5900, {}, 20000)) return *why = "no RFB session", false;
    // Both have sent the first whole picture.
    const auto limit = Clock::now() + 60s;
    while ((receiver_.log().Count() == 0 || vnc_.log().Count() == 0) && Clock::now() < limit)
      std::this_thread::sleep_for(50ms);
    if (receiver_.log().Count() == 0 || vnc_.log().Count() == 0) return *why = "no first picture", false;
    std::this_thread::sleep_for(2s);
    return true;
  }

  void TearDown() {
    vnc_.Stop();
    vncServer_.Stop();
    engine_.Stop();
    receiver_.Stop();
  }

  // Every workload, or the one named (for a profile of it).
  Table Measure(const std::string& only) {
    Table t;
    auto want = [&](const char* name) { return only.empty() || only == name; };
    if (want("video")) Video(t);
    if (want("slides")) Slides(t, 0);
    if (want("slides") || want("still")) Slides(t, kDefaultInterval);
    if (want("still")) Still(t);
    if (want("fields")) Fields(t);
    if (want("scroll")) Scroll(t);
    return t;
  }

 private:
  struct Window {
    Clock::time_point from, to;
    double engineCpu = 0, vncCpu = 0;
  };
  void Begin(Window& w) {
    w.from = Clock::now();
    w.engineCpu = -engine_.Cpu();
    w.vncCpu = -vncServer_.Cpu();
  }
  void End(Window& w) {
    w.to = Clock::now();
    w.engineCpu += engine_.Cpu();
    w.vncCpu += vncServer_.Cpu();
  }

  // With $AIRHOP_BENCH_PERF set, the engine's processes are profiled over the window (perf record
  // into $AIRHOP_BENCH_PERF-NAME.data), for the note's profiles.
  std::unique_ptr<e2e::Process> Profile(const std::string& name, double seconds) {
    const char* prefix = std::getenv("AIRHOP_BENCH_PERF");
    if (!prefix) return nullptr;
    std::string pids = std::to_string(engine_.pid());
    for (pid_t child : ChildrenOf(engine_.pid())) pids += "," + std::to_string(child);
    std::string tag = name;
    for (char& c : tag)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string file = std::string(prefix) + "-" + tag + ".data";
    auto perf = std::make_unique<e2e::Process>();
    perf->Start({"/usr/bin/perf", "record", "-q", "-F", "499", "--call-graph", "dwarf,32768", "-p", pids, "-o", file,
                 "--", "/bin/sleep", std::to_string(seconds)});
    return perf;
  }

  // A workload's window of `seconds` after one second of warming up, at send interval 0.
  // `beside` runs every 100 ms of the window, on the benchmark's own thread.
  void Streamed(Table& t, const std::string& name, double hz, double seconds, std::function<void(int)> draw,
                std::function<void(Table&, const StreamFigures&, const StreamFigures&)> extra = {},
                std::function<void()> beside = {}) {
    engine_.SetParam(kSendIntervalId, 0);
    Window w;
    {
      const auto start = Clock::now();
      Paced painter(hz, start + 1s + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)), draw);
      std::this_thread::sleep_until(start + 1s);
      auto perf = Profile(name, seconds);
      Begin(w);
      const auto end = start + 1s + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      for (auto next = Clock::now(); beside && next + 100ms < end; next += 100ms) {
        std::this_thread::sleep_until(next);
        beside();
      }
      std::this_thread::sleep_until(end);
      End(w);
      if (perf) perf->Wait(30s);
    }
    const StreamFigures e = Figures(receiver_.log(), w.from, w.to, w.engineCpu);
    const StreamFigures v = Figures(vnc_.log(), w.from, w.to, w.vncCpu);
    // Per change as well: a server that spreads one change over several pictures, or merges
    // several changes into one, shows it there.
    auto perChange = [hz](const StreamFigures& f, double perPicture) { return perPicture * f.picturesPerSecond / hz; };
    t.push_back({name, "pictures/s", e.picturesPerSecond, v.picturesPerSecond, true, ""});
    t.push_back({name, "bytes/picture", e.bytesPerPicture, v.bytesPerPicture, true, ""});
    t.push_back({name, "bytes/change", perChange(e, e.bytesPerPicture), perChange(v, v.bytesPerPicture), true, ""});
    t.push_back({name, "area/change (px)", perChange(e, e.areaPerPicture), perChange(v, v.areaPerPicture), true, ""});
    t.push_back({name, "rectangles/picture", e.rectsPerPicture, v.rectsPerPicture, true, ""});
    t.push_back({name, "CPU ms/picture", e.cpuMsPerPicture, v.cpuMsPerPicture, true, ""});
    t.push_back({name, "CPU % of a core", e.cpuPercent, v.cpuPercent, true, ""});
    if (extra) extra(t, e, v);
    std::this_thread::sleep_for(1500ms);  // let both settle before the next workload
  }

  // The yardstick is the direct compression of the frames on show, timed during the window: the
  // processor's speed on this machine drifts by a fifth and more within minutes, the servers' and
  // the yardstick's times must come from the same seconds.
  void Video(Table& t) {
    std::vector<double> direct;
    Streamed(t, "video 60/s", 60, 5, [this](int k) {
      painter_->ShowWhole(videoIds_[static_cast<std::size_t>(k % kVideoFrames)]);
      painter_->Sync();
    }, [&direct](Table& t, const StreamFigures& e, const StreamFigures& v) {
      const double jpeg = Percentile(direct, 50);
      t.push_back({"video 60/s", "one direct JPEG, CPU ms", jpeg, jpeg, false, ""});
      t.push_back({"video 60/s", "CPU/picture over one direct JPEG", e.cpuMsPerPicture / jpeg, v.cpuMsPerPicture / jpeg,
                   false, "engine <= 1.15"});
    }, [this, &direct] { direct.push_back(DirectJpegMs(video_[direct.size() % kVideoFrames])); });
    screen_ = video_[(60 * 6 - 1) % kVideoFrames];
    Rest();
  }

  // Waits until neither stream has carried a picture for a while: the screen as shown is settled.
  void Rest() {
    const auto limit = Clock::now() + 20s;
    std::size_t e = 0, v = 0;
    do {
      e = receiver_.log().Count();
      v = vnc_.log().Count();
      std::this_thread::sleep_for(700ms);
    } while ((e != receiver_.log().Count() || v != vnc_.log().Count()) && Clock::now() < limit);
  }

  void Slides(Table& t, int interval) {
    engine_.SetParam(kSendIntervalId, interval);
    Rest();
    const std::string name = "slides, interval " + std::to_string(interval);
    std::vector<Change> changes;
    Window between;
    double engineIdle = 0, vncIdle = 0, idleSeconds = 0;
    for (int s = 0; s < kSlides; ++s) {
      Change c = Diff(screen_, slides_[static_cast<std::size_t>(s)], Clock::now());
      c.t0 = Clock::now();
      painter_->ShowWhole(slideIds_[static_cast<std::size_t>(s)]);
      painter_->Sync();
      screen_ = slides_[static_cast<std::size_t>(s)];
      std::this_thread::sleep_until(c.t0 + 1s);
      Begin(between);
      std::this_thread::sleep_until(c.t0 + 2s);
      End(between);
      engineIdle += between.engineCpu;
      vncIdle += between.vncCpu;
      idleSeconds += std::chrono::duration<double>(between.to - between.from).count();
      last_ = c.t0;
      changes.push_back(std::move(c));
    }
    std::vector<double> eMs, vMs, ePictures, vPictures;
    int eMissed = 0, vMissed = 0;
    for (const Change& c : changes) {
      const Arrival e = Follow(receiver_.log(), c, kW, c.t0 + 2s);
      const Arrival v = Follow(vnc_.log(), c, kW, c.t0 + 2s);
      if (e.whole) eMs.push_back(e.ms), ePictures.push_back(e.pictures); else ++eMissed;
      if (v.whole) vMs.push_back(v.ms), vPictures.push_back(v.pictures); else ++vMissed;
    }
    t.push_back({name, "latency p50 ms", Percentile(eMs, 50), Percentile(vMs, 50), true, ""});
    t.push_back({name, "latency p95 ms", Percentile(eMs, 95), Percentile(vMs, 95), true, "engine <= VNC"});
    t.push_back({name, "pictures per slide (max)", ePictures.empty() ? 0 : *std::max_element(ePictures.begin(), ePictures.end()),
                 vPictures.empty() ? 0 : *std::max_element(vPictures.begin(), vPictures.end()), false, ""});
    t.push_back({name, "slides not whole within 2 s", static_cast<double>(eMissed), static_cast<double>(vMissed), false, "0"});
    t.push_back({name, "CPU % between slides", 100 * engineIdle / idleSeconds, 100 * vncIdle / idleSeconds, true, ""});
  }

  void Still(Table& t) {
    // The last slide went up at last_, at the default interval.
    Window repair, still;
    repair.from = last_;
    std::this_thread::sleep_until(last_ + 6s);
    auto perf = Profile("still", 10);
    Begin(still);
    std::this_thread::sleep_until(last_ + 16s);
    End(still);
    if (perf) perf->Wait(30s);
    (void)repair;
    t.push_back({"still 10 s, interval 30", "CPU % of a core", 100 * still.engineCpu / 10, 100 * still.vncCpu / 10, true,
                 "engine < 2"});
  }

  void Fields(Table& t) {
    painter_->ShowWhole(desktop_);
    painter_->Sync();
    screen_ = Desktop(kW, kH);
    Rest();
    std::vector<int> variant(fields_.size(), 0);
    std::uint32_t rnd = 12345;
    double changedArea = 0;
    int ticks = 0;
    Streamed(t, "fields 5% 25/s", 25, 5, [&](int) {
      for (std::size_t f = 0; f < fields_.size(); ++f) {
        rnd = rnd * 1103515245u + 12345u;
        const int next = static_cast<int>((rnd >> 8) % kFieldVariants);
        changedArea += FieldChange(variant[f], next);
        variant[f] = next;
        painter_->Show(fieldSheetId_, {0, next * kFieldH, kFieldW, kFieldH}, fields_[f].x, fields_[f].y);
      }
      painter_->Sync();
      ++ticks;
    }, [&](Table& t, const StreamFigures&, const StreamFigures&) {
      t.push_back({"fields 5% 25/s", "changed area/change (px)", changedArea / std::max(1, ticks),
                   changedArea / std::max(1, ticks), false, "area/change <= this"});
    });
    Rest();
  }

  // The bounding box of the pixels that differ between two variants of a field.
  double FieldChange(int from, int to) {
    int x0 = kFieldW, y0 = kFieldH, x1 = -1, y1 = -1;
    for (int y = 0; y < kFieldH; ++y)
      for (int x = 0; x < kFieldW; ++x)
        if (fieldSheet_.at(x, from * kFieldH + y) != fieldSheet_.at(x, to * kFieldH + y))
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    return x1 < 0 ? 0 : static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
  }

  void Scroll(Table& t) {
    const int viewH = kViewLines * kLineHeight;
    painter_->Show(documentId_, {0, 0, kViewW, viewH}, kViewX, kViewY);
    painter_->Sync();
    Rest();
    // Every line moves: the whole view changes at each step, but for lines that stay alike.
    double changedArea = 0;
    {
      int y0 = viewH, y1 = -1;
      for (int y = 0; y < viewH; ++y)
        for (int x = 0; x < kViewW; ++x)
          if (document_.at(x, y) != document_.at(x, y + kLineHeight)) y0 = std::min(y0, y), y1 = std::max(y1, y);
      changedArea = y1 < 0 ? 0 : static_cast<double>(kViewW) * (y1 - y0 + 1);
    }
    Streamed(t, "text scrolled 30/s", 30, 5, [&](int k) {
      const int top = ((k + 1) % (kDocLines - kViewLines)) * kLineHeight;
      painter_->Show(documentId_, {0, top, kViewW, viewH}, kViewX, kViewY);
      painter_->Sync();
    }, [&](Table& t, const StreamFigures&, const StreamFigures&) {
      t.push_back({"text scrolled 30/s", "changed area/change (px)", changedArea, changedArea, false,
                   "area/change <= this"});
    });
  }

  testing::TempSysRoot root_;
  std::filesystem::path dir_;
  e2e::XvfbServer x_;
  std::unique_ptr<ScreenPainter> painter_;
  Pixels screen_;  // what the screen shows now
  int desktop_ = 0;
  std::vector<Pixels> video_, slides_;
  std::vector<int> videoIds_, slideIds_;
  std::vector<Box> fields_;
  Pixels fieldSheet_, document_;
  int fieldSheetId_ = 0, documentId_ = 0;
  StreamReceiver receiver_;
  EngineServer engine_;
  VncServer vncServer_;
  RfbClient vnc_;
  Clock::time_point last_;
};

void Print(const Table& t, const char* title) {
  std::printf("\n%s\n", title);
  std::printf("| workload | metric | engine | VNC server | engine / VNC | goal |\n|---|---|---|---|---|---|\n");
  for (const Row& r : t) {
    char ratio[32] = "";
    const double q = r.medianRatio >= 0 ? r.medianRatio : r.Ratio();
    if (r.ratio && q != 0) std::snprintf(ratio, sizeof ratio, "%.2f", q);
    std::printf("| %s | %s | %.4g | %.4g | %s | %s |\n", r.workload.c_str(), r.metric.c_str(), r.engine, r.vnc, ratio,
                r.goal.c_str());
  }
  std::fflush(stdout);
}

int gRuns = 3;
std::string gOnly;

void ScreenShare(benchmark::State& state) {
  if (!VncServer::Available()) return state.SkipWithError("tigervnc-scraping-server is not installed");
  std::vector<Table> tables;
  for (auto _ : state) {
    for (int run = 0; run < gRuns; ++run) {
      BenchRun r;
      std::string why;
      if (!r.SetUp(&why)) {
        r.TearDown();
        return state.SkipWithError(why.c_str());
      }
      tables.push_back(r.Measure(gOnly));
      r.TearDown();
      Print(tables.back(), ("run " + std::to_string(run + 1)).c_str());
    }
  }
  Table median = tables.front();
  for (std::size_t i = 0; i < median.size(); ++i) {
    std::vector<double> e, v, q;
    for (const Table& t : tables) {
      if (i < t.size()) e.push_back(t[i].engine), v.push_back(t[i].vnc), q.push_back(t[i].Ratio());
    }
    median[i].engine = Percentile(e, 50);
    median[i].vnc = Percentile(v, 50);
    median[i].medianRatio = Percentile(q, 50);
  }
  Print(median, ("median of " + std::to_string(tables.size()) + " runs").c_str());
}
BENCHMARK(ScreenShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  // The private network before any thread: the servers and receivers bind addresses of their own.
  airhop::testing::PrivateNetwork::Get();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0)
      airhop::bench::gRuns = std::max(1, std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--only=", 7) == 0)
      airhop::bench::gOnly = argv[i] + 7;
    else if (std::strncmp(argv[i], "--encodings=", 12) == 0)
      airhop::bench::gEncodings = argv[i] + 12;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
