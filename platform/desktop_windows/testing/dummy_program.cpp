// Test helper: a program that plays another vendor's utility or a desktop program. Copied under the
// name it is to have (a process is found by its executable's name).
//
//   dummy_program [--record=FILE] [--class=NAME] [--no-close] [ANY OTHER ARGUMENTS...]
//
// --record=FILE  appends "start <pid> <arguments after argv[0]>" when it starts, "window <id>" once
//                its window is shown and "closed <pid>" when its window was asked to close.
// --class=NAME   shows a window on $DISPLAY with WM_CLASS (<program name>, NAME) and _NET_WM_PID,
//                which ends the program when asked to close (WM_DELETE_WINDOW).
// --title=TEXT   the window's title (_NET_WM_NAME, UTF-8).
// --no-close     the window does not take WM_DELETE_WINDOW.
// --fullscreen   the window covers its screen and says so (_NET_WM_STATE_FULLSCREEN), as a window
//                manager would have set it; without one the property is set directly.
// Without a window it waits for a signal. Other arguments are only recorded.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_record;

void Record(const std::string& line) {
  if (g_record.empty()) return;
  if (FILE* out = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

int ShowWindow(const std::string& program, const std::string& window_class, const std::string& title, bool takes_close,
               bool full_screen) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  if (full_screen) {
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
  } else {
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 160, 90, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
  }
  std::string wm_class = program;
  wm_class.push_back('\0');
  wm_class += window_class;
  wm_class.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wm_class.size()), wm_class.data());
  if (!title.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
  }
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = Atom(c, "WM_DELETE_WINDOW");
  if (takes_close) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
  }
  xcb_map_window(c, window);
  // A round trip: the server has the window and its properties before anyone is told it is there.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  Record("window " + std::to_string(window));
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool close = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                       reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == delete_window;
    std::free(event);
    if (close) {
      Record("closed " + std::to_string(::getpid()));
      xcb_disconnect(c);
      return 0;
    }
  }
  xcb_disconnect(c);
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string window_class;
  std::string title;
  bool takes_close = true;
  bool full_screen = false;
  std::string line = "start " + std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--record=", 0) == 0) g_record = arg.substr(9);
    if (arg.rfind("--class=", 0) == 0) window_class = arg.substr(8);
    if (arg.rfind("--title=", 0) == 0) title = arg.substr(8);
    if (arg == "--no-close") takes_close = false;
    if (arg == "--fullscreen") full_screen = true;
    line += " " + arg;
  }
  Record(line);
  const char* slash = std::strrchr(argv[0], '/');
  if (!window_class.empty()) return ShowWindow(slash != nullptr ? slash + 1 : argv[0], window_class, title, takes_close, full_screen);
  for (;;) ::pause();
}
