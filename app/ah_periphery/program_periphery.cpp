/*
 * Gives the session script and the worker the program's peripheral modules behind the AppPeriphery
 * interface. The modules sit in a Parts object made with the periphery. Bind records the
 * application and dialog toolkit, takes or starts a device watch, and builds the firewall,
 * utilities and rival-audio modules. Until then, a call whose module or toolkit is absent goes to
 * the NoPeriphery member. A mutex guards the utilities, which both the worker and the GUI thread
 * reach.
 */
#include "app/ah_periphery/program_periphery.h"

#include <mutex>
#include <optional>

#include "app/accessory/usb_accessory.h"
#include "app/dialogs/presenter_window.h"
#include "app/ah/ah_app.h"
#include "app/dialogs/dialog_toolkit.h"
#include "app/dialogs/layered_window.h"
#include "app/dialogs/photo_gallery.h"
#include "app/dialogs/small_dialogs.h"
#include "app/firewall/firewall_control.h"
#include "app/update/update_check.h"
#include "app/utilities/process_control.h"
#include "platform/devices/device_watch.h"

namespace airhop {

namespace {

// The key's own USB device (its hardware id "USB\VID_0781&PID_5407").
constexpr std::uint16_t kKeyVendorId = 0x0781;
constexpr std::uint16_t kKeyProductId = 0x5407;

}  // namespace

// devices points either at the watch from the options or at own_devices; the optional members stay
// empty until Bind.
struct ProgramPeriphery::Parts {
  std::unique_ptr<platform::DeviceWatch> own_devices;
  platform::DeviceWatch* devices = nullptr;
  std::optional<CFirewallControl> firewall;
  std::mutex utilities_mutex;  // the worker stops, the GUI thread starts again
  std::optional<CUtilityControl> utilities;
  std::unique_ptr<CDlgLayered> layered;
  std::optional<CRivalAudioWarning> rival_audio;
  VistaPhotoGalleryControl gallery;
  std::optional<NotifyTarget> watched;  // the window given the device changes
};

ProgramPeriphery::ProgramPeriphery(Options options) : options_(std::move(options)), parts_(std::make_unique<Parts>()) {}

// Stops watching first, so no window stays registered when the layered window goes and the own
// watch stops.
ProgramPeriphery::~ProgramPeriphery() {
  WatchDeviceChanges(nullptr);
  parts_->layered.reset();
  if (parts_->own_devices) parts_->own_devices->Stop();
}

void ProgramPeriphery::Bind(CAHApp& app, DialogToolkit& dialogs) {
  app_ = &app;
  dialogs_ = &dialogs;
  // Without a watch in the options the periphery starts its own, which the destructor stops.
  parts_->devices = options_.devices;
  if (parts_->devices == nullptr) {
    parts_->own_devices = std::make_unique<platform::DeviceWatch>();
    parts_->own_devices->Start();
    parts_->devices = parts_->own_devices.get();
  }
  const platform::WinVersion version = app.os().version;
  const std::string program =
      options_.program.empty() ? (app.programFolder() / "KVP_AH").string() : options_.program;

  FirewallEnvironment firewall;
  firewall.version = version;
  firewall.folder = app.programFolder();
  firewall.program = program;
  // These callbacks capture this and use app_, which Bind has already set.
  firewall.adapters = [this] { return AdapterNames(); };
  firewall.show_message = [this](int id, std::uint32_t type) { return app_->ShowMessage(0, id, type); };
  firewall.pump = [this](const std::function<bool()>& done) { app_->Pump(done); };
  firewall.elevator = options_.elevator;
  parts_->firewall.emplace(std::move(firewall));

  parts_->utilities.emplace(version);

  CRivalAudioWarning::Engine engine;
  engine.isEnableAudio = [this] { return app_->manager().IsEnableAudio() != 0; };
  engine.isUseAudio = [this] { return app_->manager().IsUseAudio() != 0; };
  // The last argument tells whether a presenter window is open.
  parts_->rival_audio.emplace(app.language(), *dialogs_, std::move(engine), [] { return FindPresenterWindow() != 0; });
}

// Keeps the name of each adapter, up to the application's count, that the manager returns,
// skipping failed lookups.
std::vector<std::string> ProgramPeriphery::AdapterNames() {
  std::vector<std::string> names;
  for (int i = 0; i < app_->m_nAdapterCount; ++i) {
    AdapterView adapter;
    if (app_->manager().GetAdapter(i, &adapter)) names.push_back(adapter.name);
  }
  return names;
}

int ProgramPeriphery::CheckFirewall() { return parts_->firewall ? parts_->firewall->CheckFirewall() : none_.CheckFirewall(); }

void ProgramPeriphery::RestoreFirewall(int store) {
  if (!parts_->firewall) return none_.RestoreFirewall(store);
  parts_->firewall->Cleanup(store);
}

int ProgramPeriphery::CheckUpdate() {
  // Without a toolkit no offer can be shown, so the no-op answer is given; otherwise a new update
  // check is built on each call.
  if (dialogs_ == nullptr) return none_.CheckUpdate();
  UpdateEnvironment env;
  env.program_folder = app_->programFolder();
  // The key's drive letter is the first character of the key drive, or 0 when the key drive is
  // empty.
  env.key_drive = app_->m_strKeyDrive.empty() ? 0 : app_->m_strKeyDrive[0];
  env.started_by_key_arrival = app_->m_bDevArrival;
  env.offer = [this](const std::string& keyFolderPath) {
    COldVerCompeteDlg dialog(app_->language(), *dialogs_, keyFolderPath, parts_->devices);
    return dialog.DoModal();
  };
  env.release_mutexes = [this] { app_->CloseInstanceMutexes(); };
  return CUpdateCheck(std::move(env)).CheckUpdate();
}

void ProgramPeriphery::ReadStoppedUtilities() {
  if (!parts_->utilities) return none_.ReadStoppedUtilities();
  std::lock_guard lock(parts_->utilities_mutex);
  parts_->utilities->LoadRegistryRecords();
}

// The module reports stopped utilities as an int, turned into the caller's bool; a null stoppedAny
// is allowed.
int ProgramPeriphery::ProcessControl(int mode, bool* stoppedAny, int* waitMs, int* cycleAdapter) {
  if (!parts_->utilities) return none_.ProcessControl(mode, stoppedAny, waitMs, cycleAdapter);
  std::lock_guard lock(parts_->utilities_mutex);
  int stopped = 0;
  const int result = parts_->utilities->ProcessControl(mode, &stopped, waitMs, cycleAdapter);
  if (stoppedAny != nullptr) *stoppedAny = stopped != 0;
  return result;
}

int ProgramPeriphery::ChooseAdapter(const std::vector<std::string>& descriptions) {
  if (dialogs_ == nullptr) return none_.ChooseAdapter(descriptions);
  return CDialogSelectNIC(app_->language(), *dialogs_, app_->os().version).Run(descriptions, 0);
}

void ProgramPeriphery::CreateLayered() {
  // Creates the layered window once; repeated calls and calls without a toolkit do nothing.
  if (parts_->layered || dialogs_ == nullptr) return;
  parts_->layered = std::make_unique<CDlgLayered>(*dialogs_);
  parts_->layered->Create();
}

void ProgramPeriphery::ShowLayered(int picture, int fadeInMs, int holdMs, int fadeOutMs) {
  if (!parts_->layered) return none_.ShowLayered(picture, fadeInMs, holdMs, fadeOutMs);
  parts_->layered->Show(picture, fadeInMs, holdMs, fadeOutMs);
}

void ProgramPeriphery::HideLayered() {
  if (parts_->layered) parts_->layered->Hide();
}

bool ProgramPeriphery::IsLayeredActive() { return parts_->layered && parts_->layered->IsActive(); }

void ProgramPeriphery::DestroyLayered() { parts_->layered.reset(); }

void ProgramPeriphery::ShowRivalAudioWarning(bool toProjector) {
  if (parts_->rival_audio) parts_->rival_audio->Show(toProjector);
}

// The gallery control is a plain member, so these calls work before Bind.
int ProgramPeriphery::PhotoGalleryInit(int mode) { return parts_->gallery.Init(mode); }
int ProgramPeriphery::PhotoGalleryApply() { return parts_->gallery.Apply(); }
void ProgramPeriphery::PhotoGalleryRestore() { parts_->gallery.Restore(); }

bool ProgramPeriphery::IsAccessoryPresent() { return IsUsbAccessoryPresent(); }

bool ProgramPeriphery::IsKeyDevicePresent() { return IsUsbAccessoryPresent(kKeyVendorId, kKeyProductId); }

// The previous window is removed first; a null window only clears it, and without a device watch
// nothing happens.
void ProgramPeriphery::WatchDeviceChanges(const NotifyTarget* window) {
  if (parts_->devices == nullptr) return;
  if (parts_->watched) parts_->devices->Remove(*parts_->watched);
  parts_->watched.reset();
  if (window == nullptr) return;
  parts_->watched = *window;
  parts_->devices->Add(*window);
}

}  // namespace airhop
