// The projector's sound device lives in the user's sound server as long as the main program's
// object does; a sink someone else made stays.
#include "app/ah_program/projector_sound_device.h"

#include <gtest/gtest.h>

#include "outside/drivers/pulse_client.h"
#include "tests/support/pulse_server.h"

namespace airhop {
namespace {

using outside::VirtualAudioDriver;

bool HasSink(const testing::PulseServer& pulse, std::string* description = nullptr) {
  outside::PulseClient client(pulse.server());
  outside::PulseClient::SinkInfo sink;
  if (!client.ok() || !client.FindSink(VirtualAudioDriver::kSinkName, &sink)) return false;
  if (description != nullptr) *description = sink.description;
  return true;
}

TEST(ProjectorSoundDevice, IsMadeForTheProgramsLifeAndMadeAgainWhenLost) {
  testing::PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server";
  {
    ProjectorSoundDevice device(pulse.server());
    std::string description;
    ASSERT_TRUE(HasSink(pulse, &description));
    EXPECT_EQ(description, outside::kVirtualAudioDescription);
    // The sound server forgot it (restarted, or the user unloaded it): made again.
    ASSERT_TRUE(VirtualAudioDriver(pulse.server()).Remove());
    ASSERT_FALSE(HasSink(pulse));
    EXPECT_TRUE(device.Ensure());
    EXPECT_TRUE(HasSink(pulse));
  }
  EXPECT_FALSE(HasSink(pulse));
}

TEST(ProjectorSoundDevice, ASinkThatWasThereBeforeStaysUnlessItIsALeftOver) {
  testing::PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server";
  ASSERT_TRUE(VirtualAudioDriver(pulse.server()).Install());
  { ProjectorSoundDevice device(pulse.server()); }
  EXPECT_TRUE(HasSink(pulse));
  // Left by a main program that was killed: taken over, and gone at the end.
  { ProjectorSoundDevice device(pulse.server(), true); }
  EXPECT_FALSE(HasSink(pulse));
}

TEST(ProjectorSoundDevice, WithoutASoundServerNothingIsMade) {
  ProjectorSoundDevice device("unix:/nonexistent/pulse/native");
  EXPECT_FALSE(device.Ensure());
}

}  // namespace
}  // namespace airhop
