// The audio thread with a driver that fills in real time and recorded playback switches: when the
// PC's sound is "on" the projector, when it is switched back, and that frames flow either way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/testing/real_time_device.h"
#include "engine/support/debug_ini.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;

// What happened, in order, from any thread.
class Journal {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back(what);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_;
  }
  int Count(const std::string& what) {
    int n = 0;
    for (const auto& e : Entries()) n += e == what;
    return n;
  }
  bool WaitFor(const std::string& what, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(what) >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

class JournalPlayback : public PreferredPlayback {
 public:
  JournalPlayback(Journal* j, bool works) : j_(j), works_(works) {}
  bool SwitchTo(const std::string& description, std::string* previous) override {
    j_->Add("switch to " + description);
    *previous = "speakers";
    return works_;
  }
  bool SwitchBack(const std::string&, const std::string& previous) override {
    j_->Add("switch back to " + previous);
    return true;
  }

 private:
  Journal* j_;
  bool works_;
};

class JournalService : public AudioEndpointService {
 public:
  JournalService(Journal* j, int enableResult) : j_(j), enable_(enableResult) {}
  bool OpenAudio(const std::string&, int* r) override { return *r = 1, j_->Add("service open"), true; }
  bool CloseAudio(int* r) override { return *r = 1, j_->Add("service close"), true; }
  bool GetBlockSize(std::uint32_t* size) override { return *size = 0, true; }
  bool ReadBlock(std::uint8_t*, std::size_t, std::uint32_t* n) override { return *n = 0, true; }
  bool EnableAudio(int* r) override { return *r = enable_, j_->Add("service enable"), true; }
  bool DisableAudio(int* r) override { return *r = 0, j_->Add("service disable"), true; }

 private:
  Journal* j_;
  int enable_;
};

class JournalTarget : public AudioFrameTarget {
 public:
  explicit JournalTarget(Journal* j) : j_(j) {}
  platform::Event& AudioFree() override { return free_; }
  void PutAudio(const std::uint8_t* data, std::size_t size) override {
    j_->Add(size > CAudio::kFrameHeaderBytes ? "frame" : "empty frame");
    (void)data;
    free_.Set();
  }

 private:
  Journal* j_;
  platform::Event free_{platform::Event::Reset::kAuto, true};
};

struct ThreadCase {
  const char* name;
  bool vista;
  bool deviceThere;
  bool switchWorks;  // below Vista: the projector's device is found; from Vista on: the service's result
  std::vector<std::string> on, back;  // what switching on and back records
};

TEST(AudioThread, SwitchesThePlaybackOnlyWhenItCanAndAlwaysBack) {
  const std::vector<ThreadCase> cases = {
      {"XP", false, true, true, {"switch to TARVO Projector AH Audio"}, {"switch back to speakers"}},
      {"XP without the projector's device", false, true, false, {"switch to TARVO Projector AH Audio"}, {}},
      {"XP without the driver", false, false, true, {}, {}},
      {"7", true, true, true, {"service enable"}, {"service disable"}},
      {"7 with a failing switch", true, true, false, {"service enable"}, {}},
  };
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j;
    std::atomic<bool> muted{false};
    CAudio audio;
    JournalTarget target(&j);
    platform::Event stop(platform::Event::Reset::kManual);
    ASSERT_TRUE(audio.Init(CDebugIni("/nonexistent/RVCDebug.ini"), 22050, 8, 1));
    audio.SetProjector(&target);
    CAudio::Environment env;
    env.stop = &stop;
    env.muted = [&muted] { return muted.load(); };
    env.notify = [&j](int on) { j.Add("audio " + std::to_string(on)); };
    env.openSettleMs = 0;
    env.vista = c.vista;
    env.reader.vista = c.vista;
    const bool there = c.deviceThere;
    env.reader.openDevice = [there](const std::string&, std::uint32_t* error) -> std::unique_ptr<outside::DriverDevice> {
      if (!there) return *error = 2, nullptr;
      return std::make_unique<testing::RealTimeDevice>();
    };
    const bool works = c.switchWorks;
    env.reader.preferredPlayback = [&j, works] { return std::make_unique<JournalPlayback>(&j, works); };
    env.reader.createService = [&j, works] { return std::make_unique<JournalService>(&j, works ? 0 : -3); };
    ASSERT_TRUE(audio.StartThread(std::move(env)));

    ASSERT_TRUE(j.WaitFor("frame", 3));
    const bool on = c.switchWorks && c.deviceThere;
    EXPECT_EQ(j.Count("audio 1"), on ? 1 : 0);
    // Mute: audio off and the playback back; unmute: on again.
    muted = true;
    ASSERT_TRUE(j.WaitFor("audio 0"));
    ASSERT_TRUE(j.WaitFor("empty frame", 2));
    muted = false;
    ASSERT_TRUE(j.WaitFor("frame", j.Count("frame") + 2));
    stop.Set();
    EXPECT_TRUE(audio.WaitThread(10000));

    std::vector<std::string> expected;
    auto add = [&](const std::vector<std::string>& v) { expected.insert(expected.end(), v.begin(), v.end()); };
    if (c.vista) expected.push_back("service open");
    add(c.on);
    if (on) expected.push_back("audio 1");
    expected.push_back("audio 0");
    add(c.back);
    add(c.on);
    if (on) expected.push_back("audio 1");
    add(c.back);
    if (c.vista) expected.push_back("service close");
    std::vector<std::string> switches;
    for (const auto& e : j.Entries())
      if (e.find("frame") == std::string::npos) switches.push_back(e);
    EXPECT_EQ(switches, expected);
  }
}


