// The frame of each period, with a scripted block source and a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/testing/scripted_block_source.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/frame_cipher.h"
#include "engine/support/debug_ini.h"

namespace airhop {
namespace {

using testing::ScriptedBlockSource;
using testing::SinePcm16;
using namespace std::chrono_literals;

const WaveFormat kCd = MakePcmFormat(44100, 16, 2);

class AudioFrameTest : public ::testing::Test {
 protected:
  void Start(int rate, int bits, int channels, bool muted = false) {
    ASSERT_TRUE(audio_.Init(CDebugIni("/nonexistent/RVCDebug.ini"), rate, bits, channels));
    muted_ = muted;
    CAudio::Environment env;
    env.stop = &stop_;
    env.muted = [this] { return muted_; };
    env.nowMs = [this] { return now_; };
    env.vista = true;
    audio_.SetEnvironment(std::move(env));
    audio_.BeginStream();
  }
  // The PCM of the next period's frame, after checking its header.
  std::vector<std::uint8_t> Next(std::int64_t advanceMs = 50) {
    now_ += advanceMs;
    const CSendDataBuffer& f = audio_.BuildFrame(&source_);
    EXPECT_GE(f.GetTotal(), CAudio::kFrameHeaderBytes);
    const std::uint8_t* p = f.GetBuffer();
    EXPECT_EQ(p[0], 0xC9);
    const std::uint32_t n = p[1] | p[2] << 8 | p[3] << 16 | static_cast<std::uint32_t>(p[4]) << 24;
    EXPECT_EQ(n, f.GetTotal() - CAudio::kFrameHeaderBytes);
    return std::vector<std::uint8_t>(p + CAudio::kFrameHeaderBytes, p + f.GetTotal());
  }
  std::uint64_t ClockBytes() const { return static_cast<std::uint64_t>(now_) * audio_.OutputFormat().nAvgBytesPerSec / 1000; }

  CAudio audio_;
  ScriptedBlockSource source_;
  platform::Event stop_;
  std::int64_t now_ = 0;
  bool muted_ = false;
};

bool AllBytes(const std::vector<std::uint8_t>& v, std::uint8_t b) {
  for (auto x : v)
    if (x != b) return false;
  return true;
}

// 250 ms of lag is allowed for blocks that come late; beyond it silence fills in.
constexpr std::uint64_t kAllowance = 5512;  // 250 ms at 22050 Hz, 8 bits, mono

TEST_F(AudioFrameTest, WithoutSoundSilenceFollowsTheClock) {
  Start(22050, 8, 1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Next().empty()) << "within the allowance";
  for (int i = 0; i < 40; ++i) {
    const auto pcm = Next();
    EXPECT_GE(pcm.size(), 1102u);
    EXPECT_LE(pcm.size(), 1103u);
    EXPECT_TRUE(AllBytes(pcm, 0x80));
    EXPECT_EQ(audio_.TotalSent(), ClockBytes() - kAllowance);
  }
}

TEST_F(AudioFrameTest, BlocksThatComeOnePeriodLateLeaveNoGap) {
  Start(48000, 16, 2);
  const WaveFormat in = MakePcmFormat(48000, 16, 2);
  std::size_t next = 0;
  auto period = [&](std::size_t frames) {
    source_.Push(in, SinePcm16(48000, 2, 1000, 8000, next, frames));
    next += frames;
  };
  period(2400);
  EXPECT_EQ(Next().size(), 9600u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Next().empty());  // the driver stalls for 200 ms
  period(12000);  // and then hands over all of it
  EXPECT_EQ(Next().size(), 48000u);  // no silence in front: the sound runs on
  EXPECT_EQ(audio_.TotalSent(), ClockBytes());
}

TEST_F(AudioFrameTest, AStalledDriverIsCaughtUpInCappedSteps) {
  Start(22050, 8, 1);
  Next();
  now_ += 2000;  // nothing for 2 s
  int frames = 0;
  while (audio_.TotalSent() < ClockBytes() - kAllowance && frames < 20) {
    const auto pcm = Next(0);
    EXPECT_LE(pcm.size(), CAudio::kMaxCatchUpBytes);
    ++frames;
  }
  EXPECT_EQ(audio_.TotalSent(), ClockBytes() - kAllowance);
  EXPECT_GE(frames, 8);  // 44100 bytes behind, 5512 a frame
}

TEST_F(AudioFrameTest, MutedFramesAreEmptyAndUnmuteSendsNoBurst) {
  Start(22050, 8, 1, /*muted=*/true);
  source_.Push(kCd, SinePcm16(44100, 2, 1000, 8000, 0, 2205));
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Next().empty());
    EXPECT_LE(ClockBytes() - audio_.TotalSent(), 1u);
  }
  EXPECT_EQ(source_.Waiting(), 0u);  // muted sound is read and dropped
  muted_ = false;
  const auto pcm = Next();
  EXPECT_LE(pcm.size(), 1103u);
}

