/*
 * Connects the settings sheet to CAHSettingMgr and the dialogs. Texts takes every label from the
 * language table, and State turns the current values into check states and decides which controls
 * are enabled. The On... handlers turn each user action into a setter call. After a change to the
 * sound setting, CheckRivalAudio may warn that a media or presentation program is running, and it
 * stores a "never show again" choice for each direction.
 */
#include "tools/settings/settings_sheet.h"

#include <cstring>
#include <vector>

#include "app/dialogs/small_dialogs.h"

namespace airhop {

CPropertySheetEnvironment::CPropertySheetEnvironment(const CLanguageTable& table, CAHSettingMgr& settings,
                                                     DialogToolkit& dialogs, ui::UiToolkit& boxes, CNICInfoList& nics)
    : table_(table), settings_(settings), dialogs_(dialogs), boxes_(boxes), nics_(nics) {}

SheetTexts CPropertySheetEnvironment::Texts() const {
  SheetTexts t;
  // The caption is text 78 with kVersionSuffix appended; the rival-audio dialog uses the same
  // caption.
  t.caption = table_.Text(78) + kVersionSuffix;
  t.common_tab = table_.Text(70);
  t.performance_tab = table_.Text(71);
  t.audio_tab = table_.Text(104);
  t.encryption = table_.Text(74);
  t.interruption = table_.Text(75);
  t.full_screen = table_.Text(73);
  t.switch_lan = table_.Text(76);
  t.fast = table_.Text(69);
  t.normal = table_.Text(68);
  t.fine = table_.Text(67);
  t.layered = table_.Text(72);
  t.version = table_.Text(86);
  t.audio = table_.Text(103);
  t.restore_defaults = table_.Text(106);
  t.ok = table_.Text(10);
  t.cancel = table_.Text(11);
  return t;
}

SheetState CPropertySheetEnvironment::State() const {
  const CAHSettingMgr::Values& v = settings_.current();
  SheetState s;
  s.encryption = v.encryption == 1;
  s.interruption = v.interruption_forbidden == 1;
  s.quality = static_cast<int>(v.movie_quality);
  s.layered = v.layer_window_transfer == 1;
  s.audio = v.audio_transfer == 1;
  // While the main program runs these take effect only in its next session.
  const bool running = CAHSettingMgr::IsMainProgramRunning();
  s.common_enabled = !running;
  // While the main program runs, audio stays editable only when the projector marker is present
  // (routing 1).
  s.audio_enabled = !running || CAHSettingMgr::GetAudioRouting() == 1;
  return s;
}

void CPropertySheetEnvironment::OnEncryptionClicked(bool checked) { settings_.SetEncryption(checked ? 1 : 0); }

void CPropertySheetEnvironment::OnInterruptionClicked(bool checked) {
  settings_.SetInterruptionForbidden(checked ? 1 : 0);
}

void CPropertySheetEnvironment::OnQualityScrolled(int position) {
  // Positions outside 0 to 4 are ignored, and an unchanged position sends nothing, so returning to
  // the same tick does not resend to the engine.
  if (position < 0 || position > 4) return;
  if (static_cast<std::uint32_t>(position) != settings_.current().movie_quality) {
    settings_.SetMovieQuality(static_cast<std::uint32_t>(position));
  }
}

void CPropertySheetEnvironment::OnLayeredClicked(bool checked) { settings_.SetLayerWindowTransfer(checked ? 1 : 0); }

void CPropertySheetEnvironment::OnAudioClicked(bool checked) {
  settings_.SetAudioTransfer(checked ? 1 : 0);
  // Checked only when some marker exists (routing 1 or 2); CheckRivalAudio itself shows nothing
  // unless routing is 1.
  if (CAHSettingMgr::GetAudioRouting() != 0) CheckRivalAudio();
}

void CPropertySheetEnvironment::CheckRivalAudio() {
  // Flag 1 and text 89 belong to sound going to the projector; flag 2 and text 90 belong to sound
  // staying on the PC.
  const bool toProjector = settings_.current().audio_transfer == 1;
  const int which = toProjector ? 1 : 2;
  // A flag set to 0 by an earlier "never" choice suppresses the dialog.
  if (settings_.GetShowRivalAudioMsg(which) != 1) return;
  if (CAHSettingMgr::GetAudioRouting() != 1 || !CAHSettingMgr::IsMediaAppRunning()) return;
  RivalAudioRequest request;
  request.look = LookOf(table_);
  request.caption = table_.Text(78) + kVersionSuffix;
  request.text = table_.Text(toProjector ? 89 : 90);
  request.check_text = table_.Text(105);
  request.ok_text = table_.Text(10);
  bool never = false;
  // The flag is stored only when the dialog ends with IDOK: 0 if the box was checked, else 1.
  if (dialogs_.RunRivalAudio(request, &never) == ui::IDOK) settings_.SetShowRivalAudioMsg(which, never ? 0 : 1);
}

void CPropertySheetEnvironment::OnSwitchWirelessLan() {
  nics_.Enumerate();
  std::vector<std::string> names;
  std::vector<int> indexes;
  int initial = 0;
  // Only wireless adapters are listed, and `indexes` maps each row back to its position in nics_.
  // For example, adapter 0 wired and adapters 1 and 2 wireless give rows 0 and 1, mapped to 1 and
  // 2.
  for (int i = 0; i < nics_.GetCount(); ++i) {
    const NIC_INFO* nic = nics_.GetAt(i);
    if (nic == nullptr || !nic->bWireless) continue;
    // The current adapter is matched by name while the rows show descriptions; with no match, the
    // first row is preselected.
    if (settings_.current().adapter_name == nic->szName) initial = static_cast<int>(names.size());
    names.emplace_back(nic->szDescription);
    indexes.push_back(i);
  }
  SelectNicRequest request;
  request.look = LookOf(table_);
  request.caption = table_.Text(76);
  request.text = table_.Text(77);
  request.ok_text = table_.Text(10);
  request.names = names;
  request.initial = initial;
  const int chosen = dialogs_.RunSelectNic(request);
  // A negative or out-of-range choice changes nothing.
  if (chosen < 0 || chosen >= static_cast<int>(indexes.size())) return;
  // What is stored is the adapter's name, not the description shown in the list.
  if (const NIC_INFO* nic = nics_.GetAt(indexes[chosen])) settings_.SetUsingNetworkAdapterName(nic->szName);
}

void CPropertySheetEnvironment::OnVersion() {
  ui::MessageBoxRequest box;
  box.caption = table_.Text(94);
  box.text = "Airhop Connection Ver.1.26\r\nSettings for the Airhop Connection wireless presentation suite.";
  // Right-to-left reading order is added only for right-to-left tables.
  box.type = ui::MB_OK | ui::MB_ICONINFORMATION | (table_.IsRightToLeft() ? ui::MB_RTLREADING : 0);
  boxes_.ShowMessageBox(box);
}

void CPropertySheetEnvironment::OnCancel() {
  // Restoring resends all values. The rival-audio check runs only if the audio setting actually
  // changed and a marker exists.
  const std::uint32_t audio_before = settings_.current().audio_transfer;
  settings_.RestoreStartValues();
  if (settings_.current().audio_transfer != audio_before && CAHSettingMgr::GetAudioRouting() != 0) CheckRivalAudio();
}

void CPropertySheetEnvironment::OnRestoreDefaults() {
  // `v` refers to the live current values. Each setter changes only its own field, so the later
  // comparisons still see the values from before the reset.
  const CAHSettingMgr::Values& v = settings_.current();
  // Only settings that differ from the defaults are set, so unchanged live settings are not resent
  // to the engine. Both warning flags are reset every time.
  if (v.interruption_forbidden != 1) settings_.SetInterruptionForbidden(1);
  if (v.encryption != 0) settings_.SetEncryption(0);
  if (v.movie_quality != 3) settings_.SetMovieQuality(3);
  if (v.layer_window_transfer != 0) settings_.SetLayerWindowTransfer(0);
  settings_.SetShowRivalAudioMsg(1, 1);
  settings_.SetShowRivalAudioMsg(2, 1);
  // Audio comes last. The handler returns early when audio is already on; otherwise it turns audio
  // on and may run the rival-audio check.
  if (v.audio_transfer == 1) return;
  settings_.SetAudioTransfer(1);
  if (CAHSettingMgr::GetAudioRouting() != 0) CheckRivalAudio();
}

}  // namespace airhop
