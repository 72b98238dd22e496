#include "platform/screen/x11_screen.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/screen/x11_monitors.h"
#include "platform/screen/x11_randr_lock.h"

namespace airhop::platform {

namespace {

// A shared-memory segment as large as one screen, reused by every read of that screen.
struct ShmBuffer {
  XShmSegmentInfo info{};
  bool attached = false;
  std::size_t size = 0;
};

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A new shared-memory segment of `size` bytes (zero-filled), attached to the server.
bool AttachSegment(Display* dpy, std::size_t size, XShmSegmentInfo* info) {
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  // Marked for removal at once: the segment goes away with the last detach, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (addr == reinterpret_cast<void*>(-1)) return false;
  info->shmid = id;
  info->shmaddr = static_cast<char*>(addr);
  info->readOnly = False;
  auto* previous = XSetErrorHandler(IgnoreErrors);
  const bool ok = XShmAttach(dpy, info) && (XSync(dpy, False), true);
  XSetErrorHandler(previous);
  if (!ok) shmdt(addr);
  return ok;
}

// Copies n 32-bit pixels, clearing each one's unused byte; a loop the compiler vectorises.
void CopyColour(std::uint8_t* __restrict out, const std::uint8_t* __restrict in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    v &= 0x00FFFFFFu;
    std::memcpy(out + 4 * i, &v, 4);
  }
}

// Clears the unused byte of n 32-bit pixels in place.
void ClearUnusedBytes(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    v &= 0x00FFFFFFu;
    std::memcpy(p + 4 * i, &v, 4);
  }
}

// A copy into a pixmap of the screen's depth (24) defines its 24 planes only: the fourth byte of each
// pixel is left as the server pleases, and a read that lands in place clears it here. Past this many
// bytes such a read is a shared-memory image request instead, whose plane mask has the server clear
// it: a second pass over a large read would cost more than the wait for its reply.
constexpr std::size_t kClearedInPlaceBytes = std::size_t{1} << 20;

}  // namespace

struct X11Screen::Impl {
  std::mutex lock;
  Display* dpy = nullptr;
  bool shm = false;
  // The server makes pixmaps of shared memory: a read may then be a copy into one, which has no
  // reply of its own.
  bool shmPixmaps = false;
  bool fixes = false;
  bool damage = false;
  int damageEvent = 0, damageError = 0;
  int fixesEvent = 0;
  // The cursor's picture, fetched again only after the server said it changed.
  bool cursorNotify = false;  // the server tells of cursor changes
  bool cursorStale = true;
  CursorImage cursor;
  // XInput 2 raw motion: every move of a pointer device, whichever window it is over.
  int xiOpcode = 0;
  bool pointerEvents = false;
  bool pointerMoved = false;  // a move came since the pointer was last asked for
  std::uint64_t pointerReports = 0;  // moves and cursor notifications drained so far
  bool pointerKnown = false;  // the pointer was asked for
  // One X screen: its root window, its shared-memory buffer and its damage.
  struct Screen {
    int number = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0, height = 0;  // the root window's size when the displays were last read
    int originX = 0;            // the root's place on the virtual desktop
    ShmBuffer buffer;
    std::uint32_t copyGc = 0;  // copies its pixels into shared pixmaps, windows included; 0 not yet made
    bool copyGcRefused = false;
    int inPlaceFormat = -1;  // 1 when its pixels are 32-bit blue-green-red (reads may land in place); -1 not yet known
    Damage damage = 0;
    bool damageSeen = false;  // a notification came since the last subtraction
    bool subtracted = false;  // the damage was emptied at least once
  };
  std::vector<Screen> screens;
  // One display: a monitor of a screen (or a screen without monitors), as X11Monitors lists it.
  struct Monitor {
    std::size_t screen = 0;  // index into screens
    X11Monitor info;
    bool watched = false;       // its changes were asked for: damage inside it is kept for it
    std::vector<RECT> pending;  // changes not yet taken, in display coordinates
  };
  std::vector<Monitor> displays;
  // Memory handed out by AllocatePixels and attached to the server.
  struct Shared {
    XShmSegmentInfo* info;
    std::size_t size;
  };
  std::vector<Shared> shared;

  ~Impl() {
    if (!dpy) return;
    for (Screen& s : screens) {
      if (s.copyGc) xcb_free_gc(XGetXCBConnection(dpy), s.copyGc);
      if (s.damage) XDamageDestroy(dpy, s.damage);
      if (s.buffer.attached) {
        XShmDetach(dpy, &s.buffer.info);
        XSync(dpy, False);
        shmdt(s.buffer.info.shmaddr);
      }
    }
    std::lock_guard randr(X11RandrLock());
    XCloseDisplay(dpy);
  }

