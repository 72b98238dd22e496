// The painter: a Wayland client that tests drive over standard input, one command a line. It shows one
// full-screen xdg-shell window drawn in XRGB8888 through wl_shm and answers each command on standard
// output once the compositor has shown the frame the command asked for (the surface's frame
// callback), so a test never guesses when the screen has changed.
//
//   fill RRGGBB                     the whole window; forgets the rectangles
//   rect X Y W H RRGGBB             a rectangle on top of the scene
//   animate RRGGBB RRGGBB W STEP    background and a W-wide vertical bar moving STEP pixels a frame
//   stop                            ends the animation; its last frame stays
//   wait-size W H                   answers once a frame of that size is shown (after a mode change)
//   frames                          answers "frames N", the frames shown so far
//   wait-frames N                   answers "done W H" once N frames have been shown
//   quit
//
// Started with --app-id ID, the window carries that app id in place of "airhop-painter".
//
// Answers: "ready W H" once, when the first frame is shown; "done W H" for the drawing commands;
// "error TEXT" for a line it does not understand.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

struct Rect {
  int x, y, width, height;
  std::uint32_t rgb;
};

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  int width = 0, height = 0;
  bool busy = false;
  bool stale = false;  // of an old size: destroyed once the compositor releases it
};

struct Painter {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers;

  int width = 0, height = 0;                // the size the compositor asked for
  int committed_width = 0, committed_height = 0;
  int shown_width = 0, shown_height = 0;
  bool configured = false, in_flight = false, dirty = false, reply_due = false, ready_sent = false;
  int wait_width = -1, wait_height = -1;     // a wait-size command's size
  long wait_frames = -1;                     // a wait-frames command's count
  bool running = true;

  std::uint32_t background = 0;
  std::vector<Rect> rects;
  bool animating = false;
  std::uint32_t bar_rgb = 0;
  int bar_width = 0, bar_step = 0, bar_x = 0;
  long frames = 0;
};

void Answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string SizeText(const Painter& p) { return std::to_string(p.shown_width) + " " + std::to_string(p.shown_height); }

void BufferRelease(void* data, wl_buffer* buffer) {
  auto* b = static_cast<Buffer*>(data);
  b->busy = false;
  (void)buffer;
}
const wl_buffer_listener kBufferListener = {BufferRelease};

void DestroyBuffer(Buffer* b) {
  if (b->buffer != nullptr) wl_buffer_destroy(b->buffer);
  if (b->pixels != nullptr) ::munmap(b->pixels, b->bytes);
}

