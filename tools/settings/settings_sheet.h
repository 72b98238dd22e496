// CPropertySheetEnvironment: the settings program's property sheet as the program runs it, apart from
// the toolkit that draws it. Its three pages (general, performance, audio output) show SheetState;
// each control's action is one method here, after which the view shows State() again. The adapter
// choice and the rival-audio warning are the main program's dialogs (app/dialogs), the about box a
// message box of the UI seam.
#pragma once

#include <functional>
#include <string>

#include "app/dialogs/dialog_toolkit.h"
#include "app/language/language_table.h"
#include "app/system/nic_info.h"
#include "platform/ui/ui_toolkit.h"
#include "tools/settings/setting_mgr.h"

namespace airhop {

// Control ids of the sheet's pages (object names "page<dialog>_control_<id>" in the Qt view).
enum SheetControl : int {
  kPageCommon = 129,
  kPagePerformance = 131,
  kPageAudio = 102,
  kCommonEncryption = 1003,
  kCommonInterruption = 1004,
  kCommonFullScreen = 1002,
  kCommonSwitchLan = 1012,
  kPerfTrackBar = 1003,
  kPerfNormal = 1004,
  kPerfFast = 1005,
  kPerfFine = 1006,
  kPerfLayered = 1007,
  kPerfVersion = 1012,
  kAudioCheck = 1000,
  kRestoreDefaults = 1018,
};

// What the pages show.
struct SheetState {
  bool encryption = false;
  bool interruption = false;
  bool common_enabled = true;  // 1003, 1004 and 1012 of the general page
  int quality = 3;
  bool layered = false;
  bool audio = true;
  bool audio_enabled = true;
  bool operator==(const SheetState&) const = default;
};

// The sheet's texts from the language table.
struct SheetTexts {
  std::string caption;  // text 78 + " Ver.1.26"
  std::string common_tab, performance_tab, audio_tab;
  std::string encryption, interruption, full_screen, switch_lan;
  std::string fast, normal, fine, layered, version;
  std::string audio;
  std::string restore_defaults, ok, cancel;
};

class CPropertySheetEnvironment {
 public:
  static constexpr char kVersionSuffix[] = " Ver.1.26";
  // Everything the sheet reaches. `nics` is enumerated afresh each time the adapter choice opens.
  CPropertySheetEnvironment(const CLanguageTable& table, CAHSettingMgr& settings, DialogToolkit& dialogs,
                            ui::UiToolkit& boxes, CNICInfoList& nics);

  SheetTexts Texts() const;
  SheetState State() const;
  const CLanguageTable& table() const { return table_; }

  void OnEncryptionClicked(bool checked);
  void OnInterruptionClicked(bool checked);
  // WM_HSCROLL of the track bar: a position that differs from the current quality is set (and sent).
  void OnQualityScrolled(int position);
  void OnLayeredClicked(bool checked);
  void OnAudioClicked(bool checked);
  void OnSwitchWirelessLan();
  void OnVersion();
  // Cancel and the close command: the start values again.
  void OnCancel();
  void OnRestoreDefaults();

  // The rival-audio warning after the audio setting changed.
  void CheckRivalAudio();

 private:
  const CLanguageTable& table_;
  CAHSettingMgr& settings_;
  DialogToolkit& dialogs_;
  ui::UiToolkit& boxes_;
  CNICInfoList& nics_;
};

}  // namespace airhop