  void DropShm(Screen& s) {
    if (!s.buffer.attached) return;
    XShmDetach(dpy, &s.buffer.info);
    XSync(dpy, False);
    shmdt(s.buffer.info.shmaddr);
    s.buffer = ShmBuffer{};
  }

  // Reads the displays from the server again; true when any display's place or size changed or
  // displays came or went. A display that kept its rectangle keeps its untaken changes.
  bool Refresh() {
    std::vector<X11Monitor> now;
    {
      std::lock_guard randr(X11RandrLock());
      now = EnumerateX11Monitors(dpy);
    }
    bool changed = now.size() != displays.size();
    std::vector<Monitor> next;
    for (std::size_t i = 0; i < now.size(); ++i) {
      Monitor m;
      m.info = now[i];
      for (std::size_t k = 0; k < screens.size(); ++k)
        if (screens[k].number == now[i].screen) m.screen = k;
      Screen& s = screens[m.screen];
      if (s.width != now[i].screenWidth || s.height != now[i].screenHeight) {
        // A buffer of the old size no longer fits a read of the whole screen.
        DropShm(s);
        s.width = now[i].screenWidth;
        s.height = now[i].screenHeight;
      }
      s.originX = now[i].desktopX - now[i].x;
      if (i < displays.size()) {
        const X11Monitor& was = displays[i].info;
        const bool same = was.screen == m.info.screen && was.x == m.info.x && was.y == m.info.y &&
                          was.width == m.info.width && was.height == m.info.height;
        changed = changed || !same || was.desktopX != m.info.desktopX || was.desktopY != m.info.desktopY ||
                  was.primary != m.info.primary;
        m.watched = displays[i].watched;
        if (same) {
          m.pending = std::move(displays[i].pending);
        } else if (m.watched) {
          // A monitor moved or resized shows other pixels everywhere, though nothing was drawn.
          m.pending = {RECT{0, 0, m.info.width, m.info.height}};
        }
      }
      next.push_back(std::move(m));
    }
    displays = std::move(next);
    return changed;
  }

