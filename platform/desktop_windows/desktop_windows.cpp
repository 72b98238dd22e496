/*
 * Lists the X11 windows of programs through XCB, finds one by WM_CLASS or process id, and asks a
 * window to close. Connect opens the display and interns the needed atoms once. TopLevelWindows
 * goes through each screen's root children, and FindClient descends into window-manager frames to
 * the first window that Describe can read. FindByClass and FindByProcess rebuild that list on
 * every call, while Close works from the atoms held in the Connection.
 */
#include "platform/desktop_windows/desktop_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"

namespace airhop::platform {

namespace {

// Frames of a reparenting window manager hold the program's window this many levels down at most.
constexpr int kFrameDepth = 2;
// Longest property read, in 32-bit units.
constexpr std::uint32_t kMaxPropertyWords = 1024;

// Frees an XCB reply with free when the scope ends, so every early return releases it; a null
// reply from a failed request tests false.
template <typename Reply>
struct Freed {
  Reply* reply;
  explicit Freed(Reply* r) : reply(r) {}
  ~Freed() { std::free(reply); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  explicit operator bool() const { return reply != nullptr; }
  Reply* operator->() const { return reply; }
};

}  // namespace

struct DesktopWindows::Connection {
  xcb_connection_t* c = nullptr;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t wm_protocols = XCB_ATOM_NONE;
  xcb_atom_t wm_delete_window = XCB_ATOM_NONE;

  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }

  // A failed intern gives XCB_ATOM_NONE, which Property treats as a missing property and Close as
  // having no delete protocol.
  xcb_atom_t Atom(const char* name) {
    Freed reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
  }

  // The property's bytes; empty when the window or the property is missing.
  std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return {};
    // Reads from offset 0 and at most kMaxPropertyWords 32-bit units, 4096 bytes; anything past
    // that is not returned.
    Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, kMaxPropertyWords),
                                       nullptr));
    // The server reports format 0 when the window has no such property.
    if (!reply || reply->format == 0) return {};
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.reply));
    const int bytes = xcb_get_property_value_length(reply.reply);
    return bytes > 0 ? std::string(value, static_cast<std::size_t>(bytes)) : std::string();
  }

  std::vector<xcb_window_t> Children(xcb_window_t window) {
    Freed reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* children = xcb_query_tree_children(reply.reply);
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.reply));
  }

  // The window's WM_CLASS and process; false when it has no WM_CLASS.
  bool Describe(xcb_window_t window, DesktopWindow* out) {
    const std::string wm_class = Property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (wm_class.empty()) return false;
    // WM_CLASS holds the instance and then the class, each ending in NUL, so "xterm\0XTerm\0"
    // gives "xterm" and "XTerm". With no NUL, the whole value is the instance and class_name is
    // left untouched.
    const std::size_t split = wm_class.find('\0');
    out->id = window;
    out->instance_name = wm_class.substr(0, split);
    if (split != std::string::npos) {
      const std::size_t end = wm_class.find('\0', split + 1);
      out->class_name = wm_class.substr(split + 1, end == std::string::npos ? std::string::npos : end - split - 1);
    }
    const std::string pid = Property(window, net_wm_pid, XCB_ATOM_CARDINAL);
    out->pid = 0;
    // The first four bytes are copied in host byte order; a shorter or missing value leaves pid 0.
    if (pid.size() >= 4) {
      std::uint32_t value = 0;
      std::memcpy(&value, pid.data(), 4);
      out->pid = static_cast<pid_t>(value);
    }
    out->title = Property(window, net_wm_name, utf8_string);
    // Without a UTF-8 _NET_WM_NAME, the older WM_NAME is used in whatever type it has.
    if (out->title.empty()) out->title = Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    return true;
  }

  // The program's window at or below a top-level window (a frame's client).
  bool FindClient(xcb_window_t window, int depth, DesktopWindow* out) {
    if (Describe(window, out)) return true;
    // With kFrameDepth 2, the search covers the top-level window, its children and their children,
    // depth first, and stops at the first window with WM_CLASS.
    if (depth == 0) return false;
    for (xcb_window_t child : Children(window)) {
      if (FindClient(child, depth - 1, out)) return true;
    }
    return false;
  }
};

