// The PC's sound on the projector, end to end: a PulseAudio server of the test's own with the
// virtual audio driver's sink and a sink that plays the PC's speakers, an Xvfb, the projector peer
// writing the sound it receives as WAV, and the engine library loaded by the test driver. A pacat
// plays a 1 kHz tone of known level; the WAV must hold it at that level, whole, in step with the
// clock. From Vista on the engine reads and switches the sound through the privileged service, which
// then runs under a supervisor of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log/log_channel.h"
#include "outside/drivers/virtual_audio_driver.h"
#include "service/daemon/parameters.h"
#include "tests/engine/e2e_support.h"
#include "tests/engine/wav_analysis.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/private_network.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1024, kHeight = 768;
constexpr const char* kKey = "12345678";
constexpr double kToneHz = 1000;
constexpr double kToneLevel = 0.25;  // of full scale: -12 dBFS
constexpr double kToneSeconds = 1.5;
constexpr const char* kSpeakers = "speakers";
// The most silence the engine puts in one frame to catch up with the clock.
constexpr std::size_t kMostCatchUpBytes = 5512;

// Projector i's address in the test's own network (host 1 is the PC).
std::string Address(int i) { return testing::PrivateNetwork::Get().HostText(2 + i); }

struct SoundSetup {
  std::string sound = "22050:8:1";  // the projector's raw format
  int crypt = 0;
  int projectors = 1;
  bool installDriver = true;
  std::string winver = "XP";
};

class SoundSession {
 public:
  explicit SoundSession(const SoundSetup& setup) : setup_(setup), x_({{kWidth, kHeight}}) {
    dir_ = root_.path() / "audio-e2e";
    fs::create_directories(dir_);
    if (!pulse_.ready() || !x_.ok()) return;
    if (!pulse_.AddNullSink(kSpeakers, "PC Speakers") || pulse_.Pactl({"set-default-sink", kSpeakers}) != 0) return;
    if (setup.installDriver && !outside::VirtualAudioDriver(pulse_.server()).Install()) return;
    painter_ = std::make_unique<Painter>(x_.display(), 0);
    if (!painter_->ok()) return;
    painter_->Draw(1);
    if (setup.winver != "XP") {
      service::Parameters parameters = testing::TestParameters({});
      parameters.sound_server = pulse_.server();
      if (!parameters.Store()) return;
      service_ = std::make_unique<testing::SupervisedService>();
      if (!service_->ok() || !service_->Start()) return;
    }
    std::ostringstream json;
    json << "{\"projectors\": [";
    for (int i = 0; i < setup.projectors; ++i) {
      json << (i ? ", " : "") << "{\"address\": \"" << Address(i) << "\", \"name\": \"PJ" << i + 1
           << "\", \"platform\": 9, \"rect_header_bits\": 16, \"audio\": \"" << setup.sound
           << "\", \"audio_sending\": 1, \"preset\": {\"mode\": 0, \"crypt\": " << setup.crypt << ", \"key\": \""
           << kKey << "\", \"width\": " << kWidth << ", \"height\": " << kHeight
           << ", \"bpp\": 32, \"audio\": " << (setup.projectors == 1 ? "true" : "false") << ", \"sound\": \""
           << setup.sound << "\"}}";
    }
    json << "]}";
    peer_ = std::make_unique<Peer>(dir_ / "peer", json.str(), std::vector<std::string>{"--wav-dir", wavDir().string()});
    engine_ = EngineCopy(dir_ / "engine", "");
    ok_ = peer_->ok();
  }