// A driver that captures in periods, as the sound server's stand-in does: every 50 ms of wall clock
// the period's 50 ms of 48 kHz stereo sound (every sample `kLevel`) arrives at once, in blocks of
// at most 4096 bytes. The deliveries come alternately 5 ms early and 5 ms late, so a reader on a
// clock of its own wakes before every other one of them.
class PeriodicDevice : public outside::DriverDevice {
 public:
  static constexpr std::int16_t kLevel = 3000;

  bool Control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    std::lock_guard<std::mutex> hold(lock_);
    Deliver();
    *returned = 0;
    if (code == 0x9C402402) {
      if (outSize < 4) return false;
      const std::uint32_t size = blocks_.empty() ? 0 : static_cast<std::uint32_t>(blocks_.front().size());
      std::memcpy(out, &size, 4);
      *returned = 4;
      return true;
    }
    if (blocks_.empty() || outSize < blocks_.front().size()) return true;
    std::memcpy(out, blocks_.front().data(), blocks_.front().size());
    *returned = static_cast<std::uint32_t>(blocks_.front().size());
    blocks_.pop_front();
    return true;
  }
  std::uint32_t LastError() const override { return 0; }

 private:
  void Deliver() {
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
      const auto at = start_ + std::chrono::milliseconds(50 * (delivered_ + 1) + (delivered_ % 2 == 0 ? -5 : 5));
      if (at > now) return;
      ++delivered_;
      std::size_t pcm = 2400 * 4;  // 50 ms of 16-bit stereo
      while (pcm > 0) {
        const std::size_t n = std::min<std::size_t>(pcm, (kDriverBlockMaxSize - kDriverBlockHeaderSize) / 4 * 4);
        std::vector<std::uint8_t> block(kDriverBlockHeaderSize + n, 0);
        WriteWaveFormat(MakePcmFormat(48000, 16, 2), block.data() + 4);
        for (std::size_t i = 0; i < n; i += 2) std::memcpy(&block[kDriverBlockHeaderSize + i], &kLevel, 2);
        blocks_.push_back(std::move(block));
        pcm -= n;
      }
    }
  }

  std::mutex lock_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  long delivered_ = 0;
  std::deque<std::vector<std::uint8_t>> blocks_;
};

// Each frame handed over: how many PCM bytes it carried and whether any sample was silence (16-bit
// mono output, so a zero sample is silence the engine put in).
class FrameRecorder : public AudioFrameTarget {
 public:
  struct Frame {
    std::size_t pcm = 0;
    bool silence = false;
  };
  platform::Event& AudioFree() override { return free_; }
  void PutAudio(const std::uint8_t* data, std::size_t size) override {
    Frame f;
    f.pcm = size - CAudio::kFrameHeaderBytes;
    for (std::size_t at = CAudio::kFrameHeaderBytes; at + 1 < size; at += 2)
      f.silence = f.silence || (data[at] == 0 && data[at + 1] == 0);
    {
      std::lock_guard<std::mutex> hold(lock_);
      frames_.push_back(f);
    }
    free_.Set();
  }
  std::vector<Frame> WaitFrames(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (frames_.size() >= count) return frames_;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  std::vector<Frame> frames_;
  platform::Event free_{platform::Event::Reset::kAuto, true};
};

// A frame that wakes just before the driver's delivery waits for it: the frames carry their
// periods' sound, none with silence put in. A reader that does not wait sends every other frame
// empty (and the next with two periods); a busy machine that holds the thread back past a delivery
// may leave one frame empty now and then, which is no loss: the frame before took both periods.
TEST(AudioThread, EveryFrameCarriesTheSoundOfADriverThatDeliversOncePerPeriod) {
  CAudio audio;
  FrameRecorder target;
  platform::Event stop(platform::Event::Reset::kManual);
  ASSERT_TRUE(audio.Init(CDebugIni("/nonexistent/RVCDebug.ini"), 22050, 16, 1));
  audio.SetProjector(&target);
  CAudio::Environment env;
  env.stop = &stop;
  env.openSettleMs = 0;
  env.reader.vista = false;
  env.reader.openDevice = [](const std::string&, std::uint32_t*) -> std::unique_ptr<outside::DriverDevice> {
    return std::make_unique<PeriodicDevice>();
  };
  Journal j;
  env.reader.preferredPlayback = [&j] { return std::make_unique<JournalPlayback>(&j, true); };
  ASSERT_TRUE(audio.StartThread(std::move(env)));
  const std::vector<FrameRecorder::Frame> frames = target.WaitFrames(40);
  stop.Set();
  EXPECT_TRUE(audio.WaitThread(10000));
  ASSERT_GE(frames.size(), 40u) << "frames stopped coming";
  // The first period may open before the driver's first delivery.
  std::size_t first = 0;
  while (first < frames.size() && frames[first].pcm == 0) ++first;
  ASSERT_LT(first, 3u);
  std::size_t empty = 0;
  for (std::size_t i = first; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    if (frames[i].pcm == 0) ++empty;
    EXPECT_FALSE(frames[i].silence) << "silence put into the sound";
  }
  EXPECT_LE(empty, (frames.size() - first) / 8) << "frames went out without their period's sound";
}

}  // namespace
}  // namespace airhop
