// CAHRecoveryApp: the maintenance tool's start. One instance at a time ("Global\TARVO_AH_Recovery_Mutex";
// a second start raises the first through the window "TARVO_AH_Maintenance_Tool" and ends). The
// wizard runs only with administrator rights: without them the tool starts itself once more through
// the elevator with "/adminrun" and waits for it; an instance started so that still lacks them says
// so (text 97). The tool never widens the rights of its folders: it refuses to run, or to start
// itself elevated, while its program, DATA or language folder could be changed by anybody but root
// or the user. The exit code is 0 in every case. The elevated instance keeps a second window in the
// folder of the user who elevated it, for that user's second start to raise it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/language/language_table.h"
#include "platform/process/elevator.h"
#include "tools/maintenance/recovery_context.h"

namespace airhop {

class CAHRecoveryApp {
 public:
  static constexpr char kMutex[] = "Global\\TARVO_AH_Recovery_Mutex";
  static constexpr char kWindowClass[] = "TARVO_AH_Maintenance_Tool";
  static constexpr char kRaiseMessage[] = "RaiseWizard";
  static constexpr char kAdminRun[] = "/adminrun";

  struct Hooks {
    bool is_admin = false;
    unsigned uid = 0;  // the calling user
    platform::Elevator* elevator = nullptr;
    std::function<void(const CLanguageTable& table)> run_wizard;
    std::function<void()> raise;  // on the window's thread
    std::function<void(const std::string& text, const std::string& caption)> show_error;
    // In the elevated instance: the user who elevated it, whose second start may raise it.
    std::optional<unsigned> elevating_uid;
  };

  enum class Outcome { kRaisedFirst, kUntrustedFolder, kRanWizard, kElevated, kElevationFailed, kNoRights };

  CAHRecoveryApp(CRecoveryContext context, Hooks hooks);
  int InitInstance(std::string_view commandLine);
  Outcome outcome() const { return outcome_; }

 private:
  void LoadTable();

  CRecoveryContext context_;
  Hooks hooks_;
  CLanguageTable table_{TextVariant::kInstaller};
  Outcome outcome_ = Outcome::kRanWizard;
};

}  // namespace airhop
