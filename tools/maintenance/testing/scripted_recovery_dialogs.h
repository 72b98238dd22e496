// The wizard's pages for tests: each page is answered from a queue (IDOK when none is queued) and
// recorded; a page's work runs at once on the caller's thread, with its progress recorded.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "tools/maintenance/recovery_dialogs.h"

namespace airhop::testing {

class ScriptedRecoveryDialogs final : public RecoveryDialogs {
 public:
  struct Answer {
    int button = 1;  // IDOK
    int choice = -1;
  };
  void Queue(int button, int choice = -1) { answers_.push_back({button, choice}); }
  // Runs before each page shows (for example, a key that appears while the search page shows).
  std::function<void(const WizardPage&)> on_page;

  const std::vector<WizardPage>& pages() const { return pages_; }
  std::vector<WizardStep> steps() const;
  const std::vector<int>& progress() const { return progress_; }

  int Run(const WizardPage& page, const PageWork& work, int* choice, int* work_result) override;

 private:
  std::deque<Answer> answers_;
  std::vector<WizardPage> pages_;
  std::vector<int> progress_;
};

}  // namespace airhop::testing
