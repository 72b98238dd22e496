// CProjectorManager: the main program's single object that knows the projectors of one session. It
// keeps the projector list, searches for projectors through one COVSearchClient at a time, and
// (connect_*.cpp) opens the sessions and hands the projectors to the engine.
//
// Threads: the worker thread runs every operation; the GUI thread calls Stop and reads the list with
// CopyProjectors after message kMsgProjectorListChanged. The list is changed only by the worker and
// only under the list lock, so the GUI thread's copies are whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/engine_binding.h"
#include "app/manager/manager_timings.h"
#include "app/manager/projector_prop.h"
#include "app/manager/session_key.h"
#include "app/manager/wireless_steps.h"
#include "app/network/manager_network.h"
#include "app/settings/ah_settings.h"
#include "app/system/adapter_list.h"
#include "app/system/nic_info.h"
#include "platform/core/notify_target.h"
#include "platform/display/display_source.h"
#include "platform/display/screen_saver.h"
#include "platform/input/key_injector.h"
#include "platform/profile/profile_file.h"
#include "session/client/session_defs.h"
#include "session/message/ovel_types.h"
#include "session/ping/ov_ping.h"
#include "session/search/ov_search_client.h"
#include "session/server/ov_server.h"
#include "session/search/search_timings.h"

namespace airhop {

// Posted to the notify window whenever the projector list or a projector's status changed.
constexpr std::uint32_t kMsgProjectorListChanged = 0x041E;

// Connection modes.
enum : int { kModeManual = 0, kModeFastStart = 1 };

// Results of CheckNICState and CheckNICStateSelected.
enum : int { kNicAddressFound = 0, kNicNoAddress = 1, kNicNotFound = 2 };

class CProjectorManager {
 public:
  struct Options {
    std::uint16_t port = kOvelPort;
    // Adapters come from rtnetlink and the NDIS backend unless tests give others.
    CAdapterList::Source adapterSource;
    NdisBackend* ndis = nullptr;
    ManagerTimings timings;
    SearchTimings searchTimings;
    SessionTimings sessionTimings;
    // Displays come from the X server of $DISPLAY unless tests give others.
    platform::DisplaySource* displays = nullptr;
    // The engine; the real library from `engineFolder` when not given.
    std::shared_ptr<EngineBinding> engine;
    std::filesystem::path engineFolder;  // empty: the program's own folder
    // Where "RVCDebug.ini" is read; empty: the program's own folder.
    std::filesystem::path programFolder;
    // The wireless steps of the connect sequence; none: the manager's own network operations.
    WirelessSteps* wireless = nullptr;
    // The network operations' libraries, folder, random numbers and timings (tests); the manager
    // fills in its adapters, NDIS answers, waits, Windows version and tunables itself.
    CManagerNetwork::Options network;
    // Presses the projectors' Page Up and Page Down; none: nothing is pressed.
    std::shared_ptr<platform::KeyInjector> keys;
    // Free-address finders (ICMP echo unless tests give another).
    std::function<std::unique_ptr<COVPing>()> makeFinder;
    std::shared_ptr<platform::ScreenSaver> screenSaver;  // none: the X server's
    // Replaces every wait (an injected clock); the default sleeps on the cancel flag.
    ManagerWait wait;
    // The manager's tunables; read from the product key when not given.
    bool haveTunables = false;
    ProjectorManagerTunables tunables;
  };

  CProjectorManager();
  explicit CProjectorManager(Options options);
  ~CProjectorManager();
  CProjectorManager(const CProjectorManager&) = delete;
  CProjectorManager& operator=(const CProjectorManager&) = delete;

  // The window that receives kMsgProjectorListChanged (the progress dialog); copied. Null: none.
  void SetNotifyWindow(const NotifyTarget* window);
  void SetConnectionMode(int mode) { mode_ = mode; }
  int GetConnectionMode() const { return mode_; }

  // ---- errors ----
  void SetError(int number);
  int GetError() const { return error_; }
  void SetStage() { sub_stage_ = 0; }
  int GetSubStage() const { return sub_stage_; }

  // ---- adapters ----
  int EnumNetworkAdapterInto();
  int GetAdapterCount() const { return static_cast<int>(nics_.size()); }
  const NIC_INFO* GetAdapter(int index);
  int SelectAdapter(int index);
  int GetSelectedAdapter() const { return selected_adapter_; }
  int CheckNICStateSelected();
  int CheckNICState();
  int SelectAdapterByMac(const std::uint8_t* mac);
  int GetServerInfoFromServerIP(std::uint32_t pcAddress, std::uint32_t* address, std::uint32_t* mask,
                                std::uint32_t* gateway);
  void GetServerAddress(std::uint32_t* address, std::uint32_t* mask, std::uint32_t* gateway) const;