  ~SoundSession() {
    if (::testing::Test::HasFailure()) {
      const fs::path keep = fs::temp_directory_path() / ("airhop-audio-e2e-" + std::to_string(::getpid()));
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
        if (!e.is_regular_file() || e.path().extension() == ".so") continue;
        const fs::path to = keep / fs::relative(e.path(), dir_);
        fs::create_directories(to.parent_path(), ec);
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
      }
      std::ofstream lines(keep / "driver.lines");
      for (const auto& l : driver_.Lines()) lines << l << "\n";
      std::fprintf(stderr, "files of the failed session: %s\n", keep.c_str());
    }
  }

  bool ok() const { return ok_; }
  testing::PulseServer& pulse() { return pulse_; }
  Peer& peer() { return *peer_; }
  Painter& painter() { return *painter_; }
  Process& driver() { return driver_; }
  fs::path wavDir() const { return dir_ / "wav"; }

  bool StartDriver(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(), "--engine",
                                     engine_.string(), "--stdin", "--seconds", "0", "--poll-ms", "100"};
    for (int i = 0; i < setup_.projectors; ++i) {
      const fs::path block = dir_ / ("block" + std::to_string(i) + ".bin");
      if (!WriteBlock(block, Address(i) + ",platform=9,rect_header_bits=16,audio=" + setup_.sound))
        return false;
      std::string arg = Address(i) + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) + ",cap=" + block.string();
      if (setup_.crypt) arg += ",crypt=" + std::to_string(setup_.crypt) + ",key=" + kKey;
      argv.insert(argv.end(), {"--projector", arg, "--play", std::to_string(i)});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::map<std::string, std::string> env = {{"DISPLAY", x_.display()},
                                                    {"AIRHOP_SYSROOT", root_.path().string()},
                                                    {"AIRHOP_WINVER", setup_.winver},
                                                    {"PULSE_SERVER", pulse_.server()},
                                                    {testing::kSessionBusVariable, testing::NoSessionBus(dir_)}};
    return driver_.Start(argv, env, dir_ / "driver.stderr") && driver_.WaitFor("connect 1", 30s).has_value();
  }

  int EndDriver() {
    driver_.WriteLine("quit");
    return driver_.Wait(60s).value_or(-99);
  }

  bool HasLine(const std::string& line) const {
    for (const auto& l : driver_.Lines())
      if (l == line) return true;
    return false;
  }

  int AudioFrames() { return static_cast<int>(peer_->Events("audio", "PJ1").size()); }
  // Waits until the peer has `count` audio frames more than now; the events of those frames.
  std::vector<std::string> NextAudio(int count, std::chrono::seconds limit = 30s) {
    const int from = AudioFrames();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = peer_->Events("audio", "PJ1");
      if (static_cast<int>(events.size()) >= from + count)
        return std::vector<std::string>(events.begin() + from, events.begin() + from + count);
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // Plays the tone through the default sink and waits until it has played.
  bool PlayTone(int rate = 48000, int channels = 2) {
    const auto frames = testing::SineFrames(static_cast<std::uint32_t>(rate), channels, kToneHz, kToneLevel * 32767,
                                            static_cast<std::size_t>(kToneSeconds * rate));
    const fs::path raw = dir_ / "tone.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
    testing::PcmPlayer player(pulse_.server(), {}, {static_cast<std::uint32_t>(rate), channels}, raw.string(), "tone");
    return player.ok() && player.Finish() == 0;
  }

 private:
  SoundSetup setup_;
  testing::TempSysRoot root_;
  testing::PulseServer pulse_;
  XvfbServer x_;
  fs::path dir_;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<testing::SupervisedService> service_;
  fs::path engine_;
  Process driver_;
  bool ok_ = false;
};

