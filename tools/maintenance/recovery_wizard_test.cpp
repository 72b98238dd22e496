/*
 * Drives CAHRecoveryWizard through a scripted dialog back end, with an Environment whose callbacks
 * read and record fixture fields: the licence, the drive mask, the letters repaired and the
 * repair's result. Each test queues the buttons to press, then checks the sequence of steps, the
 * page texts and what was repaired.
 */
#include "tools/maintenance/recovery_wizard.h"

#include <gtest/gtest.h>

#include "tools/maintenance/recover_key.h"
#include "tools/maintenance/testing/scripted_recovery_dialogs.h"

namespace airhop {
namespace {

using S = WizardStep;
constexpr int kOk = ui::IDOK, kCancel = ui::IDCANCEL;

class RecoveryWizardTest : public ::testing::Test {
 protected:
  // Loads the built-in language table that the expected captions and button texts come from.
  RecoveryWizardTest() : table_(TextVariant::kInstaller) { table_.LoadDefaultTable(); }
  std::optional<int> RunWizard() {
    CAHRecoveryWizard wizard(table_, dialogs_,
                             {[this] { return licence_; },
                              [this] {
                                ++scans_;
                                return mask_;
                              },
                              [](char letter) { return std::string("KEY") + letter + "(" + letter + ":)"; },
                              [this](char letter, const ReportProgress& progress) {
                                repaired_.push_back(letter);
                                // Reports four steps so tests can check that the progress page saw
                                // each percent in order.
                                for (int p : {0, 25, 50, 100}) progress(p);
                                return repair_result_;
                              },
                              [this] { return failure_; }});
    return wizard.Run();
  }
  CLanguageTable table_;
  testing::ScriptedRecoveryDialogs dialogs_;
  std::optional<std::string> licence_ = std::string("Licence terms");
  std::uint32_t mask_ = 0;
  int scans_ = 0;
  std::string repaired_;
  int repair_result_ = kRecoverOk;
  std::string failure_;
};

TEST_F(RecoveryWizardTest, NoKeyLoopsThroughInsertSearchAndNotFoundUntilCancel) {
  // Seven answers cover two full rounds of insert, search and not found; the last Cancel ends the
  // loop on the second not-found page.
  dialogs_.Queue(kOk);      // Agree
  dialogs_.Queue(kOk);      // Next
  dialogs_.Queue(kOk);      // search ends
  dialogs_.Queue(kOk);      // Back
  dialogs_.Queue(kOk);      // Next
  dialogs_.Queue(kOk);      // search ends
  dialogs_.Queue(kCancel);  // not found: Cancel
  EXPECT_EQ(RunWizard(), std::nullopt);
  EXPECT_EQ(dialogs_.steps(), (std::vector<S>{S::kLicense, S::kInsert, S::kSearch, S::kNotFound, S::kInsert,
                                              S::kSearch, S::kNotFound}));
  EXPECT_TRUE(repaired_.empty());
  const WizardPage& licence = dialogs_.pages()[0];
  EXPECT_EQ(licence.caption, "Airhop Connection Maintenance Tools");
  EXPECT_EQ(licence.text, "Licence terms");
  EXPECT_EQ(licence.ok_text, "Agree");
  EXPECT_EQ(licence.cancel_text, "Disagree");
  EXPECT_EQ(dialogs_.pages()[1].text, "Insert the Airhop Connection USB Key Adapter.\r\nClick [Next] to continue.");
  EXPECT_EQ(dialogs_.pages()[3].ok_text, "< Back");
}

TEST_F(RecoveryWizardTest, AKeyThatAppearsDuringTheSearchIsRepaired) {
  // The first scan sees no key; the key appears only when the search page shows, so its rescan
  // returns bit 4 and the repair goes to E without a choice page. No answers are queued, so every
  // page gets IDOK.
  dialogs_.on_page = [&](const WizardPage& page) {
    if (page.step == S::kSearch) mask_ = 1u << 4;
  };
  EXPECT_EQ(RunWizard(), kRecoverOk);
  EXPECT_EQ(dialogs_.steps(), (std::vector<S>{S::kLicense, S::kInsert, S::kSearch, S::kRecovery, S::kResult}));
  EXPECT_EQ(repaired_, "E");
  EXPECT_EQ(dialogs_.progress(), (std::vector<int>{0, 25, 50, 100}));
  const WizardPage& result = dialogs_.pages().back();
  EXPECT_EQ(result.text.rfind("Maintenance complete.\r\n", 0), 0u);
  EXPECT_EQ(result.ok_text, "Exit");
  EXPECT_TRUE(result.cancel_text.empty());
}

TEST_F(RecoveryWizardTest, TwoKeysAreChosenByTheirLabels) {
  // Bits 4 and 7 give two keys at the first scan, so the insert loop is skipped; choice 1 on the
  // choice page picks the second, H.
  mask_ = (1u << 4) | (1u << 7);
  dialogs_.Queue(kOk);
  dialogs_.Queue(kOk, 1);
  repair_result_ = kRecoverNoRoom;
  EXPECT_EQ(RunWizard(), kRecoverNoRoom);
  EXPECT_EQ(dialogs_.steps(), (std::vector<S>{S::kLicense, S::kSelect, S::kRecovery, S::kResult}));
  EXPECT_EQ(dialogs_.pages()[1].items, (std::vector<std::string>{"KEYE(E:)", "KEYH(H:)"}));
  EXPECT_EQ(repaired_, "H");
  // An empty failure text adds nothing below the numbered text.
  EXPECT_EQ(dialogs_.pages().back().text, table_.Text(41));
}

TEST_F(RecoveryWizardTest, AFailedRepairSaysWhyBelowTheNumberedText) {
  mask_ = 1u << 4;
  repair_result_ = kRecoverFailed;
  failure_ = "/media/KEY/System: a symbolic link, which is never followed";
  EXPECT_EQ(RunWizard(), kRecoverFailed);
  EXPECT_EQ(dialogs_.pages().back().step, S::kResult);
  EXPECT_EQ(dialogs_.pages().back().text, table_.Text(41) + "\r\n\r\n" + failure_);
}

TEST_F(RecoveryWizardTest, CancelAtEveryStepEndsWithoutRepair) {
  struct Case {
    std::uint32_t mask;
    int oks_before_cancel;
    S last;
  };
  for (const Case& c : {Case{1u << 4, 0, S::kLicense}, Case{0, 1, S::kInsert}, Case{0, 2, S::kSearch},
                        Case{0, 3, S::kNotFound}, Case{(1u << 4) | (1u << 5), 1, S::kSelect}}) {
    // A fresh back end per case, since queued answers and recorded pages would otherwise carry
    // over.
    dialogs_ = testing::ScriptedRecoveryDialogs();
    repaired_.clear();
    mask_ = c.mask;
    for (int i = 0; i < c.oks_before_cancel; ++i) dialogs_.Queue(kOk);
    dialogs_.Queue(kCancel);
    EXPECT_EQ(RunWizard(), std::nullopt);
    EXPECT_EQ(dialogs_.steps().back(), c.last);
    EXPECT_TRUE(repaired_.empty());
  }
  // A choice page left with OK but nothing chosen does not repair either.
  dialogs_ = testing::ScriptedRecoveryDialogs();
  mask_ = (1u << 4) | (1u << 5);
  dialogs_.Queue(kOk);
  dialogs_.Queue(kOk, -1);
  EXPECT_EQ(RunWizard(), std::nullopt);
  EXPECT_TRUE(repaired_.empty());
}

TEST_F(RecoveryWizardTest, NoLicenceEndsAtOnce) {
  licence_.reset();
  EXPECT_EQ(RunWizard(), std::nullopt);
  EXPECT_TRUE(dialogs_.pages().empty());
}

}  // namespace
}  // namespace airhop
