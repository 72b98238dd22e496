// The GUI thread: the one thread that owns the program's windows, and the way other threads reach it.
//
// A window here is a window procedure registered with a GUI thread. Its handle, as other threads and
// the engine library see it, is a `NotifyTarget` whose post queues the message for the GUI thread and
// returns at once. The target carries only the window's number, never a pointer, so a copy that a
// session or engine thread keeps after the window closed stays harmless: its posts are dropped.
//
// What Windows programs do with their message loop maps as follows:
//   PostMessage(hwnd, ...)            -> PostTo(&window.target(), ...) from any thread
//   SendMessage(hwnd, ...) (worker)   -> GuiThread::Send(target, ...): blocks until the GUI thread ran
//                                        the window procedure, and returns its result
//   PeekMessage/Sleep(1) wait loops   -> GuiThread::PumpUntil(condition)
//   PostQuitMessage / WM_QUIT         -> GuiThread::PostQuit / the quit flag that ends every pump
//   SetTimer / KillTimer              -> GuiThread::SetTimer / KillTimer (WM_TIMER, wParam the id)
//
// Back ends: ScriptedGuiThread (tests, no toolkit) and QtGuiThread (platform/ui_qt).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/notify_target.h"
#include "platform/ui/ui_types.h"

namespace airhop::ui {

using WindowId = std::uint64_t;  // 0 is no window
using WindowProc = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>;

class GuiThread;

namespace detail {
// The post function of every window's target.
void WindowPostThunk(void* context, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
}  // namespace detail

// A window registered with a GUI thread; closing it (destruction) unregisters it. Move-only.
class Window {
 public:
  Window() = default;
  ~Window() { Close(); }
  Window(Window&& other) noexcept : id_(other.id_), target_(other.target_) { other.id_ = 0; }
  Window& operator=(Window&& other) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  // The handle to give to other threads and libraries (by value).
  const NotifyTarget& target() const { return target_; }
  bool open() const { return id_ != 0; }
  // Closes the window: messages still queued for it and later posts are dropped, and a thread
  // blocked in Send to it returns 0. Its timers stop.
  void Close();

 private:
  friend class GuiThread;
  explicit Window(WindowId id);
  WindowId id_ = 0;
  NotifyTarget target_{};
};

// The window number behind a target made by a Window, or 0 for any other target.
WindowId WindowOf(const NotifyTarget& target);

class GuiThread {
 public:
  // What windows hold of their GUI thread (internal to the implementation).
  struct Link;

  GuiThread();
  virtual ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // ---- any thread ----

  // Runs `task` on the GUI thread and waits until it ran; on the GUI thread itself it runs at once.
  // False when the GUI thread has shut down and the task did not run.
  bool Invoke(const std::function<void()>& task);
  // Queues `task` for the GUI thread without waiting. False when the GUI thread has shut down.
  bool Post(std::function<void()> task);

  // SendMessage: runs the window procedure of `target` on its GUI thread and returns its result; 0
  // when the window is closed or its GUI thread has shut down. A target that is not a window of ours
  // is posted to instead (0 is returned at once).
  static std::intptr_t Send(const NotifyTarget& target, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam);

  // WM_QUIT: every pump, now and later, returns false.
  void PostQuit();
  bool QuitRequested() const { return quit_.load(std::memory_order_acquire); }

  virtual bool IsGuiThread() const = 0;

  // ---- GUI thread only ----

  Window CreateWindow(WindowProc proc);

  // Dispatches messages until `done` holds (true) or a quit is posted (false). `done` is tested before
  // the first wait, after every batch of messages and at least every `poll`, so conditions that other
  // threads change without posting are seen too.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds poll = std::chrono::milliseconds(10));
  // The same, with each wait as long as `wait` says when it starts (the time to a caller's next
  // deadline), so that a thread with nothing due sleeps until then.
  bool PumpUntil(const std::function<bool()>& done, const std::function<std::chrono::milliseconds()>& wait);

  // A timer of `window` posts WM_TIMER (wParam `timer_id`) every `interval_ms` until killed or the window
  // closes; setting an existing id restarts it.
  virtual void SetTimer(WindowId window, std::uintptr_t timer_id, std::uint32_t interval_ms) = 0;
  virtual void KillTimer(WindowId window, std::uintptr_t timer_id) = 0;

  // Runs the window procedure of `window` here and now (the GUI thread's side of Send and Post).
  static std::intptr_t Dispatch(WindowId window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

 protected:
  // Back end: queues a task for the GUI thread; must not block on the GUI thread's work. Called with
  // the thread's link held, so the back end is alive.
  virtual void Enqueue(std::function<void()> task) = 0;
  // Back end, GUI thread: waits at most `max_wait` for work and runs what arrived.
  virtual void ProcessPending(std::chrono::milliseconds max_wait) = 0;
  // Back end: wakes a ProcessPending that is waiting.
  virtual void Wake() = 0;
  // Back end: called by CreateWindow's windows when they close, to stop their timers.
  virtual void KillTimers(WindowId window) = 0;

  // A derived class calls this first in its destructor: from then on nothing more is queued, and
  // Invoke/Post/Send return false or 0. Tasks still queued are then destroyed unrun by the back end,
  // which releases their blocked senders.
  void Detach();

 private:
  friend class Window;
  friend void detail::WindowPostThunk(void*, std::uint32_t, std::uintptr_t, std::intptr_t);
  // Runs `call` on the GUI thread behind `link` and waits; false when it did not run.
  static bool CallOn(const std::shared_ptr<Link>& link, const std::function<std::intptr_t()>& call,
                     std::intptr_t* result);
  std::shared_ptr<Link> link_;
  std::atomic<bool> quit_{false};
};

}  // namespace airhop::ui
