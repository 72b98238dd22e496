// The maintenance tool's wizard: licence -> (insert -> search -> not found)* -> (choice of keys) ->
// repair -> result. Every page is titled with text 45 and uses the language table's font; the
// licence, insert, choice and progress pages follow its reading direction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/language/language_table.h"
#include "tools/maintenance/recovery_dialogs.h"

namespace airhop {

class CAHRecoveryWizard {
 public:
  struct Environment {
    // The licence text; nothing ends the tool as Disagree (missing or too long).
    std::function<std::optional<std::string>()> licence;
    // The keys now present (drive mask, bit 0 = A).
    std::function<std::uint32_t()> scan;
    // The line of a key in the choice.
    std::function<std::string(char letter)> label;
    // RecoverKey on the key of `letter`.
    std::function<int(char letter, const ReportProgress& progress)> recover;
    // Why the repair just run failed, in words for the result page (empty: nothing to add). Asked
    // only after the repair ended.
    std::function<std::string()> failure;
  };

  CAHRecoveryWizard(const CLanguageTable& table, RecoveryDialogs& dialogs, Environment environment);

  // Runs the wizard; the repair's result, or nothing when the user left before it.
  std::optional<int> Run();

 private:
  WizardPage Page(WizardStep step, bool follows_direction) const;

  const CLanguageTable& table_;
  RecoveryDialogs& dialogs_;
  Environment env_;
};

}  // namespace airhop
