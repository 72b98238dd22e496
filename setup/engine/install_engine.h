// CInstallEngine: the install sequence and the removal of an installed version, run on the progress
// dialog's worker thread.
//
// Failure is failure: every check (the medium's cabinet against its manifest, the language files,
// no link in the installation folder, a trustworthy record of the old installation) runs before the
// first change, in mode 2 before the old version goes. A step that fails afterwards undoes what this
// run made (by its own record) and Run returns -1; the caller shows the failure, starts nothing and
// ends with a non-zero exit code. Everything the run made is written to the install record, which
// the next removal follows: only what an installation made is ever removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/cabinet/cabinet.h"
#include "setup/engine/install_record.h"
#include "setup/engine/install_system.h"

namespace airhop::setup {

struct InstallInputs {
  int windows_version = 601;             // major x 100 + minor
  std::filesystem::path data_folder;     // the (staged) medium's "AHDATA"
  std::filesystem::path language_file;   // the user's language's "language.ini"
  std::filesystem::path help_folder;     // the user's language's help pages
  std::uint32_t media_sub_version = 0;
  std::uint32_t media_audio_version = 0;
  std::uint32_t installed_audio_version = 0;
  std::string display_name;  // text 78: the uninstall entry's "DisplayName"
  std::string settings_name; // text 66: the settings program's menu entry
  std::string help_name;     // text 83: the help's menu entry
  // The installing desktop user (a name), the desktop's X display and sound server: the service's
  // parameters. An empty user is added to no group and written nowhere.
  std::string desktop_user;
  std::string display;
  std::string sound_server;
};

class CInstallEngine {
 public:
  using ProgressSink = std::function<void(int percent)>;

  CInstallEngine(InstallSystem& system, InstallInputs inputs, ProgressSink progress);

  // Every check that needs no change; an empty text when all pass, else what failed.
  std::string Check(int mode);
  // 0 install, 1 remove the installed version, 2 remove it and install. 0 success, -1 failure.
  int Run(int mode);
  // The removal of the installed version (mode 1 and the first half of mode 2); always 0.
  int UninstallOld(bool before_install);

  // What failed, for the message the installer shows.
  const std::string& failure() const { return failure_; }
  // Set when the run failed (and was undone) because the service's supervisor did not come up: a
  // fault of this PC rather than of the medium, which the installer explains in words of its own.
  bool supervisor_down() const { return supervisor_down_; }
  // Set once this run installed the audio driver, whatever the driver installer answered.
  bool audio_installed() const { return audio_installed_; }
  const InstallRecord& record() const { return made_; }

 private:
  int Install(bool after_uninstall, int audio_mode);
  int Fail(std::string why);
  void Undo();
  void Progress(int fresh, int after_uninstall, bool after) { progress_(after ? after_uninstall : fresh); }

  InstallSystem& system_;
  InstallInputs in_;
  ProgressSink progress_;
  platform::Cabinet cabinet_;
  platform::Manifest manifest_;
  bool checked_ = false;
  InstallRecord old_;   // the installed version's record
  bool has_old_ = false;
  InstallRecord made_;  // what this run made
  InstallRecord inherited_;  // what the old installation made and its removal kept (mode 2)
  bool audio_installed_ = false;
  // This run wrote the main program's firewall exception (with the model's folder): undone with it.
  bool firewall_opened_ = false;
  bool supervisor_down_ = false;
  std::string failure_;
};

}  // namespace airhop::setup
