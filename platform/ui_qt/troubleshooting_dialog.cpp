/*
 * Builds the troubleshooting box as a fixed-size QDialog from a TroubleshootingBoxRequest. Each
 * child is placed at the rectangle the request gives, and every rectangle is mirrored for
 * right-to-left reading. OK, the hidden second button and Escape all end the dialog with
 * done(IDOK); the troubleshooting button only calls the request's callback and leaves the box
 * open. Run() blocks in exec() and returns IDOK however the box was closed.
 */
#include "platform/ui_qt/troubleshooting_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "platform/ui_qt/qt_toolkit.h"

namespace airhop::ui {

namespace {

// Maps the request's icon to a standard style pixmap; any value not listed falls back to the
// information icon.
QStyle::StandardPixmap PixmapOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kError: return QStyle::SP_MessageBoxCritical;
    case BoxIcon::kQuestion: return QStyle::SP_MessageBoxQuestion;
    case BoxIcon::kWarning: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
  }
}

// Button texts are shown as they are: a '&' in a translation is a character, not a mnemonic.
QString PlainButtonText(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

}  // namespace

TroubleshootingDialog::TroubleshootingDialog(const TroubleshootingBoxRequest& request,
                                             const SystemMetrics& metrics, QWidget* parent)
    : QDialog(parent), on_troubleshooting_(request.on_troubleshooting) {
  setObjectName("TroubleshootingMessageBox");
  setWindowTitle(QString::fromStdString(request.caption));
  // Keeps the title bar free of Qt's context help button.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  const bool rtl = request.direction == ReadingDirection::kRightToLeft;
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  const QFont font = ToQFont(request.font);
  setFont(font);

  const int frame = metrics.dialog_frame_width;
  // The request's sizes include caption and frame, and the client is what is left: a 400 by 140
  // box with a frame of 3 and a caption of 20 gives 394 by 114. std::max keeps the client at least
  // 1 by 1.
  const QSize client(std::max(1, request.box.width - 2 * frame),
                     std::max(1, request.box.height - metrics.caption_height - 2 * frame));
  setFixedSize(client);
  const QRect area(QPoint(0, 0), client);
  // A mirrored dialog measures x from its right edge.
  auto place = [&](QWidget* w, const Rect& r) {
    const QRect logical(r.left, r.top, r.width(), r.height());
    // Right to left, visualRect mirrors within the client: a rectangle at x 87 and 110 wide in a
    // 394-wide client lands at x 393 - 196 = 197.
    w->setGeometry(QStyle::visualRect(rtl ? Qt::RightToLeft : Qt::LeftToRight, area, logical));
  };

  auto* text = new QLabel(this);
  text->setObjectName("text");
  // Plain text and no interaction keep markup in the request's text from being rendered or
  // followed as links.
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  text->setWordWrap(true);
  text->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  text->setText(DisplayText(request.text));
  place(text, request.text_rect);

  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  if (request.icon != BoxIcon::kNone) {
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(PixmapOf(request.icon), nullptr, this).pixmap(size, size));
    // The icon's rectangle is the request's point plus the style's icon size, so mirroring flips
    // it by its full width.
    place(icon, Rect{request.icon_position.x, request.icon_position.y, request.icon_position.x + size,
                     request.icon_position.y + size});
  } else {
    icon->hide();
  }

  auto* ok = new QPushButton(PlainButtonText(request.ok_text), this);
  ok->setObjectName("ok");
  // OK is the default button, so Enter presses it; the troubleshooting button is not auto-default,
  // so Enter still goes to OK while it has focus.
  ok->setDefault(true);
  place(ok, request.ok_rect);
  connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });

  auto* help = new QPushButton(PlainButtonText(request.troubleshooting_text), this);
  help->setObjectName("troubleshooting");
  help->setAutoDefault(false);
  place(help, request.troubleshooting_rect);
  connect(help, &QPushButton::clicked, this, [this] {
    if (on_troubleshooting_) on_troubleshooting_();
  });

  // The box's second button closes it like OK; it is not shown.
  auto* second = new QPushButton(this);
  second->setObjectName("second");
  second->hide();
  connect(second, &QPushButton::clicked, this, [this] { done(IDOK); });

  for (QWidget* w : {static_cast<QWidget*>(text), static_cast<QWidget*>(ok), static_cast<QWidget*>(help)}) {
    w->setFont(font);
  }
  ok->setFocus();
}

void TroubleshootingDialog::keyPressEvent(QKeyEvent* event) {
  // Without this, Escape would reach QDialog's own handling and reject the dialog; here it closes
  // the box with IDOK like every other way out.
  if (event->key() == Qt::Key_Escape) {
    done(IDOK);
    return;
  }
  QDialog::keyPressEvent(event);
}

int TroubleshootingDialog::Run() {
  // The value exec() returns is not used: however the loop ends, the result is IDOK.
  exec();
  return IDOK;
}

}  // namespace airhop::ui