  // Subtracts the screen's damage and gives each watched display of the screen the part inside it.
  void Collect(std::size_t index) {
    Screen& s = screens[index];
    if (!s.damage || (s.subtracted && !s.damageSeen)) return;
    s.damageSeen = false;
    s.subtracted = true;
    XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
    XDamageSubtract(dpy, s.damage, None, parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(dpy, parts, &count);
    for (Monitor& d : displays) {
      if (d.screen != index || !d.watched) continue;
      const X11Monitor& m = d.info;
      for (int i = 0; i < count; ++i) {
        const int left = std::max<int>(rects[i].x, m.x), top = std::max<int>(rects[i].y, m.y);
        const int right = std::min(rects[i].x + rects[i].width, m.x + m.width);
        const int bottom = std::min(rects[i].y + rects[i].height, m.y + m.height);
        if (right <= left || bottom <= top) continue;
        const RECT r{left - m.x, top - m.y, right - m.x, bottom - m.y};
        if (d.pending.size() < kMaxPending) {
          d.pending.push_back(r);
        } else {
          // Beyond the cap the changes are merged into the last one's bounding box: none is lost.
          RECT& last = d.pending.back();
          last = {std::min(last.left, r.left), std::min(last.top, r.top), std::max(last.right, r.right),
                  std::max(last.bottom, r.bottom)};
        }
      }
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(dpy, parts);
  }

  // Whether a watched display has a change waiting, after taking the damage its screen reported.
  bool WatchedChangeWaits() {
    for (std::size_t k = 0; k < screens.size(); ++k) {
      if (!screens[k].damageSeen) continue;
      for (const Monitor& d : displays)
        if (d.screen == k && d.watched) {
          Collect(k);
          break;
        }
    }
    for (const Monitor& d : displays)
      if (d.watched && !d.pending.empty()) return true;
    return false;
  }

  static constexpr std::size_t kMaxPending = 1000;

  bool EnsureShm(Screen& s) {
    if (s.buffer.attached) return true;
    const std::size_t size = static_cast<std::size_t>(s.width) * s.height * 4;
    if (!AttachSegment(dpy, size, &s.buffer.info)) return false;
    s.buffer.attached = true;
    s.buffer.size = size;
    return true;
  }

  // Takes the events the server has sent, without waiting: damage and cursor notifications.
  void DrainEvents() {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (damage && event.type == damageEvent + XDamageNotify) {
        const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
        for (Screen& s : screens)
          if (s.damage == notify->damage) s.damageSeen = true;
      } else if (cursorNotify && event.type == fixesEvent + XFixesCursorNotify) {
        cursorStale = true;
        ++pointerReports;
      } else if (pointerEvents && event.type == GenericEvent && event.xcookie.extension == xiOpcode) {
        // The event's data is not needed (XGetEventData is not called): only that it came.
        pointerMoved = true;
        ++pointerReports;
      }
    }
  }

  // The memory handed out by AllocatePixels that holds the `bytes` at dst, or nullptr.
  XShmSegmentInfo* SegmentHolding(const std::uint8_t* dst, std::size_t bytes) const {
    for (const Shared& m : shared) {
      const auto* base = reinterpret_cast<const std::uint8_t*>(m.info->shmaddr);
      if (dst >= base && dst < base + m.size && bytes <= static_cast<std::size_t>(base + m.size - dst)) return m.info;
    }
    return nullptr;
  }

  // Whether the screen's pixels are 32-bit blue-green-red, as a read that lands in place needs.
  bool InPlaceFormat(Screen& s) {
    if (s.inPlaceFormat < 0) {
      XShmSegmentInfo none{};
      XImage* image = XShmCreateImage(dpy, s.visual, s.depth, ZPixmap, nullptr, &none, 1, 1);
      s.inPlaceFormat = image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
      if (image) XDestroyImage(image);
    }
    return s.inPlaceFormat == 1;
  }

  // Reads a rectangle that lies inside the screen straight into `dst`, rows w x 4 bytes apart,
  // where dst lies in memory handed out by AllocatePixels and the screen's pixels are 32-bit
  // blue-green-red. The plane mask leaves out the unused byte, so the server writes it as 0.
  bool ReadInPlace(Screen& s, int x, int y, int w, int h, std::uint8_t* dst) {
    const std::size_t bytes = static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h);
    XShmSegmentInfo* segment = SegmentHolding(dst, bytes);
    if (!segment || !InPlaceFormat(s)) return false;
    XImage* image = XShmCreateImage(dpy, s.visual, s.depth, ZPixmap, nullptr, segment, w, h);
    if (!image) return false;
    image->data = reinterpret_cast<char*>(dst);
    bool ok = image->bytes_per_line == w * 4;
    if (ok) {
      auto* previous = XSetErrorHandler(IgnoreErrors);
      ok = XShmGetImage(dpy, s.root, image, x, y, 0xFFFFFF);
      XSetErrorHandler(previous);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return ok;
  }

  // The graphics context that copies the screen's pixels, those of every window on it included, into
  // a shared pixmap; 0 where the server refused it (reads then take shared-memory image requests).
  std::uint32_t CopyGc(Screen& s) {
    if (s.copyGc || s.copyGcRefused) return s.copyGc;
    xcb_connection_t* c = XGetXCBConnection(dpy);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_create_gc_checked(c, gc, static_cast<xcb_drawable_t>(s.root),
                                 XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values));
    s.copyGcRefused = error != nullptr;
    std::free(error);
    if (!s.copyGcRefused) s.copyGc = gc;
    return s.copyGc;
  }

  // The cursor with the pointer at (rootX, rootY) of `root`, as the server just answered: takes the
  // events that came before the answer and fetches the cursor's picture again where it changed.
  bool CursorAt(Window root, int rootX, int rootY, CursorImage* out) {
    int originX = 0;
    for (const Screen& s : screens)
      if (s.root == root) originX = s.originX;
    DrainEvents();
    // The position is newer than every move drained with it.
    pointerMoved = false;
    pointerKnown = true;
    if (cursorStale || !cursorNotify) {
      XFixesCursorImage* image = XFixesGetCursorImage(dpy);
      if (!image) return false;
      CursorImage& c = cursor;
      c.showing = true;
      c.hotX = image->xhot;
      c.hotY = image->yhot;
      c.width = image->width;
      c.height = image->height;
      c.argb.resize(static_cast<std::size_t>(image->width) * image->height);
      // The pixels come as unsigned longs, one 32-bit ARGB value in each.
      for (std::size_t i = 0; i < c.argb.size(); ++i) c.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
      XFree(image);
      cursorStale = false;
    }
    *out = cursor;
    out->x = originX + rootX;
    out->y = rootY;
    return true;
  }

