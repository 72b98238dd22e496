/*
 * Fills the requests the toolkit shows as dialogs, with message texts and the table's look, and
 * adds each dialog's decisions. The adapter choice picks its icon by Windows version. The
 * rival-audio warning decides from engine state, a registry value per direction and the desktop,
 * then stores the user's choice. The old-version dialog owns a message window while it runs and
 * cancels itself when the key's drive is removed.
 */
#include "app/dialogs/small_dialogs.h"

#include "app/language/app_messages.h"
#include "app/settings/product_keys.h"
#include "common/log/channel_writers.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/ui_types.h"

namespace airhop {

DialogLook LookOf(const CLanguageTable& table) { return DialogLook{table.GetFont(), table.Direction()}; }

namespace {
std::string Caption(const CLanguageTable& table) { return table.Text(78) + AppMessages::kVersionSuffix; }
}  // namespace

CDialogSelectNIC::CDialogSelectNIC(const CLanguageTable& table, DialogToolkit& toolkit, platform::WinVersion version)
    : table_(table), toolkit_(toolkit), version_(version) {}

SelectNicRequest CDialogSelectNIC::Request(const std::vector<std::string>& names, int initial) const {
  SelectNicRequest request;
  request.look = LookOf(table_);
  std::string text;
  // GetText sets a field only when the table has that message; otherwise the default stays.
  if (table_.GetText(77, &text)) request.caption = text;
  if (table_.GetText(76, &text)) request.text = text;
  if (table_.GetText(10, &text)) request.ok_text = text;
  request.names = names;
  request.initial = initial;
  // In the tests, Windows 2000, 2003 and Vista get the old network icon; XP, XP SP2 and 7 get the
  // newer one.
  const bool old_icon = platform::OsTypeOf(version_) == 1 || version_ == platform::WinVersion::kVista;
  request.big_icon = old_icon ? kIconNetworkOld : kIconNetwork;
  request.small_icon = kIconNetworkSmall;
  return request;
}

int CDialogSelectNIC::Run(const std::vector<std::string>& names, int initial) {
  return toolkit_.RunSelectNic(Request(names, initial));
}

CRivalAudioWarning::CRivalAudioWarning(const CLanguageTable& table, DialogToolkit& toolkit, Engine engine,
                                       std::function<bool()> findPresenterWindow)
    : table_(table), toolkit_(toolkit), engine_(std::move(engine)), find_presenter_(std::move(findPresenterWindow)) {}

// The way there arms the warning before any other check, so the way back can still warn after a
// suppressed first warning. The way back does nothing unless it was armed.
void CRivalAudioWarning::Show(bool toProjector) {
  const char* value = nullptr;
  if (toProjector) {
    if (!engine_.isEnableAudio || !engine_.isEnableAudio()) return;
    armed_ = true;
    value = regvalue::kShowChkRivalAudioAppMsg1;
  } else {
    if (!armed_) return;
    value = regvalue::kShowChkRivalAudioAppMsg2;
  }
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  std::uint32_t show = 1;
  // A value that is read and equals 0 suppresses this direction; otherwise the warning shows.
  if (product.ReadDword(value, &show) != 0 && show == 0) return;
  if (!engine_.isUseAudio || !engine_.isUseAudio()) return;
  if (!find_presenter_ || !find_presenter_()) return;
  bool never = false;
  // Only an OK answer is stored: 0 if the never-again box was ticked, 1 if not.
  if (toolkit_.RunRivalAudio(Request(toProjector), &never) == ui::IDOK) {
    // A value that cannot be written changes nothing: the warning comes again next time.
    product.WriteDword(value, never ? 0 : 1);
  }
}

RivalAudioRequest CRivalAudioWarning::Request(bool toProjector) const {
  RivalAudioRequest request;
  request.look = LookOf(table_);
  request.caption = Caption(table_);
  request.text = table_.Text(toProjector ? 89 : 90);
  request.check_text = table_.Text(105);
  request.ok_text = table_.Text(10);
  return request;
}

COldVerCompeteDlg::COldVerCompeteDlg(const CLanguageTable& table, DialogToolkit& toolkit, std::string keyFolder,
                                     platform::DeviceWatch* watch)
    : table_(table), toolkit_(toolkit), key_folder_(std::move(keyFolder)), watch_(watch) {}

// The window belongs to the GUI thread, so it is closed there.
COldVerCompeteDlg::~COldVerCompeteDlg() {
  if (window_.open()) toolkit_.gui().Invoke([this] { window_.Close(); });
}

OldVersionRequest COldVerCompeteDlg::Request() const {
  OldVersionRequest request;
  request.look = LookOf(table_);
  request.caption = Caption(table_);
  request.ok_text = table_.Text(15);
  request.cancel_text = table_.Text(14);
  request.text1 = table_.Text(92);
  request.text2 = table_.Text(93);
  return request;
}

int COldVerCompeteDlg::DoModal() {
  OldVersionRequest request = Request();
  // Runs once the dialog shows. It keeps the end callback, creates the message window, publishes
  // the window's id and registers it with the watch.
  request.on_shown = [this](EndDialog end) {
    end_ = std::move(end);
    window_ = toolkit_.gui().CreateWindow([this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
      if (message == platform::kWmDeviceChange) OnDeviceChange(wparam, lparam);
      return std::intptr_t{0};
    });
    window_id_ = window_.id();
    if (watch_ != nullptr) watch_->Add(window_.target());
  };
  const int result = toolkit_.RunOldVersion(request);
  // Unregisters and closes the window and drops the callback on the GUI thread, so a late device
  // change cannot end a finished dialog.
  toolkit_.gui().Invoke([this] {
    if (watch_ != nullptr && window_.open()) watch_->Remove(window_.target());
    end_ = nullptr;
    window_.Close();
    window_id_ = 0;
  });
  return result;
}

// Example: the folder "e:\..." gives E, which is bit 4, and the mask (1<<3)|(1<<4) has that bit
// set.
void COldVerCompeteDlg::OnDeviceChange(std::uintptr_t event, std::intptr_t unitMask) {
  if (event != platform::kDbtDeviceRemoveComplete || key_folder_.empty() || !end_) return;
  char letter = key_folder_[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // A folder that does not start with a letter never ends the dialog.
  if (letter < 'A' || letter > 'Z') return;
  if ((static_cast<std::uint64_t>(unitMask) >> (letter - 'A')) & 1u) {
    WriteManagerLog("AH:The key was removed: the update is not offered any more.");
    end_(ui::IDCANCEL);
  }
}

}  // namespace airhop
