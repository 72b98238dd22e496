// The seam the maintenance tool's wizard is shown through. Each dialog of the wizard is a page: a
// caption, a text, its buttons and, for the choice of keys, a list; the licence page shows a long
// read-only text; the progress page a bar. The program decides every text; a toolkit only shows.
// Back ends: ScriptedRecoveryDialogs (testing/) and the Qt one (qt/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace airhop {

enum class WizardStep { kLicense, kInsert, kSearch, kNotFound, kSelect, kRecovery, kResult };

struct WizardPage {
  WizardStep step = WizardStep::kInsert;
  ui::FontSpec font = ui::FontSpec::System();
  ui::ReadingDirection direction = ui::ReadingDirection::kLeftToRight;
  std::string caption;
  std::string text;         // the page's message; the licence on the licence page
  std::string ok_text;      // empty: no such button (search, progress)
  std::string cancel_text;  // empty: no such button (result, progress)
  std::vector<std::string> items;  // the choice of keys
};

// Work a page does while it shows. The search page calls it once after its 3-second timer and ends
// with IDOK; the progress page runs it on a worker thread, shows each percent it reports, and ends
// half a second after 100 with IDOK.
using ReportProgress = std::function<void(int percent)>;
using PageWork = std::function<int(const ReportProgress& progress)>;

class RecoveryDialogs {
 public:
  virtual ~RecoveryDialogs() = default;
  // Runs a page modally: IDOK (Agree, Next, Back, OK, Exit, or the end of its work) or IDCANCEL.
  // `choice` receives the chosen item of the choice of keys (-1: none); `work_result` what the work
  // returned.
  virtual int Run(const WizardPage& page, const PageWork& work, int* choice, int* work_result) = 0;
};

}  // namespace airhop
