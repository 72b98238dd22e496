#include "platform/ui_qt/qt_gui_thread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

// GCC says so with __SANITIZE_THREAD__, clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define AIRHOP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AIRHOP_TSAN 1
#endif
#endif
#if defined(AIRHOP_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace airhop::ui {

namespace {

// Qt's event queue hands a posted event over under a lock of its own library, which the thread
// checker does not see (Qt is not built for it): the task is announced to it at both ends.
void HandOver(void* event) {
#if defined(AIRHOP_TSAN)
  __tsan_release(event);
#else
  (void)event;
#endif
}
void TakeOver(void* event) {
#if defined(AIRHOP_TSAN)
  __tsan_acquire(event);
#else
  (void)event;
#endif
}

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Destroying the event destroys its task, which releases a sender blocked on it even when Qt throws
// the event away unrun (its receiver destroyed).
class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(kTaskEvent), task_(std::move(task)) {}
  void Run() {
    auto task = std::move(task_);
    if (task) task();
  }

 private:
  std::function<void()> task_;
};

class Receiver final : public QObject {
 protected:
  bool event(QEvent* e) override {
    TakeOver(e);
    if (e->type() == kTaskEvent) {
      static_cast<TaskEvent*>(e)->Run();
      return true;
    }
    return QObject::event(e);
  }
};

}  // namespace

void EnsureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "airhop";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process, as a program's application does
}

QtGuiThread::QtGuiThread() : receiver_(std::make_unique<Receiver>()), wake_timer_(std::make_unique<QTimer>()) {
  wake_timer_->setSingleShot(true);
  // A pump waits for a deadline of its own (the next check); a coarse timer may end the wait up to
  // 5 % early, and the pump then wakes a second time a few milliseconds later for the rest.
  wake_timer_->setTimerType(Qt::PreciseTimer);
}

QtGuiThread::~QtGuiThread() {
  Detach();
  timers_.clear();
  receiver_.reset();  // Qt destroys the events still queued for it, unrun
}

bool QtGuiThread::IsGuiThread() const { return QThread::currentThread() == receiver_->thread(); }

void QtGuiThread::Enqueue(std::function<void()> task) {
  auto* event = new TaskEvent(std::move(task));
  HandOver(event);
  QCoreApplication::postEvent(receiver_.get(), event);
}

void QtGuiThread::Wake() {
  if (auto* dispatcher = QAbstractEventDispatcher::instance(receiver_->thread())) dispatcher->wakeUp();
}

void QtGuiThread::ProcessPending(std::chrono::milliseconds max_wait) {
  wake_timer_->start(static_cast<int>(max_wait.count()));
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Events posted while the batch ran are delivered too before the caller's condition is tested.
  QCoreApplication::sendPostedEvents();
}

void QtGuiThread::SetTimer(WindowId window, std::uintptr_t timer_id, std::uint32_t interval_ms) {
  auto& timer = timers_[{window, timer_id}];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [window, timer_id] { Dispatch(window, WM_TIMER, timer_id, 0); });
  }
  timer->start(static_cast<int>(interval_ms));
}

void QtGuiThread::KillTimer(WindowId window, std::uintptr_t timer_id) {
  auto it = timers_.find({window, timer_id});
  if (it == timers_.end()) return;
  // The timer may be the one whose timeout is running right now: let Qt delete it afterwards.
  it->second->stop();
  it->second.release()->deleteLater();
  timers_.erase(it);
}

void QtGuiThread::KillTimers(WindowId window) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == window) {
      it->second->stop();
      it->second.release()->deleteLater();
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace airhop::ui
