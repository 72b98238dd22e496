/*
 * Keeps a live picture of the compositor's monitors and top-level windows. It binds wl_output, the
 * xdg-output manager and the wlroots foreign-toplevel manager from the registry, and their
 * listener callbacks write into one State. Open connects, does three roundtrips so the first
 * answers are in, then starts Run on a thread that dispatches every later event while holding
 * State::lock; the public queries take the same lock. Each completed output description goes
 * through Publish, which sets the auto-reset changed event only when the list of completed outputs
 * differs from the last one published.
 */
#include "platform/screen/wayland_desktop.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/text.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace airhop::platform {

// Each output is taken at most once (the break), in the order of `outputs`. A stream without a
// width or height matches on place alone; otherwise its size must equal the output's logical or
// mode size. With the two test monitors, a stream at 1920,0 sized 1280x720 picks RIGHT by its
// logical size. A stream at 0,0 sized 800x600 picks nothing, so the fallback returns both.
std::vector<std::string> CastOutputNames(const std::vector<WaylandOutput>& outputs,
                                         std::span<const CastStream> streams) {
  std::vector<std::string> cast;
  for (const WaylandOutput& o : outputs) {
    for (const CastStream& s : streams) {
      const bool sameSize = s.width == 0 || s.height == 0 ||
                            (s.width == o.logicalWidth && s.height == o.logicalHeight) ||
                            (s.width == o.width && s.height == o.height);
      if (s.x == o.x && s.y == o.y && sameSize) {
        cast.push_back(o.name);
        break;
      }
    }
  }
  if (cast.empty())
    for (const WaylandOutput& o : outputs) cast.push_back(o.name);
  return cast;
}

struct WaylandDesktop::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;

  // One bound wl_output, keyed in `outputs` by its registry global; `state` lets the callbacks,
  // which receive only this struct, reach Publish.
  struct Output {
    State* state = nullptr;
    std::uint32_t global = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput now;
    bool done = false;  // its first description is complete
  };
  // `outputs` holds the wl_output proxies the window entered, compared by pointer against
  // Output::output.
  struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId;
    bool fullScreen = false, minimised = false;
    std::set<wl_output*> outputs;
  };
  // std::map: the listeners hold pointers to the values, which must not move.
  std::map<std::uint32_t, Output> outputs;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> windows;
  std::vector<WaylandOutput> published;  // the outputs as OutputsChanged last told of them

  mutable std::mutex lock;  // the fields above, while the thread dispatches and while they are read
  // Set by Run when it ends without a stop request.
  bool broken = false;
  // Set by Publish, and by Run when it ends with the connection broken.
  Event changed{Event::Reset::kAuto};
  Event stop;
  std::thread thread;

  // Outputs whose first description has not completed are left out, so a half-described monitor is
  // never published.
  std::vector<WaylandOutput> Current() const {
    std::vector<WaylandOutput> out;
    for (const auto& [global, o] : outputs)
      if (o.done) out.push_back(o.now);
    return out;
  }
  // After a description completed: tells of it when the monitors differ from what was told.
  void Publish() {
    std::vector<WaylandOutput> now = Current();
    if (now == published) return;
    published = std::move(now);
    changed.Set();
  }
  void AddXdgOutput(Output& o);
};

namespace {

using State = WaylandDesktop::State;
using Output = WaylandDesktop::State::Output;

// wl_output (version 2): the current mode, and done after each batch.
void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
// Only the mode flagged current is kept; other advertised modes are ignored.
void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  auto* o = static_cast<Output*>(data);
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  o->now.width = width;
  o->now.height = height;
}
// Ends a batch for wl_output's done and, before xdg-output version 3, for xdg-output's done. It
// runs inside dispatch, so it runs under State::lock once Run owns the connection.
void OutputDone(void* data, wl_output*) {
  auto* o = static_cast<Output*>(data);
  o->done = true;
  o->state->Publish();
}
void OutputScale(void*, wl_output*, std::int32_t) {}
void OutputName(void*, wl_output*, const char*) {}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone, OutputScale, OutputName,
                                            OutputDescription};

// xdg-output: the name and the place on the desktop. From version 3 on its batch ends with
// wl_output's done; before, with its own.
void XdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->now.x = x;
  o->now.y = y;
}
void XdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* o = static_cast<Output*>(data);
  o->now.logicalWidth = width;
  o->now.logicalHeight = height;
}
// data is the same Output the wl_output listener gets, so the missing wl_output argument does not
// matter.
void XdgDone(void* data, zxdg_output_v1*) { OutputDone(data, nullptr); }
void XdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->now.name = name ? name : ""; }
void XdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener = {XdgPosition, XdgSize, XdgDone, XdgName, XdgDescription};

void ToplevelTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
// Events for a handle not in `windows` are dropped; ToplevelEnter, ToplevelLeave and ToplevelState
// check the same way.
void ToplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
  auto* s = static_cast<State*>(data);
  if (auto it = s->windows.find(handle); it != s->windows.end()) it->second.appId = appId ? appId : "";
}
void ToplevelEnter(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  auto* s = static_cast<State*>(data);
  if (auto it = s->windows.find(handle); it != s->windows.end()) it->second.outputs.insert(output);
}
void ToplevelLeave(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  auto* s = static_cast<State*>(data);
  if (auto it = s->windows.find(handle); it != s->windows.end()) it->second.outputs.erase(output);
}
void ToplevelState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
  auto* s = static_cast<State*>(data);
  auto it = s->windows.find(handle);
  if (it == s->windows.end()) return;
  bool full = false, minimised = false;
  // The array holds 32-bit state values and its size is in bytes, so a size of 8 means two states,
  // in any order.
  const auto* items = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    full = full || items[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN;
    minimised = minimised || items[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
  }
  // Each state event replaces both flags, so an event without the full-screen state clears it.
  it->second.fullScreen = full;
  it->second.minimised = minimised;
}
void ToplevelDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void ToplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* s = static_cast<State*>(data);
  // The entry is gone before the proxy is destroyed, and no event for the handle follows the
  // destroy.
  s->windows.erase(handle);
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void ToplevelParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    ToplevelTitle, ToplevelAppId, ToplevelEnter, ToplevelLeave, ToplevelState, ToplevelDone, ToplevelClosed,
    ToplevelParent};

void ManagerToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* s = static_cast<State*>(data);
  // operator[] creates the entry before the listener is added, so the handle's first events find
  // it.
  s->windows[handle].handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, s);
}
void ManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  auto* s = static_cast<State*>(data);
  // The manager sends nothing more: every window is dropped. A null `toplevels` makes ListsWindows
  // and FullScreenWindowOf answer false from then on.
  for (auto& [handle, w] : s->windows) zwlr_foreign_toplevel_handle_v1_destroy(handle);
  s->windows.clear();
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  s->toplevels = nullptr;
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {ManagerToplevel, ManagerFinished};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* s = static_cast<State*>(data);
  // Version 2 is bound even where the compositor offers more, so only version 2's events reach
  // kOutputListener.
  if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
    // The map node's address stays fixed, so &o can serve as listener data for as long as the
    // output is bound.
    Output& o = s->outputs[name];
    o.state = s;
    o.global = name;
    o.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(o.output, &kOutputListener, &o);
    // The xdg-output manager may be announced before or after the outputs. This line and the loop
    // in the manager branch cover both orders, and AddXdgOutput skips an output that already has
    // an xdg object.
    if (s->xdgOutputs) s->AddXdgOutput(o);
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
    s->xdgOutputs = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
    for (auto& [global, o] : s->outputs) s->AddXdgOutput(o);
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && version >= 2) {
    s->toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
    zwlr_foreign_toplevel_manager_v1_add_listener(s->toplevels, &kManagerListener, s);
  }
}
// Only removed outputs are handled; the removal of any other global is ignored.
void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* s = static_cast<State*>(data);
  auto it = s->outputs.find(name);
  if (it == s->outputs.end()) return;
  // Windows lose the pointer before the proxy is destroyed, so a later proxy at the same address
  // cannot match a stale entry.
  for (auto& [handle, w] : s->windows) w.outputs.erase(it->second.output);
  if (it->second.xdg) zxdg_output_v1_destroy(it->second.xdg);
  wl_output_destroy(it->second.output);
  s->outputs.erase(it);
  // A removed output that was published makes the list differ, so OutputsChanged is set.
  s->Publish();
}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

}  // namespace

void State::AddXdgOutput(Output& o) {
  // Keeps one xdg object per output, and does nothing while no manager is bound.
  if (o.xdg != nullptr || xdgOutputs == nullptr) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdgListener, &o);
}

WaylandDesktop::WaylandDesktop() : state_(std::make_unique<State>()) {}

WaylandDesktop::~WaylandDesktop() {
  State& s = *state_;
  // The thread is stopped and joined before any proxy is destroyed, since it dispatches into these
  // objects. The display is disconnected last.
  s.stop.Set();
  if (s.thread.joinable()) s.thread.join();
  for (auto& [handle, w] : s.windows) zwlr_foreign_toplevel_handle_v1_destroy(handle);
  if (s.toplevels) zwlr_foreign_toplevel_manager_v1_destroy(s.toplevels);
  for (auto& [global, o] : s.outputs) {
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    wl_output_destroy(o.output);
  }
  if (s.xdgOutputs) zxdg_output_manager_v1_destroy(s.xdgOutputs);
  if (s.registry) wl_registry_destroy(s.registry);
  if (s.display) wl_display_disconnect(s.display);
}

