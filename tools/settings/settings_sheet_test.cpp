/*
 * These tests build a CPropertySheetEnvironment over a temporary system root whose product keys
 * SetUp creates, the default language table, scripted dialog and message-box toolkits, and an
 * adapter list that enumerates no adapters. Each test writes start values through key_, builds a
 * fresh CAHSettingMgr and sheet, and drives the sheet's handlers. It then checks State(), the
 * values read back through Get, and what the scripted toolkits recorded. Named mutexes created in
 * a test decide whether the main program counts as running and which audio marker exists.
 */
#include "tools/settings/settings_sheet.h"

#include <gtest/gtest.h>

#include "app/dialogs/testing/scripted_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "platform/sync/named_mutex.h"
#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/scripted_toolkit.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::TempSysRoot;

// root_ is declared first, so it is built before key_ and the toolkits and destroyed after them.
class SettingsSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test reads or writes under the product key, so a failed CreateProductKeys stops the
    // test here.
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
    // The default table supplies the texts that TextsComeFromTheTable expects, such as "General
    // settings".
    table_.LoadDefaultTable();
  }
  std::uint32_t Get(const char* name) {
    // The preset 12345 is returned if the read fails; the EXPECT_TRUE names the value that could
    // not be read.
    std::uint32_t value = 12345;
    EXPECT_TRUE(key_.ReadDword(name, &value)) << name;
    return value;
  }
  TempSysRoot root_;
  CRegistryKey key_{platform::RegRoot::kLocalMachine, kProductKeyPath};
  CLanguageTable table_;
  ui::ScriptedGuiThread gui_;
  testing::ScriptedDialogToolkit dialogs_{gui_};
  ui::ScriptedToolkit boxes_{gui_};
  // The enumerator clears its output and reports no error, so the adapter list is always empty.
  CNICInfoList nics_{[](std::vector<platform::NetAdapter>* out) {
                       out->clear();
                       return std::error_code{};
                     },
                     nullptr};
};

TEST_F(SettingsSheetTest, ControlsAreEnabledByMainProgramAndAudioRouting) {
  struct Case {
    bool main_program;
    const char* marker;  // null: neither marker (routing 2)
    bool common_enabled;
    bool audio_enabled;
  };
  // Without the main program's mutex both flags stay true whatever the marker. With it,
  // common_enabled is false, and audio_enabled is true only when the projector marker exists.
  const Case cases[] = {
      {false, nullptr, true, true},
      {false, kAudioOnPcMutex, true, true},
      {false, kAudioToProjectorMutex, true, true},
      {true, nullptr, false, false},
      {true, kAudioOnPcMutex, false, false},
      {true, kAudioToProjectorMutex, false, true},
  };
  for (const Case& c : cases) {
    // Both mutexes are locals of the loop body, so each case's mutexes are destroyed before the
    // next case creates its own.
    platform::NamedMutex main_program, marker;
    if (c.main_program) ASSERT_FALSE(main_program.Create(kMainProgramMutex));
    if (c.marker) ASSERT_FALSE(marker.Create(c.marker));
    // A fresh settings manager and sheet for each case, so State() reflects only this case's
    // mutexes.
    CAHSettingMgr settings;
    CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
    const SheetState state = sheet.State();
    EXPECT_EQ(state.common_enabled, c.common_enabled) << c.main_program << (c.marker ? c.marker : "");
    EXPECT_EQ(state.audio_enabled, c.audio_enabled) << c.main_program << (c.marker ? c.marker : "");
  }
}