bool Eventually(const std::function<bool()>& check, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// Input the engine dropped from the front of a late backlog, which it keeps to the newest 250 ms
// and logs: the frame that carried the rest, what that frame held (catch-up silence and sound, in
// output bytes) and the dropped input in output bytes.
struct EngineSkip {
  std::size_t frame = 0;
  std::size_t frameBytes = 0;
  std::size_t outputBytes = 0;
};

// The engine's skips from its sound ring: ",now,frame,SKIP,bytes", then the frame's optional
// ",now,frame,ADJUST,silence" and its ",now,frame,SOUND,input,output,leftover,total".
std::vector<EngineSkip> EngineSkips(CLogChannel& ring) {
  struct Frame {
    std::size_t skipped = 0, silence = 0, input = 0, output = 0;
    bool sound = false;
  };
  std::map<std::size_t, Frame> frames;
  for (const char* line = nullptr; ring.ReadLine(&line);) {
    const std::string text(line);
    for (const char* kind : {",SKIP,", ",ADJUST,", ",SOUND,"}) {
      const std::size_t at = text.find(kind);
      if (at == std::string::npos) continue;
      const std::size_t comma = text.rfind(',', at - 1);
      if (comma == std::string::npos) continue;
      Frame& f = frames[std::stoul(text.substr(comma + 1, at - comma - 1))];
      std::istringstream fields(text.substr(at + std::strlen(kind)));
      std::size_t value = 0;
      char sep = 0;
      fields >> value;
      const std::string_view k(kind);
      if (k == ",SKIP,") f.skipped = value;
      if (k == ",ADJUST,") f.silence = value;
      if (k == ",SOUND," && fields >> sep >> f.output) {
        f.input = value;
        f.sound = true;
      }
    }
  }
  std::vector<EngineSkip> skips;
  for (const auto& [index, f] : frames)
    if (f.skipped > 0 && f.sound && f.input > 0)
      skips.push_back({index, f.silence + f.output, f.skipped * f.output / f.input});
  return skips;
}

struct ToneCase {
  const char* name;
  const char* sound;
  int crypt;
  const char* winver;
};

class ToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneTest, TheToneArrivesWholeAtItsLevelInStepWithTheClock) {
  SoundSetup setup;
  setup.sound = GetParam().sound;
  setup.crypt = GetParam().crypt;
  setup.winver = GetParam().winver;
  SoundSession s(setup);
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  // The engine's sound ring, switched on before the engine starts: it names the input it dropped.
  CLogChannel soundRing("RVCAUDIOTLOG");
  ASSERT_TRUE(soundRing.IsOpen());
  soundRing.Enable(true);
  testing::PcmPlayer background(s.pulse().server(), {}, {48000, 2}, "/dev/zero", "background");
  ASSERT_TRUE(Eventually([&] { return s.pulse().SinkOfStream("background") == kSpeakers; }));
  ASSERT_TRUE(s.StartDriver());
  ASSERT_TRUE(s.driver().WaitFor("audio 1", 30s)) << "audio never went on";
  // The PC's sound goes to the projector: the default sink and what played on the speakers.
  EXPECT_EQ(s.pulse().DefaultSink(), outside::VirtualAudioDriver::kSinkName);
  EXPECT_EQ(s.pulse().SinkOfStream("background"), outside::VirtualAudioDriver::kSinkName);
  ASSERT_FALSE(s.NextAudio(5).empty());
  ASSERT_TRUE(s.PlayTone());
  ASSERT_FALSE(s.NextAudio(10).empty());
  EXPECT_GE(s.peer().Frames("PJ1"), 1) << "no picture beside the sound";
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_TRUE(s.HasLine("released"));
  // After the session the speakers are the default again, and what plays is back on them.
  EXPECT_EQ(s.pulse().DefaultSink(), kSpeakers);
  EXPECT_EQ(s.pulse().SinkOfStream("background"), kSpeakers);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
  const auto audioOpen = s.peer().Events("stream_open", "PJ1");
  const char* const kEncryption[] = {"none", "des", "aes"};
  bool sawAudio = false;
  for (const auto& e : audioOpen)
    if (e.find("\"kind\": \"audio\"") != std::string::npos) {
      sawAudio = true;
      EXPECT_NE(e.find(std::string("\"encryption\": \"") + kEncryption[setup.crypt] + "\""), std::string::npos) << e;
    }
  EXPECT_TRUE(sawAudio);

  Wav wav;
  ASSERT_TRUE(ReadWav(s.wavDir() / "PJ1.wav", &wav));
  std::istringstream format(setup.sound);
  std::uint32_t rate = 0;
  char colon;
  int bits = 0, channels = 0;
  format >> rate >> colon >> bits >> colon >> channels;
  ASSERT_EQ(wav.rate, rate);
  ASSERT_EQ(wav.bits, bits);
  ASSERT_EQ(wav.channels, channels);
  const auto arrivals = ReadArrivals(s.wavDir() / "PJ1.wav.times");
  ASSERT_GT(arrivals.size(), 20u);

