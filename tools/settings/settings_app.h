// CKVP_AHSTApp: the settings program's start. It ends at once while the uninstaller runs; a second
// start raises the first program's sheet (through the sheet's own window endpoint, which answers only
// its own user) and ends. A user whose session does not yet have the suite's group (it was joined at
// the installation and takes effect at the next login) is told so instead of taken for a second
// start. The exit code is 0 in every case.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/language/language_table.h"

namespace airhop {

class CKVP_AHSTApp {
 public:
  // The window endpoint through which a second start raises the sheet.
  static constexpr char kSheetWindow[] = "KVP_AHST_PropertySheet";
  static constexpr char kRaiseMessage[] = "RaiseSheet";

  struct Hooks {
    // Shows the sheet modally with the loaded table; returns when it closed.
    std::function<void(const CLanguageTable& table)> run_sheet;
    // Brings the shown sheet to the front (called on the endpoint's thread).
    std::function<void()> raise;
    // Shows a message box with this text and caption, and returns once it is answered.
    std::function<void(const std::string& text, const std::string& caption)> show_message;
  };

  // `folder`: the program's own folder (its "language.ini").
  CKVP_AHSTApp(std::filesystem::path folder, Hooks hooks);
  int InitInstance();

  // What the last run did.
  enum class Outcome { kUninstalling, kRaisedFirst, kShown, kNotInGroupYet };
  Outcome outcome() const { return outcome_; }

 private:
  std::filesystem::path folder_;
  Hooks hooks_;
  CLanguageTable table_;
  Outcome outcome_ = Outcome::kShown;
};

}  // namespace airhop