// The start values are the opposite of the defaults, and both warning flags are cleared, so every
// value Restore Defaults writes shows up as a change.
TEST_F(SettingsSheetTest, RestoreDefaultsWithAudioOnKeepsItAndRearmsTheWarnings) {
  ASSERT_TRUE(key_.WriteDword(regvalue::kEncryption, 1));
  ASSERT_TRUE(key_.WriteDword(regvalue::kInterruptionForbidden, 0));
  ASSERT_TRUE(key_.WriteDword(regvalue::kMovieQuality, 0));
  ASSERT_TRUE(key_.WriteDword(regvalue::kLayerWindowTransfer, 1));
  ASSERT_TRUE(key_.WriteDword(regvalue::kShowChkRivalAudioAppMsg1, 0));
  ASSERT_TRUE(key_.WriteDword(regvalue::kShowChkRivalAudioAppMsg2, 0));
  platform::NamedMutex to_projector;
  ASSERT_FALSE(to_projector.Create(kAudioToProjectorMutex));
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  sheet.OnRestoreDefaults();
  // The fields in order are encryption false, interruption true, common_enabled true, quality 3,
  // layered false, audio true and audio_enabled true.
  EXPECT_EQ(sheet.State(), (SheetState{false, true, true, 3, false, true, true}));
  EXPECT_EQ(Get(regvalue::kEncryption), 0u);
  EXPECT_EQ(Get(regvalue::kInterruptionForbidden), 1u);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 3u);
  EXPECT_EQ(Get(regvalue::kLayerWindowTransfer), 0u);
  EXPECT_EQ(Get(regvalue::kShowChkRivalAudioAppMsg1), 1u);
  EXPECT_EQ(Get(regvalue::kShowChkRivalAudioAppMsg2), 1u);
  // The audio setting was already on, so restoring defaults writes no audio value and shows no
  // rival-audio warning.
  EXPECT_FALSE(key_.ValueExists(regvalue::kAudioTransfer));
  EXPECT_TRUE(dialogs_.rival_audio().empty());
}

// Audio starts off (0), so here restoring defaults writes 1 and State() shows audio on again.
TEST_F(SettingsSheetTest, RestoreDefaultsTurnsAudioBackOn) {
  ASSERT_TRUE(key_.WriteDword(regvalue::kAudioTransfer, 0));
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  sheet.OnRestoreDefaults();
  EXPECT_EQ(Get(regvalue::kAudioTransfer), 1u);
  EXPECT_TRUE(sheet.State().audio);
}

TEST_F(SettingsSheetTest, CancelPutsBackEveryStartValue) {
  ASSERT_TRUE(key_.WriteDword(regvalue::kMovieQuality, 7));
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  sheet.OnEncryptionClicked(true);
  sheet.OnInterruptionClicked(false);
  // Position 1 differs from the current quality, so it is written at once; the next checks see 1
  // before any OK or Cancel.
  sheet.OnQualityScrolled(1);
  sheet.OnLayeredClicked(true);
  sheet.OnAudioClicked(false);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 1u);
  EXPECT_EQ(Get(regvalue::kAudioTransfer), 0u);
  // Cancel writes every start value back over the values the clicks already stored.
  sheet.OnCancel();
  EXPECT_EQ(Get(regvalue::kEncryption), 0u);
  EXPECT_EQ(Get(regvalue::kInterruptionForbidden), 1u);
  EXPECT_EQ(Get(regvalue::kMovieQuality), 3u);
  EXPECT_EQ(Get(regvalue::kLayerWindowTransfer), 0u);
  EXPECT_EQ(Get(regvalue::kAudioTransfer), 1u);
}

TEST_F(SettingsSheetTest, TextsComeFromTheTable) {
  CAHSettingMgr settings;
  CPropertySheetEnvironment sheet(table_, settings, dialogs_, boxes_, nics_);
  const SheetTexts texts = sheet.Texts();
  // The caption is table text 78 followed by kVersionSuffix.
  EXPECT_EQ(texts.caption, "Airhop Connection Ver.1.26");
  EXPECT_EQ(texts.common_tab, "General settings");
  EXPECT_EQ(texts.audio_tab, "Audio Output");
  EXPECT_EQ(texts.restore_defaults, "Restore Defaults");
  sheet.OnVersion();
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].box.caption, "Version information");
  // rfind with position 0 can only match at index 0, so this checks that the box text starts with
  // the caption and a CR-LF.
  EXPECT_EQ(boxes_.shown()[0].box.text.rfind("Airhop Connection Ver.1.26\r\n", 0), 0u);
}

}  // namespace
}  // namespace airhop