  // Reads a rectangle that lies inside the screen; the image is destroyed by the caller.
  XImage* Grab(Screen& s, int x, int y, int w, int h) {
    if (shm && EnsureShm(s)) {
      XImage* image = XShmCreateImage(dpy, s.visual, s.depth, ZPixmap, nullptr, &s.buffer.info, w, h);
      if (image) {
        image->data = s.buffer.info.shmaddr;
        bool ok = static_cast<std::size_t>(image->bytes_per_line) * h <= s.buffer.size;
        if (ok) {
          // A screen made smaller since the displays were read fails the read rather than the process.
          auto* previous = XSetErrorHandler(IgnoreErrors);
          ok = XShmGetImage(dpy, s.root, image, x, y, AllPlanes);
          XSetErrorHandler(previous);
        }
        if (ok) return image;
        image->data = nullptr;
        XDestroyImage(image);
      }
    }
    auto* previous = XSetErrorHandler(IgnoreErrors);
    XImage* image = XGetImage(dpy, s.root, x, y, w, h, AllPlanes, ZPixmap);
    XSetErrorHandler(previous);
    return image;
  }
};

X11Screen::X11Screen(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

class X11Screen::SharedPixels : public PixelMemory {
 public:
  SharedPixels(std::shared_ptr<Impl> impl, XShmSegmentInfo info, std::size_t size)
      : impl_(std::move(impl)), info_(info), size_(size) {}
  ~SharedPixels() override {
    {
      std::lock_guard<std::mutex> hold(impl_->lock);
      std::erase_if(impl_->shared, [this](const Impl::Shared& m) { return m.info == &info_; });
      XShmDetach(impl_->dpy, &info_);
      XSync(impl_->dpy, False);
    }
    shmdt(info_.shmaddr);
  }
  std::uint8_t* Data() override { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }
  std::size_t Size() const override { return size_; }
  XShmSegmentInfo* Info() { return &info_; }

 private:
  std::shared_ptr<Impl> impl_;
  XShmSegmentInfo info_;
  std::size_t size_;
};

std::unique_ptr<PixelMemory> X11Screen::AllocatePixels(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  XShmSegmentInfo info{};
  if (!impl_->shm || bytes == 0 || !AttachSegment(impl_->dpy, bytes, &info)) return nullptr;
  auto memory = std::make_unique<SharedPixels>(impl_, info, bytes);
  impl_->shared.push_back({memory->Info(), bytes});
  return memory;
}

X11Screen::~X11Screen() = default;

std::unique_ptr<X11Screen> X11Screen::Open(const char* displayName) {
  auto impl = std::make_shared<Impl>();
  impl->dpy = XOpenDisplay(displayName);
  if (!impl->dpy) return nullptr;
  Display* dpy = impl->dpy;
  impl->shm = XShmQueryExtension(dpy);
  int shmMajor = 0, shmMinor = 0;
  Bool pixmaps = False;
  impl->shmPixmaps = impl->shm && XShmQueryVersion(dpy, &shmMajor, &shmMinor, &pixmaps) && pixmaps &&
                     XShmPixmapFormat(dpy) == ZPixmap;
  int error = 0;
  impl->fixes = XFixesQueryExtension(dpy, &impl->fixesEvent, &error);
  impl->damage = impl->fixes && XDamageQueryExtension(dpy, &impl->damageEvent, &impl->damageError);
  const int count = ScreenCount(dpy);
  const int first = DefaultScreen(dpy);
  int originX = 0;
  for (int i = 0; i < count; ++i) {
    const int n = (first + i) % count;
    Impl::Screen s;
    s.number = n;
    s.root = RootWindow(dpy, n);
    s.visual = DefaultVisual(dpy, n);
    s.depth = DefaultDepth(dpy, n);
    s.width = DisplayWidth(dpy, n);
    s.height = DisplayHeight(dpy, n);
    s.originX = originX;
    originX += s.width;
    if (impl->damage) s.damage = XDamageCreate(dpy, s.root, XDamageReportNonEmpty);
    impl->screens.push_back(s);
  }
  impl->Refresh();
  int major = 0, minor = 0;
  if (impl->fixes && XFixesQueryVersion(dpy, &major, &minor) && major >= 2 && !impl->screens.empty()) {
    XFixesSelectCursorInput(dpy, impl->screens[0].root, XFixesDisplayCursorNotifyMask);
    impl->cursorNotify = true;
  }
  int xiEvent = 0, xiError = 0, xiMajor = 2, xiMinor = 2;
  if (!impl->screens.empty() && XQueryExtension(dpy, "XInputExtension", &impl->xiOpcode, &xiEvent, &xiError) &&
      XIQueryVersion(dpy, &xiMajor, &xiMinor) == Success && (xiMajor > 2 || (xiMajor == 2 && xiMinor >= 1))) {
    // From XInput 2.1 on, raw events reach the root window whatever grabs other clients hold.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    for (const Impl::Screen& s : impl->screens) XISelectEvents(dpy, s.root, &mask, 1);
    impl->pointerEvents = true;
  }
  XSync(dpy, False);
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(impl)));
}

