// The API hook stand-in: a queue of reported stretches, read by the engine.
#include "outside/rvhk/rvhk.h"

#include <deque>
#include <mutex>

#define RVHK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Cap on waiting rectangles: when the queue is full, RVHK_ReportStretch drops the oldest, so a
// consumer that stops polling later sees at most the latest 64.
constexpr std::size_t kMaxQueued = 64;

// All hook state, guarded by lock; every exported call holds the lock for its whole body, so queue
// and last-stretch fields change together.
struct HookState {
  std::mutex lock;
  bool installed = false;
  bool suspended = false;
  bool stretch_jpeg = false;
  std::deque<RvhkRect> queue;
  bool have_last = false;
  RvhkRect last_source{}, last_destination{};
};

HookState& State() {
  // A function-local static, built on first use by whichever exported call comes first.
  static HookState state;
  return state;
}

}  // namespace

RVHK_EXPORT int InstallHook(void) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.installed = true;
  s.suspended = false;
  // Installing discards rectangles left from an earlier install, but have_last and the last
  // stretch are kept, so the stretch getters still answer after a reinstall.
  s.queue.clear();
  return 1;
}

RVHK_EXPORT int UnInstallHook(void) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Returns 1 only when the hook was installed, so a second uninstall in a row returns 0.
  const int was = s.installed ? 1 : 0;
  s.installed = false;
  s.queue.clear();
  return was;
}

RVHK_EXPORT void SuspendHook(int suspend) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.suspended = suspend != 0;
}

RVHK_EXPORT void SetStretchJpegMode(int on) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.stretch_jpeg = on != 0;
}

RVHK_EXPORT int GetHookRect(RvhkRect* rect) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!rect || s.queue.empty()) return 0;
  *rect = s.queue.front();
  s.queue.pop_front();
  return 1;
}

RVHK_EXPORT int CheckHookRect(void) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.queue.empty() ? 0 : 1;
}

RVHK_EXPORT int GetHookStretchSrcRect(RvhkRect* rect) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!rect || !s.have_last) return 0;
  *rect = s.last_source;
  return 1;
}

RVHK_EXPORT int GetHookStretchDestRect(RvhkRect* rect) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!rect || !s.have_last) return 0;
  *rect = s.last_destination;
  return 1;
}

RVHK_EXPORT int RVHK_ReportStretch(const RvhkRect* source, const RvhkRect* destination) {
  HookState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!source || !destination || !s.installed || s.suspended) return 0;
  // When the queue is full, its oldest entry goes before the new one is added. Only the
  // destination is queued; the source is kept only as the latest one.
  if (s.queue.size() >= kMaxQueued) s.queue.pop_front();
  s.queue.push_back(*destination);
  s.last_source = *source;
  s.last_destination = *destination;
  s.have_last = true;
  return 1;
}
