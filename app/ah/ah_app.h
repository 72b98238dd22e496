// CAHApp: the main program. Its start-up checks, the attempt loop that runs one search-and-connect
// worker per attempt, the session loop while the engine streams, the retry questions and the end
// sequence that undoes every change to the PC all run on the GUI thread inside InitInstance, which
// pumps the GUI thread's messages whenever it waits, so that the worker's blocking calls into the GUI
// thread and the sessions' and engine's messages to the progress dialog are served.
//
// The worker (search_connect_thread.h) and the progress dialog (progress_dialog.h) read and write the
// members below; every member that two threads touch is an atomic, and each has one writer at a time
// by the order of the steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ah/app_timings.h"
#include "app/ah/command_line.h"
#include "app/ah/instance_mutexes.h"
#include "app/ah/manager_ops.h"
#include "app/ah/os_profile.h"
#include "app/ah/periphery.h"
#include "app/ah/progress_dialog.h"
#include "app/ah/waking_flag.h"
#include "app/ah/worker_signals.h"
#include "app/faststart/fast_start_data.h"
#include "app/language/app_messages.h"
#include "app/language/language_table.h"
#include "app/settings/ah_settings.h"
#include "app/system/desktop_cast.h"
#include "platform/core/event.h"
#include "platform/drives/drive_map.h"
#include "platform/ui/ui_toolkit.h"

namespace airhop {

// The worker's thread states (m_nThreadState).
enum : int { kThreadIdle = 0, kThreadSearching = 1, kThreadConnecting = 2, kThreadConnected = 3, kThreadRestoring = 4 };

class CAHApp {
 public:
  struct Environment {
    ui::UiToolkit* toolkit = nullptr;  // its GUI thread is the program's
    // Makes the progress dialog's window.
    std::function<std::unique_ptr<ProgressView>()> makeProgressView;
    ProjectorManagerOps* manager = nullptr;
    AppPeriphery* periphery = nullptr;  // none: NoPeriphery
    const platform::Clock* clock = nullptr;  // none: the system clock
    AppTimings timings;
    OsProfile os = OsProfile::Current();
    bool userIsAdmin = false;
    // The program's folder (its files, language file, help pages); empty: the running program's.
    std::filesystem::path programFolder;
    // The drive map as it is now; none: platform::DriveMap::Current.
    std::function<platform::DriveMap()> drives;
  };

  explicit CAHApp(Environment env);
  ~CAHApp();
  CAHApp(const CAHApp&) = delete;
  CAHApp& operator=(const CAHApp&) = delete;

  // The whole run with the program's arguments (without its own path); returns when the program is
  // to end, with its exit code.
  int InitInstance(const std::vector<std::string>& args);

  // The end of the desktop session (SIGTERM, SIGHUP): posted to the GUI thread from any thread; the
  // handling runs there once (WM_QUERYENDSESSION), later requests change nothing.
  void PostEndSession();
  void HandleEndSessionMessage();
  // True once the end of the desktop session has been handled and the program is to end.
  bool EndSessionHandled() const { return end_session_done_.load(); }

  // Loads the language table from the program's folder, else the built-in one (start-up does it).
  void LoadLanguage();

  // ---- what the worker and the dialog use ----
  ProjectorManagerOps& manager() { return *manager_; }
  AppPeriphery& periphery() { return *periphery_; }
  CDlgConnectProgress& dialog() { return dialog_; }
  ui::UiToolkit& toolkit() { return *toolkit_; }
  ui::GuiThread& gui() { return toolkit_->gui(); }
  const CLanguageTable& language() const { return language_; }
  const AppTimings& timings() const { return timings_; }
  const OsProfile& os() const { return os_; }
  const platform::Clock& clock() const { return *clock_; }
  const CAHSettings& settings() const { return m_settings; }
  const CFastStartDataList& fastStartList() const { return m_fastStartList; }
  WorkerSignals& workerSignals() { return worker_signals_; }
  // The Wayland desktop's screen cast, opened by the worker before its first connect.
  CDesktopCast& desktopCast() { return desktop_cast_; }
  const std::filesystem::path& programFolder() const { return program_folder_; }
  // Lets go of the own-instance and connection mutexes, for a program that takes over (the update).
  void CloseInstanceMutexes() { mutexes_.CloseInstanceMutexes(); }

  void SetProgressState(int state, int id);
  int ShowMessage(ui::WindowId owner, int id, std::uint32_t type, bool withNumber = false, int number = 0,
                  std::string_view detail = {});
  std::string MakeErrorCode(int id) const { return messages_.MakeErrorCode(id); }
  const char* GetHelpPage(int id) const { return messages_.GetHelpPage(id); }
  void OpenHelp(const std::string& page) const { messages_.OpenHelp(page); }
  int CheckWlanPower(ui::WindowId owner);
  int RequestReconnect();
  bool IsReconnectAllowed();
  void AddReconnectTime(std::uint64_t tick);
  void ClearReconnectTimes();
  int CheckKeyUnmount(bool starting);
  void RestoreNetwork();
  void Cleanup(int store);
  void SetAudioMutex(bool toProjector) { mutexes_.SetAudioMutex(toProjector); }
  void CloseAudioMutex() { mutexes_.CloseAudioMutex(); }
  const std::string& accessKeyword() const { return access_keyword_; }
  // Re-reads the transfer settings the worker pushes after every connection.
  void RereadTransferSettings();
  // Pumps the GUI thread until `done` holds; `check` runs every check interval. False on quit.
  // `doneByCheck`: `done` changes only in `check` (or in posted work), so the pump sleeps from one
  // check to the next instead of looking at it every 50 ms.
  bool Pump(const std::function<bool()>& done, const std::function<void()>& check = nullptr, bool doneByCheck = false);
  // True while a worker thread runs.
  bool WorkerRunning() const { return worker_running_.load(); }

