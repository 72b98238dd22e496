/*
 * Plays back queued answers to wizard pages, recording each page and the progress its work
 * reports; an empty queue answers IDOK with no choice.
 */
#include "tools/maintenance/testing/scripted_recovery_dialogs.h"

namespace airhop::testing {

std::vector<WizardStep> ScriptedRecoveryDialogs::steps() const {
  std::vector<WizardStep> steps;
  for (const WizardPage& page : pages_) steps.push_back(page.step);
  return steps;
}

int ScriptedRecoveryDialogs::Run(const WizardPage& page, const PageWork& work, int* choice, int* work_result) {
  pages_.push_back(page);
  if (on_page) on_page(page);
  Answer answer;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  // The choice is written even for pages with no list, so the wizard sees -1 unless a choice was
  // queued.
  if (choice) *choice = answer.choice;
  // A page with work ends by its work unless the user cancels first.
  if (work && answer.button == ui::IDOK) {
    const int result = work([this](int percent) { progress_.push_back(percent); });
    if (work_result) *work_result = result;
  }
  return answer.button;
}

}  // namespace airhop::testing