  // Frames of about 50 ms each. Arrival times say when the
  // peer read a frame, not when it was sent: on a busy machine the peer reads a backlog in one burst,
  // so the frame length is taken from the PCM each carries (the comparison below ties PCM to time).
  std::vector<double> frameMs;
  for (const FrameArrival& a : arrivals) frameMs.push_back(1000.0 * double(a.bytes) / wav.byteRate());
  std::nth_element(frameMs.begin(), frameMs.begin() + static_cast<long>(frameMs.size() / 2), frameMs.end());
  const double medianMs = frameMs[frameMs.size() / 2];
  EXPECT_GT(medianMs, 40);
  EXPECT_LT(medianMs, 80);
  // How far the PCM received runs ahead of the time since the first frame. A frame read late only
  // lowers its own figure, and no frame can rise above the line of the frames read on time; so the
  // highest figure of the last 20 frames and the highest of all before them both lie on that line
  // once one frame of each was read on time; on a busy machine the best of them may still be read a
  // frame late. The stream must not run ahead of the clock by more than two frames between them: a
  // burst of catch-up sound (the engine fills only gaps beyond 250 ms) is five. Falling behind is not
  // judged here: a sound server starved of the processor drops what it could not deliver, and a peer
  // that reads its last frames late looks the same; the tone's length below bounds what the engine
  // itself may lose.
  const double frameBytes = wav.byteRate() * 0.05;
  std::vector<double> ahead;
  for (const FrameArrival& a : arrivals)
    ahead.push_back(double(a.offset + a.bytes) - (a.elapsed - arrivals.front().elapsed) * wav.byteRate());
  const std::size_t n = std::min<std::size_t>(20, ahead.size() / 2);
  const double atStart = *std::max_element(ahead.begin(), ahead.end() - static_cast<long>(n));
  const double atEnd = *std::max_element(ahead.end() - static_cast<long>(n), ahead.end());
  EXPECT_LE(atEnd - atStart, 2 * frameBytes) << "PCM ran ahead of the clock; median frame " << medianMs << " ms";

  // The tone: at its level within 1 dB, as long as it played within one frame, its phase running on.
  // When the driver's blocks come later than the engine's allowance (a busy machine starts the
  // capture late, then stalls it), the engine sends silence at the front of a frame to keep the
  // projector fed; that silence is taken out first, and what remains must be the tone, every sample.
  // A stall long enough leaves a backlog of more than 250 ms, whose oldest part the engine drops and
  // logs: the tone is then shorter by at most what it logged, and runs on from the seam with another
  // phase; everywhere else the same holds.
  ASSERT_LT(soundRing.WriteIndex(), CLogChannel::kLineCount) << "the sound ring went round: lines lost";
  const std::vector<EngineSkip> skips = EngineSkips(soundRing);
  std::size_t caughtUp = 0;
  std::vector<std::size_t> frameStarts;
  wav.samples = WithoutCatchUpSilence(wav, arrivals, kMostCatchUpBytes, &caughtUp, &frameStarts);
  const std::size_t align = static_cast<std::size_t>(wav.channels * wav.bits / 8);
  std::vector<std::size_t> seams;
  double skippedSeconds = 0;
  for (const EngineSkip& skip : skips) {
    ASSERT_LT(skip.frame, arrivals.size());
    ASSERT_EQ(arrivals[skip.frame].bytes, skip.frameBytes) << "the ring's frame " << skip.frame << " is not the peer's";
    seams.push_back(frameStarts[skip.frame]);
    skippedSeconds += double(skip.outputBytes / align) / wav.rate;
  }
  const std::size_t window = wav.rate / 50;  // 20 ms: whole periods of 1 kHz
  const Span tone = ToneSpan(wav.samples, wav.rate, kToneHz, kToneLevel, window);
  ASSERT_GT(tone.end, tone.begin) << "no tone in the sound";
  const double seconds = double(tone.end - tone.begin) / wav.rate;
  const double slack = 0.05 + double(window) / wav.rate;
  EXPECT_LE(seconds, kToneSeconds + slack) << caughtUp << " samples of catch-up silence out";
  EXPECT_GE(seconds, kToneSeconds - skippedSeconds - slack)
      << caughtUp << " samples of catch-up silence out; the engine dropped " << skippedSeconds << " s";
  const std::size_t inner = tone.begin + 2 * window, last = tone.end - 2 * window;
  ASSERT_GT(last, inner);
  const auto crossesSeam = [&](std::size_t from, std::size_t to) {
    return std::any_of(seams.begin(), seams.end(), [&](std::size_t at) { return at > from && at < to; });
  };
  // The level of each stretch between seams that holds whole windows.
  std::vector<std::size_t> bounds = {inner};
  for (std::size_t at : seams)
    if (at > inner && at < last) bounds.push_back(at);
  bounds.push_back(last);
  std::sort(bounds.begin(), bounds.end());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] - bounds[i] < window) continue;
    const ToneMeasure part = Goertzel(wav.samples, wav.rate, kToneHz, bounds[i], bounds[i + 1] - bounds[i]);
    EXPECT_NEAR(Db(part.amplitude / kToneLevel), 0, 1.0) << "level " << part.amplitude << " from sample " << bounds[i];
  }
  // Phase per window: a gap or a repeat moves it; a seam moves it by less than one input sample.
  const double oneInputSample = 2 * M_PI * kToneHz / 48000;
  double previous = Goertzel(wav.samples, wav.rate, kToneHz, inner, window).phase;
  bool follows = !crossesSeam(inner, inner + window);
  for (std::size_t at = inner + window / 2; at + window <= last; at += window / 2) {
    if (crossesSeam(at, at + window)) {
      follows = false;
      continue;
    }
    const ToneMeasure m = Goertzel(wav.samples, wav.rate, kToneHz, at, window);
    EXPECT_GT(m.amplitude, kToneLevel * 0.8) << "dip at sample " << at;
    double jump = std::remainder(m.phase - previous, 2 * M_PI);
    if (follows) EXPECT_LT(std::abs(jump), oneInputSample + 0.05) << "phase jump at sample " << at;
    previous = m.phase;
    follows = true;
  }
}