  // ---- the projector list ----
  int SetServerIP(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway);
  void ClearProjectorList();
  int AddSearchProjector(const char* name, const char* addressText);
  // Appends a record as it is (the rapid-start networks make records this way).
  int AppendProjector(const CProjectorProp& record);
  int AddFixedESSID(const char* ssid);
  int GetProjectorCount() const;
  // The worker's own view of a record; null (error 20) out of range.
  const CProjectorProp* GetProjector(int index);
  // Copies of every record, taken under the list lock (any thread).
  std::vector<CProjectorProp> CopyProjectors() const;
  int SelectProjector(int index);
  int SetKeyword(int index, const char* text);
  int SetProjectorState(int index, std::uint32_t flags);
  int SetDisplayNumber(int index, int display);
  void SetInterruptionForbidden(int value);
  int ResetStatusByAdapter(int keep);

  // ---- the search ----
  int SendSearch(const std::vector<std::uint32_t>* addresses, bool useUdp, bool useTcp);
  int SearchEx(bool broadcast, bool udpUnicast, bool tcpUnicast, bool completeOnly, bool quickFinish);
  int MakeProjectorList(bool skipUnknown, bool addNew, bool notify, bool resetAll, bool keepStatus, bool countOnly,
                        int kind);
  // Searches by address for the records of the list that have not answered completely; `same` tells
  // whether the records' addresses are unchanged afterwards.
  int SearchBeforeConnection(int* same);
  int ManualModeRefresh(int refresh);
  int SearchFixedESSID();
  void Stop();
  bool IsCancelled() const { return cancel_.IsSet(); }

  // ---- connecting ----
  int ConnectPrepare(int unused, int switchNetwork);
  int Connect(int kind, int severalPasses);
  int Disconnect(int keep);
  int LoadPictureControl();
  int SaveDisplayModes();
  int GetPictureStatus();
  int IsUseAudio();
  int IsEnableAudio();
  int Play(int index);
  int Pause(int index);
  int SetParam(int id, int value);
  int NotifyAudioState(int on);
  void SetAccessoryState(int allow);
  int FindPrimaryDisplay();
  void SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio);
  std::uint32_t GetTypeMask() const { return type_mask_; }
  int IsConnected() const { return connected_; }
  int IsAllowReconnect() const { return published_allow_reconnect_; }
  // The wireless steps of the connect sequence.
  bool IsSelectedAdapterWireless();
  int CheckESSID();

