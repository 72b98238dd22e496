// CKVP_AHSetApp: the key launcher KVP_AHSet. It runs as the user who started it, from the key's
// application folder: it asks the update throttle whether to run, unpacks the installer medium from
// the key's "DATA.cab" into the user's temporary data folder, adds the key's three version files to
// the medium's data folder and starts the installer there with "/autorun" and its own arguments.
//
// Integrity: the cabinet must carry the medium's manifest ("Media.manifest", every other entry with
// its size and SHA-256); a cabinet that does not match it, or is damaged, or names anything outside
// the folder, writes nothing and starts nothing. The temporary data folder is the user's own and
// private: an old one is emptied without following links and made private again; one that is a link
// or belongs to someone else is refused. A damaged key (its cabinet or version files unreadable or
// not intact, no installer in the medium) ends the launcher with a box that says so and how to
// repair the key; a temporary folder it cannot use, with a box naming the folder (a log line too
// when the log is on). Staying away (the throttle, another instance) says nothing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/named_mutex.h"
#include "platform/ui/ui_toolkit.h"
#include "setup/launcher/launcher_log.h"

namespace airhop::setup {

inline constexpr char kDataTempName[] = "FBB21584-A891-4030-A5C1-D979AEB6CBC5_DataTemp";
inline constexpr char kKeyCabinet[] = "DATA.cab";
inline constexpr char kMediaManifest[] = "Media.manifest";
inline constexpr char kMediaDataFolder[] = "AHData";
inline constexpr char kRunOnceTempValue[] = "AHTempDataDelete";

// Exit codes of the launcher.
inline constexpr int kLauncherStarted = 0;     // the installer was started
inline constexpr int kLauncherFailed = 1;      // a copy, the cabinet, a version file or the start failed
inline constexpr int kLauncherStayedAway = 2;  // the throttle or another instance kept it away

struct LauncherEnvironment {
  std::filesystem::path program;  // the launcher's own absolute path (its folder is the key's)
  LauncherLog::Clock clock = [] { return std::chrono::system_clock::now(); };
  unsigned mutex_retry_ms = 500;
  // ShellExecute "open": starts a program by absolute path, not waited for.
  std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& folder)>
      open;
  // MessageBox without an owner; none: nothing is shown.
  std::function<void(const ui::MessageBoxRequest&)> show_message;
};

class CKVP_AHSetApp {
 public:
  explicit CKVP_AHSetApp(LauncherEnvironment env);

  // The whole run; the exit code.
  int InitInstance(const std::vector<std::string>& arguments);

  // The installer's mutex, then the main program's; 1 both created (held until the installer starts).
  int AcquireMutexes();
  // The temporary data folder of the calling user; empty when the user has no private temporary
  // folder.
  static std::filesystem::path TempDataFolder();
  // Records the folder in the user's RunOnce ("AHTempDataDelete" = its path); 1 written.
  static int RegisterTempDelete(const std::filesystem::path& folder);
  // Makes `folder` an empty private folder of the caller: an old one is emptied without following
  // links and its mode set to 0700; a link, a non-folder or someone else's folder is refused.
  static bool PrepareFolder(const std::filesystem::path& folder, std::string* why);
  // Copies the key's cabinet into `folder` and extracts it there after every check; then the three
  // version files into the medium's data folder.
  bool Unpack(const std::filesystem::path& folder, std::string* why);
  // Starts the medium's installer with "/autorun" and the launcher's own arguments; 1 started.
  int StartInstaller(const std::filesystem::path& folder);

  const LauncherLog& log() const { return log_; }

 private:
  void WriteLog(const std::string& text) const { log_.Write(text); }
  // The box for a run that ended for `fault_`.
  void SayFailure(const std::filesystem::path& folder, const std::string& why) const;

  // Whose failure ended the run: the key's files or the user's temporary folder.
  enum class Fault { kKey, kTemporaryFolder };
  Fault fault_ = Fault::kTemporaryFolder;

  LauncherEnvironment env_;
  LauncherLog log_;
  std::vector<std::string> arguments_;
  platform::NamedMutex inst_mutex_;
  platform::NamedMutex main_mutex_;
};

}  // namespace airhop::setup
