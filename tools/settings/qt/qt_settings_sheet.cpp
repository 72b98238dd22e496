/*
 * Builds the Qt dialog for the settings sheet and keeps it a thin view over
 * CPropertySheetEnvironment. Each control forwards the user's action to one of the sheet's On...
 * handlers; most then call Refresh, which reads State() back and sets every control with its
 * signals blocked. The constructor builds the three pages in order, then the Restore Defaults, OK
 * and Cancel buttons, and ends with a Refresh so the first view matches the stored settings.
 * Cancel runs the sheet's OnCancel at most once, whether it comes from the Cancel button or from
 * the close box.
 */
#include "tools/settings/qt/qt_settings_sheet.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/ui_qt/qt_toolkit.h"

namespace airhop {
namespace {

QString Q(const std::string& text) { return ui::DisplayText(text); }

}  // namespace

// For example, page 3 and control 5 give "page3_control_5"; tests find widgets by this name.
QString PageControlName(int page, int control) { return QStringLiteral("page%1_control_%2").arg(page).arg(control); }

QtSettingsSheet::QtSettingsSheet(CPropertySheetEnvironment& sheet, QWidget* parent) : QDialog(parent), sheet_(sheet) {
  const SheetTexts texts = sheet_.Texts();
  setObjectName("settings_sheet");
  setWindowTitle(Q(texts.caption));
  setFont(ui::ToQFont(sheet_.table().GetFont()));
  if (sheet_.table().IsRightToLeft()) setLayoutDirection(Qt::RightToLeft);

  tabs_ = new QTabWidget(this);
  tabs_->addTab(BuildCommonPage(texts), Q(texts.common_tab));
  tabs_->addTab(BuildPerformancePage(texts), Q(texts.performance_tab));
  tabs_->addTab(BuildAudioPage(texts), Q(texts.audio_tab));

  auto* restore = new QPushButton(Q(texts.restore_defaults), this);
  // The buttons below the tabs carry "control_<id>" names without a page; the tests look OK and
  // Cancel up as "control_1" and "control_2".
  restore->setObjectName(QStringLiteral("control_%1").arg(kRestoreDefaults));
  auto* ok = new QPushButton(Q(texts.ok), this);
  ok->setObjectName("control_1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(Q(texts.cancel), this);
  cancel->setObjectName("control_2");
  // As wide as three OK buttons, at the OK button's height.
  restore->setMinimumWidth(ok->sizeHint().width() * 3);
  connect(restore, &QPushButton::clicked, this, [this] {
    sheet_.OnRestoreDefaults();
    // Refresh makes the controls show the defaults the sheet just restored.
    Refresh();
  });
  // OK only ends the dialog; the sheet's handlers have already written each change as it was made.
  connect(ok, &QPushButton::clicked, this, [this] { done(ui::IDOK); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  QWidget::setTabOrder(restore, ok);
  QWidget::setTabOrder(ok, cancel);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(restore);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);
  Refresh();
}

QWidget* QtSettingsSheet::BuildCommonPage(const SheetTexts& texts) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page%1").arg(kPageCommon));
  encryption_ = new QCheckBox(Q(texts.encryption), page);
  encryption_->setObjectName(PageControlName(kPageCommon, kCommonEncryption));
  interruption_ = new QCheckBox(Q(texts.interruption), page);
  interruption_->setObjectName(PageControlName(kPageCommon, kCommonInterruption));
  full_screen_ = new QCheckBox(Q(texts.full_screen), page);
  full_screen_->setObjectName(PageControlName(kPageCommon, kCommonFullScreen));
  // The full-screen box is disabled and hidden here, and Refresh never touches it, so it stays out
  // of use.
  full_screen_->setEnabled(false);
  full_screen_->hide();
  switch_lan_ = new QPushButton(Q(texts.switch_lan), page);
  switch_lan_->setObjectName(PageControlName(kPageCommon, kCommonSwitchLan));
  connect(encryption_, &QCheckBox::clicked, this, [this](bool checked) {
    sheet_.OnEncryptionClicked(checked);
    Refresh();
  });
  connect(interruption_, &QCheckBox::clicked, this, [this](bool checked) {
    sheet_.OnInterruptionClicked(checked);
    Refresh();
  });
  connect(switch_lan_, &QPushButton::clicked, this, [this] {
    sheet_.OnSwitchWirelessLan();
    Refresh();
  });
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(encryption_);
  layout->addWidget(interruption_);
  layout->addWidget(full_screen_);
  auto* row = new QHBoxLayout;
  row->addWidget(switch_lan_);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(1);
  return page;
}

QWidget* QtSettingsSheet::BuildPerformancePage(const SheetTexts& texts) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page%1").arg(kPagePerformance));
  quality_ = new QSlider(Qt::Horizontal, page);
  quality_->setObjectName(PageControlName(kPagePerformance, kPerfTrackBar));
  // Five positions, 0 to 4; a page step of 1 makes Page Up and Page Down move one position, like
  // the arrow keys.
  quality_->setRange(0, 4);
  quality_->setPageStep(1);
  quality_->setTickPosition(QSlider::TicksBelow);
  quality_->setTickInterval(1);
  auto label = [&](const std::string& text, int id, Qt::Alignment align) {
    auto* l = new QLabel(Q(text), page);
    l->setObjectName(PageControlName(kPagePerformance, id));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align);
    return l;
  };
  layered_ = new QCheckBox(Q(texts.layered), page);
  layered_->setObjectName(PageControlName(kPagePerformance, kPerfLayered));
  auto* version = new QPushButton(Q(texts.version), page);
  version->setObjectName(PageControlName(kPagePerformance, kPerfVersion));
  // Each step the user moves the bar to is sent, as the track bar's scroll messages are.
  connect(quality_, &QSlider::valueChanged, this, [this](int position) {
    // valueChanged also fires on setValue, which is why Refresh blocks this slider's signals
    // before setting it.
    sheet_.OnQualityScrolled(position);
  });
  connect(layered_, &QCheckBox::clicked, this, [this](bool checked) {
    sheet_.OnLayeredClicked(checked);
    Refresh();
  });
  connect(version, &QPushButton::clicked, this, [this] { sheet_.OnVersion(); });
  auto* grid = new QGridLayout;
  grid->addWidget(quality_, 0, 0, 1, 3);
  // Leading and trailing alignment follow the layout direction, so in right-to-left the fast label
  // sits at the right end.
  grid->addWidget(label(texts.fast, kPerfFast, Qt::AlignLeading), 1, 0);
  grid->addWidget(label(texts.normal, kPerfNormal, Qt::AlignHCenter), 1, 1);
  grid->addWidget(label(texts.fine, kPerfFine, Qt::AlignTrailing), 1, 2);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(grid);
  layout->addSpacing(12);
  layout->addWidget(layered_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(version);
  layout->addStretch(1);
  layout->addLayout(row);
  return page;
}

QWidget* QtSettingsSheet::BuildAudioPage(const SheetTexts& texts) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page%1").arg(kPageAudio));
  audio_ = new QCheckBox(Q(texts.audio), page);
  audio_->setObjectName(PageControlName(kPageAudio, kAudioCheck));
  connect(audio_, &QCheckBox::clicked, this, [this](bool checked) {
    sheet_.OnAudioClicked(checked);
    Refresh();
  });
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(audio_);
  layout->addStretch(1);
  return page;
}