bool X11Screen::UsesShm() const { return impl_->shm; }

bool X11Screen::CompositionEnabled() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(impl_->dpy));
  const Atom atom = XInternAtom(impl_->dpy, name, False);
  return XGetSelectionOwner(impl_->dpy, atom) != None;
}

bool X11Screen::FullScreenWindowOf(std::span<const std::string_view> classes) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  std::vector<unsigned long> roots;
  for (const Impl::Screen& s : impl_->screens) roots.push_back(s.root);
  return full_screen_.FullScreenWindowOf(impl_->dpy, roots, classes);
}

std::vector<ScreenDisplay> X11Screen::Displays() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->Refresh();
  std::vector<ScreenDisplay> out;
  for (const Impl::Monitor& m : impl_->displays) {
    ScreenDisplay d;
    char text[32];
    std::snprintf(text, sizeof text, "\\\\.\\DISPLAY%d", static_cast<int>(out.size() + 1));
    d.deviceName = text;
    d.deviceString = X11DeviceString(m.info);
    d.deviceId = X11DeviceId(m.info);
    d.deviceKey = X11DeviceKey(m.info);
    d.x = m.info.desktopX;
    d.y = m.info.desktopY;
    d.width = m.info.width;
    d.height = m.info.height;
    // A 24-bit visual is held in 32-bit pixels, as Windows reports such a desktop.
    d.bpp = m.info.depth >= 24 ? 32 : (m.info.depth > 8 ? 16 : 8);
    d.primary = m.info.primary;
    out.push_back(d);
  }
  return out;
}

namespace {

// Where a read of a display falls on its screen: the part inside the display and the root window, in
// display coordinates (empty when none is).
struct ReadArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

// The pixels of `image` (the read's area, `area`) into dst at `bpp`, black where the read lies
// outside the area or there is no image.
void CopyOut(const XImage* image, const ReadArea& area, const ScreenRead& r, int bpp) {
  const int bytes = bpp / 8;
  const bool fast = image && image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0xFF00 && image->blue_mask == 0xFF && image->byte_order == LSBFirst;
  const int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
  for (int row = 0; row < r.h; ++row) {
    std::uint8_t* out = r.dst + static_cast<std::size_t>(row) * r.stride;
    const int sy = r.y + row;
    const bool rowInside = image && sy >= top && sy < bottom;
    if (rowInside && fast && bpp == 32) {
      // The common case: whole runs of 32-bit pixels, with the unused byte cleared so that
      // byte-wise comparisons see only the colour (in the same pass as the copy).
      if (left > r.x) std::memset(out, 0, static_cast<std::size_t>(left - r.x) * 4);
      CopyColour(out + static_cast<std::size_t>(left - r.x) * 4,
                 reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(sy - top) * image->bytes_per_line,
                 static_cast<std::size_t>(right - left));
      if (r.x + r.w > right)
        std::memset(out + static_cast<std::size_t>(right - r.x) * 4, 0, static_cast<std::size_t>(r.x + r.w - right) * 4);
      continue;
    }
    for (int col = 0; col < r.w; ++col) {
      const int sx = r.x + col;
      std::uint32_t v = 0;
      if (rowInside && sx >= left && sx < right) {
        if (fast) {
          std::memcpy(&v, image->data + static_cast<std::size_t>(sy - top) * image->bytes_per_line +
                               static_cast<std::size_t>(sx - left) * 4, 4);
        } else {
          const unsigned long p = XGetPixel(const_cast<XImage*>(image), sx - left, sy - top);
          auto channel = [p](unsigned long mask) -> std::uint32_t {
            if (!mask) return 0;
            const int shift = __builtin_ctzl(mask);
            const unsigned long max = mask >> shift;
            return static_cast<std::uint32_t>(((p & mask) >> shift) * 255 / max);
          };
          v = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) | channel(image->blue_mask);
        }
        v &= 0xFFFFFF;
      }
      StorePixel(out + static_cast<std::size_t>(col) * bytes, v, bpp);
    }
  }
}

}  // namespace

