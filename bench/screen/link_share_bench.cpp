// The engine beside an established screen-sharing server on slow links: how far behind the screen
// each projector stays.
//
// The same Xvfb, painter, engine driver, VNC server (x0vncserver, Tight, JPEG quality 80) and
// receivers as screen_share_bench, but each receiver sits in a network namespace of its own
// ("the projector") and reaches its server through a shaped link of its own (shaped_link.h): the
// given rate each way and 2 ms of delay each way. Per rate (20 and 6 Mbit/s by default):
//
//   video       every pixel changes 60 times a second for 5 s: pictures/s, and how long after the
//               last change the last picture arrived ("behind"); lossless repairs of JPEG pictures
//               that follow are not counted
//   scroll      a text window scrolled by one line 30 times a second for 5 s: the same figures
//   slides      a new slide every 2 s, 6 slides: latency from the change until the picture is whole
//   sound       the engine alone, in a session of its own that also sends the PC's sound (a private
//               PulseAudio server, the virtual audio driver's sink, a player of endless silence):
//               its audio frames' timing on the quiet link, then beside the video (see sound_timing.h)
//
// Both servers run at the same time, each on its own link; the engine at send interval 0. "frame
// time" is one picture's bytes at the link's rate, the goal's yardstick for "behind". Run from the
// build folder, as root: bench/link_share_bench [--runs=N] [--rates=20,6]
// [--only=video|scroll|slides|sound] [--sound=44100:16:2] [--queue=fifo|priority] [--bulk]
// (default 3 runs; each run's table, then the medians). --queue says what the link's queue does
// (shaped_link.h): one FIFO for every packet, or a queue per priority as a Wi-Fi link's access
// categories are. --bulk adds, in the sound pass, a TCP flow beside the video that keeps the
// engine's link full (BulkFlow). Needs Xvfb, tigervnc-scraping-server, tc, pulseaudio.
// Not a test: it measures this machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/screen/picture_stats.h"
#include "bench/screen/rfb_client.h"
#include "bench/screen/screen_painter.h"
#include "bench/screen/servers.h"
#include "bench/screen/shaped_link.h"
#include "bench/screen/sound_timing.h"
#include "bench/screen/stream_receiver.h"
#include "bench/screen/workload_pictures.h"
#include "outside/drivers/virtual_audio_driver.h"
#include "tests/support/private_network.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::bench {
namespace {

using namespace std::chrono_literals;
constexpr int kW = 1920, kH = 1080;
constexpr int kSendIntervalId = 1001;
constexpr int kSlides = 6;
constexpr auto kSlideEvery = 2s;
constexpr int kVideoFrames = 8;
constexpr int kLineHeight = 18, kViewX = 320, kViewY = 60, kViewW = 1280, kViewLines = 53, kDocLines = 1200;
constexpr int kDelayMs = 2;
constexpr double kSoundFrameMs = 50;
// How far back a sound frame's lateness is measured from (sound_timing.h): longer than any queue
// the link holds (tbf: 200 ms), shorter than the spells between the engine's clock corrections.
constexpr auto kSoundMemory = 2s;
// Engine: PC 198.51.100.1, projector .2; VNC: PC 203.0.113.1, viewer .2.
const char* const kEnginePc = "198.51.100.1";
const char* const kEngineProjector = "198.51.100.2";
const char* const kVncPc = "203.0.113.1";
const char* const kVncViewer = "203.0.113.2";

struct Row {
  std::string link, workload, metric;
  double engine = 0, vnc = 0;
  std::string goal;
  bool engineOnly = false;  // the VNC server has no such figure
};
using Table = std::vector<Row>;

struct Namespaces {
  int pc = -1, projector = -1;
};
Namespaces gNs;
LinkQueue gQueue = LinkQueue::kFifo;
bool gBulk = false;
// The projector's raw sound format in the sound pass: rate:bits:channels.
std::string gSound = "44100:16:2";

double SoundBytesPerSecond(const std::string& format) {
  unsigned rate = 0, bits = 0, channels = 0;
  if (std::sscanf(format.c_str(), "%u:%u:%u", &rate, &bits, &channels) != 3) return 0;
  return static_cast<double>(rate) * bits / 8 * channels;
}

// How long after the painter's last change at `stop` the last picture that follows the workload
// arrived. Pictures after `stop` count until the first repair: a picture with no JPEG in a stream
// that carried JPEG (the engine's lossless resend of the area), or one that covers less than half
// of `changedArea`, the area every change of the workload covers (the VNC server's refresh of its
// lossy area, piece by piece). Repairs improve a picture the projector already shows.
double BehindMs(const PictureLog& log, Clock::time_point from, Clock::time_point stop, double changedArea) {
  bool lossyStream = false;
  for (const Picture& p : log.Between(from, stop)) lossyStream = lossyStream || p.lossy;
  Clock::time_point last = stop;
  for (const Picture& p : log.Between(stop, stop + 4s)) {
    double area = 0;
    for (const Box& b : p.boxes) area += static_cast<double>(b.Area());
    if ((lossyStream && !p.lossy) || area < changedArea / 2) break;
    last = p.arrived;
  }
  return std::chrono::duration<double, std::milli>(last - stop).count();
}

// With --bulk: a TCP flow of its own that sends as fast as the engine's link takes it, from the
// PC to the projector's side, beside the engine's streams: what a sound frame meets on a link
// whose queue is kept full (the measurement's counter-check).
class BulkFlow {
 public:
  ~BulkFlow() { Stop(); }
  void Start() {
    InNamespace(gNs.projector, [&] { listen_ = Listen(kEngineProjector, kBulkPort); });
    if (listen_ < 0) return;
    sink_ = std::thread([this] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      char buffer[65536];
      while (fd >= 0 && !stop_.load()) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
      if (fd >= 0) ::close(fd);
    });
    std::thread([this] {
      InNamespace(gNs.pc, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kBulkPort);
        ::inet_pton(AF_INET, kEngineProjector, &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          ::close(fd);
          return;
        }
        sender_ = std::thread([this, fd] {
          static const std::vector<char> block(65536, 0x55);
          while (!stop_.load()) {
            pollfd q{fd, POLLOUT, 0};
            if (::poll(&q, 1, 50) > 0 && ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
              break;
          }
          ::close(fd);
        });
      });
    }).join();
  }
  void Stop() {
    stop_ = true;
    for (std::thread* t : {&sender_, &sink_})
      if (t->joinable()) t->join();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }

 private:
  static constexpr std::uint16_t kBulkPort = 5999;
  static int Listen(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread sink_, sender_;
};

