// The audio methods on a private PulseAudio server: the desktop's sound switched to the projector's
// sink and back (also when the client or the service dies), and the driver's framed blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/services/fake_service_manager.h"
#include "service/client/iahsa.h"
#include "service/daemon/pulse_audio_router.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::Connect;
using testing::PcmPlayer;
using testing::PulseServer;
using testing::WaitUntil;

constexpr char kSpeakers[] = "speakers";
constexpr char kMusic[] = "music";

class AhsaAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.path().c_str(), 0755);
    if (!pulse_.ready()) GTEST_SKIP() << "no PulseAudio server";
    ASSERT_TRUE(pulse_.AddNullSink(kSpeakers, "PC speakers"));
    ASSERT_TRUE(outside::VirtualAudioDriver(pulse_.server()).Install());
    ASSERT_EQ(pulse_.Pactl({"set-default-sink", kSpeakers}), 0);
    parameters_ = testing::TestParameters({});
    parameters_.sound_server = pulse_.server();
    // The desktop's sound is user A's: their programs (and root) may switch it.
    parameters_.console_user = std::to_string(testing::kUserA);
  }

  // A stream that plays (silence) to the default sink until the test ends.
  void PlayMusic() {
    music_ = std::make_unique<PcmPlayer>(pulse_.server(), "", PcmPlayer::Format{}, "/dev/zero", kMusic);
    ASSERT_TRUE(music_->ok());
    ASSERT_TRUE(WaitUntil([&] { return pulse_.SinkOfStream(kMusic) == kSpeakers; }));
  }

  bool Switched() const {
    return pulse_.DefaultSink() == outside::VirtualAudioDriver::kSinkName &&
           pulse_.SinkOfStream(kMusic) == outside::VirtualAudioDriver::kSinkName;
  }
  bool Restored() const { return pulse_.DefaultSink() == kSpeakers && pulse_.SinkOfStream(kMusic) == kSpeakers; }

  testing::TempSysRoot root_;
  PulseServer pulse_;
  service::Parameters parameters_;
  std::unique_ptr<PcmPlayer> music_;
};

TEST_F(AhsaAudioTest, TheSoundMovesToTheProjectorAndBack) {
  PlayMusic();
  platform::FakeServiceManager services;
  service::PulseAudioRouter router(pulse_.server());
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  std::int32_t result = -1;
  ASSERT_EQ(client->DisableAudio(&result), 0);
  EXPECT_EQ(result, -4);  // nothing saved yet
  ASSERT_EQ(client->EnableAudio(&result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(WaitUntil([&] { return Switched(); }));
  ASSERT_EQ(client->EnableAudio(&result), 0);  // twice: the first state stays the one to restore
  ASSERT_EQ(client->DisableAudio(&result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));

  // A client that ends while switched gets its switch undone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  testing::ChildProcess user([&] {
    if (::setgid(testing::kUserA) != 0 || ::setuid(testing::kUserA) != 0) return 100;
    auto mine = Connect();
    std::int32_t r = -1;
    if (!mine || mine->EnableAudio(&r) != 0 || r != 0) return 1;
    (void)!::write(ready[1], "s", 1);
    ::pause();
    return 0;
  });
  ::close(ready[1]);  // a child that ends early closes the pipe: the read returns
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the client ended with " << user.Wait();
  EXPECT_TRUE(WaitUntil([&] { return Switched(); }));
  user.Kill();
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));
  ::close(ready[0]);
}

TEST_F(AhsaAudioTest, WithoutASoundServerNothingIsScanned) {
  parameters_.sound_server = "unix:" + (root_.path() / "no-such-server").string();
  platform::FakeServiceManager services;
  service::PulseAudioRouter router(parameters_.sound_server);
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  auto client = Connect();
  std::int32_t result = 0;
  ASSERT_EQ(client->EnableAudio(&result), 0);
  EXPECT_EQ(result, -3);
  ASSERT_EQ(client->DisableAudio(&result), 0);
  EXPECT_EQ(result, -4);
  ASSERT_EQ(client->OpenAudio(TextArray(outside::kVirtualAudioControlDevice), &result), 0);
  EXPECT_EQ(result, 0);  // the driver's sink cannot be found
  EXPECT_EQ(client->GetBlockSize(&result), 0);
  EXPECT_EQ(result, 0);
}

