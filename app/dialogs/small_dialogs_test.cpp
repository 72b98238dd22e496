/*
 * Runs the three dialogs through a scripted toolkit that records each request and returns queued
 * answers. It covers the adapter choice's icon and texts for each Windows version. It runs the
 * rival-audio warning over engine state, player and stored values. It sends the old-version dialog
 * device changes, of which only its own drive's removal ends it.
 */
#include "app/dialogs/small_dialogs.h"

#include <gtest/gtest.h>

#include "app/dialogs/testing/scripted_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/ui_types.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::WinVersion;

class SmallDialogsTest : public ::testing::Test {
 protected:
  // The tests need the language texts loaded and the product keys present, since the warning reads
  // and writes values there.
  void SetUp() override {
    ASSERT_TRUE(LoadLocalizedString(table_));
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
  }
  // Declared first, so the root is built before the other members and destroyed after them.
  testing::TempSysRoot root_;
  ui::ScriptedGuiThread gui_;
  testing::ScriptedDialogToolkit toolkit_{gui_};
  CLanguageTable table_;
};

TEST_F(SmallDialogsTest, AdapterChoiceTextsIconsAndAnswer) {
  struct Case {
    WinVersion version;
    int icon;
  } cases[] = {{WinVersion::kXP, kIconNetwork},       {WinVersion::k7, kIconNetwork},
               {WinVersion::k2000, kIconNetworkOld},  {WinVersion::k2003, kIconNetworkOld},
               {WinVersion::kVista, kIconNetworkOld}, {WinVersion::kXPSP2, kIconNetwork}};
  // Each run queues answer 1 and expects Run to return it.
  for (const Case& c : cases) {
    CDialogSelectNIC dialog(table_, toolkit_, c.version);
    toolkit_.QueueSelectNic(1);
    EXPECT_EQ(dialog.Run({"Wireless A", "Wireless B"}, 0), 1);
    const SelectNicRequest request = toolkit_.select_nic().back();
    EXPECT_EQ(request.big_icon, c.icon);
    EXPECT_EQ(request.small_icon, kIconNetworkSmall);
    EXPECT_EQ(request.caption, table_.Text(77));
    EXPECT_EQ(request.text, table_.Text(76));
    EXPECT_EQ(request.ok_text, table_.Text(10));
    EXPECT_EQ(request.names, (std::vector<std::string>{"Wireless A", "Wireless B"}));
    EXPECT_EQ(request.look.font, table_.GetFont());
  }
}

// Which way the sound goes, whether the engine uses sound, whether a player shows, and what the user
// asked before: the warning, its text and the value written back.
TEST_F(SmallDialogsTest, RivalAudioWarningTable) {
  // A tick of nullopt means that direction must not show. The msg*_after fields are the values
  // expected after both directions.
  struct Case {
    const char* name;
    bool enabled, used, player;
    std::optional<std::uint32_t> msg1, msg2;
    std::optional<bool> tick_to, tick_back;  // shown (with the box ticked or not) or not shown
    std::optional<std::uint32_t> msg1_after, msg2_after;
  } cases[] = {
      {"both ways, never again on the way back", true, true, true, {}, {}, false, true, 1, 0},
      {"asked not to warn on the way there", true, true, true, 0, {}, std::nullopt, false, 0, 1},
      {"asked not to warn on the way back", true, true, true, {}, 0, true, std::nullopt, 0, 0},
      {"no player", true, true, false, {}, {}, std::nullopt, std::nullopt, {}, {}},
      {"sound not used", true, false, true, {}, {}, std::nullopt, std::nullopt, {}, {}},
      {"sound not enabled: not armed for the way back", false, true, true, {}, {}, std::nullopt, std::nullopt, {}, {}},
      {"value present and 1", true, true, true, 1, 1, false, false, 1, 1},
  };
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  // In the second case msg1 = 0 hides the way there, but the warning is still armed. The way back
  // therefore shows, is answered unticked and writes msg2 = 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are deleted so each case starts only from its own presets.
    product.DeleteValue(regvalue::kShowChkRivalAudioAppMsg1);
    product.DeleteValue(regvalue::kShowChkRivalAudioAppMsg2);
    if (c.msg1) product.WriteDword(regvalue::kShowChkRivalAudioAppMsg1, *c.msg1);
    if (c.msg2) product.WriteDword(regvalue::kShowChkRivalAudioAppMsg2, *c.msg2);
    CRivalAudioWarning warning(table_, toolkit_, {[&] { return c.enabled; }, [&] { return c.used; }},
                               [&] { return c.player; });
    for (bool to_projector : {true, false}) {
      const std::optional<bool> tick = to_projector ? c.tick_to : c.tick_back;
      const std::size_t before = toolkit_.rival_audio().size();
      if (tick) toolkit_.QueueRivalAudio(*tick);
      warning.Show(to_projector);
      // The count proves that exactly one dialog, or none, was shown.
      ASSERT_EQ(toolkit_.rival_audio().size(), before + (tick ? 1 : 0));
      if (tick) {
        const RivalAudioRequest request = toolkit_.rival_audio().back();
        EXPECT_EQ(request.text, table_.Text(to_projector ? 89 : 90));
        EXPECT_EQ(request.caption, table_.Text(78) + " Ver.1.26");
        EXPECT_EQ(request.check_text, table_.Text(105));
        EXPECT_EQ(request.ok_text, table_.Text(10));
      }
    }
    for (auto [value, expected] : {std::pair{regvalue::kShowChkRivalAudioAppMsg1, c.msg1_after},
                                   std::pair{regvalue::kShowChkRivalAudioAppMsg2, c.msg2_after}}) {
      std::uint32_t stored = 0;
      const bool present = product.ReadDwordNoCreate(value, &stored) != 0;
      EXPECT_EQ(present ? std::optional<std::uint32_t>(stored) : std::nullopt, expected) << value;
    }
  }
}

