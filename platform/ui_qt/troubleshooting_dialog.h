// The troubleshooting box as a Qt dialog, placed exactly as the request lays it out (mirrored for
// right-to-left reading, as a mirrored Windows dialog is). Object names let tests find its parts:
// "text", "icon", "ok", "troubleshooting" and "second" (the hidden second button).
#pragma once

#include <QDialog>

#include "platform/ui/ui_toolkit.h"

namespace airhop::ui {

class TroubleshootingDialog final : public QDialog {
 public:
  TroubleshootingDialog(const TroubleshootingBoxRequest& request, const SystemMetrics& metrics, QWidget* parent);

  // Every way out of the box gives IDOK.
  int Run();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> on_troubleshooting_;
};

}  // namespace airhop::ui
