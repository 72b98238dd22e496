/*
 * Draws the installer's dialogs with Qt Widgets. InstallerDialog holds what every dialog shares:
 * the caption, font and direction of the look, placement from template units, and refusing Escape
 * and, where closable_ is off, the close box. QtInstallerDialogs shows each dialog through a modal
 * exec() and maps Accepted to IDOK and anything else to IDCANCEL. Its progress run keeps the GUI
 * thread inside exec() while a worker thread does the work and reaches the bar only through the
 * GUI thread object.
 */
#include "setup/installer_qt/qt_installer_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/ui_qt/qt_gui_thread.h"
#include "platform/ui_qt/qt_toolkit.h"

namespace airhop::setup {

namespace {

// Dialog units of the templates' 8-point dialog font, in pixels.
int Dx(int units) { return units * 3 / 2; }
// Integer division rounds down: Dy(185) = 2405 / 8 = 300 pixels, and a 272-unit width gives
// Dx(272) = 408.
int Dy(int units) { return units * 13 / 8; }

// Every installer dialog: laid out right to left when asked, the table's font, Escape swallowed.
class InstallerDialog : public QDialog {
 public:
  InstallerDialog(const DialogLook& look, const char* name, int width, int height) : look_(look) {
    setObjectName(name);
    setWindowTitle(QString::fromStdString(look.caption));
    setFixedSize(Dx(width), Dy(height));
    setLayoutDirection(look.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    setFont(ui::ToQFont(look.font));
  }

  // Places a child at template coordinates, mirrored for right to left.
  template <typename W>
  W* Place(W* w, const char* name, int x, int y, int cx, int cy) {
    w->setParent(this);
    w->setObjectName(name);
    w->setFont(ui::ToQFont(look_.font));
    // Mirroring measures from the right edge. In the 226-unit old-version dialog (339 px),
    // Continue at x 139 with width 80 is placed at 208 px left to right and at 339 - 208 - 120 =
    // 11 px right to left.
    const int left = look_.right_to_left ? width() - Dx(x) - Dx(cx) : Dx(x);
    w->setGeometry(left, Dy(y), Dx(cx), Dy(cy));
    return w;
  }

  // The button ends the modal loop with `result` through done(); `def` sets both default and
  // auto-default, so Enter presses that button.
  QPushButton* Button(const std::string& text, const char* name, int result, int x, int y, int cx, int cy, bool def) {
    auto* b = Place(new QPushButton(QString::fromStdString(text)), name, x, y, cx, cy);
    b->setDefault(def);
    b->setAutoDefault(def);
    QObject::connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
    return b;
  }

  QLabel* Text(const std::string& text, const char* name, int x, int y, int cx, int cy) {
    auto* l = Place(new QLabel(ui::DisplayText(text)), name, x, y, cx, cy);
    // Plain text format keeps a table text that contains angle brackets from being read as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    return l;
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();  // swallowed: no dialog of the installer ends by Escape
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void reject() override {
    // The close box and Escape both come here: only the Cancel buttons end a dialog with Cancel.
    if (!closable_) return;
    QDialog::reject();
  }
  bool closable_ = true;
  DialogLook look_;
};

class WelcomeDialogWidget : public InstallerDialog {
 public:
  explicit WelcomeDialogWidget(const WelcomeDialog& d) : InstallerDialog(d.look, "welcomeDialog", 272, 218) {
    // The Back button keeps the template's layout but is hidden and disabled, so it never takes
    // focus or a click.
    auto* back = Place(new QPushButton(QStringLiteral("< Back")), "button1004", 67, 198, 57, 14);
    back->hide();
    back->setEnabled(false);
    Button(d.next_text, "button1", QDialog::Accepted, 124, 198, 57, 14, true);
    Button(d.cancel_text, "button2", QDialog::Rejected, 197, 198, 57, 14, false);
    QLabel* title = Text(d.title, "static50", 20, 11, 232, 25);
    title->setFont(ui::ToQFont(d.look.bold_font));
    Text(d.text, "static1000", 20, 40, 232, 127);
    auto* line = Place(new QFrame, "static1007", 0, 185, 274, 1);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The white fill stops one pixel above the separator: Dy(185) - Dy(1) = 300 - 1 = 299.
    white_bottom_ = Dy(185) - Dy(1);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(0, 0, width(), white_bottom_, Qt::white);
    InstallerDialog::paintEvent(event);
  }

 private:
  int white_bottom_ = 0;
};

class ProgressDialogWidget : public InstallerDialog {
 public:
  explicit ProgressDialogWidget(const ProgressDialog& d) : InstallerDialog(d.look, "progressDialog", 251, 30) {
    // No system menu, so no close box; the user cannot cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // With closable_ off, reject() ignores both Escape and close requests, so only Finish() can
    // end this dialog.
    closable_ = false;
    bar_ = Place(new QProgressBar, "progressBar", 7, 7, 237, 16);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
  }
  void SetProgress(int percent) { bar_->setValue(percent); }
  void Finish() { done(QDialog::Accepted); }

 private:
  QProgressBar* bar_ = nullptr;
};

class QtInstallerDialogs final : public InstallerDialogs {
 public:
  QtInstallerDialogs() : toolkit_(gui_) {}

  int ShowOldVersion(const OldVersionDialog& d) override {
    InstallerDialog dialog(d.look, "oldVersionDialog", 226, 138);
    dialog.Button(d.continue_text, "button1", QDialog::Accepted, 139, 115, 80, 16, true);
    dialog.Text(d.text, "static1000", 7, 7, 212, 53);
    dialog.Text(d.question, "static1001", 7, 71, 212, 30);
    dialog.Button(d.cancel_text, "button2", QDialog::Rejected, 45, 115, 80, 16, false);
    return Result(dialog.exec());
  }

  int ShowWelcome(const WelcomeDialog& d) override {
    WelcomeDialogWidget dialog(d);
    return Result(dialog.exec());
  }

  int ShowLicence(const LicenceDialog& d) override {
    InstallerDialog dialog(d.look, "licenceDialog", 336, 183);
    // Disagree is the default button, so pressing Enter on the licence page declines.
    dialog.Button(d.disagree_text, "button2", QDialog::Rejected, 176, 160, 80, 16, true);
    auto* edit = dialog.Place(new QPlainTextEdit(ui::DisplayText(d.licence)), "licenceText", 7, 7, 322, 144);
    edit->setReadOnly(true);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dialog.Button(d.agree_text, "button1", QDialog::Accepted, 79, 160, 80, 16, false);
    return Result(dialog.exec());
  }

  int RunProgress(const ProgressDialog& d, const std::function<void(const Report&)>& work,
                  const std::function<void(ui::WindowId)>& at_end) override {
    ProgressDialogWidget dialog(d);
    // A toolkit window whose procedure answers 0 to everything. It is registered to this dialog so
    // that the id given to at_end stands for the dialog in the toolkit. The id is copied so the
    // posted lambdas can capture it by value.
    ui::Window window = gui_.CreateWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    toolkit_.RegisterWidget(window.id(), &dialog);
    const ui::WindowId id = window.id();
    std::thread worker;
    // The worker is started from a zero-time timer, so it begins only once exec() below runs the
    // event loop that Invoke and Post rely on.
    QTimer::singleShot(0, &dialog, [&] {
      worker = std::thread([&] {
        // Each report goes through gui_.Invoke because only the GUI thread may touch the bar.
        work([&](int percent) { gui_.Invoke([&] { dialog.SetProgress(percent); }); });
        // The worker's own final report; half a second later the restart question, then the end.
        gui_.Post([&, id] {
          dialog.SetProgress(100);
          // This timer runs on the GUI thread, so at_end runs while the bar already shows 100, and
          // before Finish() closes the dialog.
          QTimer::singleShot(500, &dialog, [&, id] {
            if (at_end) at_end(id);
            dialog.Finish();
          });
        });
      });
    });
    dialog.exec();
    // exec() can return while the worker is still leaving its lambda. The worker is joined before
    // `dialog` and `worker`, which its lambdas reference, go out of scope.
    if (worker.joinable()) worker.join();
    toolkit_.UnregisterWidget(id);
    // Always OK, because the user has no way to cancel the progress dialog.
    return ui::IDOK;
  }

  int ShowMessage(const ui::MessageBoxRequest& request) override { return toolkit_.ShowMessageBox(request); }

 private:
  static int Result(int code) { return code == QDialog::Accepted ? ui::IDOK : ui::IDCANCEL; }

  ui::QtGuiThread gui_;
  ui::QtToolkit toolkit_;
};

}  // namespace

std::unique_ptr<InstallerDialogs> CreateQtInstallerDialogs(int, char**) {
  // The application must exist before the dialogs object is built; argc and argv are not used
  // here.
  ui::EnsureQtApplication();
  return std::make_unique<QtInstallerDialogs>();
}

}  // namespace airhop::setup
