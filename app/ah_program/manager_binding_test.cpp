// The main program's binding makes sure the projector's sound device exists before each projection
// starts: a user's sound server restarted while the program ran forgot the sink, and the engine,
// which opens the device when the projection starts, would find nothing.
#include "app/ah_program/manager_binding.h"

#include <gtest/gtest.h>

#include "app/ah_program/projector_sound_device.h"
#include "app/manager/testing/answers.h"
#include "app/manager/testing/recording_engine.h"
#include "outside/drivers/pulse_client.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using outside::VirtualAudioDriver;

class NoSaver : public platform::ScreenSaver {
 public:
  bool IsActive() override { return false; }
  bool SetActive(bool) override { return true; }
};

bool ProjectorSinkIn(const testing::PulseServer& pulse) {
  outside::PulseClient client(pulse.server());
  outside::PulseClient::SinkInfo sink;
  return client.ok() && client.FindSink(VirtualAudioDriver::kSinkName, &sink);
}

TEST(ManagerBinding, ASoundServerRestartedMidRunHasTheProjectorsSinkAgainWhenTheNextProjectionStarts) {
  testing::TempSysRoot root;
  testing::PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server";
  platform::FakeDisplaySource displays;
  CProjectorManager::Options options;
  options.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{testing::kPc, testing::kMask}})});
  options.haveTunables = true;
  options.displays = &displays;
  options.engine = std::make_shared<testing::RecordingEngine>();
  options.screenSaver = std::make_shared<NoSaver>();
  CProjectorManager manager(options);

  // As the program wires it: the device made at the start, and again before each projection.
  ProjectorSoundDevice device(pulse.server());
  ManagerBinding binding(manager, [&device] { device.Ensure(); });
  ASSERT_TRUE(ProjectorSinkIn(pulse));
  ASSERT_TRUE(pulse.Restart());
  ASSERT_FALSE(ProjectorSinkIn(pulse)) << "a restarted server forgets what was loaded at run time";
  binding.Connect(5, 0);  // no projector: only the start of a projection matters here
  EXPECT_TRUE(ProjectorSinkIn(pulse));
  manager.Disconnect(0);
}

}  // namespace
}  // namespace airhop