INSTANTIATE_TEST_SUITE_P(Sound, ToneTest,
                         ::testing::Values(ToneCase{"Mono8Plain", "22050:8:1", 0, "XP"},
                                           ToneCase{"Stereo16Des", "44100:16:2", 1, "XP"},
                                           ToneCase{"Stereo16Aes", "48000:16:2", 2, "XP"},
                                           ToneCase{"Stereo16DesThroughTheService", "44100:16:2", 1, "7"}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

TEST(Sound, MuteGivesEmptyFramesAndTheSpeakersAndAPausedProjectorGetsNone) {
  SoundSession s(SoundSetup{});
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver());
  ASSERT_TRUE(s.driver().WaitFor("audio 1", 30s));
  ASSERT_TRUE(s.driver().WriteLine("param 1205 0"));
  ASSERT_TRUE(s.driver().WaitFor("audio 0", 30s));
  // The state is announced before the sound thread has moved the default back.
  EXPECT_TRUE(Eventually([&] { return s.pulse().DefaultSink() == kSpeakers; })) << s.pulse().DefaultSink();
  const auto muted = s.NextAudio(6);
  ASSERT_EQ(muted.size(), 6u);
  for (std::size_t i = 2; i < muted.size(); ++i) EXPECT_EQ(JsonInt(muted[i], "pcm_bytes"), 0) << muted[i];
  ASSERT_TRUE(s.driver().WriteLine("param 1205 1"));
  ASSERT_TRUE(s.driver().WaitFor("audio 1", 30s));
  EXPECT_TRUE(Eventually([&] { return s.pulse().DefaultSink() == outside::VirtualAudioDriver::kSinkName; }))
      << s.pulse().DefaultSink();
  const auto unmuted = s.NextAudio(6);
  ASSERT_EQ(unmuted.size(), 6u);
  EXPECT_GT(JsonInt(unmuted.back(), "pcm_bytes"), 0);
  for (const auto& e : unmuted) EXPECT_LE(JsonInt(e, "pcm_bytes"), 5512) << "a burst after unmute: " << e;

  // Paused: the projector gets no sound.
  ASSERT_TRUE(s.driver().WriteLine("pause 0"));
  ASSERT_TRUE(s.driver().WaitFor("pause 1", 10s));
  s.NextAudio(2, 2s);  // what was on its way
  const int before = s.AudioFrames();
  EXPECT_TRUE(s.NextAudio(1, 2s).empty()) << "sound reached a paused projector";
  EXPECT_EQ(s.AudioFrames(), before);
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.pulse().DefaultSink(), kSpeakers);
  EXPECT_EQ(s.peer().Quit(), 0);
}