TEST_F(AudioFrameTest, OnlyTheNewestQuarterSecondOfABacklogIsConverted) {
  Start(44100, 16, 2);
  // 1 s waiting: 44100 frames numbered by their sample value.
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 44100; ++i)
    for (int c = 0; c < 2; ++c) {
      pcm.push_back(static_cast<std::uint8_t>(i));
      pcm.push_back(static_cast<std::uint8_t>(i >> 8 & 0x7F));
    }
  source_.Push(kCd, pcm);
  const auto out = Next();
  ASSERT_EQ(out.size(), 11025u * 4);
  const int first = out[0] | (out[1] << 8);
  EXPECT_EQ(first, (44100 - 11025) & 0x7FFF);
  EXPECT_EQ(audio_.Leftover(), 0u);
}

TEST_F(AudioFrameTest, CdSoundToTheDefaultFormatKeepsItsLeftover) {
  Start(22050, 8, 1);
  source_.Push(kCd, std::vector<std::uint8_t>(8820, 0));
  const auto out = Next();
  EXPECT_EQ(out.size(), 1102u + 0);  // the previous frame was not silent: no adjustment
  EXPECT_EQ(audio_.Leftover(), 4u);
  // The leftover goes in front of the next period's input.
  source_.Push(kCd, std::vector<std::uint8_t>(8812, 0));
  EXPECT_EQ(Next().size(), 1102u);
  EXPECT_EQ(audio_.Leftover(), 0u);
}

TEST_F(AudioFrameTest, ABacklogOf16BitMonoStaysACleanSine) {
  const WaveFormat mono = MakePcmFormat(22050, 16, 1);
  Start(22050, 16, 1);
  // 1 s waiting (the trim to 250 ms must keep samples whole), then 50 ms periods.
  source_.Push(mono, SinePcm16(22050, 1, 1000, 12000, 0, 22050));
  std::vector<std::int16_t> heard;
  std::size_t next = 22050;
  for (int i = 0; i < 10; ++i) {
    const auto out = Next();
    ASSERT_EQ(out.size() % 2, 0u);
    for (std::size_t k = 0; k < out.size(); k += 2)
      heard.push_back(static_cast<std::int16_t>(out[k] | out[k + 1] << 8));
    source_.Push(mono, SinePcm16(22050, 1, 1000, 12000, next, 1102));
    next += 1102;
  }
  // The newest 5512 samples, then every sample of the periods after, with no seam.
  ASSERT_GT(heard.size(), 5512u + 1102u * 8);
  const std::size_t offset = 22050 - 5512;
  for (std::size_t k = 0; k < heard.size(); ++k) {
    const double expected = 12000 * std::sin(2 * M_PI * 1000 * double(offset + k) / 22050);
    ASSERT_NEAR(heard[k], expected, 1.0) << "sample " << k;
  }
}

TEST_F(AudioFrameTest, SixteenBitStereoSilenceIsWholeSampleFrames) {
  Start(48000, 16, 2);
  const WaveFormat in = MakePcmFormat(48000, 16, 2);
  std::size_t next = 0;
  for (int i = 0; i < 30; ++i) {
    // Uneven periods; sound in every third one, so catch-up and adjustment silence both occur.
    const std::int64_t step = 37 + (i * 13) % 29;
    if (i % 3 == 2) {
      source_.Push(in, SinePcm16(48000, 2, 1000, 8000, next, 1001));
      next += 1001;
    }
    const auto pcm = Next(step);
    EXPECT_EQ(pcm.size() % 4, 0u) << "period " << i;
    EXPECT_EQ(audio_.TotalSent() % 4, 0u);
  }
}

struct BadBlock {
  const char* name;
  std::vector<std::uint8_t> block;
};

std::vector<std::uint8_t> Block(WaveFormat f, std::size_t pcm, std::uint8_t fill = 0x40) {
  std::vector<std::uint8_t> b(kDriverBlockHeaderSize + pcm, fill);
  WriteWaveFormat(f, b.data() + 4);
  return b;
}
WaveFormat With(void (*change)(WaveFormat&)) {
  WaveFormat f = MakePcmFormat(22050, 8, 1);
  change(f);
  return f;
}

