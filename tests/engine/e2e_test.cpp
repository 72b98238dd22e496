// The screen on the projector, end to end: an Xvfb of the test's own, the engine library loaded by
// the test driver as the main program loads it, and the projector peer on hosts 2 and 3 of the
// test's private network (the PC is host 1).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/logviewer/ring_view.h"
#include "tests/engine/channel_lines.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;

// Bounds of failures only: how long a busy machine (or a sanitizer build) may take to show a frame,
// a driver's answer or the whole picture.
constexpr auto kFrameLimit = 60s;
constexpr auto kAnswerLimit = 30s;
// How close a picture with JPEG areas comes to the screen.
constexpr double kClose = 30.0;

constexpr int kWidth = 1024, kHeight = 768;
constexpr const char* kKey = "12345678";
// Projector i's address.
std::string Address(std::size_t i) { return testing::PrivateNetwork::Get().HostText(2 + static_cast<int>(i)); }
// A platform without built-in defaults: the engine sees exactly what the peer declares.
constexpr int kPlatform = 9;
constexpr const char* kCommonKeys = "\"audio\": \"none\", \"platform\": 9";

struct ProjectorSetup {
  std::string extra;  // more --projector keys for the peer and the block, "key=value,..."
  int crypt = 0;
  int mode = 0;  // what the peer's preset stream expects: 0 with header, 1 without
};

// One end-to-end session: X server, painted screen, peer, engine copy and driver.
class Session {
 public:
  Session(const std::vector<ProjectorSetup>& projectors, const std::string& debugIni = "")
      : x_({{kWidth, kHeight}}), projectors_(projectors) {
    dir_ = root_.path() / "e2e";
    fs::create_directories(dir_);
    if (!x_.ok()) return;
    painter_ = std::make_unique<Painter>(x_.display(), 0);
    if (!painter_->ok()) return;
    painter_->Draw(1);
    std::ostringstream json;
    json << "{\"projectors\": [";
    for (std::size_t i = 0; i < projectors.size(); ++i) {
      const ProjectorSetup& p = projectors[i];
      json << (i ? ", " : "") << "{\"address\": \"" << Address(i) << "\", \"name\": \"PJ" << i + 1
           << "\", " << kCommonKeys << ", \"rect_header_bits\": " << (p.mode == 1 ? 32 : 16);
      std::stringstream extra(p.extra);
      for (std::string kv; std::getline(extra, kv, ',');) {
        const auto eq = kv.find('=');
        const std::string value = kv.substr(eq + 1);
        const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        json << ", \"" << kv.substr(0, eq) << "\": " << (number ? value : "\"" + value + "\"");
      }
      json << ", \"preset\": {\"mode\": " << p.mode << ", \"crypt\": " << p.crypt << ", \"key\": \"" << kKey
           << "\", \"width\": " << kWidth << ", \"height\": " << kHeight << ", \"bpp\": 32}}";
    }
    json << "]}";
    peer_ = std::make_unique<Peer>(dir_ / "peer", json.str());
    engine_ = EngineCopy(dir_ / "engine", debugIni);
    ok_ = peer_->ok();
  }