TEST(Sound, TwoProjectorsGetNoSound) {
  SoundSetup setup;
  setup.projectors = 2;
  SoundSession s(setup);
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver());
  ASSERT_TRUE(s.driver().WaitFor("audio use=0 enable=0", 10s));
  ASSERT_TRUE(s.peer().WaitFrames("PJ2", 1, 30s));
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_FALSE(s.HasLine("audio 1"));
  EXPECT_EQ(s.pulse().DefaultSink(), kSpeakers);
  for (const char* pj : {"PJ1", "PJ2"})
    for (const auto& e : s.peer().Events("stream_open", pj)) EXPECT_EQ(e.find("\"kind\": \"audio\""), std::string::npos);
  EXPECT_EQ(s.peer().Quit(), 0);
}

TEST(Sound, WithoutTheDriversSinkFramesAreSilentAndTheSpeakersStay) {
  SoundSetup setup;
  setup.installDriver = false;
  SoundSession s(setup);
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver());
  const auto frames = s.NextAudio(8);
  ASSERT_EQ(frames.size(), 8u);
  for (const auto& e : frames) EXPECT_NE(e.find("\"silent\": true"), std::string::npos) << e;
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_FALSE(s.HasLine("audio 1"));
  EXPECT_EQ(s.pulse().DefaultSink(), kSpeakers);
  EXPECT_EQ(s.peer().Quit(), 0);
}

// The engine's process killed mid-session: nobody calls DisableAudio, the service sees its client
// go and gives the PC its sound back.
TEST(Sound, TheServiceGivesTheSoundBackWhenTheEnginesProcessIsKilled) {
  SoundSetup setup;
  setup.winver = "7";
  SoundSession s(setup);
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  testing::PcmPlayer background(s.pulse().server(), {}, {48000, 2}, "/dev/zero", "background");
  ASSERT_TRUE(Eventually([&] { return s.pulse().SinkOfStream("background") == kSpeakers; }));
  ASSERT_TRUE(s.StartDriver());
  ASSERT_TRUE(s.driver().WaitFor("audio 1", 30s)) << "audio never went on";
  EXPECT_EQ(s.pulse().DefaultSink(), outside::VirtualAudioDriver::kSinkName);
  EXPECT_EQ(s.pulse().SinkOfStream("background"), outside::VirtualAudioDriver::kSinkName);
  ASSERT_FALSE(s.NextAudio(3).empty());
  s.driver().Signal(SIGKILL);
  ASSERT_TRUE(s.driver().Wait(30s).has_value());
  EXPECT_TRUE(Eventually([&] { return s.pulse().DefaultSink() == kSpeakers; }, 30s));
  EXPECT_TRUE(Eventually([&] { return s.pulse().SinkOfStream("background") == kSpeakers; }, 30s));
}

TEST(Sound, ASoundServerThatDiesLeavesThePictureStreaming) {
  SoundSession s(SoundSetup{});
  if (!s.pulse().ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver());
  ASSERT_TRUE(s.driver().WaitFor("audio 1", 30s));
  ASSERT_FALSE(s.NextAudio(3).empty());
  s.pulse().Kill();
  const int pictures = s.peer().Frames("PJ1");
  s.painter().Draw(2);
  EXPECT_TRUE(s.peer().WaitFrames("PJ1", pictures + 1, 30s));
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_TRUE(s.HasLine("released"));
  EXPECT_EQ(s.peer().Quit(), 0);
}

}  // namespace
}  // namespace airhop::e2e
