// The settings program's property sheet on Qt 6 Widgets: three tabs, and Restore Defaults, OK and
// Cancel below them. Every control carries the object name "page<dialog>_control_<id>" of its
// template (the buttons below the tabs "control_<id>"), so tests drive it by name. Escape is
// ignored; the close box cancels as Cancel does.
#pragma once

#include <QDialog>

#include "tools/settings/settings_sheet.h"

class QCheckBox;
class QPushButton;
class QSlider;
class QTabWidget;

namespace airhop {

QString PageControlName(int page, int control);

class QtSettingsSheet final : public QDialog {
 public:
  explicit QtSettingsSheet(CPropertySheetEnvironment& sheet, QWidget* parent = nullptr);

  // Shows the settings as they are now.
  void Refresh();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QWidget* BuildCommonPage(const SheetTexts& texts);
  QWidget* BuildPerformancePage(const SheetTexts& texts);
  QWidget* BuildAudioPage(const SheetTexts& texts);
  void Cancel();

  CPropertySheetEnvironment& sheet_;
  QTabWidget* tabs_ = nullptr;
  QCheckBox* encryption_ = nullptr;
  QCheckBox* interruption_ = nullptr;
  QCheckBox* full_screen_ = nullptr;
  QPushButton* switch_lan_ = nullptr;
  QSlider* quality_ = nullptr;
  QCheckBox* layered_ = nullptr;
  QCheckBox* audio_ = nullptr;
  bool closing_ = false;
};

}  // namespace airhop
