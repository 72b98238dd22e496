// The maintenance tool's wizard pages on Qt 6 Widgets. Parts carry the object names of their
// template's controls: "control_1" (Agree, Next, Back, OK, Exit), "control_2" (Disagree, Cancel),
// "control_1008" (licence), "control_1006" (choice of keys), "control_1002" (progress bar), and the
// page's message "control_text". Escape does nothing but on the search page; the close box is Cancel
// where the page has one.
#pragma once

#include "tools/maintenance/recovery_dialogs.h"

namespace airhop {

class QtRecoveryDialogs final : public RecoveryDialogs {
 public:
  // Tests shorten the search page's wait and the progress page's pause after 100 %.
  explicit QtRecoveryDialogs(int search_ms = 3000, int done_ms = 500) : search_ms_(search_ms), done_ms_(done_ms) {}
  int Run(const WizardPage& page, const PageWork& work, int* choice, int* work_result) override;

 private:
  int search_ms_;
  int done_ms_;
};

}  // namespace airhop
