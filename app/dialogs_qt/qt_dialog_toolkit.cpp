/*
 * Builds the program's small modal dialogs and its layered overlay window with Qt Widgets. Each
 * Run method constructs a ProgramDialog inside gui_.Invoke, so the widgets are created and exec'd
 * on the GUI thread. The user's choice is copied out through variables captured by reference
 * before the method returns. Every widget made from a request carries the object name
 * "control_<id>", which is how tests and the screenshot tool find its parts. The layered surface
 * owns a parentless top-level widget that paints a bottom-up BGRA picture at a chosen opacity.
 */
#include "app/dialogs_qt/qt_dialog_toolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "platform/ui/ui_types.h"
#include "platform/ui_qt/qt_toolkit.h"

namespace airhop {

namespace {

// Tests rebuild the same names, so this format must stay in step with theirs.
QString Name(int control) { return QStringLiteral("control_%1").arg(control); }

QLabel* Label(const std::string& text, int control, QWidget* parent) {
  auto* label = new QLabel(ui::DisplayText(text), parent);
  label->setObjectName(Name(control));
  // Plain text, so markup in the request shows literally instead of being rendered; e.g. "<b>to
  // use</b>" keeps its tags.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QPushButton* Button(const std::string& text, int control, QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(text), parent);
  button->setObjectName(Name(control));
  return button;
}

// A dialog whose Escape key and close box do nothing (or, for `closable`, end it as Cancel), and that
// takes the program's font and reading direction (OnCreateRtl).
class ProgramDialog : public QDialog {
 public:
  // The Escape key is swallowed whatever `closable` says; only the close box and reject behave
  // differently.
  ProgramDialog(const DialogLook& look, const std::string& caption, bool closable)
      : closable_(closable) {
    setFont(ui::ToQFont(look.font));
    setLayoutDirection(look.direction == ui::ReadingDirection::kRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    setWindowTitle(QString::fromStdString(caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // QDialog would otherwise turn Escape into reject.
    if (event->key() == Qt::Key_Escape) return;  // swallowed
    QDialog::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps the window open when the user clicks the close box.
    if (!closable_) {
      event->ignore();
      return;
    }
    QDialog::closeEvent(event);
  }
  void reject() override {
    // With closable false, reject does nothing, so only an explicit accept or done ends the
    // dialog.
    if (closable_) QDialog::reject();
  }

 private:
  bool closable_;
};

QIcon IconOf(int resource) {
  QStyle* style = QApplication::style();
  // kIconNetworkOld maps to the computer icon; every other resource maps to the networked drive
  // icon.
  return style->standardIcon(resource == kIconNetworkOld ? QStyle::SP_ComputerIcon : QStyle::SP_DriveNetIcon);
}

class QtLayeredSurface final : public LayeredSurface {
 public:
  QtLayeredSurface() : widget_(new Widget) {}
  ~QtLayeredSurface() override { delete widget_; }

  void SetPicture(int width, int height, std::vector<std::uint8_t> bgra) override {
    // A zero or negative size, or a byte count other than width*height*4 (16 for 2 x 2), leaves a
    // null image, which paints as fully transparent.
    if (width <= 0 || height <= 0 || bgra.size() != static_cast<std::size_t>(width) * height * 4) {
      widget_->image = QImage();
      return;
    }
    // BGRA bytes are ARGB32 words on this byte order; the rows come bottom-up.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < height; ++row) {
      std::memcpy(image.scanLine(height - 1 - row), bgra.data() + static_cast<std::size_t>(row) * width * 4,
                  static_cast<std::size_t>(width) * 4);
    }
    widget_->image = std::move(image);
  }
  void Draw(ui::Point position, int alpha) override {
    widget_->alpha = alpha;
    // The widget takes the picture's size; with no picture it is still 1 x 1, so setGeometry
    // always gets a non-empty rectangle.
    widget_->setGeometry(position.x, position.y, std::max(1, widget_->image.width()), std::max(1, widget_->image.height()));
    widget_->update();
  }
  void Show(bool show) override { widget_->setVisible(show); }
  bool IsVisible() const override { return widget_->isVisible(); }
  void RaiseTopmost() override { widget_->raise(); }

  QWidget* widget() const { return widget_; }

 private:
  class Widget final : public QWidget {
   public:
    // A top-level tool window with no frame that stays above other windows and never takes the
    // focus; it has no parent, so the surface's destructor deletes it.
    Widget() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
      setObjectName(QStringLiteral("layered"));
      setAttribute(Qt::WA_TranslucentBackground);
      setAttribute(Qt::WA_ShowWithoutActivating);
      // Clicks pass through the overlay to the windows beneath it.
      setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QImage image;
    int alpha = 0;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      // Source mode clears the previous frame to full transparency before the picture is blended
      // over it.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(rect(), Qt::transparent);
      if (image.isNull()) return;
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      // Alpha runs from 0 to 255; 128 draws the picture at about half opacity.
      painter.setOpacity(alpha / 255.0);
      painter.drawImage(0, 0, image);
    }
  };
  Widget* widget_;
};

}  // namespace

int QtDialogToolkit::RunSelectNic(const SelectNicRequest& request) {
  int chosen = request.initial;
  gui_.Invoke([&] {
    ProgramDialog dialog(request.look, request.caption, false);
    QIcon icon = IconOf(request.big_icon);
    // The window icon holds the big icon plus a 16 x 16 pixmap of the small one.
    icon.addPixmap(IconOf(request.small_icon).pixmap(16, 16));
    dialog.setWindowIcon(icon);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(Label(request.text, kControlNicText, &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(Name(kControlNicList));
    for (const std::string& name : request.names) {
      auto* item = new QListWidgetItem(QString::fromStdString(name), list);
      // The whole name as the item's tooltip, for names wider than the list.
      if (name != request.no_tooltip_text) item->setToolTip(QString::fromStdString(name.substr(0, 1023)));
    }
    // An out-of-range initial, such as 5 with three names, falls back to the first row.
    list->setCurrentRow(request.initial >= 0 && request.initial < list->count() ? request.initial : 0);
    layout->addWidget(list);
    // An empty OK text falls back to "OK".
    auto* ok = Button(request.ok_text.empty() ? "OK" : request.ok_text, kDialogOk, &dialog);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    // The chosen row is read only when OK is clicked; the dialog is not closable, so OK is its way
    // out.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
      chosen = list->currentRow();
      dialog.accept();
    });
    dialog.resize(440, 240);
    dialog.exec();
  });
  return chosen;
}

int QtDialogToolkit::RunRivalAudio(const RivalAudioRequest& request, bool* check) {
  bool ticked = false;
  gui_.Invoke([&] {
    ProgramDialog dialog(request.look, request.caption, false);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = Label(request.text, kControlRivalText, &dialog);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    auto* box = new QCheckBox(QString::fromStdString(request.check_text), &dialog);
    box->setObjectName(Name(kControlRivalCheck));
    layout->addWidget(box);
    auto* ok = Button(request.ok_text, kDialogOk, &dialog);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
      // The box state is copied only on OK, the dialog's way out.
      ticked = box->isChecked();
      dialog.accept();
    });
    dialog.exec();
  });
  // The flag is written only when the caller passed a pointer; the result is always IDOK.
  if (check) *check = ticked;
  return ui::IDOK;
}

