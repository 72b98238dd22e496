/*
 * Tests CAHSettingMgr inside a temporary system root, so each test starts with a fresh product key
 * and no markers. FakeEngineWindow plays the engine's window: it answers GX-type queries and
 * records every setting message together with the MovieQuality the registry held at that moment,
 * which lets tests check that sends come before the registry write. StartMainProgram creates the
 * main program's marker. Without that marker CanReachEngine refuses and nothing is sent, even with
 * the fake window present.
 */
#include "tools/settings/setting_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings/product_keys.h"
#include "engine/rvpc/pcon.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::TempSysRoot;

// The engine's window as the settings program sees it: records each setting message with what the
// registry held for "MovieQuality" while the message was handled.
class FakeEngineWindow {
 public:
  // One setting message: its code (wParam), its value (lParam) and the registry's quality while it
  // was handled.
  struct Received {
    std::uint64_t code;
    std::int64_t value;
    std::uint32_t quality_in_registry;
  };
  explicit FakeEngineWindow(int gxType = 3) : gx_type_(gxType) {
    // GX-type queries get `gx_type_`, setting messages are recorded and get 1, and any other
    // message gets 0 without being recorded.
    EXPECT_TRUE(window_.Create(PCON_WINDOW_NAME, [this](const platform::WindowMessage& m, bool* handled) {
      *handled = true;
      if (m.name == PCON_MSG_GETGXTYPE) return static_cast<std::int64_t>(gx_type_);
      if (m.name != PCON_MSG_SETTING) return std::int64_t{0};
      // 99 marks a MovieQuality that could not be read while the message was handled.
      std::uint32_t quality = 99;
      CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).ReadDword(regvalue::kMovieQuality, &quality);
      // The lock pairs with received(), which copies the list for the test thread.
      std::lock_guard lock(mutex_);
      received_.push_back({m.wParam, m.lParam, quality});
      return std::int64_t{1};
    }));
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  int gx_type_;
  std::mutex mutex_;
  std::vector<Received> received_;
  // Declared last, so it is destroyed first, before the mutex and the list that its handler uses.
  platform::WindowEndpoint window_;
};

class SettingMgrTest : public ::testing::Test {
 protected:
  // The product key must exist before any CAHSettingMgr opens it.
  void SetUp() override { ASSERT_EQ(CreateProductKeys(), platform::kRegOk); }
  void Put(const char* name, std::uint32_t value) { ASSERT_TRUE(key_.WriteDword(name, value)); }
  std::uint32_t Get(const char* name) {
    // 12345 is what a failed read returns, alongside a test failure that names the value.
    std::uint32_t value = 12345;
    EXPECT_TRUE(key_.ReadDword(name, &value)) << name;
    return value;
  }
  // Create returns false on success; true would mean the marker could not be made.
  void StartMainProgram() { ASSERT_FALSE(main_program_.Create(kMainProgramMutex)); }

  TempSysRoot root_;
  CRegistryKey key_{platform::RegRoot::kLocalMachine, kProductKeyPath};
  platform::NamedMutex main_program_;
};

TEST_F(SettingMgrTest, LoadAppliesEachValuesRangeRule) {
  struct Case {
    const char* name;
    std::uint32_t stored;
    // Member pointer that selects which loaded field the case checks.
    std::uint32_t CAHSettingMgr::Values::*field;
    std::uint32_t loaded;
  };
  using V = CAHSettingMgr::Values;
  const Case cases[] = {
      {regvalue::kMovieQuality, 7, &V::movie_quality, 3},        {regvalue::kMovieQuality, 4, &V::movie_quality, 4},
      {regvalue::kMovieQuality, 0xFFFFFFFF, &V::movie_quality, 3}, {regvalue::kEncryption, 5, &V::encryption, 0},
      {regvalue::kEncryption, 1, &V::encryption, 1},
      {regvalue::kInterruptionForbidden, 2, &V::interruption_forbidden, 1},
      {regvalue::kInterruptionForbidden, 0, &V::interruption_forbidden, 0},
      {regvalue::kLayerWindowTransfer, 3, &V::layer_window_transfer, 0},
      {regvalue::kAudioTransfer, 7, &V::audio_transfer, 1},      {regvalue::kAudioTransfer, 0, &V::audio_transfer, 0},
  };
  for (const Case& c : cases) {
    Put(c.name, c.stored);
    CAHSettingMgr settings;
    EXPECT_EQ(settings.start().*c.field, c.loaded) << c.name << " = " << c.stored;
    EXPECT_EQ(settings.current().*c.field, c.loaded) << c.name;
    // Deleting the value after each case keeps later cases from seeing it, so the other values
    // stay missing and load their defaults.
    key_.DeleteValue(c.name);
  }
}

