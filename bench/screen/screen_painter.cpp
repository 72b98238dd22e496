/*
 * Owns an X display connection, a full-screen override-redirect window and a graphics context,
 * plus one shared-memory XImage per prepared picture. Prepare copies a picture into a new segment,
 * attaches it to the server and has the server read it once. Show then puts any part of it into
 * the window, and Sync waits for the server to finish. Prepare, Show and Sync assume the
 * constructor found a display with MIT-SHM, which ok() reports.
 */
#include "bench/screen/screen_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace airhop::bench {

// One prepared picture: the segment both the server and this client map, and the XImage that
// describes it.
struct ScreenPainter::Shared {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
};

ScreenPainter::ScreenPainter(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  // Without a display or MIT-SHM, display_ and window_ stay empty, so ok() is false and nothing
  // may be prepared.
  if (!d || !XShmQueryExtension(d)) {
    if (d) XCloseDisplay(d);
    return;
  }
  display_ = d;
  const int screen = DefaultScreen(d);
  width_ = DisplayWidth(d, screen);
  height_ = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  // Override-redirect keeps a window manager from placing or decorating the window, so it lies
  // exactly over the screen at (0, 0).
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(d, screen);
  window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                          0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, window_);
  gc_ = XCreateGC(d, window_, 0, nullptr);
  // XSync makes sure the window is mapped before the first picture is shown.
  XSync(d, False);
}

ScreenPainter::~ScreenPainter() {
  Display* d = static_cast<Display*>(display_);
  if (!d) return;
  for (Shared* s : images_) {
    // The server detaches first, and XSync waits for that, before the client's own mapping goes
    // away.
    XShmDetach(d, &s->info);
    XSync(d, False);
    // data points into the segment, not into memory XDestroyImage could free, so it is cleared
    // before the image is destroyed.
    s->image->data = nullptr;
    XDestroyImage(s->image);
    shmdt(s->info.shmaddr);
    delete s;
  }
  XFreeGC(d, static_cast<GC>(gc_));
  XCloseDisplay(d);
}

int ScreenPainter::Prepare(const Pixels& pixels) {
  Display* d = static_cast<Display*>(display_);
  const int screen = DefaultScreen(d);
  auto* s = new Shared;
  s->image = XShmCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, nullptr, &s->info,
                             static_cast<unsigned>(pixels.width), static_cast<unsigned>(pixels.height));
  // The row stride is the server's bytes_per_line, which may be wider than width × 4. That is why
  // the copy below goes row by row.
  const std::size_t size = static_cast<std::size_t>(s->image->bytes_per_line) * pixels.height;
  s->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
  shmctl(s->info.shmid, IPC_RMID, nullptr);  // gone with the last detach, even after a crash
  s->info.readOnly = False;
  s->image->data = s->info.shmaddr;
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(s->image->data + static_cast<std::size_t>(y) * s->image->bytes_per_line,
                pixels.data.data() + static_cast<std::size_t>(y) * pixels.width, static_cast<std::size_t>(pixels.width) * 4);
  XShmAttach(d, &s->info);
  // The X server maps a segment's pages the first time it reads them, which for a whole screen took
  // 27-61 ms here instead of 1-2 ms: read once now into a pixmap, so that a workload's first showing
  // of the picture costs the server what every later one does.
  const Pixmap warm = XCreatePixmap(d, window_, static_cast<unsigned>(pixels.width), static_cast<unsigned>(pixels.height),
                                    static_cast<unsigned>(s->image->depth));
  XShmPutImage(d, warm, static_cast<GC>(gc_), s->image, 0, 0, 0, 0, static_cast<unsigned>(pixels.width),
               static_cast<unsigned>(pixels.height), False);
  XFreePixmap(d, warm);
  XSync(d, False);
  images_.push_back(s);
  // Indexes count up from 0 in the order of preparation and stay valid until destruction.
  return static_cast<int>(images_.size()) - 1;
}

void ScreenPainter::Show(int index, const Box& part, int x, int y) {
  Display* d = static_cast<Display*>(display_);
  // at() throws for an index Prepare never returned. The final False asks for no completion event,
  // so Sync is what confirms the upload.
  XShmPutImage(d, window_, static_cast<GC>(gc_), images_.at(static_cast<std::size_t>(index))->image, part.x, part.y, x, y,
               static_cast<unsigned>(part.w), static_cast<unsigned>(part.h), False);
}

void ScreenPainter::Sync() { XSync(static_cast<Display*>(display_), False); }

}  // namespace airhop::bench
