// The main program's smaller dialogs as the program fills them: the adapter choice
// (CDialogSelectNIC), the rival-audio warning (CDialogErrRivalAudioApp with
// `CAHApp::ShowRivalAudioWarning`) and the old-version dialog of the update offer
// (COldVerCompeteDlg). Texts are message numbers of the language table; every dialog takes the
// table's dialog font and reading direction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/dialog_toolkit.h"
#include "app/language/language_table.h"
#include "platform/core/win_version.h"
#include "platform/devices/device_watch.h"

namespace airhop {

// The look every dialog takes from the table.
DialogLook LookOf(const CLanguageTable& table);

// CDialogSelectNIC: the index the user chose among `names`, starting at `initial`.
class CDialogSelectNIC {
 public:
  CDialogSelectNIC(const CLanguageTable& table, DialogToolkit& toolkit, platform::WinVersion version);
  int Run(const std::vector<std::string>& names, int initial);
  SelectNicRequest Request(const std::vector<std::string>& names, int initial) const;

 private:
  const CLanguageTable& table_;
  DialogToolkit& toolkit_;
  platform::WinVersion version_;
};

// `CAHApp::ShowRivalAudioWarning` with what it reads of the engine and the desktop.
class CRivalAudioWarning {
 public:
  struct Engine {
    std::function<bool()> isEnableAudio;  // PCON_IsEnableAudio through the manager
    std::function<bool()> isUseAudio;     // PCON_IsUseAudio
  };
  CRivalAudioWarning(const CLanguageTable& table, DialogToolkit& toolkit, Engine engine,
                     std::function<bool()> findPresenterWindow);
  // `toProjector` 1: the sound goes to the projector; 0: it comes back to the PC.
  void Show(bool toProjector);
  bool armed() const { return armed_; }
  // The warning as it shows for one way of the sound.
  RivalAudioRequest Request(bool toProjector) const;

 private:
  const CLanguageTable& table_;
  DialogToolkit& toolkit_;
  Engine engine_;
  std::function<bool()> find_presenter_;
  bool armed_ = false;
};

// COldVerCompeteDlg: the update offer. Ends with IDCANCEL when the volume of the key's letter is
// removed (the first character of the key folder's path) while it shows; its window gets the device
// changes of `watch` (none when null) while it shows.
class COldVerCompeteDlg {
 public:
  COldVerCompeteDlg(const CLanguageTable& table, DialogToolkit& toolkit, std::string keyFolder,
                    platform::DeviceWatch* watch);
  ~COldVerCompeteDlg();
  // Runs it modally: IDOK (continue) or IDCANCEL. Its window (for WM_DEVICECHANGE) lives while it shows.
  int DoModal();
  // The window device changes are posted to while the dialog shows (0 otherwise).
  ui::WindowId window() const { return window_id_.load(); }
  OldVersionRequest Request() const;

  // WM_DEVICECHANGE: `event`, and for a volume's removal the drive letters' unit mask (bit 0 is A:).
  void OnDeviceChange(std::uintptr_t event, std::intptr_t unitMask);

 private:
  const CLanguageTable& table_;
  DialogToolkit& toolkit_;
  std::string key_folder_;
  platform::DeviceWatch* watch_;
  EndDialog end_;
  ui::Window window_;
  std::atomic<ui::WindowId> window_id_{0};
};

}  // namespace airhop
