// A projector manager for the session script's tests: it records every call in order, keeps a
// projector list that its searches fill from the answers the test scripts, answers each operation
// from a queue of replies (success by default), and plays the engine's status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/ah/manager_ops.h"

namespace airhop::testing {

class RecordingManager : public ProjectorManagerOps {
 public:
  struct Reply {
    int result = 1;
    int error = 0;  // stored in the error field when the result is 0
  };

  // ---- the script ----
  void SetAdapters(std::vector<AdapterView> adapters);
  // Projectors that answer every later search (merged into the list by name, else appended).
  void SetAnswers(std::vector<ProjectorView> answers);
  // Records that the next scans make (rapid-start networks).
  void SetScanNetworks(std::vector<ProjectorView> networks);
  // The next calls of `operation` ("Connect", "ConnectPrepare", "SetESSID", ...) get these replies.
  void Script(const std::string& operation, std::vector<Reply> replies);
  // Searches block until Stop is called (a search the user cancels).
  void BlockSearchesUntilStopped(bool on);
  void SetPictureStatus(int status) { status_ = status; }
  void SetAllowReconnect(int allow) { allow_reconnect_ = allow; }
  void SetEnableAudio(int on) { enable_audio_ = on; }
  void SetCheckESSID(int result) { check_essid_ = result; }
  void SetTypeMask(std::uint32_t mask) { type_mask_ = mask; }
  void SetWlanPower(int result, int hardware, int software);

  // ---- what happened ----
  std::vector<std::string> calls() const;
  // Calls whose text begins with `prefix`.
  int Count(std::string_view prefix) const;
  bool Called(std::string_view prefix) const { return Count(prefix) > 0; }
  // The calls that begin with one of `prefixes`, in order.
  std::vector<std::string> CallsOf(std::initializer_list<std::string_view> prefixes) const;
  std::vector<ProjectorView> projectors() const;
  const NotifyTarget* window() const { return window_set_ ? &window_ : nullptr; }
  NotifyTarget windowTarget() const;
  bool stopped() const { return stopped_.load(); }

  // ---- ProjectorManagerOps ----
  void SetError(int number) override;
  int GetError() override { return error_.load(); }
  void SetStage() override;
  void SetSubStage(int subStage) override;
  int GetSubStage() override { return sub_stage_.load(); }
  void SetNotifyWindow(const NotifyTarget* window) override;
  void SetConnectionMode(int mode) override;
  int EnumNetworkAdapterInto() override;
  bool GetAdapter(int index, AdapterView* out) override;
  int SelectAdapter(int index) override;
  void ClearProjectorList() override;
  int AddSearchProjector(const std::string& name, const std::string& addressText) override;
  int AddFixedESSID(const std::string& ssid) override;
  int GetProjectorCount() override;
  bool GetProjector(int index, ProjectorView* out) override;
  int SelectProjector(int index) override;
  int SetKeyword(int index, const std::string& keyword) override;
  int SetProjectorState(int index, std::uint32_t flags) override;
  int SetDisplayNumber(int index, int display) override;
  void SetInterruptionForbidden(int value) override;
  int FindPrimaryDisplay() override;
  int ManualModeRefresh(int refresh) override;
  int SearchBeforeConnection() override;
  int SearchFixedESSID() override;
  void Stop() override;
  int RecoverNetwork() override;
  int StopWZC(int record) override;
  int StartWZC() override;
  int StartWLANSVC() override;
  int StopWLANSVC() override;
  int StartNdisprot() override;
  int StopNdisprot() override;
  int SaveWirelessProfile() override;
  int RestoreWirelessProfile() override;
  int DisconnectWirelessLAN() override;
  int ResetAdapter() override;
  int ScanEnumCase(ScanCase scan) override;
  int SetESSID(const std::string& ssid) override;
  int CheckESSID() override;
  int FindFreeIP(std::uint32_t address, std::uint32_t mask, std::uint32_t* out) override;
  int AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) override;
  int SetFixedIP(int operation, int add) override;
  int GetWlanPower(int* hardwareOn, int* softwareOn) override;
  int SetWlanPowerOn() override;
  void SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio) override;
  int ConnectPrepare(int unused, int switchNetwork) override;
  int Connect(int kind, int severalPasses) override;
  int Disconnect(int keep) override;
  int IsAllowReconnect() override { return allow_reconnect_.load(); }
  std::uint32_t GetTypeMask() override { return type_mask_.load(); }
  int SetParam(int id, int value) override;
  int GetPictureStatus() override {
    ++status_reads_;
    return status_.load();
  }
  int statusReads() const { return status_reads_.load(); }
  int IsUseAudio() override { return enable_audio_.load(); }
  int IsEnableAudio() override { return enable_audio_.load(); }
  int NotifyAudioState(int on) override;
  void SetAccessoryState(int allow) override;
  int Play(int index) override;
  int Pause(int index) override;

 private:
  void Record(std::string call);
  // The next reply of `operation` (the default success when none is queued); records its error.
  int NextReply(const std::string& operation);
  int Search(const char* name);

  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<std::string> calls_;
  std::vector<AdapterView> adapters_;
  std::vector<ProjectorView> answers_;
  std::vector<ProjectorView> networks_;
  std::vector<ProjectorView> list_;
  std::map<std::string, std::deque<Reply>> replies_;
  bool block_searches_ = false;
  NotifyTarget window_{nullptr, nullptr};
  bool window_set_ = false;
  std::atomic<int> error_{0};
  std::atomic<int> sub_stage_{0};
  std::atomic<int> status_{0};
  std::atomic<int> status_reads_{0};
  std::atomic<int> allow_reconnect_{0};
  std::atomic<int> enable_audio_{0};
  std::atomic<int> check_essid_{1};
  std::atomic<std::uint32_t> type_mask_{0};
  std::atomic<bool> stopped_{false};
  int stops_ = 0;  // Stop calls so far (guarded by mutex_)
  int power_result_ = 1, power_hardware_ = 1, power_software_ = 1;
};

}  // namespace airhop::testing