  ~Session() {
    // A failed test leaves its files (events, snapshots, screen) for a look.
    if (::testing::Test::HasFailure()) {
      const fs::path keep = fs::temp_directory_path() / ("airhop-e2e-" + std::to_string(::getpid()));
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
        if (!e.is_regular_file() || e.path().extension() == ".so") continue;
        const fs::path to = keep / fs::relative(e.path(), dir_);
        fs::create_directories(to.parent_path(), ec);
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
      }
      std::fprintf(stderr, "files of the failed session: %s\n", keep.c_str());
    }
  }

  bool ok() const { return ok_; }
  Painter& painter() { return *painter_; }
  Peer& peer() { return *peer_; }
  Process& driver() { return driver_; }

  // Starts the driver: every projector added, then `extra` options; the first line after connect.
  bool StartDriver(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(), "--engine",
                                     engine_.string(), "--stdin", "--seconds", "0", "--poll-ms", "100"};
    for (std::size_t i = 0; i < projectors_.size(); ++i) {
      const ProjectorSetup& p = projectors_[i];
      std::string spec = Address(i) + ",audio=none,platform=" + std::to_string(kPlatform) +
                         ",rect_header_bits=" + (p.mode == 1 ? "32" : "16");
      if (!p.extra.empty()) spec += "," + p.extra;
      const fs::path block = dir_ / ("block" + std::to_string(i) + ".bin");
      if (!WriteBlock(block, spec)) return false;
      std::string arg = Address(i) + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) + ",cap=" + block.string();
      if (p.crypt) arg += ",crypt=" + std::to_string(p.crypt) + ",key=" + kKey;
      argv.push_back("--projector");
      argv.push_back(arg);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = {{"DISPLAY", x_.display()},
                                              {"AIRHOP_SYSROOT", root_.path().string()},
                                              {testing::kSessionBusVariable, testing::NoSessionBus(dir_)}};
    if (!driver_.Start(argv, env, dir_ / "driver.stderr"))
      return false;
    return driver_.WaitFor("connect 1", kFrameLimit).has_value();
  }

  // Ends the session as the main program does; the driver's exit status.
  int EndDriver() {
    driver_.WriteLine("quit");
    auto st = driver_.Wait(kAnswerLimit);
    return st.value_or(-99);
  }

  bool HasLine(const std::string& prefix) const {
    for (const auto& l : driver_.Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Waits until PJn's framebuffer shows the screen: equal to it, or with `minPsnr` 0 at least that
  // close, compared whenever the stream has been quiet for `quiet`. The last comparison, when the
  // limit came first.
  Comparison WaitMatches(int projector, double minPsnr = 0, std::chrono::milliseconds quiet = 300ms) {
    const std::string pj = "PJ" + std::to_string(projector);
    const auto end = std::chrono::steady_clock::now() + kFrameLimit;
    Comparison cmp;
    while (std::chrono::steady_clock::now() < end) {
      if (!peer_->WaitStill(pj, quiet, kFrameLimit)) break;
      cmp = CompareWith(projector);
      if (cmp.ok && (minPsnr == 0 ? cmp.equal : cmp.psnr >= minPsnr)) break;
      // Not yet: more frames are on their way; wait for the next one rather than compare again.
      peer_->WaitFrames(pj, peer_->Frames(pj) + 1, 1s);
    }
    return cmp;
  }

  // Lets a display cycle pass, so that a setting the engine reads once per cycle is in force for
  // every change after this: a small box in a new colour, drawn after the setting, until PJ1 shows
  // it. Every cycle after the one that carried the box began after the setting. (The lossless
  // repair of earlier JPEG areas may still be on its way: the picture need only be close.)
  bool Settle() {
    painter_->Box(0, 0, 16, 16, 0x203040u + 0x0C1014u * static_cast<std::uint32_t>(++settles_));
    return WaitMatches(1, kClose).psnr >= kClose;
  }

  // Waits until PJ1's frames after the first `from` satisfy `enough`; then lets those still on their
  // way arrive. The frames after `from`.
  std::vector<std::string> WaitFramesAfter(int from, const std::function<bool(const std::vector<std::string>&)>& enough) {
    const auto after = [&] {
      auto all = peer_->Events("frame", "PJ1");
      return std::vector<std::string>(all.begin() + std::min<std::ptrdiff_t>(from, static_cast<std::ptrdiff_t>(all.size())), all.end());
    };
    for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
      if (enough(after())) break;
      std::this_thread::sleep_for(50ms);
    }
    peer_->WaitStill("PJ1", 300ms, kFrameLimit);
    return after();
  }

  // The screen against PJn's framebuffer.
  Comparison CompareWith(int projector) {
    const fs::path png = dir_ / ("PJ" + std::to_string(projector) + ".png");
    const fs::path ppm = dir_ / "screen.ppm";
    const std::string answer = peer_->Control("snapshot PJ" + std::to_string(projector) + " " + png.string());
    if (answer.rfind("ok", 0) != 0 || !painter_->Grab(ppm)) return {};
    return Compare(ppm, png);
  }

 private:
  testing::TempSysRoot root_;
  fs::path dir_;
  XvfbServer x_;
  std::vector<ProjectorSetup> projectors_;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<Peer> peer_;
  fs::path engine_;
  Process driver_;
  bool ok_ = false;
  int settles_ = 0;
};