bool X11Screen::Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return ReadLocked(display, ScreenRead{x, y, w, h, dst, stride}, bpp);
}

bool X11Screen::ReadLocked(int display, const ScreenRead& r, int bpp) {
  if (display < 0 || display >= static_cast<int>(impl_->displays.size()) || r.w < 0 || r.h < 0 ||
      (bpp != 32 && bpp != 16))
    return false;
  if (r.w == 0 || r.h == 0) return true;
  const X11Monitor& m = impl_->displays[display].info;
  Impl::Screen& s = impl_->screens[impl_->displays[display].screen];
  // The display's rectangle, as far as it lies inside the root window.
  const int width = std::min(m.width, s.width - m.x), height = std::min(m.height, s.height - m.y);
  if (bpp == 32 && r.stride == static_cast<std::size_t>(r.w) * 4 && r.x >= 0 && r.y >= 0 && r.x + r.w <= width &&
      r.y + r.h <= height && impl_->ReadInPlace(s, m.x + r.x, m.y + r.y, r.w, r.h, r.dst))
    return true;
  const ReadArea area{std::max(0, r.x), std::max(0, r.y), std::min(width, r.x + r.w), std::min(height, r.y + r.h)};
  XImage* image = nullptr;
  if (!area.Empty()) {
    image = impl_->Grab(s, m.x + area.left, m.y + area.top, area.right - area.left, area.bottom - area.top);
    if (!image) {
      // The screen may have changed under the display: read the displays again for the next read.
      impl_->Refresh();
      return false;
    }
  }
  CopyOut(image, area, r, bpp);
  if (image) {
    if (image->data == s.buffer.info.shmaddr) image->data = nullptr;
    XDestroyImage(image);
  }
  return true;
}

// The reads go out together on Xlib's own connection (through its xcb side, which keeps the two in
// order), each into its own part of the screen's buffer or straight into memory from
// AllocatePixels, and are waited for once. A read is a copy into a pixmap over that memory (no
// reply) where the server has shared pixmaps, else a shared-memory image request; the last request
// is the pointer query where the cursor is asked, else a sync where copies went out. Its reply
// comes after every other: one wait for all of it. A server sends each reply as it is done, and a
// wait for replies one by one woke as each came. Past the buffer's size the reads sent so far are
// answered and copied first. What each read gives is what Read gives.
std::vector<bool> X11Screen::ReadMany(int display, std::span<const ScreenRead> reads, int bpp) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return ReadManyLocked(display, reads, bpp, nullptr);
}

std::vector<bool> X11Screen::ReadManyAndCursor(int display, std::span<const ScreenRead> reads, int bpp,
                                               CursorImage* cursor, bool* cursorOk) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  *cursorOk = false;
  return ReadManyLocked(display, reads, bpp, cursor, cursorOk);
}

