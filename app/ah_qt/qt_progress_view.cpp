/*
 * Builds and drives a fixed-size, non-modal QDialog with a label, a progress bar and three
 * buttons, each placed at a pixel rectangle kept in rects_ and mirrored for right-to-left text.
 * Create tears down any earlier dialog, builds the widgets, places them, centres the dialog on the
 * primary screen and registers it with the toolkit under the window id. Destroy unregisters and
 * deletes the dialog, and while no dialog exists the widget-touching methods do nothing or return
 * empty values. Button clicks, Escape and the close box never act directly: each dispatches a
 * WM_COMMAND carrying the control id to that window through the GUI thread.
 */
#include "app/ah_qt/qt_progress_view.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "platform/ui_qt/qt_toolkit.h"

namespace airhop {

namespace {

// The dialog's template: its client size and the controls' places, in pixels.
constexpr int kWidth = 340;
constexpr int kHeight = 144;
// Each rectangle is left, top, right, bottom. Troubleshooting spans 288 to 388, past kWidth 340,
// so it lies outside the client area until MoveWindow widens the dialog.
const std::map<int, ui::Rect> kTemplate = {
    {kControlText, {12, 10, 328, 84}},          {kControlBar, {12, 88, 328, 104}},
    {kControlReconnect, {64, 112, 164, 136}},   {kControlCancel, {176, 112, 276, 136}},
    {kControlTroubleshooting, {288, 112, 388, 136}},
};

// Escape and the close box press Cancel; the dialog itself never closes on its own.
class ProgressDialogWidget final : public QDialog {
 public:
  explicit ProgressDialogWidget(ui::WindowId window) : window_(window) {}

 protected:
  // QDialog's Escape handling calls reject(), so overriding it keeps the dialog open and sends
  // Cancel instead.
  void reject() override { Press(kControlCancel); }
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps the window open; only the program's reaction to Cancel decides what
    // happens next.
    event->ignore();
    Press(kControlCancel);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // QDialog would otherwise press a default or auto-default button on Return; returning early
    // makes Return do nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;  // no default button
    QDialog::keyPressEvent(event);
  }

