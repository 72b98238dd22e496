// The sheet on Qt, driven through its widgets as a user drives it (offscreen).
#include "tools/settings/qt/qt_settings_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include "app/dialogs_qt/qt_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "platform/sync/named_mutex.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "platform/ui_qt/testing/offscreen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

// Each test gets a fresh temporary system root with the product keys created, the default language
// table, and Qt toolkits sharing one GUI thread helper; the offscreen application is made once for
// the suite.
class QtSettingsSheetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }
  void SetUp() override {
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
    table_.LoadDefaultTable();
  }
  std::uint32_t Get(const char* name) {
    // 12345 is a sentinel: a failed read leaves it, and the failed EXPECT names the value that
    // could not be read.
    std::uint32_t value = 12345;
    EXPECT_TRUE(key_.ReadDword(name, &value)) << name;
    return value;
  }
  template <typename W>
  W* Find(QWidget* sheet, int page, int control) {
    // Looks a control up by its template name; a miss is reported with its page and control and
    // returns nullptr.
    auto* w = sheet->findChild<W*>(PageControlName(page, control));
    EXPECT_NE(w, nullptr) << page << "/" << control;
    return w;
  }

  // Declared first, so it is constructed before the registry key and toolkits and destroyed after
  // them.
  testing::TempSysRoot root_;
  CRegistryKey key_{platform::RegRoot::kLocalMachine, kProductKeyPath};
  CLanguageTable table_;
  ui::QtGuiThread gui_;
  ui::QtToolkit boxes_{gui_};
  QtDialogToolkit dialogs_{gui_};
  // A NIC enumerator that always reports no adapters and no error.
  CNICInfoList nics_{[](std::vector<platform::NetAdapter>* out) {
                       out->clear();
                       return std::error_code{};
                     },
                     nullptr};
};

TEST_F(QtSettingsSheetTest, TrackBarAndCheckBoxesWriteAtOnceAndCancelPutsTheStartBack) {
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  dialog.show();
  auto* tabs = dialog.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "General settings");
  EXPECT_EQ(tabs->tabText(1), "Adjust performance");
  EXPECT_EQ(tabs->tabText(2), "Audio Output");
  EXPECT_EQ(dialog.windowTitle(), "Airhop Connection Ver.1.26");

  tabs->setCurrentIndex(1);
  auto* track = Find<QSlider>(&dialog, kPagePerformance, kPerfTrackBar);
  ASSERT_NE(track, nullptr);
  // The stored quality starts at 3; each key press writes at once: Left gives 2, Home gives 0.
  EXPECT_EQ(track->value(), 3);
  track->setFocus();
  QTest::keyClick(track, Qt::Key_Left);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 2u);
  QTest::keyClick(track, Qt::Key_Home);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 0u);
  // Checking the layered and encryption boxes also writes at once, storing 1 for each.
  Find<QCheckBox>(&dialog, kPagePerformance, kPerfLayered)->click();
  EXPECT_EQ(Get(regvalue::kLayerWindowTransfer), 1u);
  tabs->setCurrentIndex(0);
  Find<QCheckBox>(&dialog, kPageCommon, kCommonEncryption)->click();
  EXPECT_EQ(Get(regvalue::kEncryption), 1u);
  // isVisibleTo checks the hidden full-screen box without depending on which tab is current.
  EXPECT_FALSE(Find<QCheckBox>(&dialog, kPageCommon, kCommonFullScreen)->isVisibleTo(&dialog));

  // Escape does not cancel; Cancel does.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Get(regvalue::kMovieQuality), 0u);
  // control_2 is the Cancel button; it closes the sheet and puts back the starting values: quality
  // 3, layered 0, encryption 0.
  dialog.findChild<QPushButton*>("control_2")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(Get(regvalue::kMovieQuality), 3u);
  EXPECT_EQ(Get(regvalue::kLayerWindowTransfer), 0u);
  EXPECT_EQ(Get(regvalue::kEncryption), 0u);
}

TEST_F(QtSettingsSheetTest, TheCloseBoxCancelsAndOkKeepsTheChanges) {
  {
    CAHSettingMgr settings;
    CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
    QtSettingsSheet dialog(sheet);
    dialog.show();
    // Clicking the audio box stores 0 at once; closing with the close box restores 1.
    Find<QCheckBox>(&dialog, kPageAudio, kAudioCheck)->click();
    EXPECT_EQ(Get(regvalue::kAudioTransfer), 0u);
    dialog.close();
    EXPECT_EQ(Get(regvalue::kAudioTransfer), 1u);
  }
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  dialog.show();
  Find<QCheckBox>(&dialog, kPageAudio, kAudioCheck)->click();
  // control_1 is OK: the 0 written by the click stays.
  dialog.findChild<QPushButton*>("control_1")->click();
  EXPECT_EQ(Get(regvalue::kAudioTransfer), 0u);
}

TEST_F(QtSettingsSheetTest, RestoreDefaultsUpdatesTheShownControlsAndComesBeforeOk) {
  // Non-default values first, so Restore Defaults has something to change.
  ASSERT_TRUE(key_.WriteDword(regvalue::kMovieQuality, 0));
  ASSERT_TRUE(key_.WriteDword(regvalue::kEncryption, 1));
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  dialog.show();
  auto* restore = dialog.findChild<QPushButton*>("control_1018");
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->text(), "Restore Defaults");
  // Tab order puts OK right after Restore Defaults.
  EXPECT_EQ(restore->nextInFocusChain(), dialog.findChild<QPushButton*>("control_1"));
  restore->click();
  // The shown controls follow the restore at once, and the stored quality is back at 3.
  EXPECT_EQ(Find<QSlider>(&dialog, kPagePerformance, kPerfTrackBar)->value(), 3);
  EXPECT_FALSE(Find<QCheckBox>(&dialog, kPageCommon, kCommonEncryption)->isChecked());
  EXPECT_EQ(Get(regvalue::kMovieQuality), 3u);
}

TEST_F(QtSettingsSheetTest, MainProgramRunningDisablesTheNextSessionsSettings) {
  platform::NamedMutex main_program;
  // Creating the mutex named kMainProgramMutex makes the sheet act as if the main program were
  // running: the general page's controls and the audio box are disabled, the track bar is not.
  ASSERT_FALSE(main_program.Create(kMainProgramMutex));
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  QtSettingsSheet dialog(sheet);
  EXPECT_FALSE(Find<QCheckBox>(&dialog, kPageCommon, kCommonEncryption)->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, kPageCommon, kCommonInterruption)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(&dialog, kPageCommon, kCommonSwitchLan)->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, kPageAudio, kAudioCheck)->isEnabled());  // sound stays on the PC
  EXPECT_TRUE(Find<QSlider>(&dialog, kPagePerformance, kPerfTrackBar)->isEnabled());
}

}  // namespace
}  // namespace airhop