std::vector<std::string> PlayAll(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back("--play");
    out.push_back(std::to_string(i));
  }
  return out;
}

// The frames the engine encodes, counted from its rectangle log, which the test switches on before
// the engine starts: what the engine did, also where no projector received it.
class EncodedFrames {
 public:
  EncodedFrames() {
    ok_ = !ring_.Open("RVCRECTLOG", /*create=*/true);
    if (ok_) ring_.Set(logviewer::RingView::kEnable, true);
  }
  bool ok() const { return ok_; }
  // Waits until at least `count` frames were encoded.
  bool WaitFor(int count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::uint32_t written = ring_.WriteIndex();
      if (written - read_ > logviewer::RingView::kLineCount) read_ = written - logviewer::RingView::kLineCount;
      for (; read_ != written; ++read_)
        if (ring_.Line(read_).find("rects:") != std::string::npos) ++count_;
      if (count_ >= count) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  logviewer::RingView ring_;
  bool ok_ = false;
  std::uint32_t read_ = 0;
  int count_ = 0;
};

// With the channels on: a statistics line per cycle in the performance channel, a send-control line
// and a tab-separated line under the table's header from the second cycle on; the debug file's
// send-control tunables in the send-control channel, and its [MDL] Sleep as the send interval.
TEST(EngineE2eTest, StatisticsAndTunablesAppearInTheirChannels) {
  Session s({{"", 0, 0}}, "[MDL]\nSleep=45\n[Tuning]\nLimitKBPS=1234\nMaxWait=7\n");
  ASSERT_TRUE(s.ok());
  ChannelLines performance("RVCPERFORMANCELOG"), table("RVCPERFORMANCELOG2"), sendCtrl("RVCSENDCTRLLOG"),
      global("RVCGLOBALLOG");
  ASSERT_TRUE(performance.ok() && table.ok() && sendCtrl.ok() && global.ok());
  ASSERT_TRUE(s.StartDriver(PlayAll(1)));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  for (unsigned seed = 2; seed < 5; ++seed) {
    const int before = s.peer().Frames("PJ1");
    s.painter().Draw(seed);
    ASSERT_TRUE(s.peer().WaitFrames("PJ1", before + 1, kFrameLimit));
  }
  // (The stamps in front are the ring's: the viewer made it here.)
  const std::regex cycleLine(R"((^| )RECT[ \d]{2}\d+ OPT[ \d]{2}\d+ CAP[ \d]{2}\d+ CUR[ \d]{2}\d+ )"
                             R"(ENC[ \d]{2}\d+ SEND[ \d]{2}\d+ CPU[ \d]{2}\d+%$)");
  const std::regex sendLine(R"(,int,\d+\t,snd,\d+\t,w,45\t,dat,\d+\t$)");
  // time, last write, throughput, interval, wait (the Sleep), fps, load, rectangles, area, size,
  // capture, compare, resize, encode, other, data.
  const std::regex tableLine(R"(^\d+\t\d+\t\d+\.\d+\t\d+\t45\t\d+\.\d\t\d+\t\d+\t\d+\t\d+\t\d+\t\d+\t\d+\t\d+\t\d+\t\d+\t$)");
  for (int i = 0; i < 200 && (performance.Count(cycleLine) < 4 || table.Count(tableLine) < 3); ++i)
    std::this_thread::sleep_for(50ms);  // the lines of the cycles after the last frame
  EXPECT_GE(performance.Count(cycleLine), 4);
  EXPECT_GE(sendCtrl.Count(sendLine), 3);
  EXPECT_GE(table.Count(tableLine), 3);
  const std::vector<std::string> rows = table.Lines();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "#time\t#msSend\t#thrput\t#intval\t#msWait\t#fps\t#CPU\t#rects\t#area\t#size\t#msCap\t#msCmp\t"
                          "#msRes\t#msEnc\t#msOth\t#gtData\t");
  // Every cycle's line comes after the header: none before the display was added.
  EXPECT_EQ(table.Count(std::regex("^#time")), 1);
  EXPECT_EQ(sendCtrl.Count(std::regex(R"(\[Tuning\] LimitKBPS:1234$)")), 1);
  EXPECT_EQ(sendCtrl.Count(std::regex(R"(\[Tuning\] MaxWait:7$)")), 1);
  EXPECT_EQ(sendCtrl.Count(std::regex(R"(\[Tuning\] RecoverKBPS:0$)")), 1);
  EXPECT_GE(global.Count(std::regex("interval:45 / wait:45$")), 3);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

int FramesWith(Peer& peer, const std::string& projector, const std::string& encoding) {
  int n = 0;
  for (const std::string& f : peer.Events("frame", projector))
    if (f.find("\"" + encoding + "\"") != std::string::npos) ++n;
  return n;
}

struct StreamCase {
  const char* name;
  int projectors;
  int mode;
  int crypt;
  const char* extra;
  double minPsnr;  // 0: the framebuffer must equal the screen
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, FramebufferMatchesTheStillScreen) {
  const StreamCase& c = GetParam();
  std::vector<ProjectorSetup> setups(static_cast<std::size_t>(c.projectors), ProjectorSetup{c.extra, c.crypt, c.mode});
  Session s(setups);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(PlayAll(setups.size())));
  for (int i = 1; i <= c.projectors; ++i) ASSERT_TRUE(s.peer().WaitFrames("PJ" + std::to_string(i), 1, kFrameLimit));
  // A change while streaming, then a still screen.
  s.painter().Draw(2);
  for (int i = 1; i <= c.projectors; ++i) {
    const std::string pj = "PJ" + std::to_string(i);
    const Comparison cmp = s.WaitMatches(i, c.minPsnr);
    ASSERT_TRUE(cmp.ok) << pj << " " << cmp.text;
    if (c.minPsnr == 0)
      EXPECT_TRUE(cmp.equal) << pj << " " << cmp.text;
    else
      EXPECT_GE(cmp.psnr, c.minPsnr) << pj << " " << cmp.text;
  }
  const auto frames = s.peer().Events("frame", "PJ1");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(JsonInt(frames.back(), "mode"), c.mode);
  const char* const kEncryption[] = {"none", "des", "aes"};
  EXPECT_NE(frames.back().find(std::string("\"encryption\": \"") + kEncryption[c.crypt] + "\""), std::string::npos);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_TRUE(s.HasLine("end status=2 error=0"));
  EXPECT_TRUE(s.HasLine("released"));
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamTest,
    ::testing::Values(StreamCase{"OneModeZeroPlain", 1, 0, 0, "", 0}, StreamCase{"OneModeOneDes", 1, 1, 1, "", 0},
                      StreamCase{"TwoModeZeroAes", 2, 0, 2, "", 0}, StreamCase{"TwoModeOnePlain", 2, 1, 0, "", 0},
                      StreamCase{"OneModeOneAes", 1, 1, 2, "", 0}, StreamCase{"TwoModeZeroDes", 2, 0, 1, "", 0},
                      StreamCase{"JpegOnly", 1, 0, 0, "encodings=JPEG+RAW32", 30.0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(EngineE2eTest, PauseStopAndPresentationAsTheProjectorsAsk) {
  Session s({{"", 0, 0}, {"", 0, 0}});
  ASSERT_TRUE(s.ok());
  // PJ1 keeps the paused state a pausing projector starts in; PJ2 plays.
  ASSERT_TRUE(s.StartDriver({"--play", "1"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ2", 1, kFrameLimit));
  for (unsigned seed = 3; seed < 7; ++seed) {
    const int before = s.peer().Frames("PJ2");
    s.painter().Draw(seed);
    ASSERT_TRUE(s.peer().WaitFrames("PJ2", before + 1, kFrameLimit));
  }
  EXPECT_LE(s.peer().Frames("PJ1"), 2) << "a paused projector receives the current frame and one more";

  s.driver().WriteLine("play 0");
  s.painter().Draw(8);
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  EXPECT_TRUE(s.WaitMatches(1).equal);

  // Stopping PJ2 sends it at most the current frame; the display still serves PJ1.
  s.driver().WriteLine("stop 1");
  ASSERT_TRUE(s.driver().WaitFor("stop 1", kAnswerLimit));
  // The frame in flight and the one the stop sends have arrived once PJ2 has gone quiet.
  ASSERT_TRUE(s.peer().WaitStill("PJ2", 1000ms, kFrameLimit));
  const int stoppedAt = s.peer().Frames("PJ2");
  const int pj1Before = s.peer().Frames("PJ1");
  for (unsigned seed = 9; seed < 12; ++seed) {
    const int before = s.peer().Frames("PJ1");
    s.painter().Draw(seed);
    ASSERT_TRUE(s.peer().WaitFrames("PJ1", before + 1, kFrameLimit));
  }
  EXPECT_GT(s.peer().Frames("PJ1"), pj1Before);
  EXPECT_LE(s.peer().Frames("PJ2"), stoppedAt + 1);

  // Presentation mode without a slide show: PJ1 gets at most one more frame.
  s.driver().WriteLine("present 0");
  ASSERT_TRUE(s.driver().WaitFor("present 1", kAnswerLimit));
  ASSERT_TRUE(s.peer().WaitStill("PJ1", 1000ms, kFrameLimit));
  const int presentedAt = s.peer().Frames("PJ1");
  for (unsigned seed = 12; seed < 15; ++seed) {
    s.painter().Draw(seed);
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LE(s.peer().Frames("PJ1"), presentedAt + 1);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

// A projector that pauses and resumes starts paused, and the frames of that time do not reach it.
// With zlib as its only lossless encoding, none of them may carry deflate data: the projector
// inflates one stream per connection and would have missed part of it.
struct PausedStartCase {
  const char* name;
  bool late;  // Play only after the engine has encoded frames that the projector did not get
};

class PausedStartTest : public ::testing::TestWithParam<PausedStartCase> {};

TEST_P(PausedStartTest, FramebufferMatchesTheScreenOnceItPlays) {
  constexpr const char* kZlibOnly = "encodings=RAW32+ZLIB+JPEG";
  Session s({{kZlibOnly, 0, 0}});
  ASSERT_TRUE(s.ok());
  EncodedFrames encoded;
  ASSERT_TRUE(encoded.ok());
  ASSERT_TRUE(s.StartDriver(GetParam().late ? std::vector<std::string>{} : PlayAll(1)));
  if (GetParam().late) {
    ASSERT_TRUE(encoded.WaitFor(1, kFrameLimit));
    s.painter().Draw(3);
    ASSERT_TRUE(encoded.WaitFor(2, kFrameLimit));
    EXPECT_EQ(s.peer().Frames("PJ1"), 0) << "a projector that starts paused gets nothing before Play";
    s.driver().WriteLine("play 0");
  }
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  s.painter().Draw(2);
  const Comparison cmp = s.WaitMatches(1);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_GT(FramesWith(s.peer(), "PJ1", "ZLIB"), 0);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

INSTANTIATE_TEST_SUITE_P(Paused, PausedStartTest,
                         ::testing::Values(PausedStartCase{"PlayAtOnce", false}, PausedStartCase{"PlayLate", true}),
                         [](const ::testing::TestParamInfo<PausedStartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(EngineE2eTest, TwoZlibProjectorsOfWhichOneStartsPausedBothShowTheScreen) {
  constexpr const char* kZlibOnly = "encodings=RAW32+ZLIB+JPEG";
  Session s({{kZlibOnly, 0, 0}, {kZlibOnly, 0, 0}});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver({"--play", "1"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ2", 1, kFrameLimit));
  s.painter().Draw(2);
  ASSERT_TRUE(s.peer().WaitFrames("PJ2", 2, kFrameLimit));
  EXPECT_EQ(s.peer().Frames("PJ1"), 0);
  s.driver().WriteLine("play 0");
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  s.painter().Draw(3);
  for (int i = 1; i <= 2; ++i) {
    const std::string pj = "PJ" + std::to_string(i);
    const Comparison cmp = s.WaitMatches(i);
    ASSERT_TRUE(cmp.ok) << pj << " " << cmp.text;
    EXPECT_TRUE(cmp.equal) << pj << " " << cmp.text;
    EXPECT_GT(FramesWith(s.peer(), pj, "ZLIB"), 0) << pj;
  }
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// A projector that declared RAW32, zlib and LZO but not JPEG gets a photo-like area losslessly:
// no JPEG (the peer refuses an encoding it did not declare), and the picture is exact.
TEST(EngineE2eTest, AProjectorWithoutJpegGetsNaturalImagesLosslessly) {
  Session s({{"encodings=RAW32+ZLIB+LZO", 0, 0}});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(PlayAll(1)));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, 20s));
  s.painter().Noise(128, 128, 256, 256, 7);
  ASSERT_TRUE(s.peer().WaitStill("PJ1", 1500ms, 30s));
  const Comparison cmp = s.CompareWith(1);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_EQ(FramesWith(s.peer(), "PJ1", "JPEG"), 0);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// LZOEx forced: a cell of noise, which LZO cannot make smaller, is dropped by the encoder. It must
// still reach the projector, by the lossless resend once the screen is idle.
TEST(EngineE2eTest, AnAreaTheForcedEncodingCannotSendStillReachesTheProjector) {
  Session s({{"", 0, 0}}, "[Encode]\nLZOEXONLY=1\n");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(PlayAll(1)));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  s.painter().Noise(256, 256, 256, 256, 5);
  // The idle refresh comes 4 s after the last change; the noise must be right by then at the latest.
  Comparison cmp;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!(cmp = s.CompareWith(1)).equal && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_GT(FramesWith(s.peer(), "PJ1", "LZOEX"), 0);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

TEST(EngineE2eTest, ParametersAndTheResolutionChangeFrame) {
  Session s({{"dynamic_resolution=1", 0, 0}});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver({"--play", "0"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  // The divide size reaches the display (set after connecting, as the main program sets it): no
  // rectangle of the next change is wider or higher than 64.
  s.driver().WriteLine("param 1308 64");
  ASSERT_TRUE(s.driver().WaitFor("param 1", kAnswerLimit));
  ASSERT_TRUE(s.Settle());
  int before = s.peer().Frames("PJ1");
  s.painter().Draw(4);
  const auto rectsIn = [](const std::vector<std::string>& frames) {
    long n = 0;
    for (const auto& f : frames) n += JsonInt(f, "rect_count", 0);
    return n;
  };
  const auto frames = s.WaitFramesAfter(before, [&](const auto& f) { return rectsIn(f) > 100; });
  int tooWide = 0;
  for (const auto& f : frames) {
    for (std::size_t at = 0; (at = f.find("\"w\": ", at)) != std::string::npos; ++at)
      if (std::strtol(f.c_str() + at + 5, nullptr, 10) > 64) ++tooWide;
  }
  EXPECT_GT(rectsIn(frames), 100);
  EXPECT_EQ(tooWide, 0);

  // The settings program's message: natural-image threshold 0 makes every changed area JPEG.
  s.driver().WriteLine("window TARVO.AH.Setting 1102 0");
  ASSERT_TRUE(s.driver().WaitFor("window 1 0", kAnswerLimit));
  ASSERT_TRUE(s.Settle());
  before = s.peer().Frames("PJ1");
  s.painter().Draw(5);
  // The frames that carry the change are JPEG only. The lossless repair of earlier JPEG areas has
  // cycles of its own (LZO only), which may come before or between them.
  const auto carriesJpeg = [](const std::string& f) { return f.find("\"JPEG\"") != std::string::npos; };
  const auto after = s.WaitFramesAfter(before, [&](const auto& f) { return std::any_of(f.begin(), f.end(), carriesJpeg); });
  int changeFrames = 0;
  for (const auto& f : after) {
    if (!carriesJpeg(f)) continue;
    ++changeFrames;
    EXPECT_EQ(f.find("\"LZO\""), std::string::npos) << f.substr(0, 300);
  }
  EXPECT_GT(changeFrames, 0);

  // A display change: the resolution-change frame, then the whole picture again.
  s.driver().WriteLine("window WM_DISPLAYCHANGE 32 " + std::to_string(kWidth | (kHeight << 16)));
  ASSERT_TRUE(s.driver().WaitFor("window 1 1", kAnswerLimit));
  ASSERT_TRUE(s.peer().WaitEvent("resolution", "PJ1", kFrameLimit));
  const auto resolution = s.peer().Events("resolution", "PJ1");
  ASSERT_EQ(resolution.size(), 1u);
  EXPECT_EQ(JsonInt(resolution[0], "width"), kWidth);
  EXPECT_EQ(JsonInt(resolution[0], "height"), kHeight);
  const long at = JsonInt(resolution[0], "frame");
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", static_cast<int>(at) + 1, kFrameLimit));
  EXPECT_TRUE(s.WaitMatches(1).equal);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

TEST(EngineE2eTest, StretchedPictureOfTheHookThenTheWholePictureAgain) {
  Session s({{"", 0, 0}});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver({"--play", "0"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  ASSERT_TRUE(s.WaitMatches(1).equal);
  const std::size_t before = s.peer().Events("frame", "PJ1").size();
  s.driver().WriteLine("stretch 0 0 400 300");
  ASSERT_TRUE(s.driver().WaitFor("stretch 1", kAnswerLimit));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", static_cast<int>(before) + 12, kFrameLimit));
  // The stretched picture is not the screen: the projector shows the screen again once the whole
  // picture has followed the stretching.
  EXPECT_TRUE(s.WaitMatches(1).equal);
  const auto frames = s.peer().Events("frame", "PJ1");
  // The stretch, then ten more cycles of it after the last report; then the normal picture returns.
  int stretched = 0;
  std::size_t last = 0;
  for (std::size_t i = before; i < frames.size(); ++i) {
    if (frames[i].find("\"STRETCHJPEG\"") == std::string::npos) continue;
    ++stretched;
    last = i;
    EXPECT_EQ(JsonInt(frames[i], "rect_count"), 1);
  }
  EXPECT_EQ(stretched, 11);
  EXPECT_GT(frames.size(), last + 1) << "the whole picture follows the stretching";
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

struct FaultCase {
  const char* name;
  const char* peerKey;
  bool timedOut;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, APeerThatFailsEndsItsStreamWithAnErrorAndTheEngineReleases) {
  const FaultCase& c = GetParam();
  Session s({{std::string(c.peerKey) + "=2", 0, 0}}, "[Tuning]\nSendTimeoutMs=500\n");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver({"--play", "0"}));
  // Keep the screen changing until the engine reports the failed stream.
  std::optional<std::string> error;
  for (unsigned seed = 2; seed < 200 && !error; ++seed) {
    s.painter().Draw(seed);
    error = s.driver().WaitFor("error ", 500ms);
  }
  ASSERT_TRUE(error.has_value());
  const long code = std::strtol(error->c_str() + 6, nullptr, 10);
  if (c.timedOut)
    EXPECT_EQ(code, 10060);
  else
    EXPECT_NE(code, 10060);
  // The driver sees status 3 and ends the session as the main program does.
  auto st = s.driver().Wait(kAnswerLimit);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(*st, 3);
  EXPECT_TRUE(s.HasLine("status 3"));
  EXPECT_TRUE(s.HasLine("released"));
  EXPECT_FALSE(s.HasLine("unload failed"));
  s.peer().Quit();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(FaultCase{"StopsReading", "stop_reading_at", true},
                                           FaultCase{"ClosesMidFrame", "close_mid_frame_at", false}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace airhop::e2e