  // ---- the application object's members shared with the worker and the dialog ----
  std::atomic<int> m_nResult{0};
  std::atomic<int> m_nThreadState{kThreadIdle};
  std::atomic<int> m_nStage{0};
  std::atomic<int> m_nSearchMode{0};
  std::atomic<int> m_nConnectedMode{-1};
  std::atomic<int> m_nReConectedMode{-1};
  std::atomic<bool> m_bDisconnectFlg{false};
  std::atomic<bool> m_bConnected{false};
  WakingFlag m_bEndSession{false};
  std::atomic<bool> m_bReconnected{false};
  std::atomic<bool> m_bNetworkTaken{false};
  std::atomic<bool> m_bNetworkChanged{false};
  platform::Event m_hWorkerEndEvent{platform::Event::Reset::kAuto};
  std::string m_strUseNicName;     // worker only
  std::string m_strFastStartPath;  // "E:\System\_FSTSTAT.dat"
  std::string m_strKeyDrive;       // "E:\"
  bool m_bDevArrival = false;
  int m_nAdapterCount = 0;
  // Transfer settings (start-up; the worker re-reads three of them after every connection).
  std::atomic<int> m_nFullScreenStream{0};
  std::atomic<int> m_nEncryption{0};
  std::atomic<int> m_nMovieQuality{3};
  std::atomic<int> m_nLayerWindowTransfer{0};
  std::atomic<int> m_nInterruptionForbidden{1};
  std::atomic<int> m_nAudioTransfer{1};
  // The adapter's address facts, recorded once per run by the worker.
  struct OriginalAddress {
    bool recorded = false;
    bool wasZero = false;
    bool wasAutomatic = false;
    bool dhcp = false;
  } m_original;  // worker only
  bool m_bFirstScanDone = false;  // worker only: the run's first scan has been made

 private:
  enum class Next { kEnd, kRetry, kReconnect, kSession };
  // Start-up (the steps before the first attempt); false ends the program.
  bool StartUp(const std::vector<std::string>& args);
  int ReadFastStartData();
  // The key's volume in `drives` (by its letter while the volume is not known); null when gone.
  const platform::Drive* KeyVolumeIn(const platform::DriveMap& drives) const;
  void ReadSettings();
  bool CheckProgramFiles();
  void CheckAudioRebootFlag();
  // The attempt loop and the session loop; returns when the end sequence is due.
  void RunAttempts();
  // What follows a result by the table.
  Next ActOnResult(bool afterSession);
  int AskRetry(int id);
  void StartWorker();
  void JoinWorker();
  Next RunSession(bool reconnecting);
  void EndSequence();
  bool FindKeyDrive(std::string* root);
  platform::DriveMap CurrentDrives() const;
  std::filesystem::path ProgramFolder() const;
  bool ProgressStateHasPage(int id) const;

  ui::UiToolkit* toolkit_;
  ProjectorManagerOps* manager_;
  NoPeriphery no_periphery_;
  AppPeriphery* periphery_;
  const platform::Clock* clock_;
  const AppTimings timings_;
  const OsProfile os_;
  const bool user_is_admin_;
  std::filesystem::path program_folder_;
  std::function<platform::DriveMap()> drives_;

  CLanguageTable language_;
  AppMessages messages_;
  CAHSettings m_settings;
  CDesktopCast desktop_cast_;
  CFastStartDataList m_fastStartList;
  InstanceMutexes mutexes_;
  CDlgConnectProgress dialog_;
  WorkerSignals worker_signals_;
  std::string access_keyword_;  // the setting; empty when there is none

  // The worker of the current attempt.
  std::function<std::unique_ptr<ProgressView>()> make_view_;
  std::thread worker_;
  std::atomic<bool> worker_running_{false};

  // The reconnect limit: the dialog counts, a fresh worker run clears.
  std::mutex reconnect_mutex_;
  std::deque<std::uint64_t> reconnect_times_;
  // The key watch.
  std::uint64_t m_dwStartTime = 0;
  std::uint64_t m_dwKeyCheckDelay = 0;
  bool key_missing_seen_ = false;
  // The key's volume as the fast-start file was read from it: the key watch follows the volume, not
  // its letter, which another volume may take once the key is gone.
  std::optional<platform::Drive> key_volume_;
  std::uint64_t key_missing_since_ = 0;
  // The session loop's first sight of engine status 3 (reset for every new connection).
  bool ended_status_seen_ = false;
  std::uint64_t ended_status_since_ = 0;
  // A window of the GUI thread that takes the end of the desktop session while no dialog exists.
  ui::Window end_session_window_;
  std::atomic<bool> end_session_handled_{false};
  std::atomic<bool> end_session_done_{false};
};

}  // namespace airhop