std::unique_ptr<DesktopWindows> DesktopWindows::Connect(const char* display) {
  auto connection = std::make_unique<Connection>();
  connection->c = xcb_connect(display, nullptr);
  // On failure the Connection is freed here, and its destructor disconnects whatever xcb_connect
  // returned.
  if (connection->c == nullptr || xcb_connection_has_error(connection->c) != 0) return nullptr;
  connection->net_wm_pid = connection->Atom("_NET_WM_PID");
  connection->net_wm_name = connection->Atom("_NET_WM_NAME");
  connection->utf8_string = connection->Atom("UTF8_STRING");
  connection->wm_protocols = connection->Atom("WM_PROTOCOLS");
  connection->wm_delete_window = connection->Atom("WM_DELETE_WINDOW");
  return std::unique_ptr<DesktopWindows>(new DesktopWindows(std::move(connection)));
}

DesktopWindows::DesktopWindows(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
DesktopWindows::~DesktopWindows() = default;

std::vector<DesktopWindow> DesktopWindows::TopLevelWindows() {
  std::vector<DesktopWindow> windows;
  const xcb_setup_t* setup = xcb_get_setup(connection_->c);
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
    for (xcb_window_t top : connection_->Children(screens.data->root)) {
      DesktopWindow window;
      // A top-level window with no WM_CLASS within that depth is left out.
      if (connection_->FindClient(top, kFrameDepth, &window)) windows.push_back(std::move(window));
    }
  }
  return windows;
}

DesktopWindowId DesktopWindows::FindByClass(std::string_view class_name, ClassMatch match) {
  for (const DesktopWindow& window : TopLevelWindows()) {
    // kExact compares bytes, while the other mode folds only ASCII letters. The first match in
    // list order wins, and 0 means none matched.
    const bool same = match == ClassMatch::kExact ? window.class_name == class_name
                                                  : EqualsIgnoreCase(window.class_name, class_name);
    if (same) return window.id;
  }
  return 0;
}

DesktopWindowId DesktopWindows::FindByProcess(pid_t pid, std::string_view class_name) {
  // A pid of 0 or below matches nothing, because windows without _NET_WM_PID carry pid 0.
  if (pid <= 0) return 0;
  for (const DesktopWindow& window : TopLevelWindows()) {
    if (window.pid == pid && window.class_name == class_name) return window.id;
  }
  return 0;
}

bool DesktopWindows::Close(DesktopWindowId window) {
  if (window == 0 || connection_->wm_delete_window == XCB_ATOM_NONE) return false;
  const std::string protocols = connection_->Property(window, connection_->wm_protocols, XCB_ATOM_ATOM);
  bool takes_delete = false;
  // WM_PROTOCOLS is a list of 32-bit atoms; each whole atom is compared, and trailing bytes short
  // of four are ignored.
  for (std::size_t at = 0; at + 4 <= protocols.size(); at += 4) {
    std::uint32_t atom = 0;
    std::memcpy(&atom, protocols.data() + at, 4);
    takes_delete = takes_delete || atom == connection_->wm_delete_window;
  }
  if (!takes_delete) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = connection_->wm_protocols;
  event.data.data32[0] = connection_->wm_delete_window;
  event.data.data32[1] = XCB_CURRENT_TIME;
  // xcb_request_check waits for the server's verdict, so true means the request was accepted, not
  // that the window has closed.
  xcb_void_cookie_t cookie = xcb_send_event_checked(connection_->c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(connection_->c, cookie);
  const bool sent = error == nullptr;
  std::free(error);
  return sent;
}

}  // namespace airhop::platform
