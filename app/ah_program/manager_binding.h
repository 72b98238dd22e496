// The program's projector manager behind the session script's interface: each operation calls the
// CProjectorManager operation of the same name; records and adapters are read into the script's
// views. Before each projection starts (Connect, where the engine opens the projector's sound
// device), `beforeProjection` runs: the program makes sure that device exists in the user's sound
// server, which forgets it whenever it restarts.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "app/ah/manager_ops.h"
#include "app/manager/projector_manager.h"

namespace airhop {

// Adapts CProjectorManager to the ProjectorManagerOps interface. Almost every override forwards to
// the manager unchanged, converting std::string to C strings. The exceptions are the sub-stage,
// which the binding can hold itself; adapter and projector records, which are copied into views;
// and Connect, which runs the projection hook first.
class ManagerBinding final : public ProjectorManagerOps {
 public:
  // `beforeProjection` may be empty; Connect then only forwards. The referenced manager must
  // outlive the binding.
  explicit ManagerBinding(CProjectorManager& manager, std::function<void()> beforeProjection = {})
      : m_(manager), before_projection_(std::move(beforeProjection)) {}

  void SetError(int number) override { m_.SetError(number); }
  int GetError() override { return m_.GetError(); }
  void SetStage() override;
  // Stored only in the binding, not passed to the manager. It stays in effect until the next
  // SetStage clears it.
  void SetSubStage(int subStage) override { sub_stage_ = subStage; }
  int GetSubStage() override;
  void SetNotifyWindow(const NotifyTarget* window) override { m_.SetNotifyWindow(window); }
  void SetConnectionMode(int mode) override { m_.SetConnectionMode(mode); }

  int EnumNetworkAdapterInto() override { return m_.EnumNetworkAdapterInto(); }
  bool GetAdapter(int index, AdapterView* out) override;
  int SelectAdapter(int index) override { return m_.SelectAdapter(index); }

  void ClearProjectorList() override { m_.ClearProjectorList(); }
  // The C-string pointers are valid only for the duration of this call.
  int AddSearchProjector(const std::string& name, const std::string& addressText) override {
    return m_.AddSearchProjector(name.c_str(), addressText.c_str());
  }
  int AddFixedESSID(const std::string& ssid) override { return m_.AddFixedESSID(ssid.c_str()); }
  int GetProjectorCount() override { return m_.GetProjectorCount(); }
  bool GetProjector(int index, ProjectorView* out) override;
  int SelectProjector(int index) override { return m_.SelectProjector(index); }
  int SetKeyword(int index, const std::string& keyword) override { return m_.SetKeyword(index, keyword.c_str()); }
  int SetProjectorState(int index, std::uint32_t flags) override { return m_.SetProjectorState(index, flags); }
  int SetDisplayNumber(int index, int display) override { return m_.SetDisplayNumber(index, display); }
  void SetInterruptionForbidden(int value) override { m_.SetInterruptionForbidden(value); }
  int FindPrimaryDisplay() override { return m_.FindPrimaryDisplay(); }
  int ManualModeRefresh(int refresh) override { return m_.ManualModeRefresh(refresh); }
  int SearchBeforeConnection() override;
  int SearchFixedESSID() override { return m_.SearchFixedESSID(); }
  void Stop() override { m_.Stop(); }

  int RecoverNetwork() override { return m_.RecoverNetwork(); }
  int StopWZC(int record) override { return m_.StopWZC(record); }
  int StartWZC() override { return m_.StartWZC(); }
  int StartWLANSVC() override { return m_.StartWLANSVC(); }
  int StopWLANSVC() override { return m_.StopWLANSVC(); }
  int StartNdisprot() override { return m_.StartNdisprot(); }
  int StopNdisprot() override { return m_.StopNdisprot(); }
  int SaveWirelessProfile() override { return m_.SaveWirelessProfile(); }
  int RestoreWirelessProfile() override { return m_.RestoreWirelessProfile(); }
  int DisconnectWirelessLAN() override { return m_.DisconnectWirelessLAN(); }
  int ResetAdapter() override { return m_.ResetAdapter(); }
  int ScanEnumCase(ScanCase scan) override;
  // The manager's second SetESSID argument is always passed as 0 from here.
  int SetESSID(const std::string& ssid) override { return m_.SetESSID(ssid.c_str(), 0); }
  int CheckESSID() override { return m_.CheckESSID(); }
  int FindFreeIP(std::uint32_t address, std::uint32_t mask, std::uint32_t* out) override;
  // The arguments are passed in the same order the manager takes them.
  int AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) override {
    return m_.AddIPAddr(operation, address, mask, gateway);
  }
  int SetFixedIP(int operation, int add) override { return m_.SetFixedIP(operation, add); }
  int GetWlanPower(int* hardwareOn, int* softwareOn) override { return m_.GetWlanPower(hardwareOn, softwareOn); }
  int SetWlanPowerOn() override { return m_.SetWlanPowerOn(); }

  void SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio) override {
    m_.SetTransferParam(fullScreen, quality, layered, connectionKind, audio);
  }
  // Both arguments pass through unchanged, including `unused`.
  int ConnectPrepare(int unused, int switchNetwork) override { return m_.ConnectPrepare(unused, switchNetwork); }
  // The hook runs on the calling thread before the manager starts the projection. Its result is
  // not checked, so Connect is attempted even if the hook could not make the sound device.
  int Connect(int kind, int severalPasses) override {
    if (before_projection_) before_projection_();
    return m_.Connect(kind, severalPasses);
  }
  int Disconnect(int keep) override { return m_.Disconnect(keep); }
  int IsAllowReconnect() override { return m_.IsAllowReconnect(); }
  std::uint32_t GetTypeMask() override { return m_.GetTypeMask(); }
  int SetParam(int id, int value) override { return m_.SetParam(id, value); }
  int GetPictureStatus() override { return m_.GetPictureStatus(); }
  int IsUseAudio() override { return m_.IsUseAudio(); }
  int IsEnableAudio() override { return m_.IsEnableAudio(); }
  int NotifyAudioState(int on) override { return m_.NotifyAudioState(on); }
  // `allow` is forwarded as given: 0 refuses the projectors' key presses and 1 lets them through.
  void SetAccessoryState(int allow) override { m_.SetAccessoryState(allow); }
  int Play(int index) override { return m_.Play(index); }
  int Pause(int index) override { return m_.Pause(index); }

 private:
  // Held by reference, not owned.
  CProjectorManager& m_;
  // Fixed at construction; it is called on every Connect.
  const std::function<void()> before_projection_;
  // A sub-stage the script sets itself (a failed switch), shown until the manager's is reset.
  std::atomic<int> sub_stage_{0};
};

}  // namespace airhop
