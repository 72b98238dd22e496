// From Windows Vista on the reader switches the playback through the service's audio operations.
#include "engine/audio/audio_backends.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/wave_format.h"
#include "service/client/fake_ahsa.h"

namespace airhop {
namespace {

namespace p = service::protocol;

// Takes the default backends, forces the Vista path and makes the device opener always fail with
// error 2, so any open that succeeds must have gone through the service.
AudioReaderBackends ServiceOnly() {
  AudioReaderBackends b = DefaultAudioReaderBackends();
  b.vista = true;
  b.openDevice = [](const std::string&, std::uint32_t* error) -> std::unique_ptr<outside::DriverDevice> {
    *error = 2;
    return nullptr;
  };
  return b;
}

TEST(AudioService, TheReaderOpensSwitchesReadsAndClosesThroughTheService) {
  FakeAHSAService service;
  service.Install();
  // A block of the driver's header plus 8 PCM bytes, all 0x11, so both size and read must report
  // the whole block.
  std::vector<std::uint8_t> block(kDriverBlockHeaderSize + 8, 0x11);
  service.QueueBlock(block);
  {
    CWaveStreamBlockReader reader(ServiceOnly());
    ASSERT_TRUE(reader.Open("\\\\.\\DEREDAD", false));  // through the service
    EXPECT_EQ(reader.GetBlockSize(), block.size());
    std::vector<std::uint8_t> out(kDriverBlockMaxSize);
    EXPECT_EQ(reader.ReadBlock(out.data()), block.size());
    EXPECT_EQ(out[kDriverBlockHeaderSize], 0x11);
    EXPECT_TRUE(reader.EnableAudio());
    // A successful switch marks the reader as needing recovery; RecoveryAudioDriver switches back
    // with DisableAudio and clears the mark.
    EXPECT_TRUE(reader.IsRecovery());
    reader.RecoveryAudioDriver();
    EXPECT_FALSE(reader.IsRecovery());
    reader.Close();
  }
  // The service must see exactly these calls in this order.
  const std::vector<std::uint32_t> expected = {p::kOpenAudio,   p::kGetBlockSize,  p::kReadBlock,
                                               p::kEnableAudio, p::kDisableAudio, p::kCloseAudio};
  EXPECT_EQ(service.methods(), expected);
  ASSERT_FALSE(service.calls().empty());
  ASSERT_FALSE(service.calls()[0].texts.empty());
  EXPECT_EQ(service.calls()[0].texts[0], "\\\\.\\DEREDAD");
}

TEST(AudioService, AFailedSwitchIsNotUndoneAndNoServiceMeansNoOpen) {
  FakeAHSAService service;
  service.Install();
  // EnableAudio is made to report -3, so the switch fails.
  service.SetResult(p::kEnableAudio, -3);
  {
    CWaveStreamBlockReader reader(ServiceOnly());
    ASSERT_TRUE(reader.Open("\\\\.\\DEREDAD", true));
    EXPECT_FALSE(reader.EnableAudio());
    reader.RecoveryAudioDriver();
  }
  // A switch that never took effect leaves nothing to undo, so recovery sends no DisableAudio.
  for (std::uint32_t m : service.methods()) EXPECT_NE(m, static_cast<std::uint32_t>(p::kDisableAudio));
  // With the service gone and the device opener failing, Open has no way left to succeed.
  service.set_available(false);
  CWaveStreamBlockReader reader(ServiceOnly());
  EXPECT_FALSE(reader.Open("\\\\.\\DEREDAD", true));
  EXPECT_FALSE(reader.EnableAudio());
}

}  // namespace
}  // namespace airhop
