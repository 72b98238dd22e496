/*
 * Implements the Qt back end of the UI seam. The calls that show, measure or raise wrap their Qt
 * work in gui_.Invoke, so it runs on the GUI thread while the caller waits; results come back
 * through locals captured by reference. Message boxes are built from MessageBoxW-style type bits
 * through ButtonsOf, ResultOf and QIconOf. The troubleshooting box goes to TroubleshootingDialog
 * along with metrics read beforehand. widgets_ maps window ids to registered widgets, which gives
 * each box its Qt parent and gives BringToFront its target.
 */
#include "platform/ui_qt/qt_toolkit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>

#include <cmath>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include "platform/ui_qt/troubleshooting_dialog.h"

namespace airhop::ui {

namespace {

// The opener used when the constructor gets none: Open runs openUrl on the GUI thread and returns
// whether Qt accepted the URL.
class DesktopHelpOpener final : public HelpOpener {
 public:
  explicit DesktopHelpOpener(GuiThread& gui) : gui_(gui) {}
  bool Open(const std::filesystem::path& page) override {
    bool opened = false;
    gui_.Invoke([&] { opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string()))); });
    return opened;
  }

 private:
  GuiThread& gui_;
};

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  // Index n is the button MB_DEFBUTTON(n+1) selects.
  std::vector<QMessageBox::StandardButton> order;  // as MB_DEFBUTTONn counts them
};

// Only the low four type bits choose the buttons; MB_OK and any unlisted value give a lone OK. For
// example, MB_YESNO gives order {Yes, No}.
ButtonSet ButtonsOf(std::uint32_t type) {
  using B = QMessageBox;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {B::Ok | B::Cancel, {B::Ok, B::Cancel}};
    case MB_ABORTRETRYIGNORE: return {B::Abort | B::Retry | B::Ignore, {B::Abort, B::Retry, B::Ignore}};
    case MB_YESNOCANCEL: return {B::Yes | B::No | B::Cancel, {B::Yes, B::No, B::Cancel}};
    case MB_YESNO: return {B::Yes | B::No, {B::Yes, B::No}};
    case MB_RETRYCANCEL: return {B::Retry | B::Cancel, {B::Retry, B::Cancel}};
    default: return {B::Ok, {B::Ok}};
  }
}

// Maps the button exec() returned to its ID value; any value not listed counts as IDCANCEL.
int ResultOf(int button) {
  switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
  }
}

QMessageBox::Icon QIconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kError: return QMessageBox::Critical;
    case BoxIcon::kQuestion: return QMessageBox::Question;
    case BoxIcon::kWarning: return QMessageBox::Warning;
    case BoxIcon::kInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

QString DisplayText(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

QFont ToQFont(const FontSpec& spec) {
  // An empty face falls back to the message-box font as well.
  if (spec.system || spec.face.empty()) return QApplication::font("QMessageBox");
  QFont font(QString::fromStdString(spec.face));
  // A size of zero or less keeps the face's default size.
  if (spec.pixel_size > 0) font.setPixelSize(spec.pixel_size);
  // Only two weights exist here: 700 and above is bold, anything else normal.
  font.setWeight(spec.weight >= 700 ? QFont::Bold : QFont::Normal);
  return font;
}

void RaiseWithBoxes(QWidget* window) {
  if (window == nullptr) return;
  window->raise();
  // Goes depth-first: a visible owned box is raised after its owner, then its own boxes after it,
  // so each ends up above the window it belongs to.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->isVisible()) RaiseWithBoxes(child);
  }
}

// A null opener is replaced by DesktopHelpOpener.
QtToolkit::QtToolkit(QtGuiThread& gui, std::unique_ptr<HelpOpener> opener)
    : gui_(gui), opener_(opener ? std::move(opener) : std::make_unique<DesktopHelpOpener>(gui)) {}

QtToolkit::~QtToolkit() = default;

void QtToolkit::RegisterWidget(WindowId id, QWidget* widget) { widgets_[id] = widget; }
void QtToolkit::UnregisterWidget(WindowId id) { widgets_.erase(id); }

QWidget* QtToolkit::WidgetOf(WindowId id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second;
}

int QtToolkit::ShowMessageBox(const MessageBoxRequest& request) {
  int result = 0;
  gui_.Invoke([&] {
    QMessageBox box(WidgetOf(request.owner));
    box.setObjectName("MessageBox");
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(DisplayText(request.text));
    box.setIcon(QIconOf(IconOf(request.type)));
    const ButtonSet set = ButtonsOf(request.type);
    box.setStandardButtons(set.buttons);
    // MB_DEFBUTTON2 (0x100) gives index 1, the second button. An index past the set, e.g.
    // MB_DEFBUTTON3 with MB_OK (2 against size 1), falls back to the first button.
    const size_t def = (request.type & MB_DEFMASK) >> 8;
    box.setDefaultButton(set.order[def < set.order.size() ? def : 0]);
    if (request.type & MB_RTLREADING) box.setLayoutDirection(Qt::RightToLeft);
    if (request.type & MB_RIGHT) {
      // The label is found by Qt's own object name; if it is not there, MB_RIGHT changes nothing.
      if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    if (request.type & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    result = ResultOf(box.exec());
  });
  return result;
}

int QtToolkit::ShowTroubleshootingBox(const TroubleshootingBoxRequest& request) {
  int result = 0;
  // Read on the caller's thread before the hand-over; Metrics does its own Invoke.
  const SystemMetrics metrics = Metrics();
  gui_.Invoke([&] {
    TroubleshootingDialog dialog(request, metrics, WidgetOf(request.owner));
    result = dialog.Run();
  });
  return result;
}

Size QtToolkit::MeasureText(const FontSpec& font, std::string_view line) {
  Size size;
  gui_.Invoke([&] {
    // Fractional advances rounded up: a label given the measured width must not wrap the line.
    const QFontMetricsF metrics(ToQFont(font));
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // Rounded up: an advance of 52.3 pixels gives 53.
    size.width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
    size.height = static_cast<int>(std::ceil(metrics.height()));
  });
  return size;
}

SystemMetrics QtToolkit::Metrics() {
  SystemMetrics metrics;
  gui_.Invoke([&] {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // Right and bottom are exclusive here: left 0 and width 1024 give right 1024, where
      // QRect::right() would give 1023.
      metrics.work_area = Rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    }
    // The style's title-bar height only raises the default of 19, never lowers it.
    metrics.caption_height = std::max(metrics.caption_height, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
  });
  return metrics;
}

void QtToolkit::BringToFront(WindowId window) {
  gui_.Invoke([&] {
    // An id that is not registered does nothing; the widget is shown first, then raised with its
    // boxes, then activated.
    if (QWidget* widget = WidgetOf(window)) {
      widget->show();
      RaiseWithBoxes(widget);
      widget->activateWindow();
    }
  });
}

}  // namespace airhop::ui
