// The GUI thread on Qt: posts become Qt events for an object of the GUI thread, so they are delivered
// by every Qt event loop that runs there, modal dialogs' loops included; timers are QTimers.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "platform/ui/gui_thread.h"

class QObject;
class QTimer;

namespace airhop::ui {

// Creates the QApplication when the process has none yet (argv[0] only). Call on the thread that is
// to be the GUI thread, before anything else of Qt.
void EnsureQtApplication();

class QtGuiThread final : public GuiThread {
 public:
  // Needs the QApplication; the constructing thread must be the application's thread.
  QtGuiThread();
  ~QtGuiThread() override;

  bool IsGuiThread() const override;
  void SetTimer(WindowId window, std::uintptr_t timer_id, std::uint32_t interval_ms) override;
  void KillTimer(WindowId window, std::uintptr_t timer_id) override;

 protected:
  void Enqueue(std::function<void()> task) override;
  void ProcessPending(std::chrono::milliseconds max_wait) override;
  void Wake() override;
  void KillTimers(WindowId window) override;

 private:
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<QTimer> wake_timer_;
  std::map<std::pair<WindowId, std::uintptr_t>, std::unique_ptr<QTimer>> timers_;
};

}  // namespace airhop::ui