  // ---- the projector's network: wireless switching, the address, the recovery (manager_network.cpp,
  // app/network/README.md) ----
  bool IsSelectedAdapterReady();
  int StopWZC(int record);
  int StartWZC();
  int StartWLANSVC();
  int StopWLANSVC();
  int StartNdisprot();
  int StopNdisprot();
  int ResetAdapter();
  int SaveWirelessProfile();
  int RestoreWirelessProfile();
  int DisconnectWirelessLAN();
  int ScanEnumSSID(int flags, int passes, int enumPeriod, int parsePeriod, int options);
  int ScanEnumCase(int scanCase);  // kScanEnumCaseAhFirst (7) or kScanEnumCaseAhNormal (8)
  int SetESSID(const char* ssid, int checkAddress);
  int GetWlanPower(int* hardwareOn, int* softwareOn);  // any thread
  int SetWlanPowerOn();
  int FindFreeIP(std::uint32_t address, std::uint32_t mask, const std::vector<std::uint32_t>* used, std::uint32_t* out);
  int AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway);
  int SetFixedIP(int operation, int add);
  // The start-up's undo of what a killed run left; 1 when nothing is left to undo.
  int RecoverNetwork();
  std::vector<ScannedNetwork> CopyScannedNetworks() const;

  // The search client of the current server address (tests feed it answers).
  COVSearchClient* GetSearchClient() { return search_.get(); }
  const ProjectorManagerTunables& tunables() const { return tunables_; }

 private:
  // Sleeps `ms` through the injected clock or on the cancel flag; true when cancelled.
  bool Pause(std::uint32_t ms);
  void Notify();
  bool RecordMatches(const CProjectorProp& record, const OVCLIENTINFO& entry) const;
  bool FillRecord(CProjectorProp& record, const OVCLIENTINFO& entry);
  bool ListComplete() const;
  bool AwaitsNotToInterruptNotice() const;
  int FindNicByMac(const std::uint8_t* mac) const;
  CAdapterList FreshAdapters() const;
  const std::uint8_t* AdapterMac() const;
  bool EnsureSearchClient();

  struct Hub {
    std::uint32_t pcAddress = 0, pcMask = 0, pcGateway = 0;
    std::unique_ptr<COVServer> server;
    std::unique_ptr<COVPing> finder;
    int expected = 0, expectedCopy = 0;
    bool changeAddresses = false;
    int nextFree = 0;
    bool done = false;
    // Connect requests sent by datagram, kept for resending: the message and where it went.
    std::vector<std::pair<COvelCommand, std::uint32_t>> sent;
  };
  int PrepareFail(int error);
  int ConnectFail(int error);
  int ConnectSub(Hub& hub, int interruptionForbidden, int cryptMode);
  int HandToEngine(int cryptMode);
  void SendParameters();
  bool WaitForSessions(Hub& hub);
  int WaitForAnswers(Hub& hub);
  void DeleteHubs(int keep);
  std::vector<CProjectorProp*> TargetsOf(const Hub& hub) const;
  EngineBinding* Engine();
  // "RVCDebug.ini" of the program's folder, as the engine reads its own; nothing when it is missing.
  std::optional<platform::ProfileFile> ReadDebugIni() const;
  // The engine's display `display` now; false when the displays cannot be read or it is not there.
  bool ReadEngineDisplay(int display, struct EngineDisplay* out) const;
  Options options_;
  ProjectorManagerTunables tunables_;
  NotifyTarget window_{nullptr, nullptr};
  std::atomic<int> mode_{kModeManual};
  std::atomic<int> error_{0};
  std::atomic<int> sub_stage_{0};
  CancelFlag cancel_;

  // Adapters (worker only).
  std::vector<NIC_INFO> nics_;
  int selected_adapter_ = -1;
  std::string selected_name_;
  std::uint8_t selected_mac_[6] = {};
  bool have_selected_mac_ = false;
  // The address a later step added to the adapter (none yet) and the once-per-run address wait.
  std::uint32_t added_address_ = 0, added_mask_ = 0, added_gateway_ = 0;
  bool address_added_ = false;
  bool address_wait_done_ = false;
  bool media_was_connected_ = true;

  // The search.
  std::uint32_t server_address_ = 0, server_mask_ = 0, server_gateway_ = 0;
  std::unique_ptr<COVSearchClient> search_;
  std::vector<std::uint32_t> unicast_;
  std::vector<std::string> fixed_ssids_;

  // The connection. The hub list changes only on the worker, under the hub lock.
  mutable std::mutex hub_lock_;
  std::vector<std::unique_ptr<Hub>> hubs_;
  std::vector<CProjectorProp*> targets_;  // the records ConnectPrepare's walk counted
  SessionKey session_key_;
  int uni_directional_ = 0;
  std::uint32_t type_mask_ = 0;
  std::uint32_t smallest_type_ = 0;
  int allow_reconnect_ = 0;
  std::atomic<int> published_allow_reconnect_{0};
  std::atomic<int> connected_{0};
  bool screen_saver_was_active_ = false;
  int full_screen_ = 0, quality_ = 3, layered_ = 0, connection_kind_ = 0, audio_transfer_ = 1;
  std::shared_ptr<EngineBinding> engine_;
  std::atomic<bool> engine_loaded_{false};
  // The capability sets handed to the engine: copies, unchanged until the engine is released.
  std::vector<std::unique_ptr<CCapability>> engine_capabilities_;

  // The list; records change only on the worker and only under the lock.
  mutable std::mutex list_lock_;
  std::vector<std::unique_ptr<CProjectorProp>> projectors_;

  // The network operations (manager_network.cpp), made with the manager, gone before the rest.
  class NetworkHost;
  class NetworkSteps;
  void InitNetwork();
  bool AddRapidStartPJtoPJList(const RapidStartSighting& sighting);
  std::unique_ptr<NetworkHost> network_host_;
  std::unique_ptr<SystemNetworkWait> network_wait_;
  std::unique_ptr<CManagerNetwork> network_;
  std::unique_ptr<NetworkSteps> network_steps_;
};

}  // namespace airhop