TEST_F(SmallDialogsTest, OnlyItsOwnKeysRemovalCancelsTheOldVersionDialog) {
  // The folder starts with e, so only a removal whose mask has bit 4 concerns it.
  COldVerCompeteDlg dialog(table_, toolkit_, "e:\\System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5", nullptr);
  const OldVersionRequest request = dialog.Request();
  EXPECT_EQ(request.caption, table_.Text(78) + " Ver.1.26");
  EXPECT_EQ(request.ok_text, table_.Text(15));
  EXPECT_EQ(request.cancel_text, table_.Text(14));
  EXPECT_EQ(request.text1, table_.Text(92));
  EXPECT_EQ(request.text2, table_.Text(93));

  // The scripted dialog stays open until something ends it, so the posted events arrive while
  // DoModal waits.
  toolkit_.QueueOldVersionOpen();
  // Posted while the dialog shows, in order: a device-tree change, F: leaving, D: and E: arriving;
  // none ends it. Then D: and E: leave, which does.
  const std::pair<std::uintptr_t, std::intptr_t> events[] = {
      {platform::kDbtDevNodesChanged, 1 << 4},
      {platform::kDbtDeviceRemoveComplete, 1 << 5},
      {platform::kDbtDeviceArrival, (1 << 3) | (1 << 4)},
      {platform::kDbtDeviceRemoveComplete, (1 << 3) | (1 << 4)}};
  std::vector<std::optional<int>> after;
  // Runs on the GUI thread while DoModal blocks. It sends each event to the dialog's window and
  // records the end state after it.
  gui_.Post([&] {
    for (const auto& [event, mask] : events) {
      const ui::WindowId id = dialog.window();
      // An id of 0 means the window does not exist yet, and the remaining events are skipped.
      if (id == 0) return;
      ui::GuiThread::Dispatch(id, platform::kWmDeviceChange, event, mask);
      after.push_back(toolkit_.old_version_ended());
    }
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // Only the fourth event ends the dialog. The first has bit 4 but is not a removal, the second
  // removes only F:, and the third is an arrival.
  EXPECT_EQ(after, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, std::nullopt, ui::IDCANCEL}));
  // Cleanup after DoModal resets the published id.
  EXPECT_EQ(dialog.window(), 0u);

  // A scripted answer of Continue with no removal.
  toolkit_.QueueOldVersion(ui::IDOK);
  // With no window script, the queued IDOK is returned as the answer.
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
}

}  // namespace
}  // namespace airhop