TEST_F(AhsaAudioTest, AToneComesBackInFramedBlocks) {
  platform::FakeServiceManager services;
  service::PulseAudioRouter router(pulse_.server());
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  auto client = Connect();
  std::int32_t result = -1;
  EXPECT_EQ(client->OpenAudio(TextArray("\\\\.\\OTHER"), &result), proto::kE_ACCESSDENIED);
  ASSERT_EQ(client->OpenAudio(TextArray(outside::kVirtualAudioControlDevice), &result), 0);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(client->EnableAudio(&result), 0);
  ASSERT_EQ(client->GetBlockSize(&result), 0);  // the capture starts here

  // Three seconds of a 1 kHz tone, played to the default sink, now the projector's.
  const auto tone = testing::SineFrames(48000, 2, 1000, 12000, 48000 * 3);
  const auto file = root_.path() / "tone.raw";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                              static_cast<std::streamsize>(tone.size() * 2));
  PcmPlayer player(pulse_.server(), "", PcmPlayer::Format{}, file.string(), "tone");
  ASSERT_TRUE(player.ok());

  std::vector<std::int16_t> left;
  bool framed = true, short_read_ok = false;
  ASSERT_TRUE(WaitUntil([&] {
    ByteArray block(4096, 0);
    std::int32_t got = 0;
    if (client->ReadBlock(&block, 4096, &got) != 0 || got <= 0) return false;
    std::uint16_t tag, channels, bits;
    std::uint32_t rate;
    std::memcpy(&tag, &block[4], 2);
    std::memcpy(&channels, &block[6], 2);
    std::memcpy(&rate, &block[8], 4);
    std::memcpy(&bits, &block[18], 2);
    framed &= tag == 1 && channels == 2 && rate == 48000 && bits == 16 && (got - 24) % 4 == 0;
    for (std::int32_t at = 24; at + 3 < got; at += 4) {
      std::int16_t sample;
      std::memcpy(&sample, &block[static_cast<std::size_t>(at)], 2);
      if (sample != 0 || !left.empty()) left.push_back(sample);  // from the tone's start
    }
    return left.size() >= 24000;
  }));
  EXPECT_TRUE(framed);
  // Half a second of it: a 1 kHz tone crosses zero about 1000 times.
  int crossings = 0;
  for (std::size_t i = 1; i < 24000; ++i) crossings += (left[i - 1] < 0) != (left[i] < 0) ? 1 : 0;
  EXPECT_NEAR(crossings, 1000, 60);

  // A smaller array takes what fits, and that is what is reported.
  ASSERT_TRUE(WaitUntil([&] {
    ByteArray small(1024, 0);
    std::int32_t got = 0;
    if (client->ReadBlock(&small, 4096, &got) != 0 || got == 0) return false;
    short_read_ok = got == 1024;
    return true;
  }));
  EXPECT_TRUE(short_read_ok);
  ASSERT_EQ(client->CloseAudio(&result), 0);
  EXPECT_EQ(result, 1);
  ByteArray block(4096, 0);
  EXPECT_EQ(client->ReadBlock(&block, 4096, &result), 0);
  EXPECT_EQ(result, 0);
}

TEST_F(AhsaAudioTest, AServiceKilledWhileSwitchedPutsTheSoundBackWhenItStartsAgain) {
  PlayMusic();
  ASSERT_TRUE(parameters_.Store());
  testing::SupervisedService service;
  ASSERT_TRUE(service.ok());
  ASSERT_TRUE(service.Start());
  {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    std::int32_t result = -1;
    ASSERT_EQ(client->EnableAudio(&result), 0);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(WaitUntil([&] { return Switched(); }));
    ASSERT_TRUE(service.Kill());
  }
  EXPECT_TRUE(Switched());  // nobody undid it
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));
}

}  // namespace
}  // namespace airhop