void QtSettingsSheet::Refresh() {
  const SheetState s = sheet_.State();
  // The blockers last to the end of the function, so setting the controls sends nothing back to
  // the sheet; switch_lan_ has no state to set and needs no blocker.
  const QSignalBlocker b1(encryption_), b2(interruption_), b3(quality_), b4(layered_), b5(audio_);
  encryption_->setChecked(s.encryption);
  interruption_->setChecked(s.interruption);
  // common_enabled governs every control on the general page; the track bar and layered box are
  // left enabled whatever the state says.
  encryption_->setEnabled(s.common_enabled);
  interruption_->setEnabled(s.common_enabled);
  switch_lan_->setEnabled(s.common_enabled);
  quality_->setValue(s.quality);
  layered_->setChecked(s.layered);
  audio_->setChecked(s.audio);
  audio_->setEnabled(s.audio_enabled);
}

void QtSettingsSheet::Cancel() {
  // closing_ makes this run once, so OnCancel is not repeated if both the Cancel button and the
  // close box reach here.
  if (closing_) return;
  closing_ = true;
  sheet_.OnCancel();
  done(ui::IDCANCEL);
}

void QtSettingsSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();  // only Cancel and the close box cancel
    return;
  }
  QDialog::keyPressEvent(event);
}

void QtSettingsSheet::reject() {}  // Escape reaches here on some platforms; it does nothing

void QtSettingsSheet::closeEvent(QCloseEvent* event) {
  // A result of 0 means neither OK nor Cancel has ended the dialog yet, so a close box press
  // cancels; after OK has set IDOK the close goes through untouched.
  if (result() == 0 && !closing_) Cancel();
  event->accept();
}

}  // namespace airhop
