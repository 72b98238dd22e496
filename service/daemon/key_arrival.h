// The key's arrival: the service starts the AutoPlay guard for it and, when it is the only key
// present and the main program is not running, the main program, as the desktop's user.
//
// Volumes arrive in the drive map as the platform reads it (platform/drives/drive_map.h: the file
// run/airhop/drives where root owns it and nobody else may write it, else the mount table). The
// service watches the file's folder and the mount table: a stick arrives when its volume is mounted,
// which changes no file (on a PC without the file the mount table is the map).
// A key is a removable drive with the folder
// "System\Apps\FBB21584-A891-4030-A5C1-D979AEB6CBC5" (found without case). For each key that
// appears: "KVP_AHAD" with the drive ("E:"), and, with exactly one key present and no
// "Global\TARVO_Airhop_Mutex", "KVP_AH" with "/DEV_ARRVAL /DRIVE E:". Both come from the
// installation folder of the system root, which must be root's and writable by nobody else (never
// from "AppPath", which desktop users may write), run in that folder, by argument vector, as the
// console user at that moment (console_user.h: the active seat's user, else the parameters' one)
// with that user's groups and a small environment (its runtime folder where the root has one, the
// session's display, Wayland socket, authority and bus from the user's manager, else the installed
// display (session_environment.h), the sanitizers' options the service was given). No console user, no installation
// folder: nothing starts. A folder or program that others than root may change
// is refused with a line in the service's log.
//
// In the service the map is read on the loop, and what the arrivals start (the question to the
// user's manager, which may take its whole bound, and the starts) is carried out in the work pool,
// counted as the console user's: a manager that does not answer holds up no other user's requests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/server.h"
#include "platform/process/user_account.h"
#include "service/daemon/parameters.h"
#include "service/daemon/work_pool.h"

namespace airhop::service {

inline constexpr char kKeyMarkerFolder[] = "System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5";
inline constexpr char kMainProgramMutex[] = "Global\\TARVO_Airhop_Mutex";

class KeyArrivalLauncher {
 public:
  // Watches the drive map on `loop` until destroyed. The keys present at the start count as
  // arrived already. With a `pool` (which outlives the launcher) the watch carries out the starts
  // there; without one, on the loop as Check does.
  KeyArrivalLauncher(const Parameters& parameters, platform::ipc::Server& loop, WorkPool* pool = nullptr);
  ~KeyArrivalLauncher();
  KeyArrivalLauncher(const KeyArrivalLauncher&) = delete;
  KeyArrivalLauncher& operator=(const KeyArrivalLauncher&) = delete;

  // Reads the map again and starts what the arrivals ask for, on the calling thread; what was
  // started, each as its program's name and arguments ("KVP_AHAD E:").
  std::vector<std::string> Check();

 private:
  // What arrived keys start, for whom (taken on the loop, carried out anywhere).
  struct Arrival {
    platform::Account user;
    std::vector<char> letters;
    bool only_key = false;  // the one key present: the main program may start too
    std::string display;    // the installed one
  };
  // Reads the map again; the arrivals since the last reading, for the console user now.
  std::optional<Arrival> Arrivals();
  // Asks the user's manager for the session and starts the programs; what was started.
  static std::vector<std::string> Start(const Arrival& arrival);
  // The watch: a change of the map or the mount table.
  void Changed();

  // The key drives of the map now, as "E:/mount/point".
  std::vector<std::pair<char, std::filesystem::path>> KeyDrives() const;

  Parameters parameters_;
  platform::ipc::Server& loop_;
  WorkPool* pool_;
  int inotify_fd_ = -1;
  int mounts_fd_ = -1;     // /proc/self/mountinfo
  int mounts_epoll_ = -1;  // tells of its changes alone (see the constructor)
  std::set<std::string> present_;
};

}  // namespace airhop::service
