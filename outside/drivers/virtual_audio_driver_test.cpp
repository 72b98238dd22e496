// The virtual audio stand-in on a PulseAudio server that the test starts for itself.
#include "outside/drivers/virtual_audio_driver.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "outside/drivers/pulse_client.h"
#include "tests/support/pulse_server.h"

namespace airhop::outside {
namespace {

using testing::PcmPlayer;
using testing::PulseServer;

// Waits, boundedly, for the device's in-use answer to become `value`.
bool InUseBecomes(DriverDevice& device, std::uint32_t value);

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t Ask(DriverDevice& device, std::uint32_t code) {
  std::uint8_t out[4] = {};
  std::uint32_t returned = 0;
  EXPECT_TRUE(device.Control(code, nullptr, 0, out, sizeof out, &returned)) << device.LastError();
  EXPECT_EQ(returned, 4u);
  return U32(out);
}

bool InUseBecomes(DriverDevice& device, std::uint32_t value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Ask(device, kIoctlAudioInUse) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(VirtualAudioDriver, CapturesWhatPlaysToItsSinkInBlocksWithTheirFormat) {
  PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  VirtualAudioDriver driver(pulse.server());
  std::uint32_t error = 0;
  EXPECT_EQ(driver.Open(&error), nullptr);  // not installed
  EXPECT_EQ(error, kDriverErrorFileNotFound);
  ASSERT_TRUE(driver.Install());
  ASSERT_TRUE(driver.Install());  // once only
  {
    PulseClient client(pulse.server());
    PulseClient::SinkInfo sink;
    ASSERT_TRUE(client.FindSink(VirtualAudioDriver::kSinkName, &sink));
    EXPECT_EQ(sink.description.rfind(kVirtualAudioDescription, 0), 0u);
  }

  auto device = driver.Open(&error);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(Ask(*device, kIoctlAudioInUse), 0u);
  Ask(*device, kIoctlAudioNextBlockSize);  // starts the capture; its own stream does not count

  // Play 0.4 s of a fixed stereo frame to the sink, as an application playing to the device would.
  PcmPlayer player(pulse.server(), VirtualAudioDriver::kSinkName, {48000, 2});
  if (!player.ok()) GTEST_SKIP() << "pacat is missing";
  std::vector<std::int16_t> tone(48000 * 2 * 4 / 10);
  for (std::size_t i = 0; i < tone.size(); i += 2) {
    tone[i] = 1234;
    tone[i + 1] = -4321;
  }
  ASSERT_TRUE(player.Write(tone.data(), tone.size() * 2));
  EXPECT_TRUE(InUseBecomes(*device, 1));

  // Read blocks until a run of the tone's frames arrives.
  int run = 0, best = 0;
  std::uint32_t last_sequence = 0;
  bool first = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (best < 4000 && std::chrono::steady_clock::now() < deadline) {
    const std::uint32_t size = Ask(*device, kIoctlAudioNextBlockSize);
    if (size == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ASSERT_LE(size, kAudioMaxBlockBytes);
    std::vector<std::uint8_t> block(kAudioMaxBlockBytes);
    std::uint32_t returned = 0;
    ASSERT_TRUE(device->Control(kIoctlAudioReadBlock, nullptr, 0, block.data(), kAudioMaxBlockBytes, &returned));
    ASSERT_EQ(returned, size);
    const std::uint8_t* h = block.data();
    EXPECT_EQ(U16(h + 4), 1u);        // PCM
    EXPECT_EQ(U16(h + 6), 2u);        // channels
    EXPECT_EQ(U32(h + 8), 48000u);    // rate
    EXPECT_EQ(U32(h + 12), 192000u);  // bytes per second
    EXPECT_EQ(U16(h + 16), 4u);       // block align
    EXPECT_EQ(U16(h + 18), 16u);      // bits
    EXPECT_EQ(U16(h + 20), 0u);
    ASSERT_EQ((returned - kAudioBlockHeaderBytes) % 4, 0u);
    if (!first) EXPECT_GT(U32(h), last_sequence);
    first = false;
    last_sequence = U32(h);
    for (std::uint32_t at = kAudioBlockHeaderBytes; at < returned; at += 4) {
      const auto left = static_cast<std::int16_t>(U16(h + at)), right = static_cast<std::int16_t>(U16(h + at + 2));
      run = left == 1234 && right == -4321 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  EXPECT_GE(best, 4000) << "the tone did not come through the monitor";
  EXPECT_EQ(player.Finish(), 0);
  EXPECT_TRUE(InUseBecomes(*device, 0));

  std::uint32_t returned = 0;
  std::uint8_t small[8];
  EXPECT_FALSE(device->Control(kIoctlAudioNextBlockSize, nullptr, 0, small, 2, &returned));
  EXPECT_FALSE(device->Control(0x9C4024FF, nullptr, 0, small, 8, &returned));
  EXPECT_EQ(device->LastError(), kDriverErrorInvalidFunction);

  device.reset();
  ASSERT_TRUE(driver.Remove());
  EXPECT_FALSE(driver.IsInstalled());
  EXPECT_EQ(driver.Open(&error), nullptr);
  EXPECT_TRUE(driver.Remove());
}

// With nothing playing to the sink, its capture runs on: a reader finds the blocks of silence of
// period after period, as from a driver whose playback path is kept running.
TEST(VirtualAudioDriver, CapturesSilenceWhileNothingPlays) {
  PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  VirtualAudioDriver driver(pulse.server());
  ASSERT_TRUE(driver.Install());
  std::uint32_t error = 0;
  auto device = driver.Open(&error);
  ASSERT_NE(device, nullptr);
  Ask(*device, kIoctlAudioNextBlockSize);  // starts the capture
  std::size_t pcm = 0;
  std::vector<std::uint8_t> block(kAudioMaxBlockBytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pcm < 192000 && std::chrono::steady_clock::now() < deadline) {  // one second of sound
    if (Ask(*device, kIoctlAudioNextBlockSize) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::uint32_t returned = 0;
    ASSERT_TRUE(device->Control(kIoctlAudioReadBlock, nullptr, 0, block.data(), kAudioMaxBlockBytes, &returned));
    ASSERT_GT(returned, kAudioBlockHeaderBytes);
    for (std::uint32_t at = kAudioBlockHeaderBytes; at < returned; ++at) ASSERT_EQ(block[at], 0) << "not silence";
    pcm += returned - kAudioBlockHeaderBytes;
  }
  EXPECT_GE(pcm, 192000u) << "the capture stopped with nothing playing";
}

}  // namespace
}  // namespace airhop::outside