Buffer* FreeBuffer(Painter& p) {
  // Buffers of an old size go once the compositor has let go of them.
  std::erase_if(p.buffers, [](const std::unique_ptr<Buffer>& b) {
    if (!b->stale || b->busy) return false;
    DestroyBuffer(b.get());
    return true;
  });
  for (auto& b : p.buffers)
    if (!b->busy && !b->stale && b->width == p.width && b->height == p.height) return b.get();
  auto b = std::make_unique<Buffer>();
  b->width = p.width;
  b->height = p.height;
  b->bytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4;
  const int fd = ::memfd_create("airhop-painter", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
    std::perror("memfd");
    std::exit(1);
  }
  void* map = ::mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  b->pixels = static_cast<std::uint32_t*>(map);
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<std::int32_t>(b->bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, p.width, p.height, p.width * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
  p.buffers.push_back(std::move(b));
  return p.buffers.back().get();
}

void FillRect(Buffer* b, int x, int y, int width, int height, std::uint32_t rgb) {
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(b->width, x + width), y1 = std::min(b->height, y + height);
  for (int row = y0; row < y1; ++row)
    std::fill(b->pixels + static_cast<std::ptrdiff_t>(row) * b->width + x0,
              b->pixels + static_cast<std::ptrdiff_t>(row) * b->width + x1, rgb);
}

void FrameDone(void* data, wl_callback* callback, std::uint32_t time);
const wl_callback_listener kFrameListener = {FrameDone};

// Draws the scene into a free buffer and commits it with a frame callback.
void Draw(Painter& p) {
  Buffer* b = FreeBuffer(p);
  FillRect(b, 0, 0, b->width, b->height, p.background);
  for (const Rect& r : p.rects) FillRect(b, r.x, r.y, r.width, r.height, r.rgb);
  if (p.animating) FillRect(b, p.bar_x, 0, p.bar_width, b->height, p.bar_rgb);
  b->busy = true;
  wl_surface_attach(p.surface, b->buffer, 0, 0);
  wl_surface_damage_buffer(p.surface, 0, 0, b->width, b->height);
  wl_callback_add_listener(wl_surface_frame(p.surface), &kFrameListener, &p);
  wl_surface_commit(p.surface);
  p.committed_width = b->width;
  p.committed_height = b->height;
  p.in_flight = true;
  p.dirty = false;
}

// The scene changed: drawn now, or when the frame in flight has been shown.
void Changed(Painter& p) {
  p.dirty = true;
  if (p.configured && !p.in_flight) Draw(p);
}

void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto& p = *static_cast<Painter*>(data);
  wl_callback_destroy(callback);
  p.in_flight = false;
  ++p.frames;
  p.shown_width = p.committed_width;
  p.shown_height = p.committed_height;
  const bool current = !p.dirty && p.shown_width == p.width && p.shown_height == p.height;
  if (!p.ready_sent && current) {
    p.ready_sent = true;
    Answer("ready " + SizeText(p));
  } else if (p.reply_due && current) {
    p.reply_due = false;
    Answer("done " + SizeText(p));
  }
  if (p.wait_width == p.shown_width && p.wait_height == p.shown_height && current) {
    p.wait_width = p.wait_height = -1;
    Answer("done " + SizeText(p));
  }
  if (p.wait_frames >= 0 && p.frames >= p.wait_frames) {
    p.wait_frames = -1;
    Answer("done " + SizeText(p));
  }
  if (p.animating) {
    p.bar_x = p.width > 0 ? (p.bar_x + p.bar_step) % p.width : 0;
    p.dirty = true;
  }
  if (p.dirty) Draw(p);
}

void WmPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {WmPing};

void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  auto& p = *static_cast<Painter*>(data);
  // Zero leaves the size to the client: it keeps the one it has, or a first one of its own.
  if (width > 0 && height > 0 && (width != p.width || height != p.height)) {
    for (auto& b : p.buffers) b->stale = true;
    p.width = width;
    p.height = height;
    p.dirty = true;
  } else if (p.width == 0) {
    p.width = 640;
    p.height = 480;
    p.dirty = true;
  }
}
void ToplevelClose(void* data, xdg_toplevel*) { static_cast<Painter*>(data)->running = false; }
// Bound at version 2, the toplevel never gets the later events; they are listed for the listener's type.
void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                                 ToplevelCapabilities};

void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto& p = *static_cast<Painter*>(data);
  xdg_surface_ack_configure(surface, serial);
  p.configured = true;
  if (p.dirty && !p.in_flight) Draw(p);
}
const xdg_surface_listener kSurfaceListener = {SurfaceConfigure};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto& p = *static_cast<Painter*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    p.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    p.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
    p.wm_base = static_cast<xdg_wm_base*>(
        wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min<std::uint32_t>(version, 2)));
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

bool ParseColour(const std::string& text, std::uint32_t* rgb) {
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *rgb = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  return true;
}