TEST_F(SettingMgrTest, MissingValuesLoadTheirDefaults) {
  CAHSettingMgr settings;
  // Defaults in field order: encryption 0, interruption 1, quality 3, layered 0, audio 1, and no
  // adapter.
  EXPECT_EQ(settings.start(), (CAHSettingMgr::Values{0, 1, 3, 0, 1, ""}));
  EXPECT_EQ(settings.GetShowRivalAudioMsg(1), 1u);
  EXPECT_EQ(settings.GetShowRivalAudioMsg(2), 1u);
}

TEST_F(SettingMgrTest, OutOfRangeQualityIsWrittenBackAsLoadedOnRestore) {
  Put(regvalue::kMovieQuality, 7);
  CAHSettingMgr settings;
  // With quality 7 loaded as 3 and no main program running, restoring writes 3 to the registry.
  settings.RestoreStartValues();
  EXPECT_EQ(Get(regvalue::kMovieQuality), 3u);
}

TEST_F(SettingMgrTest, SettersRefuseValuesOutsideTheirRangeWithoutEffect) {
  Put(regvalue::kMovieQuality, 2);
  CAHSettingMgr settings;
  EXPECT_EQ(settings.SetMovieQuality(5), 0);
  EXPECT_EQ(settings.SetEncryption(2), 0);
  EXPECT_EQ(settings.SetInterruptionForbidden(2), 0);
  EXPECT_EQ(settings.SetLayerWindowTransfer(2), 0);
  EXPECT_EQ(settings.SetAudioTransfer(2), 0);
  EXPECT_EQ(settings.SetShowRivalAudioMsg(1, 2), 0);
  EXPECT_EQ(settings.SetUsingNetworkAdapterName(""), 0);
  // Every refused call leaves current equal to start and the registry untouched: the quality is
  // still 2, and encryption and the adapter were never written.
  EXPECT_EQ(settings.current(), settings.start());
  EXPECT_EQ(Get(regvalue::kMovieQuality), 2u);
  EXPECT_FALSE(key_.ValueExists(regvalue::kEncryption));
  EXPECT_FALSE(key_.ValueExists(regvalue::kUsingNetworkAdapterNameEasy));

  // The upper bound 4 is accepted.
  EXPECT_EQ(settings.SetMovieQuality(4), 1);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 4u);
}

TEST_F(SettingMgrTest, QualityReachesTheEngineInOrderBeforeTheRegistry) {
  struct Case {
    int gx_type;
    std::int64_t rect_divide;
  };
  // GX 7 is the lowest type that sets RECTDIVIDE; 9 lies above it and 6 below it.
  for (const Case c : {Case{7, 1}, Case{9, 1}, Case{6, 0}}) {
    FakeEngineWindow engine(c.gx_type);
    StartMainProgram();
    Put(regvalue::kMovieQuality, 3);
    CAHSettingMgr settings;
    // Quality 0 maps to send interval 50 and natural image 0.
    EXPECT_EQ(settings.SetMovieQuality(0), 1);
    const auto got = engine.received();
    ASSERT_EQ(got.size(), 3u) << "gx " << c.gx_type;
    EXPECT_EQ(got[0].code, PCPARAM_SENDINTERVAL);
    EXPECT_EQ(got[0].value, 50);
    EXPECT_EQ(got[1].code, PCPARAM_NATURALIMAGE);
    EXPECT_EQ(got[1].value, 0);
    EXPECT_EQ(got[2].code, PCPARAM_RECTDIVIDE);
    EXPECT_EQ(got[2].value, c.rect_divide);
    for (const auto& r : got) EXPECT_EQ(r.quality_in_registry, 3u);  // written only afterwards
    EXPECT_EQ(Get(regvalue::kMovieQuality), 0u);
    // Closing the marker lets the next iteration's StartMainProgram create it again; the fake
    // window is destroyed at the end of each iteration.
    main_program_.Close();
  }
}

