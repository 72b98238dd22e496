// KVP_RVPCTUNE.so: the tuning dialog's module. The dialog's widgets live on the host's GUI thread
// (the thread of its Qt application): the engine's thread asks for them there by queued calls.
// Destroy first cuts the dialog off from the engine, at once, then waits (boundedly) for the GUI
// thread to delete it, so a GUI thread that waits for the engine's thread cannot dead-lock it.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/tuning/control_dialog.h"
#include "engine/tuning/tuning_calls.h"

namespace {

using airhop::CControlDialog;
using airhop::TuningCallGate;

constexpr auto kDestroyWait = std::chrono::seconds(10);

struct Module {
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<TuningCallGate> gate;  // the session's; null when none
  QPointer<CControlDialog> dialog;       // GUI thread only
  int generation = 0;                    // counts sessions, so a late queued call knows its own
  bool gone = true;                      // no dialog of the current generation exists
};

Module& State() {
  static Module* m = new Module();  // the module is never unloaded
  return *m;
}

void Log(const std::shared_ptr<TuningCallGate>& gate, const char* line) {
  gate->Run([&](const PconTuningCalls& c) {
    if (c.log) c.log(c.context, line);
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int RVPCTUNE_Create(const PconTuningCalls* calls) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (calls == nullptr) return 0;
  auto gate = std::make_shared<TuningCallGate>(*calls);
  if (app == nullptr) {
    Log(gate, "tuning dialog: the host runs no Qt application; no dialog");
    return 0;
  }
  Module& m = State();
  int generation = 0;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.gate) return 0;
    m.gate = gate;
    m.gone = false;
    generation = ++m.generation;
  }
  auto create = [generation, gate] {
    Module& s = State();
    {
      std::lock_guard<std::mutex> hold(s.lock);
      if (s.generation != generation || s.gate != gate) return;  // destroyed before it was made
    }
    auto* dialog = new CControlDialog(gate);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    s.dialog = dialog;
  };
  if (QThread::currentThread() == app->thread())
    create();
  else
    QMetaObject::invokeMethod(app, create, Qt::QueuedConnection);
  return 1;
}

extern "C" __attribute__((visibility("default"))) void RVPCTUNE_Destroy(void) {
  Module& m = State();
  int generation = 0;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.gate) return;
    m.gate->Detach();
    m.gate.reset();
    generation = m.generation;
  }
  auto destroy = [generation] {
    Module& s = State();
    delete s.dialog.data();
    s.dialog = nullptr;
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.generation == generation) s.gone = true;
    s.changed.notify_all();
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    destroy();
    return;
  }
  QMetaObject::invokeMethod(app, destroy, Qt::QueuedConnection);
  std::unique_lock<std::mutex> hold(m.lock);
  m.changed.wait_for(hold, kDestroyWait, [&] { return m.gone || m.generation != generation; });
}