class LinkRun {
 public:
  LinkRun() : x_({{kW, kH}}) {}

  // With `sound` (a raw format), the engine's session also sends the PC's sound.
  bool SetUp(int kbit, const std::string& sound, std::string* why) {
    kbit_ = kbit;
    sound_ = sound;
    dir_ = root_.path() / "bench";
    std::filesystem::create_directories(dir_);
    if (!x_.ok()) return *why = "no Xvfb", false;
    painter_ = std::make_unique<ScreenPainter>(x_.display());
    if (!painter_->ok()) return *why = "no painter", false;
    screen_ = Desktop(kW, kH);
    desktop_ = painter_->Prepare(screen_);
    painter_->ShowWhole(desktop_);
    painter_->Sync();
    for (int i = 0; i < kVideoFrames; ++i) videoIds_.push_back(painter_->Prepare(VideoFrame(kW, kH, i)));
    for (int i = 0; i < kSlides; ++i) slides_.push_back(Slide(kW, kH, i));
    for (const Pixels& p : slides_) slideIds_.push_back(painter_->Prepare(p));
    document_ = Document(kViewW, kDocLines, kLineHeight);
    documentId_ = painter_->Prepare(document_);

    if (!engineLink_.Start(gNs.pc, gNs.projector, "ahle", kEnginePc, kEngineProjector, kDelayMs, why)) return false;
    if (!vncLink_.Start(gNs.pc, gNs.projector, "ahlv", kVncPc, kVncViewer, kDelayMs, why)) return false;
    if (!engineLink_.SetRate(kbit, gQueue) || !vncLink_.SetRate(kbit, gQueue)) return *why = "tc tbf failed", false;
    std::map<std::string, std::string> env;
    if (!sound.empty()) {
      // The PC's sound as the sound end-to-end test plays it, read by the engine itself from the
      // driver (the system before Vista: no service in between).
      pulse_ = std::make_unique<testing::PulseServer>();
      if (!pulse_->ready() || !pulse_->AddNullSink("speakers", "PC Speakers") ||
          pulse_->Pactl({"set-default-sink", "speakers"}) != 0)
        return *why = "no PulseAudio server", false;
      if (!outside::VirtualAudioDriver(pulse_->server()).Install()) return *why = "no virtual audio sink", false;
      player_ = std::make_unique<testing::PcmPlayer>(pulse_->server(), "", testing::PcmPlayer::Format{48000, 2},
                                                     "/dev/zero", "background");
      if (!player_->ok()) return *why = "no player", false;
      env = {{"PULSE_SERVER", pulse_->server()}, {"AIRHOP_WINVER", "XP"}, {"AIRHOP_SYSROOT", root_.path().string()}};
    }

    bool listening = false;
    InNamespace(gNs.projector, [&] { listening = receiver_.Start(kEngineProjector, 3621); });
    if (!listening) return *why = "stream port taken", false;
    const auto block = dir_ / "block.bin";
    const std::string spec = std::string(kEngineProjector) + ",platform=9,audio=" + (sound.empty() ? "none" : sound) +
                             ",panel=1920x1080,framebuffers=8:1920x1080";
    if (!e2e::WriteBlock(block, spec)) return *why = "no capability block", false;
    if (!engine_.Start(dir_, x_.display(), kEngineProjector, kEnginePc, block, env))
      return *why = "engine did not connect", false;
    if (!vncServer_.Start(dir_, x_.display(), kVncPc, 5900)) return *why = "VNC server did not start", false;
    bool viewing = false;
    InNamespace(gNs.projector, [&] { viewing = vnc_.Start(kVncPc, 5900, {}, 20000); });
    if (!viewing) return *why = "no RFB session", false;
    engine_.SetParam(kSendIntervalId, 0);
    const auto limit = Clock::now() + 60s;
    while ((receiver_.log().Count() == 0 || vnc_.log().Count() == 0) && Clock::now() < limit)
      std::this_thread::sleep_for(50ms);
    if (receiver_.log().Count() == 0 || vnc_.log().Count() == 0) return *why = "no first picture", false;
    Rest();
    return true;
  }