TEST_F(SettingMgrTest, QualityTableFine) {
  FakeEngineWindow engine;
  StartMainProgram();
  CAHSettingMgr settings;
  // Quality 4 sends three messages: 25, then 100, then RECTDIVIDE at index 2. Layered follows at
  // index 3 and audio at index 4.
  settings.SetMovieQuality(4);
  settings.SetLayerWindowTransfer(1);
  settings.SetAudioTransfer(0);
  const auto got = engine.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].value, 25);
  EXPECT_EQ(got[1].value, 100);
  EXPECT_EQ(got[3].code, PCPARAM_LAYEREDWINDOW);
  EXPECT_EQ(got[3].value, 1);
  EXPECT_EQ(got[4].code, PCPARAM_AUDIOOUTPUT);
  EXPECT_EQ(got[4].value, 0);
}

TEST_F(SettingMgrTest, NothingIsSentWithoutTheMainProgram) {
  FakeEngineWindow engine;
  std::vector<std::string> debug;
  CAHSettingMgr settings([&](std::string_view line) { debug.emplace_back(line); });
  EXPECT_EQ(settings.SetMovieQuality(1), 1);
  EXPECT_EQ(settings.GetGXType(), -1);
  EXPECT_TRUE(engine.received().empty());
  EXPECT_EQ(Get(regvalue::kMovieQuality), 1u);
  ASSERT_GE(debug.size(), 3u);
  EXPECT_EQ(debug[0], "CAHSettingMgr::SendAHMessage 1\r\n");
  EXPECT_EQ(debug[2], "CAHSettingMgr::SendAHMessage 3\r\n");  // the window exists; the program does not
}

TEST_F(SettingMgrTest, AHungEngineCountsAsNotSent) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  platform::WindowEndpoint hung;
  // The handler blocks until `release` is set, so the send can only end through its timeout.
  ASSERT_TRUE(hung.Create(PCON_WINDOW_NAME, [&](const platform::WindowMessage&, bool* handled) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
    *handled = true;
    return std::int64_t{1};
  }));
  StartMainProgram();
  CAHSettingMgr settings;
  // Must come back 0 within kSendTimeoutMs instead of waiting for the blocked handler.
  EXPECT_EQ(settings.SendAHMessage(PCPARAM_AUDIOOUTPUT, 1), 0);
  {
    // Releasing afterwards lets the blocked handler finish before `hung` is destroyed at the end
    // of the test.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
}

TEST_F(SettingMgrTest, RestoreWritesTheStartAdapterOrRemovesANewChoice) {
  {
    // First part: there is no start adapter, so restore deletes the newly chosen one and clears
    // the current name.
    CAHSettingMgr settings;
    ASSERT_EQ(settings.SetUsingNetworkAdapterName("wlan1"), 1);
    settings.RestoreStartValues();
    EXPECT_FALSE(key_.ValueExists(regvalue::kUsingNetworkAdapterNameEasy));
    EXPECT_EQ(settings.current().adapter_name, "");
  }
  // Second part: the start adapter wlan0 is written back over wlan1, and encryption 1 goes back to
  // 0.
  ASSERT_TRUE(key_.WriteString(regvalue::kUsingNetworkAdapterNameEasy, "wlan0"));
  CAHSettingMgr settings;
  settings.SetUsingNetworkAdapterName("wlan1");
  settings.SetEncryption(1);
  settings.RestoreStartValues();
  std::string name;
  EXPECT_TRUE(key_.ReadString(regvalue::kUsingNetworkAdapterNameEasy, &name));
  EXPECT_EQ(name, "wlan0");
  EXPECT_EQ(Get(regvalue::kEncryption), 0u);
  EXPECT_EQ(settings.current(), settings.start());
}

TEST_F(SettingMgrTest, AudioRoutingFollowsTheMarkers) {
  // With no markers the result is 2. The on-PC marker alone gives 0, and adding the projector
  // marker gives 1 because it is checked first.
  EXPECT_EQ(CAHSettingMgr::GetAudioRouting(), 2);
  platform::NamedMutex on_pc, to_projector;
  ASSERT_FALSE(on_pc.Create(kAudioOnPcMutex));
  EXPECT_EQ(CAHSettingMgr::GetAudioRouting(), 0);
  ASSERT_FALSE(to_projector.Create(kAudioToProjectorMutex));
  EXPECT_EQ(CAHSettingMgr::GetAudioRouting(), 1);
  // The audio markers do not count as the main program's marker.
  EXPECT_FALSE(CAHSettingMgr::IsMainProgramRunning());
  StartMainProgram();
  EXPECT_TRUE(CAHSettingMgr::IsMainProgramRunning());
}

}  // namespace
}  // namespace airhop
