// A machine to install the suite on, made fresh for one test, and a way to run the installer program
// KVP_AHSE from the built medium on it.
//
// What it sets up (check ok() afterwards; error() says what failed):
// - a mount namespace of the test process's own with an overlay on /etc, so that what the
//   installation changes there (groupadd renames /etc/group, usermod) is the test's alone and gone
//   when the process ends. Make the fixture before the test starts a thread: the namespace is the
//   whole process's (each ctest case is a process of its own).
// - a fresh system root (TempSysRoot) that a desktop user may pass through, with a shared tmp/;
// - the desktop user's session as a login leaves it: their runtime folder, with a session bus socket
//   that nothing listens on (no_session_bus.h);
// - the supervisor airhop_scm running below it, so that the installer registers its service there
//   (unless MachineOptions say otherwise);
// - the key: the built key folder (build/media/key) copied to a volume folder mapped as removable
//   drive E:, and the built media folder (build/media/medium) where the key launcher leaves it: the
//   desktop user's temporary folder, owned by that user, with the key's version files in AHDATA.
//
// The installer runs as root, as the elevator leaves it: PKEXEC_UID names the desktop user who asked,
// the environment is pkexec's clean one plus what the installer passes itself (DISPLAY, ...) and a
// session bus address that names no bus (no_session_bus.h). With
// "/autorun" the program copies the medium to a temporary folder and starts the copy there with
// "/DRIVE E:" (and ends after closing the key's windows: about 21 seconds, one sweep with short
// waits); the fixture waits for both. Running the program with the copy's arguments ("/DRIVE", "E:") is the cheaper way to
// test the elevated run itself. Dialogs are scripted ("ok,ok" answers the welcome and the licence) and logged, or, with no
// answers and a display, the real Qt dialogs on that display.
//
// When the fixture goes, every process it adopted (the copy, the main program started as the
// desktop user, a supervisor the installer started) and every process running a program below the
// root is ended, then the supervisor, then the root and the overlay.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fat_key_mount.h"
#include "tests/support/supervisor_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

// A desktop user that exists on every system.
inline constexpr uid_t kInstallTestUser = 65534;

// The machine before the install.
struct MachineOptions {
  // The supervisor runs beforehand, as the tests' roots have it; false: none runs, as on a PC whose
  // systemd starts it only once the install enabled its unit (the test puts systemctl's stand-in in
  // place, systemctl_stand_in.h).
  bool supervisor = true;
};

struct InstallerOptions {
  // Scripted answers, in order ("ok,ok,yes"); empty: the Qt dialogs on `display`.
  std::string answers = "ok,ok";
  std::string display;  // DISPLAY; none when empty
  std::string xauthority;
  // The desktop user who asked for the installation, as pkexec names it; none: no PKEXEC_UID.
  std::optional<uid_t> desktop_uid = kInstallTestUser;
  std::string windows_version = "7";  // AIRHOP_WINVER
  bool win64 = true;                  // AIRHOP_WIN64
  int timeout_ms = 180000;            // for the program, and again for its copy
  // AIRHOP_SETUP_SHORT_WAITS=1: the program's waits shortened, one sweep of the key's windows.
  bool short_waits = true;
  std::vector<std::string> environment;  // added as they are ("NAME=value")
};

struct InstallerRun {
  int exit_code = -1;  // -1: did not end in time (then killed) or ended by a signal
  int signal = 0;      // the signal that ended the program, when one did
  // "/autorun": whether the program started its copy. The copy has ended when the run returns. Its
  // exit code is known only when it outlived the program (which reaps it otherwise, while it closes
  // the key's windows): the dialogs' log tells how it went.
  bool copy_started = false;
  std::optional<int> copy_exit_code;
  std::string dialogs;  // the scripted dialogs' log, one line a dialog
  std::string errors;   // what the program and its copy wrote to standard error
};

class InstallFixture {
 public:
  explicit InstallFixture(MachineOptions machine = {});
  ~InstallFixture();
  InstallFixture(const InstallFixture&) = delete;
  InstallFixture& operator=(const InstallFixture&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::filesystem::path& root() const { return root_->path(); }
  // The assembled media of the build (medium/, key/, DATA/).
  static std::filesystem::path BuiltMedia();
  // The key's removable volume, mapped as E:.
  std::filesystem::path KeyRoot() const;
  // The key's application folder on that volume.
  std::filesystem::path KeyAppFolder() const;
  // Where the key launcher leaves the unpacked medium, and the installer program in it.
  std::filesystem::path MediaFolder() const;
  std::filesystem::path Installer() const;
  // The desktop user's runtime folder, "<root>/run/user/<uid>".
  std::filesystem::path RuntimeFolder() const;
  // A folder beside the root (not below it) for what a test must not find touched: a sentinel.
  const std::filesystem::path& outside() const { return outside_; }

  // Puts the key on the build's FAT image of it (build/media/airhop-key.img), mounted at KeyRoot() as a
  // desktop mounts a FAT stick for the desktop user (see fat_key_mount.h), in place of the copied folder.
  bool MountKeyImage();
  // The key pulled: E: leaves the drive map (the device went), then the key's image is unmounted.
  bool PullKey();
  // The key plugged in again (the image as it was pulled): E: enters the drive map first, naming the
  // still empty mount point, then the image is mounted there, as a desktop mounts a stick a moment
  // after the device appeared. What waits for a key must notice the mount itself.
  bool PlugInKey();

  // Replaces the media folder with a copy of `medium` plus the key's version files (the version
  // given, or the key's own when 0), owned by the desktop user as the launcher leaves it.
  bool PlaceMedium(const std::filesystem::path& medium, std::uint32_t version = 0, std::uint32_t sub_version = 0);

  // Runs `program` (default: Installer()) with `arguments` and waits for it, and for the copy it
  // started with "/autorun".
  InstallerRun RunInstaller(const std::vector<std::string>& arguments, const InstallerOptions& options = {},
                            const std::filesystem::path& program = {});

  // What the installation changed in /etc: the overlay's own entries, relative to /etc.
  std::vector<std::string> EtcChanges() const;

  // Processes this process adopted (the main program the installer started, ...), running or ended
  // and not yet reaped, whose command name is `name` (all when empty).
  struct Adopted {
    pid_t pid = 0;
    std::string name;
    std::vector<uid_t> uids;  // real, effective, saved, file system
    std::filesystem::path exe;  // empty once it ended
    bool ended = false;
  };
  std::vector<Adopted> AdoptedChildren(const std::string& name = {}) const;
  // Ends an adopted child (SIGTERM, then SIGKILL after a bound) and reaps it.
  void EndChild(pid_t pid);

  // Processes running `program` now (by /proc/<pid>/exe).
  static std::vector<pid_t> ProcessesRunning(const std::filesystem::path& program);
  // The real, effective, saved and file-system user ids of a process; empty once it is gone.
  static std::vector<uid_t> UserIds(pid_t pid);

 private:
  bool EnterMountNamespace();
  bool MakeDesktopSession();
  // The drive map: the root as C:, and the key's volume as removable E: when `key`.
  bool WriteDriveMap(bool key);
  void EndProcesses();
  bool Serves(pid_t pid) const;  // whether `pid` serves the key's FAT mount

  std::string error_;
  std::filesystem::path overlay_;  // tmpfs holding the overlay's upper and work folders
  bool etc_mounted_ = false;
  std::filesystem::path outside_;
  std::unique_ptr<TempSysRoot> root_;
  std::unique_ptr<SupervisorProcess> supervisor_;
  std::unique_ptr<FatKeyMount> fat_key_;
};

}  // namespace airhop::testing