int QtDialogToolkit::RunOldVersion(const OldVersionRequest& request) {
  int result = ui::IDCANCEL;
  gui_.Invoke([&] {
    // Closable, so the close box ends it as Cancel, while Escape is still swallowed.
    ProgramDialog dialog(request.look, request.caption, true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* first = Label(request.text1, kControlOldText1, &dialog);
    first->setMinimumWidth(380);
    layout->addWidget(first);
    layout->addWidget(Label(request.text2, kControlOldText2, &dialog));
    auto* ok = Button(request.ok_text, kDialogOk, &dialog);
    auto* cancel = Button(request.cancel_text, kDialogCancel, &dialog);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(ui::IDOK); });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] { dialog.done(ui::IDCANCEL); });
    // Tracks the dialog, so the end callback does nothing once the dialog is gone, even if the
    // program calls it after this method has returned.
    QPointer<QDialog> alive(&dialog);
    if (request.on_shown) {
      // A zero-delay timer fires once exec has started its event loop, so the program gets the end
      // callback only while the dialog is showing. Using the dialog as context drops the timer if
      // the dialog is destroyed first.
      QTimer::singleShot(0, &dialog, [&, alive] {
        request.on_shown([alive](int r) {
          if (alive) alive->done(r);
        });
      });
    }
    const int code = dialog.exec();
    // Any ending other than IDOK, such as the close box's rejection or a code the program
    // supplies, is reported as IDCANCEL.
    result = code == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
  });
  return result;
}

// Each surface makes its own top-level widget.
std::unique_ptr<LayeredSurface> QtDialogToolkit::CreateLayered() { return std::make_unique<QtLayeredSurface>(); }

ui::Size QtDialogToolkit::FullScreenSize() {
  // The fallback when there is no primary screen.
  ui::Size size{1024, 738};
  gui_.Invoke([&] {
    if (QScreen* screen = QApplication::primaryScreen()) {
      const QRect work = screen->availableGeometry();
      const int caption = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
      // The work area less one title bar: a 1920 x 1040 area with a 30-pixel title bar gives 1920
      // x 1010.
      size = {work.width(), work.height() - caption};
    }
  });
  return size;
}

}  // namespace airhop
