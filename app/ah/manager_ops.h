// What the main program calls of the projector manager. The program's session script, its worker and
// its progress dialog reach the manager only through this interface: the program binds the real
// CProjectorManager to it, and the in-process tests run the script against a recording fake.
//
// Numbers and names are the manager's own: results 1 success and 0 failure with the reason in the
// manager's error field (GetError), the sub-stage that the error code shows, the projector list by
// index. Addresses are IPv4 in network byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/core/notify_target.h"

namespace airhop {

// What the program reads of one record of the manager's projector list.
struct ProjectorView {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t subnetMask = 0;  // a rapid-start network's: decoded from its SSID by the scan
  std::array<std::uint8_t, 6> uniqueInfo{};
  std::string ssid;
  std::uint32_t displayType = 0;
  std::uint32_t status = 0;  // 1, 2 free (2 used by another PC), 3 in use, 4 refuses interruption
  int selected = 0;
  bool answered = false;  // its client information arrived in a search
};

// What the program reads of one adapter of the manager's adapter list.
struct AdapterView {
  std::string name;
  std::string description;
  std::uint32_t address = 0;
  bool wireless = false;
  bool dhcp = false;
};

// Display type of a rapid-start network that a projector announces from an infrastructure or secured
// network: such projectors need a newer version of the program.
constexpr std::uint32_t kUnsupportedNetworkType = 383;

// The two scans of the worker.
enum class ScanCase { kFirst, kNormal };  // "SCANENUM_CASE_AH_FIRST", "SCANENUM_CASE_AH_NORMAL"

// The manager's search modes.
enum : int { kManagerModeManual = 0, kManagerModeFastStart = 1 };

class ProjectorManagerOps {
 public:
  virtual ~ProjectorManagerOps() = default;

  // ---- errors, stages, window ----
  virtual void SetError(int number) = 0;
  virtual int GetError() = 0;
  virtual void SetStage() = 0;  // resets the sub-stage
  virtual void SetSubStage(int subStage) = 0;
  virtual int GetSubStage() = 0;
  // The window that receives the sessions' events and the engine's messages; null for none.
  virtual void SetNotifyWindow(const NotifyTarget* window) = 0;
  virtual void SetConnectionMode(int mode) = 0;

  // ---- adapters ----
  virtual int EnumNetworkAdapterInto() = 0;  // the number of adapters
  virtual bool GetAdapter(int index, AdapterView* out) = 0;
  virtual int SelectAdapter(int index) = 0;  // -1 for none

  // ---- the projector list and the search ----
  virtual void ClearProjectorList() = 0;
  virtual int AddSearchProjector(const std::string& name, const std::string& addressText) = 0;
  virtual int AddFixedESSID(const std::string& ssid) = 0;
  virtual int GetProjectorCount() = 0;
  virtual bool GetProjector(int index, ProjectorView* out) = 0;
  virtual int SelectProjector(int index) = 0;  // marks the record chosen for the connection
  virtual int SetKeyword(int index, const std::string& keyword) = 0;
  virtual int SetProjectorState(int index, std::uint32_t flags) = 0;
  virtual int SetDisplayNumber(int index, int display) = 0;
  virtual void SetInterruptionForbidden(int value) = 0;
  virtual int FindPrimaryDisplay() = 0;
  virtual int ManualModeRefresh(int refresh) = 0;
  virtual int SearchBeforeConnection() = 0;
  virtual int SearchFixedESSID() = 0;
  // Ends every search the manager runs (any thread).
  virtual void Stop() = 0;

  // ---- the wireless network and the address ----
  // Undoes what a run that was killed left changed (start-up, before anything touches the network).
  virtual int RecoverNetwork() = 0;
  virtual int StopWZC(int record) = 0;
  virtual int StartWZC() = 0;
  virtual int StartWLANSVC() = 0;
  virtual int StopWLANSVC() = 0;
  virtual int StartNdisprot() = 0;
  virtual int StopNdisprot() = 0;
  virtual int SaveWirelessProfile() = 0;
  virtual int RestoreWirelessProfile() = 0;
  virtual int DisconnectWirelessLAN() = 0;
  virtual int ResetAdapter() = 0;
  virtual int ScanEnumCase(ScanCase scan) = 0;
  virtual int SetESSID(const std::string& ssid) = 0;
  // 0 when the adapter has left the network of the last switch.
  virtual int CheckESSID() = 0;
  // A free host address of the subnet; 1 with `*out`, 0 when none was found.
  virtual int FindFreeIP(std::uint32_t address, std::uint32_t mask, std::uint32_t* out) = 0;
  virtual int AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) = 0;
  virtual int SetFixedIP(int operation, int add) = 0;
  virtual int GetWlanPower(int* hardwareOn, int* softwareOn) = 0;
  virtual int SetWlanPowerOn() = 0;

  // ---- connecting and the engine ----
  virtual void SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio) = 0;
  virtual int ConnectPrepare(int unused, int switchNetwork) = 0;
  virtual int Connect(int kind, int severalPasses) = 0;
  virtual int Disconnect(int keep) = 0;
  virtual int IsAllowReconnect() = 0;
  virtual std::uint32_t GetTypeMask() = 0;
  virtual int SetParam(int id, int value) = 0;
  virtual int GetPictureStatus() = 0;
  virtual int IsUseAudio() = 0;
  virtual int IsEnableAudio() = 0;
  virtual int NotifyAudioState(int on) = 0;
  virtual void SetAccessoryState(int allow) = 0;
  virtual int Play(int index) = 0;  // a record of the list
  virtual int Pause(int index) = 0;
};

}  // namespace airhop
