/*
 * Builds and runs one modal Qt dialog per wizard page. The page's step picks the body (licence
 * text, message, key list or progress bar) and which buttons appear. Optional work runs on the GUI
 * thread after the search wait, or on a worker thread for the repair. Run returns only IDOK or
 * IDCANCEL. It reports the chosen line and the work's result after the dialog has closed and any
 * worker has been joined.
 */
#include "tools/maintenance/qt/qt_recovery_dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

#include "platform/ui_qt/qt_toolkit.h"

namespace airhop {
namespace {

// Escape is swallowed unless the page allows it. Closing through reject (close box or Escape) does
// nothing unless the page has a Cancel button.
class WizardDialog final : public QDialog {
 public:
  WizardDialog(bool escape_cancels, bool can_cancel) : escape_cancels_(escape_cancels), can_cancel_(can_cancel) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && !escape_cancels_) {
      event->accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void reject() override {
    if (can_cancel_) QDialog::reject();
  }

 private:
  bool escape_cancels_;
  bool can_cancel_;
};

// The button gets the object name "control_" plus its id. It belongs to the dialog, so it goes
// away with the dialog.
QPushButton* AddButton(QHBoxLayout* row, QDialog* dialog, const std::string& text, int id) {
  auto* button = new QPushButton(ui::DisplayText(text), dialog);
  button->setObjectName(QStringLiteral("control_%1").arg(id));
  row->addWidget(button);
  return button;
}

}  // namespace

int QtRecoveryDialogs::Run(const WizardPage& page, const PageWork& work, int* choice, int* work_result) {
  const bool is_search = page.step == WizardStep::kSearch;
  // Only the search page lets Escape through, and only a page with cancel text can be rejected.
  WizardDialog dialog(is_search, !page.cancel_text.empty());
  dialog.setWindowTitle(ui::DisplayText(page.caption));
  dialog.setFont(ui::ToQFont(page.font));
  if (page.direction == ui::ReadingDirection::kRightToLeft) dialog.setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(&dialog);

  QComboBox* keys = nullptr;
  QProgressBar* bar = nullptr;
  if (page.step == WizardStep::kLicense) {
    auto* text = new QPlainTextEdit(&dialog);
    text->setObjectName("control_1008");
    text->setReadOnly(true);
    text->setPlainText(ui::DisplayText(page.text));
    text->setMinimumSize(480, 300);
    layout->addWidget(text);
  } else {
    auto* label = new QLabel(ui::DisplayText(page.text), &dialog);
    label->setObjectName("control_text");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    layout->addWidget(label);
  }
  if (page.step == WizardStep::kSelect) {
    keys = new QComboBox(&dialog);
    keys->setObjectName("control_1006");
    for (const std::string& item : page.items) keys->addItem(QString::fromStdString(item));
    // The first key is chosen from the start.
    if (keys->count() > 0) keys->setCurrentIndex(0);
    layout->addWidget(keys);
  }
  if (page.step == WizardStep::kRecovery) {
    bar = new QProgressBar(&dialog);
    bar->setObjectName("control_1002");
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
  }

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  if (!page.ok_text.empty()) {
    QPushButton* ok = AddButton(row, &dialog, page.ok_text, ui::IDOK);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog, keys] {
      // The index is below zero only when the key list is empty.
      if (keys != nullptr && keys->currentIndex() < 0) return;  // OK without a choice does nothing
      dialog.done(ui::IDOK);
    });
    // On the licence page Disagree is the default instead, so Enter declines.
    ok->setDefault(page.step != WizardStep::kLicense);
  }
  if (!page.cancel_text.empty()) {
    QPushButton* cancel = AddButton(row, &dialog, page.cancel_text, ui::IDCANCEL);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(ui::IDCANCEL); });
    if (page.step == WizardStep::kLicense) cancel->setDefault(true);  // Disagree
  }
  layout->addLayout(row);

  // Stays 0 when there is no work or the page ends before the work gives its result.
  int result_of_work = 0;
  std::thread worker;
  if (is_search && work) {
    // The scan runs on the GUI thread once search_ms_ has passed. The timer is bound to the
    // dialog, so it is dropped with the dialog if Cancel ends the page first.
    QTimer::singleShot(search_ms_, &dialog, [&] {
      result_of_work = work(nullptr);
      dialog.done(ui::IDOK);
    });
  }
  if (page.step == WizardStep::kRecovery && work) {
    // A zero timer starts the worker only once exec's event loop runs.
    QTimer::singleShot(0, &dialog, [&] {
      worker = std::thread([&] {
        const int result = work([&](int percent) {
          // The blocking call makes the worker wait until the bar shows the step, so progress
          // returns only after the value is on screen.
          QMetaObject::invokeMethod(bar, [bar, percent] { bar->setValue(percent); }, Qt::BlockingQueuedConnection);
        });
        // The result crosses to the GUI thread. The page shows 100 and closes done_ms_ later.
        QMetaObject::invokeMethod(&dialog, [&, result] {
          result_of_work = result;
          bar->setValue(100);
          QTimer::singleShot(done_ms_, &dialog, [&dialog] { dialog.done(ui::IDOK); });
        }, Qt::QueuedConnection);
      });
    });
  }
  const int button = dialog.exec();
  // A joinable std::thread must be joined before it is destroyed.
  if (worker.joinable()) worker.join();
  if (choice != nullptr) *choice = keys != nullptr ? keys->currentIndex() : -1;
  if (work_result != nullptr) *work_result = result_of_work;
  // Any other close, such as a rejection, counts as Cancel.
  return button == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
}

}  // namespace airhop