std::vector<bool> X11Screen::ReadManyLocked(int display, std::span<const ScreenRead> reads, int bpp,
                                            CursorImage* cursor, bool* cursorOk) {
  std::vector<bool> ok(reads.size(), false);
  const bool valid = display >= 0 && display < static_cast<int>(impl_->displays.size()) && (bpp == 32 || bpp == 16);
  const bool askCursor = cursor && impl_->fixes && !impl_->screens.empty();
  if (!valid || !impl_->shm || !impl_->EnsureShm(impl_->screens[impl_->displays[display].screen])) {
    for (std::size_t i = 0; i < reads.size(); ++i) ok[i] = ReadLocked(display, reads[i], bpp);
    if (askCursor) *cursorOk = CursorLocked(cursor);
    return ok;
  }
  const X11Monitor m = impl_->displays[display].info;
  Impl::Screen& s = impl_->screens[impl_->displays[display].screen];
  const int width = std::min(m.width, s.width - m.x), height = std::min(m.height, s.height - m.y);
  xcb_connection_t* c = XGetXCBConnection(impl_->dpy);
  const xcb_gcontext_t gc = impl_->shmPixmaps ? impl_->CopyGc(s) : 0;
  struct Sent {
    std::size_t index;
    ReadArea area;
    XImage* image;  // over its part of the screen's buffer; nullptr for a read that lands in place
    bool copied;    // a copy into a pixmap (the three requests below), else an image request
    xcb_shm_get_image_cookie_t cookie;
    xcb_void_cookie_t create, copy, free;
    std::uint8_t* clear;  // a copy that lands in place: its pixels, whose unused byte is cleared here
    std::size_t pixels;
  };
  std::vector<Sent> sent;
  std::vector<std::size_t> again;  // refused: read again alone, as Read would
  // The read of w x h at (x, y) of the root into `offset` of `segment`, as a copy or an image request.
  auto send = [&](Sent q, bool copy, std::uint32_t segment, std::uint32_t offset, int x, int y, int w, int h,
                  std::uint32_t planes) {
    if (copy) {
      const xcb_pixmap_t pixmap = xcb_generate_id(c);
      q.copied = true;
      q.create = xcb_shm_create_pixmap_checked(c, pixmap, static_cast<xcb_drawable_t>(s.root), static_cast<std::uint16_t>(w),
                                               static_cast<std::uint16_t>(h), static_cast<std::uint8_t>(s.depth), segment, offset);
      q.copy = xcb_copy_area_checked(c, static_cast<xcb_drawable_t>(s.root), pixmap, gc, static_cast<std::int16_t>(x),
                                     static_cast<std::int16_t>(y), 0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
      q.free = xcb_free_pixmap_checked(c, pixmap);
    } else {
      q.cookie = xcb_shm_get_image(c, static_cast<xcb_drawable_t>(s.root), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), planes, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                   segment, offset);
    }
    sent.push_back(q);
  };
  auto answer = [&](bool last) {
    const bool copies = std::any_of(sent.begin(), sent.end(), [](const Sent& q) { return q.copied; });
    bool synced = !copies;  // a later reply came, so the copies are done
    if (last && askCursor) {
      xcb_query_pointer_reply_t* pointer =
          xcb_query_pointer_reply(c, xcb_query_pointer(c, static_cast<xcb_window_t>(impl_->screens[0].root)), nullptr);
      // Every reply of the reads came before this one: the events among them are taken with it.
      if (pointer) *cursorOk = impl_->CursorAt(pointer->root, pointer->root_x, pointer->root_y, cursor);
      synced = pointer != nullptr;
      std::free(pointer);
    } else if (copies) {
      xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
      synced = sync != nullptr;
      std::free(sync);
    }
    // A connection that broke reports no error for a copy it never made.
    synced = synced && !xcb_connection_has_error(c);
    // What is asked below has come already: no further wait.
    auto refused = [c](xcb_void_cookie_t cookie) {
      xcb_generic_error_t* error = xcb_request_check(c, cookie);
      std::free(error);
      return error != nullptr;
    };
    for (Sent& q : sent) {
      bool answered = false;
      if (q.copied) {
        const bool a = refused(q.create), b = refused(q.copy), f = refused(q.free);
        answered = synced && !a && !b && !f;
      } else {
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, q.cookie, &error);
        answered = reply && !error;
        std::free(reply);
        std::free(error);
      }
      if (answered && q.clear) ClearUnusedBytes(q.clear, q.pixels);
      if (answered && q.image) CopyOut(q.image, q.area, reads[q.index], bpp);
      if (q.image) {
        q.image->data = nullptr;
        XDestroyImage(q.image);
      }
      ok[q.index] = answered;
      if (!answered) again.push_back(q.index);
    }
    sent.clear();
    // Only once every part of the buffer was copied out: a read alone goes through the buffer too.
    for (const std::size_t i : again) ok[i] = ReadLocked(display, reads[i], bpp);
    again.clear();
  };
  std::size_t used = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const ScreenRead& r = reads[i];
    if (r.w < 0 || r.h < 0) continue;
    if (r.w == 0 || r.h == 0) {
      ok[i] = true;
      continue;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(r.w) * 4;
    const std::size_t inPlaceBytes = rowBytes * static_cast<std::size_t>(r.h);
    if (bpp == 32 && r.stride == rowBytes && r.x >= 0 && r.y >= 0 && r.x + r.w <= width && r.y + r.h <= height &&
        impl_->InPlaceFormat(s)) {
      if (XShmSegmentInfo* segment = impl_->SegmentHolding(r.dst, inPlaceBytes)) {
        const auto offset = static_cast<std::uint32_t>(r.dst - reinterpret_cast<std::uint8_t*>(segment->shmaddr));
        // A large read keeps the image request, whose pixels come with the unused byte cleared.
        const bool copy = gc && inPlaceBytes <= kClearedInPlaceBytes;
        send(Sent{i, {}, nullptr, false, {}, {}, {}, {}, copy ? r.dst : nullptr, static_cast<std::size_t>(r.w) * r.h},
             copy, static_cast<xcb_shm_seg_t>(segment->shmseg), offset, m.x + r.x, m.y + r.y, r.w, r.h, 0xFFFFFF);
        continue;
      }
    }
    const ReadArea area{std::max(0, r.x), std::max(0, r.y), std::min(width, r.x + r.w), std::min(height, r.y + r.h)};
    if (area.Empty()) {
      CopyOut(nullptr, area, r, bpp);
      ok[i] = true;
      continue;
    }
    const int aw = area.right - area.left, ah = area.bottom - area.top;
    XImage* image = XShmCreateImage(impl_->dpy, s.visual, s.depth, ZPixmap, nullptr, &s.buffer.info, aw, ah);
    const std::size_t bytes = image ? static_cast<std::size_t>(image->bytes_per_line) * ah : 0;
    if (!image || bytes > s.buffer.size) {
      if (image) XDestroyImage(image);
      again.push_back(i);
      continue;
    }
    if (used + bytes > s.buffer.size) {
      answer(false);
      used = 0;
    }
    image->data = s.buffer.info.shmaddr + used;
    send(Sent{i, area, image, false, {}, {}, {}, {}, nullptr, 0}, gc != 0, static_cast<xcb_shm_seg_t>(s.buffer.info.shmseg),
         static_cast<std::uint32_t>(used), m.x + area.left, m.y + area.top, aw, ah, 0xFFFFFFFF);
    // Each part starts on a whole pixel of 32 bits.
    used += (bytes + 3) & ~std::size_t{3};
  }
  answer(true);
  return ok;
}