void Handle(Painter& p, const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb;
  std::uint32_t c1 = 0, c2 = 0;
  if (verb == "fill" && in >> a && ParseColour(a, &c1)) {
    p.background = c1;
    p.rects.clear();
  } else if (verb == "rect") {
    Rect r{};
    if (!(in >> r.x >> r.y >> r.width >> r.height >> a) || !ParseColour(a, &r.rgb)) return Answer("error " + line);
    p.rects.push_back(r);
  } else if (verb == "animate") {
    if (!(in >> a >> b >> p.bar_width >> p.bar_step) || !ParseColour(a, &c1) || !ParseColour(b, &c2))
      return Answer("error " + line);
    p.background = c1;
    p.rects.clear();
    p.bar_rgb = c2;
    p.bar_x = 0;
    p.animating = true;
  } else if (verb == "stop") {
    p.animating = false;
    // The frame in flight is the last one; without one, the last is on the screen already.
    if (!p.in_flight && !p.dirty) return Answer("done " + SizeText(p));
    p.reply_due = true;
    return;
  } else if (verb == "wait-size") {
    if (!(in >> p.wait_width >> p.wait_height)) return Answer("error " + line);
    if (p.shown_width == p.wait_width && p.shown_height == p.wait_height && !p.dirty && !p.in_flight) {
      p.wait_width = p.wait_height = -1;
      Answer("done " + SizeText(p));
    }
    return;
  } else if (verb == "wait-frames") {
    if (!(in >> p.wait_frames)) return Answer("error " + line);
    if (p.frames >= p.wait_frames) {
      p.wait_frames = -1;
      Answer("done " + SizeText(p));
    }
    return;
  } else if (verb == "frames") {
    return Answer("frames " + std::to_string(p.frames));
  } else if (verb == "quit") {
    p.running = false;
    return;
  } else {
    return Answer("error " + line);
  }
  p.reply_due = true;
  Changed(p);
}

}  // namespace

int main(int argc, char** argv) {
  // --app-id ID: the app id the compositor lists the window under (a presentation program's, say).
  std::string appId = "airhop-painter";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--app-id") == 0) appId = argv[++i];
  Painter p;
  p.display = wl_display_connect(nullptr);
  if (p.display == nullptr) {
    std::fprintf(stderr, "painter: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(p.display);
  wl_registry_add_listener(registry, &kRegistryListener, &p);
  wl_display_roundtrip(p.display);
  if (p.compositor == nullptr || p.shm == nullptr || p.wm_base == nullptr) {
    std::fprintf(stderr, "painter: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  xdg_wm_base_add_listener(p.wm_base, &kWmBaseListener, &p);
  p.surface = wl_compositor_create_surface(p.compositor);
  p.xsurface = xdg_wm_base_get_xdg_surface(p.wm_base, p.surface);
  xdg_surface_add_listener(p.xsurface, &kSurfaceListener, &p);
  p.toplevel = xdg_surface_get_toplevel(p.xsurface);
  xdg_toplevel_add_listener(p.toplevel, &kToplevelListener, &p);
  xdg_toplevel_set_title(p.toplevel, "airhop painter");
  xdg_toplevel_set_app_id(p.toplevel, appId.c_str());
  xdg_toplevel_set_fullscreen(p.toplevel, nullptr);
  wl_surface_commit(p.surface);

  std::string input;
  while (p.running) {
    while (wl_display_prepare_read(p.display) != 0) wl_display_dispatch_pending(p.display);
    wl_display_flush(p.display);
    pollfd fds[2] = {{wl_display_get_fd(p.display), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(p.display);
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(p.display) != 0) break;
    } else {
      wl_display_cancel_read(p.display);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    if (wl_display_dispatch_pending(p.display) < 0) break;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[512];
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n <= 0) break;  // the test went away
      input.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        Handle(p, input.substr(0, end));
        input.erase(0, end + 1);
      }
    }
  }
  for (auto& b : p.buffers) DestroyBuffer(b.get());
  xdg_toplevel_destroy(p.toplevel);
  xdg_surface_destroy(p.xsurface);
  wl_surface_destroy(p.surface);
  wl_display_disconnect(p.display);
  return 0;
}
