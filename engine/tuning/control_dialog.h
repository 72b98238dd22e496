// The engine's tuning dialog: a modeless window in which a developer changes the streaming values
// while the engine streams. Every control acts at once through the engine's call table; the dialog
// keeps no state and reads nothing back, so its lists start with no selection and its boxes
// unchecked. Closing it only hides it.
//
// Each control's object name is its id ("2005", "2014", ...).
#pragma once

#include <QDialog>

#include <memory>
#include <mutex>

#include "engine/tuning/tuning_calls.h"

class QCloseEvent;
class QComboBox;
class QGridLayout;

namespace airhop {

// The engine's table behind a lock: once detached (by the thread that ends the session) no call goes
// through, whatever the widgets still do.
class TuningCallGate {
 public:
  explicit TuningCallGate(const PconTuningCalls& calls) : calls_(calls) {}
  void Detach();
  template <typename Call>
  void Run(Call call) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!detached_) call(calls_);
  }

 private:
  std::mutex lock_;
  PconTuningCalls calls_;
  bool detached_ = false;
};

class CControlDialog : public QDialog {
 public:
  explicit CControlDialog(std::shared_ptr<TuningCallGate> gate);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QComboBox* AddList(int id, const char* label, int first, int last, int step);
  void AddCheck(int id, const char* label);
  void OnList(int id, int value);
  void OnCheck(int id, bool checked);
  void OnButton(int id);

  std::shared_ptr<TuningCallGate> gate_;
  QGridLayout* grid_ = nullptr;
  int row_ = 0;
  int checks_ = 0;
};

}  // namespace airhop