 private:
  void Press(ProgressControl control) {
    // The control id goes in wParam with lParam 0, the same message a clicked button sends from
    // Create.
    ui::GuiThread::Dispatch(window_, WM_COMMAND, static_cast<std::uintptr_t>(control), 0);
  }
  ui::WindowId window_;
};

// Qt reads '&' as a mnemonic marker, so doubling it shows the character literally: "R&D" becomes
// "R&&D", which displays as "R&D".
QString PlainButtonText(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

// Converts right and bottom into width and height, so {12, 88, 328, 104} becomes QRect(12, 88,
// 316, 16); FromQRect reverses this.
QRect ToQRect(const ui::Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
ui::Rect FromQRect(const QRect& r) { return ui::Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace

QtProgressView::QtProgressView(ui::QtToolkit& toolkit) : toolkit_(toolkit) {}

QtProgressView::~QtProgressView() { Destroy(); }

void QtProgressView::Create(const ProgressViewSetup& setup, ui::WindowId window) {
  Destroy();
  window_ = window;
  right_to_left_ = setup.direction == ui::ReadingDirection::kRightToLeft;
  // Resets to the template, discarding any MoveControl changes made to an earlier dialog.
  rects_ = kTemplate;
  dialog_ = new ProgressDialogWidget(window);
  dialog_->setObjectName("ConnectProgress");
  dialog_->setWindowTitle(QString::fromStdString(setup.caption));
  dialog_->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog_->setModal(false);
  dialog_->setLayoutDirection(right_to_left_ ? Qt::RightToLeft : Qt::LeftToRight);
  const QFont font = ui::ToQFont(setup.font);
  dialog_->setFont(font);
  // The size stays fixed until MoveWindow sets a new one.
  dialog_->setFixedSize(kWidth, kHeight);

  text_ = new QLabel(dialog_);
  text_->setObjectName("text");
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setAlignment((right_to_left_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  bar_ = new QProgressBar(dialog_);
  bar_->setObjectName("bar");
  bar_->setTextVisible(false);
  // The click slot captures window and id by value, so it stays valid after Create returns.
  auto button = [&](const char* name, ProgressControl id) {
    auto* b = new QPushButton(dialog_);
    b->setObjectName(name);
    // With no auto-default button, none becomes the default on focus; together with keyPressEvent,
    // this leaves Return inert.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, [window, id] {
      ui::GuiThread::Dispatch(window, WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
    });
    return b;
  };
  reconnect_ = button("reconnect", kControlReconnect);
  cancel_ = button("cancel", kControlCancel);
  troubleshooting_ = button("troubleshooting", kControlTroubleshooting);
  cancel_->setText(PlainButtonText(setup.cancelText));
  // The Troubleshooting button stays hidden and disabled until the program shows and enables it.
  troubleshooting_->hide();
  troubleshooting_->setEnabled(false);
  // Runs after every control exists, because PlaceControls skips any control whose widget is still
  // null.
  PlaceControls();

  // Centred on the primary screen, as a dialog without owner opens.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // For a 1920x1080 available area at 0,0, this places the dialog at (790, 468).
    dialog_->move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
  }
  toolkit_.RegisterWidget(window, dialog_);
}

void QtProgressView::Destroy() {
  if (dialog_ == nullptr) return;
  toolkit_.UnregisterWidget(window_);
  dialog_->hide();
  // Deleting the dialog also deletes its child widgets, so the child pointers are only cleared,
  // never deleted.
  delete dialog_;
  dialog_ = nullptr;
  text_ = nullptr;
  bar_ = nullptr;
  reconnect_ = cancel_ = troubleshooting_ = nullptr;
}

QWidget* QtProgressView::ControlWidget(ProgressControl control) const {
  switch (control) {
    case kControlText: return text_;
    case kControlBar: return bar_;
    case kControlReconnect: return reconnect_;
    case kControlCancel: return cancel_;
    case kControlTroubleshooting: return troubleshooting_;
  }
  // Reached for an id outside the enum; the caller then gets null.
  return nullptr;
}

void QtProgressView::PlaceControls() {
  if (dialog_ == nullptr) return;
  const QRect area(QPoint(0, 0), dialog_->size());
  for (const auto& [id, rect] : rects_) {
    QWidget* w = ControlWidget(static_cast<ProgressControl>(id));
    // A mirrored dialog measures x from its right edge.
    if (w) w->setGeometry(QStyle::visualRect(right_to_left_ ? Qt::RightToLeft : Qt::LeftToRight, area, ToQRect(rect)));
  }
}

void QtProgressView::Show(bool show) {
  if (dialog_ == nullptr) return;
  dialog_->setVisible(show);
}

bool QtProgressView::IsVisible() const { return dialog_ != nullptr && dialog_->isVisible(); }

void QtProgressView::RaiseOnce() {
  // A box already up over the dialog (a failure that came before this raise) stays above it.
  ui::RaiseWithBoxes(dialog_);
}

void QtProgressView::Redraw() {
  if (dialog_ != nullptr) dialog_->update();
}

void QtProgressView::SetText(const std::string& text) {
  if (text_ != nullptr) text_->setText(ui::DisplayText(text));
}

void QtProgressView::SetBarRange(int low, int high) {
  if (bar_ != nullptr) bar_->setRange(low, high);
}

void QtProgressView::SetBarPos(int pos) {
  if (bar_ != nullptr) bar_->setValue(pos);
}

void QtProgressView::SetControlText(ProgressControl control, const std::string& text) {
  // For kControlText the cast fails because the widget is a QLabel, so the next line sets the
  // label. The bar takes no text.
  if (auto* b = qobject_cast<QPushButton*>(ControlWidget(control))) b->setText(PlainButtonText(text));
  if (control == kControlText) SetText(text);
}

void QtProgressView::ShowControl(ProgressControl control, bool show) {
  if (QWidget* w = ControlWidget(control)) w->setVisible(show);
}

void QtProgressView::EnableControl(ProgressControl control, bool enable) {
  if (QWidget* w = ControlWidget(control)) w->setEnabled(enable);
}

void QtProgressView::Focus(ProgressControl control) {
  if (QWidget* w = ControlWidget(control)) w->setFocus(Qt::OtherFocusReason);
}

ui::Rect QtProgressView::WindowRect() const {
  if (dialog_ == nullptr) return {};
  return FromQRect(dialog_->geometry());
}

void QtProgressView::MoveWindow(const ui::Rect& rect) {
  if (dialog_ == nullptr) return;
  // Fixing the size first stops the old fixed size from clamping setGeometry. The floor of 1 keeps
  // a zero or inverted rectangle from giving a non-positive size.
  dialog_->setFixedSize(std::max(1, rect.width()), std::max(1, rect.height()));
  dialog_->setGeometry(ToQRect(rect));
  // Controls are placed again because the mirrored positions depend on the new width.
  PlaceControls();
}

ui::Rect QtProgressView::ControlRect(ProgressControl control) const {
  auto it = rects_.find(control);
  // An id missing from rects_ gives an all-zero rectangle.
  return it == rects_.end() ? ui::Rect{} : it->second;
}

void QtProgressView::MoveControl(ProgressControl control, const ui::Rect& rect) {
  // This is stored even before Create, but Create resets rects_ to the template, so such a change
  // is lost.
  rects_[control] = rect;
  PlaceControls();
}

// Returns the geometry of the screen that overlaps the rectangle most, keeping the first on ties,
// or nullopt when no screen overlaps. A rectangle with 100 px² on one screen and 300 px² on
// another gets the second screen.
std::optional<ui::Rect> QtProgressView::MonitorOf(const ui::Rect& rect) const {
  std::optional<ui::Rect> best;
  long bestArea = 0;
  const QRect r = ToQRect(rect);
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect overlap = screen->geometry().intersected(r);
    // The product is taken as long so large overlaps don't overflow int.
    const long area = static_cast<long>(overlap.width()) * overlap.height();
    if (!overlap.isEmpty() && area > bestArea) {
      bestArea = area;
      best = FromQRect(screen->geometry());
    }
  }
  return best;
}

}  // namespace airhop