bool X11Screen::Cursor(CursorImage* cursor) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return CursorLocked(cursor);
}

bool X11Screen::CursorLocked(CursorImage* cursor) {
  if (!impl_->fixes || impl_->screens.empty()) return false;
  // The pointer is on one screen; its root tells which, and so the offset on the virtual desktop.
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(impl_->dpy, impl_->screens[0].root, &root, &child, &rootX, &rootY, &winX, &winY, &mask) &&
      root == 0)
    return false;
  return impl_->CursorAt(root, rootX, rootY, cursor);
}

bool X11Screen::ReportsChanges() { return impl_->damage; }

bool X11Screen::ReportsPointer() { return impl_->damage && impl_->cursorNotify && impl_->pointerEvents; }

bool X11Screen::CursorMayHaveChanged() {
  if (!ReportsPointer()) return true;
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->DrainEvents();
  return impl_->pointerMoved || impl_->cursorStale || !impl_->pointerKnown;
}

std::uint64_t X11Screen::PointerReports() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->DrainEvents();
  return impl_->pointerReports;
}

bool X11Screen::WaitForChanges(Event& stop, std::uint32_t timeout_ms) {
  if (!impl_->damage) return ScreenSource::WaitForChanges(stop, timeout_ms);
  return Wait(stop, nullptr, false, timeout_ms);
}

bool X11Screen::WaitForActivity(Event& stop, Event& wake, std::uint32_t timeout_ms) {
  if (!ReportsPointer()) return ScreenSource::WaitForActivity(stop, wake, timeout_ms);
  return Wait(stop, &wake, true, timeout_ms);
}

bool X11Screen::Wait(Event& stop, Event* wake, bool pointer, std::uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int stopFd = stop.PollFd();
  const int wakeFd = wake ? wake->PollFd() : -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(impl_->lock);
      // A notification may already sit in Xlib's queue, read along with an earlier reply.
      impl_->DrainEvents();
      if (impl_->WatchedChangeWaits()) return true;
      if (pointer && (impl_->pointerMoved || impl_->cursorStale)) return true;
    }
    if (stop.IsSet()) return false;
    if (wake && wake->Wait(0)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[3] = {{ConnectionNumber(impl_->dpy), POLLIN, 0}, {stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (stopFd < 0 || (wake && wakeFd < 0)) {
      // No descriptor for an event: watch it at least every 10 ms.
      ::poll(fds, 1, static_cast<int>(std::min<long long>(left, 10)));
    } else {
      ::poll(fds, wake ? 3 : 2, static_cast<int>(left));
    }
  }
}

std::vector<RECT> X11Screen::TakeChanges(int display) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->damage || display < 0 || display >= static_cast<int>(impl_->displays.size())) return {};
  // The notifications only say that there is damage; the damage itself is fetched by Collect.
  // Without a notification since the last subtraction there is none, and no round trip is needed.
  impl_->DrainEvents();
  Impl::Monitor& d = impl_->displays[display];
  d.watched = true;
  impl_->Collect(d.screen);
  std::vector<RECT> out;
  out.swap(d.pending);
  return out;
}

}  // namespace airhop::platform