  void TearDown() {
    vnc_.Stop();
    vncServer_.Stop();
    engine_.Stop();
    receiver_.Stop();
    player_.reset();
    pulse_.reset();
    engineLink_.Stop();
    vncLink_.Stop();
  }

  Table Measure(const std::string& only) {
    Table t;
    if (!sound_.empty()) {
      Sound(t);
      return t;
    }
    if (only.empty() || only == "video") Video(t);
    if (only.empty() || only == "scroll") Scroll(t);
    if (only.empty() || only == "slides") Slides(t);
    return t;
  }

 private:
  std::string Link() const { return std::to_string(kbit_ / 1000) + " Mbit/s"; }

  // Waits until neither stream has carried a picture for a while.
  void Rest() {
    const auto limit = Clock::now() + 30s;
    std::size_t e = 0, v = 0;
    do {
      e = receiver_.log().Count();
      v = vnc_.log().Count();
      std::this_thread::sleep_for(1500ms);
    } while ((e != receiver_.log().Count() || v != vnc_.log().Count()) && Clock::now() < limit);
  }

  // draw(k) at hz for `seconds` after one second of warming up; pictures/s over the window, how
  // far behind each projector was when the painter stopped, and the time one picture takes on the
  // link.
  void Streamed(Table& t, const std::string& name, double hz, double seconds, double changedArea,
                const std::function<void(int)>& draw) {
    const auto start = Clock::now();
    const auto from = start + 1s;
    const auto end = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point stop = start;
    for (int k = 0;; ++k) {
      const auto at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / hz));
      if (at >= end) break;
      std::this_thread::sleep_until(at);
      draw(k);
      stop = Clock::now();
    }
    std::this_thread::sleep_until(stop + 4500ms);
    const StreamFigures e = Figures(receiver_.log(), from, end, 0);
    const StreamFigures v = Figures(vnc_.log(), from, end, 0);
    const double bytesPerMs = kbit_ / 8.0;
    t.push_back({Link(), name, "pictures/s", e.picturesPerSecond, v.picturesPerSecond, "engine >= VNC"});
    t.push_back({Link(), name, "behind ms", BehindMs(receiver_.log(), from, stop, changedArea),
                 BehindMs(vnc_.log(), from, stop, changedArea),
                 "engine <= frame time + RTT"});
    t.push_back({Link(), name, "frame time ms", e.bytesPerPicture / bytesPerMs, v.bytesPerPicture / bytesPerMs, ""});
    Rest();
  }

  void Video(Table& t) {
    Streamed(t, "video 60/s", 60, 5, static_cast<double>(kW) * kH, [this](int k) {
      painter_->ShowWhole(videoIds_[static_cast<std::size_t>(k % kVideoFrames)]);
      painter_->Sync();
    });
  }

  // The sound's timing on the quiet link, then while the video fills it. Frames are due by the
  // PCM they carry; "late" is late against the earliest frame of the last two seconds
  // (sound_timing.h).
  void Sound(Table& t) {
    const double byteRate = SoundBytesPerSecond(sound_);
    const std::string name = "sound " + sound_;
    const auto limit = Clock::now() + 30s;
    while (receiver_.sound().Count() < 40 && Clock::now() < limit) std::this_thread::sleep_for(100ms);
    // The stream's first seconds (empty frames, then the backlog) are out of every frame's memory.
    std::this_thread::sleep_for(kSoundMemory + 1s);
    const auto quietFrom = Clock::now();
    std::this_thread::sleep_for(3s);
    const auto quietTo = Clock::now();
    Table pictures;
    const auto videoStart = Clock::now();
    BulkFlow bulk;
    if (gBulk) bulk.Start();
    Video(pictures);
    bulk.Stop();
    const auto from = videoStart + 1s, to = from + 5s;
    const auto all = receiver_.sound().All();
    const Span quietSpan{quietFrom, quietTo}, videoSpan{from, to};
    const SoundTiming quiet = TimeSound(all, byteRate, kSoundMemory, quietSpan, kSoundFrameMs);
    const SoundTiming busy = TimeSound(all, byteRate, kSoundMemory, videoSpan, kSoundFrameMs);
    const auto row = [&](const std::string& workload, const std::string& metric, double value, const std::string& goal) {
      t.push_back({Link(), workload, metric, value, 0, goal, true});
    };
    for (const auto& [where, s] : {std::pair{", quiet link", quiet}, std::pair{", beside video", busy}}) {
      row(name + where, "frames/s", s.framesPerSecond, "20");
      row(name + where, "longest gap ms", s.longestGapMs, "");
      row(name + where, "late p95 ms", s.lateP95Ms, "");
      row(name + where, "latest frame ms", s.latestMs, "");
      row(name + where, "frames later than 50 ms", s.lateFrames, "0");
    }
    for (const Row& r : pictures)
      if (r.metric == "pictures/s") row("video 60/s, with sound", r.metric, r.engine, "");
  }

  void Scroll(Table& t) {
    const int viewH = kViewLines * kLineHeight;
    painter_->Show(documentId_, {0, 0, kViewW, viewH}, kViewX, kViewY);
    painter_->Sync();
    Rest();
    Streamed(t, "text scrolled 30/s", 30, 5, static_cast<double>(kViewW) * viewH, [&](int k) {
      const int top = ((k + 1) % (kDocLines - kViewLines)) * kLineHeight;
      painter_->Show(documentId_, {0, top, kViewW, viewH}, kViewX, kViewY);
      painter_->Sync();
    });
    // What the screen shows now, for the slides' change masks: the scrolled view is one region.
    painter_->ShowWhole(desktop_);
    painter_->Sync();
    screen_ = Desktop(kW, kH);
    Rest();
  }

  void Slides(Table& t) {
    std::vector<Change> changes;
    for (int s = 0; s < kSlides; ++s) {
      const Pixels& slide = slides_[static_cast<std::size_t>(s)];
      Change c;
      c.mask.resize(slide.data.size());
      for (std::size_t i = 0; i < slide.data.size(); ++i) {
        c.mask[i] = screen_.data[i] != slide.data[i];
        c.changed += c.mask[i];
      }
      c.t0 = Clock::now();
      painter_->ShowWhole(slideIds_[static_cast<std::size_t>(s)]);
      painter_->Sync();
      screen_ = slide;
      std::this_thread::sleep_until(c.t0 + kSlideEvery);
      changes.push_back(std::move(c));
    }
    std::vector<double> eMs, vMs;
    int eMissed = 0, vMissed = 0;
    for (const Change& c : changes) {
      const Arrival e = Follow(receiver_.log(), c, kW, c.t0 + kSlideEvery);
      const Arrival v = Follow(vnc_.log(), c, kW, c.t0 + kSlideEvery);
      if (e.whole) eMs.push_back(e.ms); else ++eMissed;
      if (v.whole) vMs.push_back(v.ms); else ++vMissed;
    }
    t.push_back({Link(), "slides every 2 s", "latency p50 ms", Percentile(eMs, 50), Percentile(vMs, 50), "engine <= VNC"});
    t.push_back({Link(), "slides every 2 s", "latency p95 ms", Percentile(eMs, 95), Percentile(vMs, 95), "engine <= VNC"});
    t.push_back({Link(), "slides every 2 s", "slides not whole within 2 s", static_cast<double>(eMissed),
                 static_cast<double>(vMissed), "0"});
  }

  int kbit_ = 0;
  std::string sound_;
  testing::TempSysRoot root_;
  std::filesystem::path dir_;
  e2e::XvfbServer x_;
  std::unique_ptr<ScreenPainter> painter_;
  Pixels screen_;
  int desktop_ = 0;
  std::vector<int> videoIds_, slideIds_;
  std::vector<Pixels> slides_;
  Pixels document_;
  int documentId_ = 0;
  ShapedLink engineLink_, vncLink_;
  std::unique_ptr<testing::PulseServer> pulse_;
  std::unique_ptr<testing::PcmPlayer> player_;
  StreamReceiver receiver_;
  EngineServer engine_;
  VncServer vncServer_;
  RfbClient vnc_;
};

