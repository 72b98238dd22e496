/*
 * Runs the maintenance wizard as a fixed sequence of pages shown through RecoveryDialogs, with
 * every outside effect (licence text, drive scan, labels, repair, failure text) taken from the
 * Environment callbacks. Page builds each page's common parts from the language table, and Run
 * fills in text and buttons per step. Cancelling any page before the repair returns nothing; once
 * the repair page has shown, the repair's code is returned after the result page.
 */
#include "tools/maintenance/recovery_wizard.h"

#include "tools/maintenance/key_drives.h"
#include "tools/maintenance/recover_key.h"

namespace airhop {

CAHRecoveryWizard::CAHRecoveryWizard(const CLanguageTable& table, RecoveryDialogs& dialogs, Environment environment)
    : table_(table), dialogs_(dialogs), env_(std::move(environment)) {}

WizardPage CAHRecoveryWizard::Page(WizardStep step, bool follows_direction) const {
  WizardPage page;
  page.step = step;
  page.font = table_.GetFont();
  // Pages built with false keep the default left-to-right direction.
  if (follows_direction) page.direction = table_.Direction();
  page.caption = table_.Text(45);
  return page;
}

std::optional<int> CAHRecoveryWizard::Run() {
  int choice = -1, result = 0;
  const std::optional<std::string> licence = env_.licence ? env_.licence() : std::nullopt;
  if (!licence) return std::nullopt;
  WizardPage page = Page(WizardStep::kLicense, true);
  page.text = *licence;
  page.ok_text = table_.Text(19);
  page.cancel_text = table_.Text(20);
  if (dialogs_.Run(page, nullptr, &choice, &result) != ui::IDOK) return std::nullopt;

  // A key already present at this first scan skips the insert loop entirely.
  std::uint32_t mask = env_.scan();
  while (mask == 0) {
    page = Page(WizardStep::kInsert, true);
    page.text = table_.Text(35) + "\r\n" + table_.Text(36);
    page.ok_text = table_.Text(43);
    page.cancel_text = table_.Text(11);
    if (dialogs_.Run(page, nullptr, &choice, &result) != ui::IDOK) return std::nullopt;

    page = Page(WizardStep::kSearch, false);
    page.text = table_.Text(34);
    page.cancel_text = table_.Text(11);
    // The search page's work rescans; its mask travels back through the int work result and is
    // cast back with its bits unchanged.
    const PageWork search = [this](const ReportProgress&) { return static_cast<int>(env_.scan()); };
    if (dialogs_.Run(page, search, &choice, &result) != ui::IDOK) return std::nullopt;
    mask = static_cast<std::uint32_t>(result);
    if (mask != 0) break;

    page = Page(WizardStep::kNotFound, false);
    page.text = table_.Text(38);
    page.ok_text = table_.Text(44);
    page.cancel_text = table_.Text(11);
    if (dialogs_.Run(page, nullptr, &choice, &result) != ui::IDOK) return std::nullopt;
  }

  char letter = MaskLowestLetter(mask);
  if (MaskBitCount(mask) > 1) {
    page = Page(WizardStep::kSelect, true);
    page.text = table_.Text(37);
    page.ok_text = table_.Text(10);
    page.cancel_text = table_.Text(11);
    for (int i = 0; i < MaskBitCount(mask); ++i) page.items.push_back(env_.label(MaskNthLetter(mask, i)));
    // Reset so a back end that never writes a choice leaves -1, which ends the wizard without a
    // repair.
    choice = -1;
    if (dialogs_.Run(page, nullptr, &choice, &result) != ui::IDOK || choice < 0) return std::nullopt;
    letter = MaskNthLetter(mask, choice);
    if (letter == 0) return std::nullopt;
  }

  page = Page(WizardStep::kRecovery, true);
  page.text = table_.Text(39) + "\r\n" + table_.Text(40);
  int repaired = kRecoverFailed;
  const PageWork repair = [this, letter](const ReportProgress& progress) { return env_.recover(letter, progress); };
  // A repair page that does not end with IDOK counts as failed, whatever its work wrote.
  if (dialogs_.Run(page, repair, &choice, &repaired) != ui::IDOK) repaired = kRecoverFailed;

  page = Page(WizardStep::kResult, false);
  if (repaired == kRecoverOk) {
    page.text = table_.Text(98) + "\r\n" + table_.Text(99);
  } else {
    // The numbered text, then what went wrong on this PC in the system's own words.
    const std::string why = env_.failure ? env_.failure() : std::string();
    page.text = table_.Text(41) + (why.empty() ? "" : "\r\n\r\n" + why);
  }
  page.ok_text = table_.Text(46);
  // The result page's button is not inspected; the repair's code is returned either way.
  dialogs_.Run(page, nullptr, &choice, &result);
  return repaired;
}

}  // namespace airhop
