#include "platform/ui/gui_thread.h"

#include <condition_variable>
#include <unordered_map>
#include <utility>

namespace airhop::ui {

// What a window (and a blocked sender) holds of its GUI thread: the thread while it takes work, null
// once it has shut down. Every call into the back end from another thread is made with `mutex` held.
struct GuiThread::Link {
  std::mutex mutex;
  GuiThread* thread = nullptr;
};

namespace {

struct WindowEntry {
  std::shared_ptr<GuiThread::Link> link;
  std::shared_ptr<WindowProc> proc;
};

// Every open window of the process by number. Numbers are never reused, so a stale target can only
// miss. The table is never destroyed: engine or session threads may still post while the process ends.
class WindowTable {
 public:
  WindowId Add(WindowEntry entry) {
    std::lock_guard lock(mutex_);
    const WindowId id = next_++;
    entries_.emplace(id, std::move(entry));
    return id;
  }
  std::shared_ptr<GuiThread::Link> Remove(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto link = std::move(it->second.link);
    entries_.erase(it);
    return link;
  }
  std::shared_ptr<GuiThread::Link> LinkOf(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.link;
  }
  std::shared_ptr<WindowProc> ProcOf(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.proc;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<WindowId, WindowEntry> entries_;
  WindowId next_ = 1;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;
  return *table;
}

// What a blocked caller waits on. It is finished when the queued task is destroyed, whether it ran or
// was thrown away by a GUI thread that shut down, so a caller is never left waiting.
struct CallState {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  bool ran = false;
  std::intptr_t result = 0;
};

struct Completion {
  explicit Completion(std::shared_ptr<CallState> s) : state(std::move(s)) {}
  ~Completion() {
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_cv.notify_all();
  }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  std::shared_ptr<CallState> state;
};

WindowId IdOf(void* context) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(context)); }

}  // namespace

// ---- Window ----

Window::Window(WindowId id) : id_(id) {
  target_.post = &detail::WindowPostThunk;
  target_.context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    Close();
    id_ = std::exchange(other.id_, 0);
    target_ = other.target_;
  }
  return *this;
}

void Window::Close() {
  if (id_ == 0) return;
  const WindowId id = std::exchange(id_, 0);
  if (auto link = Table().Remove(id)) {
    std::lock_guard lock(link->mutex);
    if (link->thread) link->thread->KillTimers(id);
  }
}

WindowId WindowOf(const NotifyTarget& target) {
  return target.post == &detail::WindowPostThunk ? IdOf(target.context) : 0;
}

void detail::WindowPostThunk(void* context, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  const WindowId id = IdOf(context);
  auto link = Table().LinkOf(id);
  if (!link) return;  // the window has closed: dropped
  std::lock_guard lock(link->mutex);
  if (link->thread == nullptr) return;
  link->thread->Enqueue([id, message, wparam, lparam] { GuiThread::Dispatch(id, message, wparam, lparam); });
}

// ---- GuiThread ----

GuiThread::GuiThread() : link_(std::make_shared<Link>()) { link_->thread = this; }

GuiThread::~GuiThread() { Detach(); }

void GuiThread::Detach() {
  std::lock_guard lock(link_->mutex);
  link_->thread = nullptr;
}

bool GuiThread::Post(std::function<void()> task) {
  std::lock_guard lock(link_->mutex);
  if (link_->thread == nullptr) return false;
  Enqueue(std::move(task));
  return true;
}

bool GuiThread::CallOn(const std::shared_ptr<Link>& link, const std::function<std::intptr_t()>& call,
                       std::intptr_t* result) {
  auto state = std::make_shared<CallState>();
  {
    auto completion = std::make_shared<Completion>(state);
    // `call` is only used while the caller waits below, so holding it by reference is safe.
    std::function<void()> task = [completion, &call] {
      const std::intptr_t r = call();
      std::lock_guard lock(completion->state->mutex);
      completion->state->ran = true;
      completion->state->result = r;
    };
    completion.reset();
    std::unique_lock lock(link->mutex);
    if (link->thread == nullptr) return false;
    if (link->thread->IsGuiThread()) {
      lock.unlock();
      task();
    } else {
      link->thread->Enqueue(std::move(task));
    }
  }
  std::unique_lock lock(state->mutex);
  state->finished_cv.wait(lock, [&] { return state->finished; });
  if (result) *result = state->result;
  return state->ran;
}

bool GuiThread::Invoke(const std::function<void()>& task) {
  return CallOn(link_, [&task]() -> std::intptr_t {
    task();
    return 0;
  }, nullptr);
}

std::intptr_t GuiThread::Send(const NotifyTarget& target, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) {
  const WindowId id = WindowOf(target);
  if (id == 0) {
    airhop::platform::PostTo(&target, message, wparam, lparam);
    return 0;
  }
  auto link = Table().LinkOf(id);
  if (!link) return 0;
  std::intptr_t result = 0;
  CallOn(link, [&]() { return Dispatch(id, message, wparam, lparam); }, &result);
  return result;
}

std::intptr_t GuiThread::Dispatch(WindowId window, std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
  auto proc = Table().ProcOf(window);
  if (!proc || !*proc) return 0;
  return (*proc)(message, wparam, lparam);
}

void GuiThread::PostQuit() {
  quit_.store(true, std::memory_order_release);
  std::lock_guard lock(link_->mutex);
  if (link_->thread) Wake();
}

Window GuiThread::CreateWindow(WindowProc proc) {
  return Window(Table().Add(WindowEntry{link_, std::make_shared<WindowProc>(std::move(proc))}));
}

bool GuiThread::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  return PumpUntil(done, [poll] { return poll; });
}

bool GuiThread::PumpUntil(const std::function<bool()>& done, const std::function<std::chrono::milliseconds()>& wait) {
  for (;;) {
    if (QuitRequested()) return false;
    if (done()) return true;
    ProcessPending(wait());
  }
}

}  // namespace airhop::ui
