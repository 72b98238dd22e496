/*
 * Holds one rival mutex at a time and checks which result `CheckInstance` gives. It also checks
 * which markers a manual start and a switch start leave behind, and that an audio marker is not
 * kept when another program made it.
 */
#include "app/ah/instance_mutexes.h"

#include <gtest/gtest.h>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(InstanceMutexesTest, TheFirstRivalFoundDecidesAndTheOnlyInstanceHoldsItsMarkers) {
  testing::TempSysRoot root;
  struct Case {
    const char* rival;
    int result;
  };
  for (const Case c : {Case{kOwnInstanceMutex, 2}, Case{kVirethMutex, 3}, Case{kQuorvexMutex, 4},
                       Case{kConnectionMutex, 1}}) {
    // `rival` is destroyed at the end of each pass, so every case sees only its own rival. A found
    // rival makes `CheckInstance` return before it creates anything.
    platform::NamedMutex rival;
    ASSERT_FALSE(rival.Create(c.rival));
    InstanceMutexes mutexes;
    EXPECT_EQ(mutexes.CheckInstance(true), c.result) << c.rival;
  }
  {
    InstanceMutexes byHand;
    EXPECT_EQ(byHand.CheckInstance(false), 0);
    EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));  // a manual start takes only the connection's
    EXPECT_TRUE(platform::NamedMutex::Exists(kConnectionMutex));
  }
  InstanceMutexes bySwitch;
  EXPECT_EQ(bySwitch.CheckInstance(true), 0);
  EXPECT_TRUE(platform::NamedMutex::Exists(kOwnInstanceMutex));
}

TEST(InstanceMutexesTest, AnAudioMarkerIsKeptOnlyWhenThisProgramMadeIt) {
  testing::TempSysRoot root;
  InstanceMutexes mutexes;
  mutexes.SetAudioMutex(true);
  EXPECT_TRUE(platform::NamedMutex::Exists(kAudioToProjectorMutex));
  mutexes.CloseAudioMutex();
  EXPECT_FALSE(platform::NamedMutex::Exists(kAudioToProjectorMutex));

  // The settings program owns the on-PC marker, so `SetAudioMutex(false)` keeps no handle. Once
  // that program closes its handle, the marker is gone.
  platform::NamedMutex settingsProgram;
  ASSERT_FALSE(settingsProgram.Create(kAudioOnPcMutex));
  mutexes.SetAudioMutex(false);
  settingsProgram.Close();
  EXPECT_FALSE(platform::NamedMutex::Exists(kAudioOnPcMutex));
}

}  // namespace
}  // namespace airhop