std::unique_ptr<WaylandDesktop> WaylandDesktop::Open(const char* display, std::string* why) {
  // Uses new rather than make_unique because the constructor is private.
  std::unique_ptr<WaylandDesktop> desktop(new WaylandDesktop());
  State& s = *desktop->state_;
  s.display = wl_display_connect(display);
  if (s.display == nullptr) {
    *why = std::string("no Wayland compositor answers: ") + std::strerror(errno);
    return nullptr;
  }
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, &s);
  // The globals; then what the outputs and the window list say of themselves at once; then the
  // windows' own first descriptions.
  for (int round = 0; round < 3; ++round) {
    // Each roundtrip waits until the compositor has answered every request sent so far, including
    // the binds made by callbacks in the previous round.
    if (wl_display_roundtrip(s.display) < 0) {
      *why = "the Wayland compositor closed the connection";
      return nullptr;
    }
  }
  // The starting list counts as already told, so OutputsChanged is first set by a later
  // difference.
  s.published = s.Current();
  // The thread holds a raw pointer; the destructor joins it before state_ is destroyed.
  s.thread = std::thread([d = desktop.get()] { d->Run(); });
  return desktop;
}

void WaylandDesktop::Run() {
  State& s = *state_;
  const int stopFd = s.stop.PollFd();
  while (!s.stop.IsSet()) {
    bool failed = false;
    {
      // prepare_read fails while events are queued, so they are dispatched until the queue is
      // empty. This happens under the lock because the callbacks write State.
      std::lock_guard<std::mutex> hold(s.lock);
      while (!failed && wl_display_prepare_read(s.display) != 0) failed = wl_display_dispatch_pending(s.display) < 0;
    }
    if (failed) break;
    // Sends the requests the callbacks made before going to sleep.
    wl_display_flush(s.display);
    pollfd fds[2] = {{wl_display_get_fd(s.display), POLLIN, 0}, {stopFd, POLLIN, 0}};
    // With a stop descriptor, it sleeps until the compositor or stop wakes it; without one, it
    // wakes every 100 ms to recheck IsSet.
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? -1 : 100);
    // A prepared read must always be ended: it is cancelled on timeout, on stop or on error. The
    // loop is left only on hangup or error from the compositor's descriptor.
    if (n <= 0 || (fds[0].revents & POLLIN) == 0) {
      wl_display_cancel_read(s.display);
      if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
      continue;
    }
    // Reading happens outside the lock; only dispatching, which runs the callbacks, takes it.
    if (wl_display_read_events(s.display) != 0) break;
    std::lock_guard<std::mutex> hold(s.lock);
    if (wl_display_dispatch_pending(s.display) < 0) break;
  }
  // Only an ending that was not asked for counts as broken; waiters on OutputsChanged are woken so
  // they can check Broken.
  if (!s.stop.IsSet()) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.broken = true;
    s.changed.Set();
  }
}

bool WaylandDesktop::ListsWindows() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->toplevels != nullptr;
}

std::vector<WaylandOutput> WaylandDesktop::Outputs() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->Current();
}

bool WaylandDesktop::FullScreenWindowOf(std::span<const std::string_view> appIds,
                                        const std::vector<std::string>& outputNames) const {
  const State& s = *state_;
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.toplevels == nullptr) return false;
  for (const auto& entry : s.windows) {
    const State::Toplevel& w = entry.second;
    // Windows without an app id never match, even when `appIds` holds an empty string.
    if (!w.fullScreen || w.minimised || w.appId.empty()) continue;
    if (std::none_of(appIds.begin(), appIds.end(), [&](std::string_view id) { return EqualsIgnoreCase(w.appId, id); }))
      continue;
    // A window counts if an output it entered is still bound and has its xdg name in
    // `outputNames`.
    for (const auto& [global, o] : s.outputs)
      if (w.outputs.count(o.output) != 0 &&
          std::find(outputNames.begin(), outputNames.end(), o.now.name) != outputNames.end())
        return true;
  }
  return false;
}

// The caller waits on the event itself; it lives as long as this object.
Event& WaylandDesktop::OutputsChanged() { return state_->changed; }

bool WaylandDesktop::Broken() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->broken;
}

}  // namespace airhop::platform
