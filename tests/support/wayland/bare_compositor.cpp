// A Wayland compositor that offers nothing: it accepts clients on the socket named by its one
// argument (an absolute path) and announces no global at all, as a desktop whose compositor lists
// no windows to its clients looks to a client that asks for its window list. Writes "ready" on
// standard output once clients can connect; ends on SIGTERM or when its standard input closes.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int Quit(int, void* data) {
  wl_display_terminate(static_cast<wl_display*>(data));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/' || std::strlen(argv[1]) >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "usage: bare_compositor /absolute/socket\n");
    return 2;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, argv[1]);
  ::unlink(argv[1]);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::perror("bare_compositor: socket");
    return 1;
  }
  wl_display* display = wl_display_create();
  if (display == nullptr || wl_display_add_socket_fd(display, fd) != 0) {
    std::fprintf(stderr, "bare_compositor: no display\n");
    return 1;
  }
  wl_event_loop* loop = wl_display_get_event_loop(display);
  wl_event_source* term = wl_event_loop_add_signal(loop, SIGTERM, Quit, display);
  // The test's end closes our input: the compositor goes with it.
  wl_event_source* input = wl_event_loop_add_fd(
      loop, 0, WL_EVENT_READABLE | WL_EVENT_HANGUP,
      [](int in, std::uint32_t, void* data) {
        char buffer[64];
        if (::read(in, buffer, sizeof buffer) <= 0) wl_display_terminate(static_cast<wl_display*>(data));
        return 0;
      },
      display);
  std::puts("ready");
  std::fflush(stdout);
  wl_display_run(display);
  wl_event_source_remove(input);
  wl_event_source_remove(term);
  wl_display_destroy(display);
  ::unlink(argv[1]);
  return 0;
}