void Print(const Table& t, const std::string& title) {
  std::printf("\n%s\n", title.c_str());
  std::printf("| link | workload | metric | engine | VNC server | goal |\n|---|---|---|---|---|---|\n");
  for (const Row& r : t) {
    char vnc[32] = "-";
    if (!r.engineOnly) std::snprintf(vnc, sizeof vnc, "%.4g", r.vnc);
    std::printf("| %s | %s | %s | %.4g | %s | %s |\n", r.link.c_str(), r.workload.c_str(), r.metric.c_str(), r.engine, vnc,
                r.goal.c_str());
  }
  std::fflush(stdout);
}

int gRuns = 3;
std::vector<int> gRates = {20, 6};
std::string gOnly;

void LinkShare(benchmark::State& state) {
  if (!VncServer::Available()) return state.SkipWithError("tigervnc-scraping-server is not installed");
  if (gNs.pc < 0 || gNs.projector < 0) return state.SkipWithError("no network namespaces (run as root)");
  std::vector<Table> tables;
  for (auto _ : state) {
    for (int run = 0; run < gRuns; ++run) {
      Table all;
      for (int mbit : gRates) {
        // The pictures beside the VNC server, then the engine's session with sound.
        for (const std::string& sound : {std::string(), gSound}) {
          if (sound.empty() ? gOnly == "sound" : !(gOnly.empty() || gOnly == "sound")) continue;
          LinkRun r;
          std::string why;
          if (!r.SetUp(mbit * 1000, sound, &why)) {
            r.TearDown();
            return state.SkipWithError(why.c_str());
          }
          const Table t = r.Measure(gOnly);
          r.TearDown();
          all.insert(all.end(), t.begin(), t.end());
        }
      }
      tables.push_back(all);
      Print(all, "run " + std::to_string(run + 1));
    }
  }
  Table median = tables.front();
  for (std::size_t i = 0; i < median.size(); ++i) {
    std::vector<double> e, v;
    for (const Table& t : tables)
      if (i < t.size()) e.push_back(t[i].engine), v.push_back(t[i].vnc);
    median[i].engine = Percentile(e, 50);
    median[i].vnc = Percentile(v, 50);
  }
  Print(median, "median of " + std::to_string(tables.size()) + " runs");
}
BENCHMARK(LinkShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  // The benchmark's own namespace (the PC's side, where Xvfb and both servers run) before any
  // thread; the projectors' namespace beside it.
  const auto& net = airhop::testing::PrivateNetwork::Get();
  if (net.isolated()) {
    airhop::bench::gNs.pc = airhop::bench::CurrentNamespace();
    airhop::bench::gNs.projector = airhop::bench::NewNamespace();
  }
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      airhop::bench::gRuns = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      airhop::bench::gOnly = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--sound=", 8) == 0) {
      airhop::bench::gSound = argv[i] + 8;
    } else if (std::strcmp(argv[i], "--bulk") == 0) {
      airhop::bench::gBulk = true;
    } else if (std::strcmp(argv[i], "--queue=priority") == 0) {
      airhop::bench::gQueue = airhop::bench::LinkQueue::kPriority;
    } else if (std::strncmp(argv[i], "--rates=", 8) == 0) {
      airhop::bench::gRates.clear();
      std::stringstream list(argv[i] + 8);
      for (std::string item; std::getline(list, item, ',');)
        if (std::atoi(item.c_str()) > 0) airhop::bench::gRates.push_back(std::atoi(item.c_str()));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
