// The key's arrival: the service starts the AutoPlay guard for it and, when it is the only key
// present and the main program is not running, the main program, as the desktop's user.
//
// Volumes arrive in the drive map as the platform reads it (platform/drives/drive_map.h: the file
// run/airhop/drives where root owns it and nobody else may write it, else the mount table). The
// service watches the file's folder and the mount table: a stick arrives when its volume is mounted,
// which changes no file (on a PC without the file the mount table is the map). The map is read on a
// thread of its own (key_drive_reader.h), so a volume that does not answer holds no request.
// A key is a removable drive with the folder
// "System\Apps\FBB21584-A891-4030-A5C1-D979AEB6CBC5" (found without case), mounted for nobody in
// particular or for the console user: a volume that the desktop mounted for another account (below
// /media/<user>/, or with another account's "uid=") is that account's, not the presenter's key.
// (A FUSE mount of any account but root is no drive at all.) For each key that appears: "KVP_AHAD" with the drive ("E:"), and, with exactly one key present and no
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
// In the service the map is read on its own thread, and what the arrivals start (the question to the
// user's manager, which may take its whole bound, and the starts) is carried out in the work pool,
// counted as the console user's: a manager that does not answer holds up no other user's requests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include "platform/ipc/server.h"
#include "platform/process/user_account.h"
#include "service/daemon/key_drive_reader.h"
#include "service/daemon/parameters.h"
#include "service/daemon/work_pool.h"

namespace airhop::service {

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

  // Reads the map again, waiting a bounded time for it, and starts what the arrivals ask for on the
  // calling thread; what was started, each as its program's name and arguments ("KVP_AHAD E:"). The
  // watches ask for a reading and act on it when it is done, without waiting.
  std::vector<std::string> Check();

 private:
  // What arrived keys start, for whom (taken on the loop, carried out anywhere).
  struct Arrival {
    platform::Account user;
    std::vector<char> letters;
    bool only_key = false;  // the one key present: the main program may start too
    std::string display;    // the installed one
  };
  // The arrivals in `drives` (read just now) since the last reading, for the console user now.
  std::optional<Arrival> Arrivals(const KeyDriveReader::Drives& drives);
  // Asks the user's manager for the session and starts the programs; what was started.
  static std::vector<std::string> Start(const Arrival& arrival);
  // A reading the watches asked for is done: its arrivals go to the pool (or start here without one).
  void Changed(const KeyDriveReader::Drives& drives);

  Parameters parameters_;
  platform::ipc::Server& loop_;
  WorkPool* pool_;
  std::unique_ptr<KeyDriveReader> reader_;
  bool baseline_ = false;  // the keys present at the start are known
  int inotify_fd_ = -1;
  int mounts_fd_ = -1;     // /proc/self/mountinfo
  int mounts_epoll_ = -1;  // tells of its changes alone (see the constructor)
  std::set<std::string> present_;
};

// Whether `drive` was mounted for nobody in particular or for `account`: not for another account.
bool MountedFor(const platform::Drive& drive, const platform::Account& account);

}  // namespace airhop::service