TEST_F(AudioFrameTest, BadBlocksAreDroppedAndGoodOnesKept) {
  const std::vector<BadBlock> bad = {
      {"short", std::vector<std::uint8_t>(23, 0)},
      {"long", Block(MakePcmFormat(22050, 8, 1), 4096 - 24 + 1)},
      {"not PCM", Block(With([](WaveFormat& f) { f.wFormatTag = 3; }), 100)},
      {"no channels", Block(With([](WaveFormat& f) { f.nChannels = 0; }), 100)},
      {"three channels", Block(MakePcmFormat(22050, 8, 3), 99)},
      {"24 bits", Block(MakePcmFormat(22050, 24, 1), 99)},
      {"rate 0", Block(MakePcmFormat(0, 8, 1), 100)},
      {"align", Block(With([](WaveFormat& f) { f.nBlockAlign = 0; }), 100)},
      {"byte rate", Block(With([](WaveFormat& f) { f.nAvgBytesPerSec = 1; }), 100)},
  };
  for (const BadBlock& b : bad) {
    SCOPED_TRACE(b.name);
    Start(22050, 8, 1);
    source_.PushRaw(b.block);
    const auto pcm = Next();
    EXPECT_TRUE(AllBytes(pcm, 0x80));  // silence only
    EXPECT_EQ(source_.Waiting(), 0u);
  }
  // A good block after bad ones comes through; an odd PCM byte of a 16-bit block is cut.
  Start(22050, 16, 1);
  source_.PushRaw(bad[0].block);
  source_.PushRaw(Block(MakePcmFormat(22050, 16, 1), 2205, 0x11));
  const auto pcm = Next();
  EXPECT_EQ(pcm.size(), 2204u);
  EXPECT_TRUE(AllBytes(pcm, 0x11));
}

// A projector's audio send thread as the audio thread sees it.
class RecordingTarget : public AudioFrameTarget {
 public:
  platform::Event& AudioFree() override { return free_; }
  void PutAudio(const std::uint8_t* data, std::size_t size) override {
    frames.emplace_back(data, data + size);
    free_.Set();
  }
  std::vector<std::vector<std::uint8_t>> frames;

 private:
  platform::Event free_{platform::Event::Reset::kAuto, true};
};

TEST_F(AudioFrameTest, HandedOverPlainOrEncryptedByTheSessionsMode) {
  const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  SetCipherKey(key, sizeof key);
  struct Case {
    int mode;
    std::size_t size;
  };
  for (const Case c : {Case{0, 5 + 1102}, Case{1, 8 + 1112}, Case{2, 16 + 1120}}) {
    SCOPED_TRACE(c.mode);
    RecordingTarget target;
    ASSERT_TRUE(audio_.Init(CDebugIni("/nonexistent/RVCDebug.ini"), 22050, 8, 1));
    CAudio::Environment env;
    env.stop = &stop_;
    env.nowMs = [this] { return now_; };
    env.cryptMode = c.mode;
    audio_.SetEnvironment(std::move(env));
    audio_.SetProjector(&target);
    now_ = 0;
    audio_.BeginStream();
    source_.Push(kCd, std::vector<std::uint8_t>(8820, 0));
    now_ = 10;  // little lag: no silence in front
    ASSERT_TRUE(audio_.MakeFrame(&source_));
    ASSERT_EQ(target.frames.size(), 1u);
    EXPECT_EQ(target.frames[0].size(), c.size);
    if (c.mode == 0) EXPECT_EQ(target.frames[0][0], 0xC9);
  }
  ReleaseCipherKeys();
}

TEST_F(AudioFrameTest, TheStopEventEndsTheWaitForTheSendThread) {
  Start(22050, 8, 1);
  RecordingTarget target;
  audio_.SetProjector(&target);
  stop_.Set();
  // Both set: the stop request wins and the send thread's free signal stays for the next frame.
  EXPECT_FALSE(audio_.MakeFrame(&source_));
  EXPECT_TRUE(target.frames.empty());
  EXPECT_TRUE(target.AudioFree().IsSet());
  target.AudioFree().ResetEvent();  // the send thread is busy
  EXPECT_FALSE(audio_.MakeFrame(&source_));
  EXPECT_TRUE(target.frames.empty());
}

// The audio thread sleeps while the send thread is busy; what another thread sets ends the sleep.
TEST_F(AudioFrameTest, ABusySendThreadIsWaitedForUntilItIsFreeOrTheStopComes) {
  struct Case {
    const char* name;
    bool stop;  // what the other thread sets: the stop request, or the send thread's free signal
  };
  for (const Case c : {Case{"freed", false}, Case{"stopped", true}}) {
    SCOPED_TRACE(c.name);
    Start(22050, 8, 1);
    stop_.ResetEvent();
    RecordingTarget target;
    target.AudioFree().ResetEvent();
    audio_.SetProjector(&target);
    now_ = 50;
    auto made = std::async(std::launch::async, [this] { return audio_.MakeFrame(&source_); });
    std::thread setter([&] { c.stop ? stop_.Set() : target.AudioFree().Set(); });
    setter.join();
    if (made.wait_for(20s) != std::future_status::ready) {
      stop_.Set();  // lets the wait end so that the test can fail instead of hanging
      target.AudioFree().Set();
      FAIL() << "MakeFrame still waiting";
    }
    EXPECT_EQ(made.get(), !c.stop);
    EXPECT_EQ(target.frames.size(), c.stop ? 0u : 1u);
  }
}

}  // namespace
}  // namespace airhop
