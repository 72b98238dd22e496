// The settings program against a streaming engine: under an Xvfb of the test's own the engine (in
// the test driver) streams a changing screen to the projector peer while the main program's mutex is
// held as the main program holds it. The sheet, driven through its widgets (offscreen), moves the
// picture quality from 3 to 0: the peer's frames come no closer than the 50 ms of quality 0 and the
// registry holds 0; Cancel sends the start values again and the faster rate returns. Without the main
// program's mutex nothing reaches the engine.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs_qt/qt_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "platform/sync/named_mutex.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "platform/ui_qt/testing/offscreen.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"
#include "tools/settings/qt/qt_settings_sheet.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1024, kHeight = 768;
constexpr auto kLimit = 60s;  // bounds failures only

std::string Projector() { return testing::PrivateNetwork::Get().HostText(2); }

double Elapsed(const std::string& line) {
  const auto at = line.find("\"elapsed\": ");
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + 11, nullptr);
}

// The gaps, in ms, between the peer's frames after the first `from`.
std::vector<double> GapsAfter(Peer& peer, std::size_t from) {
  const auto frames = peer.Events("frame", "PJ1");
  std::vector<double> gaps;
  for (std::size_t i = from + 1; i < frames.size(); ++i) gaps.push_back((Elapsed(frames[i]) - Elapsed(frames[i - 1])) * 1000);
  return gaps;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The mean gap: the span from the first frame to the last over their number. A late arrival shortens
// the gap after it as much as it lengthens the one before, so only the first and last frames' delays
// move it, where single gaps of a busy machine's peer bunch either way.
double Mean(const std::vector<double>& v) {
  if (v.empty()) return -1;
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

class SettingsE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }

  void SetUp() override {
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
    ASSERT_TRUE(x_.ok());
    painter_ = std::make_unique<Painter>(x_.display(), 0);
    ASSERT_TRUE(painter_->ok());
    painter_->Draw(1);
    const std::string json = "{\"projectors\": [{\"address\": \"" + Projector() +
                             "\", \"name\": \"PJ1\", \"audio\": \"none\", \"platform\": 9, \"rect_header_bits\": 16, "
                             "\"preset\": {\"mode\": 0, \"crypt\": 0, \"width\": " + std::to_string(kWidth) +
                             ", \"height\": " + std::to_string(kHeight) + ", \"bpp\": 32}}]}";
    dir_ = root_.path() / "e2e";
    fs::create_directories(dir_);
    peer_ = std::make_unique<Peer>(dir_ / "peer", json);
    ASSERT_TRUE(peer_->ok());
    const fs::path engine = EngineCopy(dir_ / "engine", "");
    const fs::path block = dir_ / "block.bin";
    ASSERT_TRUE(WriteBlock(block, Projector() + ",audio=none,platform=9,rect_header_bits=16"));
    const std::vector<std::string> argv = {
        (testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(), "--engine", engine.string(), "--stdin",
        "--seconds", "0", "--poll-ms", "100", "--projector",
        Projector() + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) + ",cap=" + block.string(),
        "--play", "0"};
    ASSERT_TRUE(driver_.Start(argv,
                              {{"DISPLAY", x_.display()},
                               {"AIRHOP_SYSROOT", root_.path().string()},
                               {testing::kSessionBusVariable, testing::NoSessionBus(dir_)}},
                              dir_ / "driver.stderr"));
    ASSERT_TRUE(driver_.WaitFor("connect 1", kLimit).has_value());
    // The start quality: what the main program gives the engine when it connects.
    driver_.WriteLine("window TARVO.AH.Setting 1001 13");
    ASSERT_TRUE(driver_.WaitFor("window 1", kLimit).has_value());
    ASSERT_TRUE(peer_->WaitFrames("PJ1", 1, kLimit));
    // The screen changes all the time, so the engine sends at its interval.
    painting_ = std::thread([this] {
      for (std::uint32_t n = 0; !stop_; ++n) {
        painter_->Box(static_cast<int>(n % 8) * 64, 0, 64, 64, 0x102030u * (n % 7 + 1));
        std::this_thread::sleep_for(4ms);
      }
    });
  }

  void TearDown() override {
    stop_ = true;
    if (painting_.joinable()) painting_.join();
    if (driver_.pid() > 0) {
      driver_.WriteLine("quit");
      driver_.Wait(kLimit);
    }
    if (peer_) peer_->Quit();
  }

  // Collects at least `count` frames from now on; their gaps.
  std::vector<double> MeasureGaps(int count) {
    const std::size_t from = peer_->Events("frame", "PJ1").size();
    EXPECT_TRUE(peer_->WaitFrames("PJ1", static_cast<int>(from) + count + 1, kLimit));
    return GapsAfter(*peer_, from);
  }

  std::uint32_t Quality() {
    std::uint32_t value = 99;
    CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).ReadDword(regvalue::kMovieQuality, &value);
    return value;
  }

  testing::TempSysRoot root_;
  XvfbServer x_{{{kWidth, kHeight}}};
  fs::path dir_;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<Peer> peer_;
  Process driver_;
  std::atomic<bool> stop_{false};
  std::thread painting_;
  ui::QtGuiThread gui_;
  ui::QtToolkit boxes_{gui_};
  QtDialogToolkit dialogs_{gui_};
  CNICInfoList nics_{[](std::vector<platform::NetAdapter>* out) {
                       out->clear();
                       return std::error_code{};
                     },
                     nullptr};
};

TEST_F(SettingsE2eTest, QualityZeroSlowsTheStreamAndCancelBringsTheRateBack) {
  platform::NamedMutex main_program;
  ASSERT_FALSE(main_program.Create("Global\\TARVO_Airhop_Mutex"));
  CLanguageTable table;
  table.LoadDefaultTable();
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  dialog.show();

  const std::vector<double> before = MeasureGaps(30);
  EXPECT_LT(Median(before), 40) << "the start rate of quality 3 (13 ms)";

  auto* track = dialog.findChild<QSlider*>(PageControlName(kPagePerformance, kPerfTrackBar));
  ASSERT_NE(track, nullptr);
  track->setFocus();
  QTest::keyClick(track, Qt::Key_Home);  // 3 -> 0 in one move
  EXPECT_EQ(Quality(), 0u);
  MeasureGaps(3);  // frames of the old interval still on their way
  const std::vector<double> slow = MeasureGaps(20);
  // Frames leave at most every 50 ms: twenty gaps span a second, less the difference between the
  // first and the last frame's time on the way (bounded here by 100 ms).
  EXPECT_GE(Mean(slow), 45) << "median " << Median(slow);

  dialog.findChild<QPushButton*>("control_2")->click();
  EXPECT_EQ(Quality(), 3u);
  MeasureGaps(3);
  const std::vector<double> after = MeasureGaps(30);
  EXPECT_LT(Median(after), 40);
}

TEST_F(SettingsE2eTest, WithoutTheMainProgramNothingReachesTheEngine) {
  CLanguageTable table;
  table.LoadDefaultTable();
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  dialog.show();
  auto* track = dialog.findChild<QSlider*>(PageControlName(kPagePerformance, kPerfTrackBar));
  ASSERT_NE(track, nullptr);
  track->setFocus();
  QTest::keyClick(track, Qt::Key_Home);
  EXPECT_EQ(Quality(), 0u);  // the registry takes it; the engine does not
  MeasureGaps(3);
  EXPECT_LT(Median(MeasureGaps(30)), 40);
  dialog.findChild<QPushButton*>("control_1")->click();
}

}  // namespace
}  // namespace airhop::e2e
