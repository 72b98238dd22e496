// Capture of a real X server: an Xvfb with two screens that this test starts and stops. Every
// captured picture is checked against an independent XGetImage of the same screen.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/capability/capability.h"
#include "engine/capture/display.h"
#include "platform/screen/x11_screen.h"
#include "tests/support/xvfb.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RECT;

constexpr int kScreenW[2] = {640, 800};
constexpr int kScreenH[2] = {480, 600};
constexpr std::uint32_t kRed = 0xFF0000;
constexpr int kCursorSide = 16;

// Blocks of 40 pixels in colours that are never pure red.
std::uint32_t PatternAt(int screen, int x, int y) {
  const int bx = x / 40, by = y / 40;
  const std::uint32_t r = (bx * 37 + screen * 11) % 200;
  const std::uint32_t g = (by * 59 + 7) % 256;
  const std::uint32_t b = ((bx + by) * 71) % 256;
  return (r << 16) | (g << 8) | b;
}

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb({"640x480x24", "800x600x24"});
    if (!server_->ok()) return;
    dpy_ = XOpenDisplay(server_->display().c_str());
    for (int s = 0; s < 2; ++s) DrawPattern(s);
  }
  static void TearDownTestSuite() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->ok() || !dpy_) GTEST_SKIP() << "Xvfb is not available";
  }

  static void DrawPattern(int s) {
    const int w = kScreenW[s], h = kScreenH[s];
    char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
    XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, s), 24, ZPixmap, 0, data, w, h, 32, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, PatternAt(s, x, y));
    XPutImage(dpy_, RootWindow(dpy_, s), DefaultGC(dpy_, s), image, 0, 0, 0, 0, w, h);
    XDestroyImage(image);
    XSync(dpy_, False);
  }

  // A solid red cursor on screen s with its hot spot at its top-left corner, placed at (x, y).
  static void PlaceCursor(int s, int x, int y) {
    const Window root = RootWindow(dpy_, s);
    Pixmap bits = XCreatePixmap(dpy_, root, kCursorSide, kCursorSide, 1);
    GC gc = XCreateGC(dpy_, bits, 0, nullptr);
    XSetForeground(dpy_, gc, 1);
    XFillRectangle(dpy_, bits, gc, 0, 0, kCursorSide, kCursorSide);
    XColor red{}, black{};
    red.red = 0xFFFF;
    red.flags = black.flags = DoRed | DoGreen | DoBlue;
    Cursor cursor = XCreatePixmapCursor(dpy_, bits, bits, &red, &black, 0, 0);
    XDefineCursor(dpy_, root, cursor);
    XWarpPointer(dpy_, None, root, 0, 0, 0, 0, x, y);
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, bits);
    XSync(dpy_, False);
  }

  // The screen as XGetImage gives it, 0x00RRGGBB.
  static std::vector<std::uint32_t> Reference(int s) {
    const int w = kScreenW[s], h = kScreenH[s];
    XImage* image = XGetImage(dpy_, RootWindow(dpy_, s), 0, 0, w, h, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[y * w + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return out;
  }

  static std::uint32_t PixelOf(const CDib& dib, int x, int y) {
    const std::uint8_t* p = dib.Row(y) + x * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16);
  }

  // Captures screen s for a projector of rw x rh through a display set up as the engine does, and
  // returns the projector's picture after the first (whole-picture) cycle.
  static CDib CaptureAt(platform::X11Screen& screen, int s, int rw, int rh) {
    testing::TempSysRoot root;
    CCapability set(1, 0, "1.00");
    set.panelResolution().setSize(static_cast<std::uint16_t>(rw), static_cast<std::uint16_t>(rh));
    set.updateSize();
    CDebugIni noFile(root.path() / "RVCDebug.ini");
    CDisplay display;
    display.SetScreenSource(&screen);
    display.SetDebugIni(&noFile);
    display.Init(s, 0, 0);
    display.AddProjector(nullptr, &set);
    CDib picture;
    display.SetFrameSink([&](CDisplay&, const CDib& source, CUpdateRectList& list, bool) {
      if (!picture.IsValid()) picture.Create(source.GetWidth(), source.GetHeight(), source.GetBpp());
      for (const RECT& r : list) source.BitBlt(picture, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top);
    });
    EXPECT_EQ(display.Start(nullptr), 1);
    EXPECT_EQ(display.IsPrimary(), s == 0);
    display.CaptureAndSend();
    return picture;
  }

  static testing::Xvfb* server_;
  static Display* dpy_;
};

testing::Xvfb* X11Capture::server_ = nullptr;
Display* X11Capture::dpy_ = nullptr;

TEST_F(X11Capture, EachScreenIsADisplayLaidOutLeftToRight) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  const auto displays = screen->Displays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_TRUE(displays[0].primary);
  EXPECT_FALSE(displays[1].primary);
  EXPECT_EQ(displays[0].width, 640);
  EXPECT_EQ(displays[1].height, 600);
  EXPECT_EQ(displays[1].x, 640);
  EXPECT_EQ(displays[0].bpp, 32);
  EXPECT_NE(displays[0].deviceName, displays[1].deviceName);
  // No compositing manager runs until one takes the selection.
  EXPECT_FALSE(screen->CompositionEnabled());
  const Window owner = XCreateSimpleWindow(dpy_, RootWindow(dpy_, 0), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(dpy_, False);
  EXPECT_TRUE(screen->CompositionEnabled());
  XDestroyWindow(dpy_, owner);
  XSync(dpy_, False);
  EXPECT_FALSE(screen->CompositionEnabled());
}

TEST_F(X11Capture, ReadMatchesXGetImageAtBothDepths) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const auto reference = Reference(s);
    // Blocks that run past the right and bottom edges, and past the left and top ones.
    const int w = kScreenW[s];
    for (auto [x0, y0] : {std::pair{w - 50, kScreenH[s] - 30}, std::pair{-7, -3}}) {
      const int bw = 80, bh = 60;
      std::vector<std::uint8_t> out(bw * bh * 4, 0xEE);
      ASSERT_TRUE(screen->Read(s, x0, y0, bw, bh, out.data(), bw * 4, 32));
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
          const std::uint8_t* p = &out[(y * bw + x) * 4];
          const std::uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
          const bool inside = x0 + x >= 0 && y0 + y >= 0 && x0 + x < w && y0 + y < kScreenH[s];
          ASSERT_EQ(got, inside ? reference[(y0 + y) * w + x0 + x] : 0u) << x << "," << y;
        }
    }
    std::uint8_t w565[2];
    ASSERT_TRUE(screen->Read(s, 5, 5, 1, 1, w565, 2, 16));
    const std::uint32_t c = reference[5 * w + 5];
    EXPECT_EQ(w565[0] | (w565[1] << 8), ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c & 0xFF) >> 3));
  }
}

// Whole rows read into memory the screen handed out land there as the server writes them, with
// the unused byte cleared although the screen holds something in it; other reads into it are
// copied as usual. The memory may outlive the screen object.
TEST_F(X11Capture, ReadsIntoScreenMemoryMatchXGetImageWithTheUnusedByteCleared) {
  const int w = kScreenW[0], top = 100, rows = 40;
  {
    // The pattern again over these rows, with a non-zero unused byte.
    char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * rows * 4));
    XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, 0), 24, ZPixmap, 0, data, w, rows, 32, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, 0xAB000000u | PatternAt(0, x, top + y));
    XPutImage(dpy_, RootWindow(dpy_, 0), DefaultGC(dpy_, 0), image, 0, 0, 0, top, w, rows);
    XDestroyImage(image);
    XSync(dpy_, False);
  }
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  auto memory = screen->AllocatePixels(stride * kScreenH[0]);
  ASSERT_NE(memory, nullptr);
  std::uint8_t* base = memory->Data();
  ASSERT_TRUE(screen->Read(0, 0, top, w, rows, base + top * stride, stride, 32));
  ASSERT_TRUE(screen->Read(0, 10, top + rows, 100, 5, base + (top + rows) * stride + 40, stride, 32));
  const auto reference = Reference(0);
  for (int y = top - 1; y < top + rows + 6; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = base + y * stride + x * 4;
      const std::uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      const bool read = (y >= top && y < top + rows) || (y >= top + rows && y < top + rows + 5 && x >= 10 && x < 110);
      ASSERT_EQ(got, read ? reference[y * w + x] : 0u) << x << "," << y;
    }
  screen.reset();
  EXPECT_EQ(base[top * stride + 2], reference[top * w] >> 16) << "still readable after the screen went";
  memory.reset();
}

// Many reads asked at once give what each would give alone: places inside, past every edge and
// outside the screen, whole rows into screen memory (in place) and part rows into it, at both depths,
// and more pixels than the screen's buffer holds at once (the reads sent so far are answered first).
TEST_F(X11Capture, ReadManyGivesWhatEachReadGivesAlone) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const int w = kScreenW[s], h = kScreenH[s];
    const auto reference = Reference(s);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    auto memory = screen->AllocatePixels(stride * h);
    ASSERT_NE(memory, nullptr);
    std::memset(memory->Data(), 0xEE, stride * h);
    struct Place {
      int x, y, w, h;
      bool inScreenMemory;  // into the memory from AllocatePixels, at the same place, rows a screen apart
    };
    const std::vector<Place> places = {
        {0, 40, w, 30, true},                 // whole rows: the server writes them in place
        {10, 100, 100, 20, true},             // part rows in screen memory: through the buffer
        {w - 50, h - 30, 80, 60, false},      // past the right and bottom edges
        {-7, -3, 80, 60, false},              // past the left and top edges
        {w + 5, 10, 20, 20, false},           // outside: black
        {0, 0, w, h, false},                  // the whole screen three times over: more than the buffer
        {0, 0, w, h, false},
        {3, 0, w - 3, h, false},
        {20, 300, 0, 10, false},              // empty
    };
    for (const int bpp : {32, 16}) {
      SCOPED_TRACE(bpp);
      const int bytes = bpp / 8;
      std::vector<std::vector<std::uint8_t>> out;
      std::vector<platform::ScreenRead> reads;
      for (const Place& p : places) {
        if (p.inScreenMemory && bpp == 32) {
          reads.push_back({p.x, p.y, p.w, p.h, memory->Data() + p.y * stride + p.x * 4, stride});
          out.emplace_back();
        } else {
          out.emplace_back(static_cast<std::size_t>(std::max(1, p.w * p.h * bytes)), 0xEE);
          reads.push_back({p.x, p.y, p.w, p.h, out.back().data(), static_cast<std::size_t>(p.w * bytes)});
        }
      }
      const std::vector<bool> ok = screen->ReadMany(s, reads, bpp);
      ASSERT_EQ(ok.size(), reads.size());
      for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ok[i]);
        const platform::ScreenRead& r = reads[i];
        for (int y = 0; y < r.h; ++y)
          for (int x = 0; x < r.w; ++x) {
            const std::uint8_t* p = r.dst + y * r.stride + x * bytes;
            const bool inside = r.x + x >= 0 && r.y + y >= 0 && r.x + x < w && r.y + y < h;
            const std::uint32_t c = inside ? reference[(r.y + y) * w + r.x + x] : 0u;
            if (bpp == 32) {
              ASSERT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24), c) << x << "," << y;
            } else {
              ASSERT_EQ(p[0] | (p[1] << 8), ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c & 0xFF) >> 3)) << x << "," << y;
            }
          }
      }
    }
    // Not a display: every read fails, and the memory is left as it was.
    std::uint8_t untouched[4] = {1, 2, 3, 4};
    const platform::ScreenRead none[] = {{0, 0, 1, 1, untouched, 4}};
    EXPECT_EQ(screen->ReadMany(7, none, 32), std::vector<bool>{false});
    EXPECT_EQ(untouched[0], 1);
  }
}

// The reads and the pointer asked together: the pixels are the server's picture with the windows
// over the root in it and the server's cursor kept out, in place with the unused byte cleared, and the
// cursor is where a warp, which nothing reports, put it, over the reads, on either screen.
TEST_F(X11Capture, ReadsAndThePointerComeBackTogether) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  const auto displays = screen->Displays();
  ASSERT_EQ(displays.size(), 2u);
  const Window window = XCreateSimpleWindow(dpy_, RootWindow(dpy_, 1), 100, 60, 50, 40, 0, 0, 0x123456);
  XMapWindow(dpy_, window);
  XSync(dpy_, False);
  struct Case {
    int screen, pointerX, pointerY;
  };
  for (const Case c : {Case{1, 110, 65}, Case{0, 20, 45}, Case{1, 300, 200}}) {
    SCOPED_TRACE(c.screen);
    SCOPED_TRACE(c.pointerX);
    PlaceCursor(c.screen, c.pointerX, c.pointerY);
    const int w = kScreenW[c.screen];
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    auto memory = screen->AllocatePixels(stride * kScreenH[c.screen]);
    ASSERT_NE(memory, nullptr);
    std::memset(memory->Data(), 0xEE, memory->Size());
    std::vector<std::uint8_t> part(80 * 30 * 4, 0xEE);
    // Whole rows through the window into screen memory; a part of rows across its edge through the
    // screen's buffer.
    const platform::ScreenRead reads[] = {{0, 40, w, 50, memory->Data() + 40 * stride, stride},
                                          {90, 90, 80, 30, part.data(), 80 * 4}};
    platform::CursorImage cursor;
    bool cursorOk = false;
    const std::vector<bool> ok = screen->ReadManyAndCursor(c.screen, reads, 32, &cursor, &cursorOk);
    ASSERT_EQ(ok, (std::vector<bool>{true, true}));
    ASSERT_TRUE(cursorOk);
    EXPECT_EQ(cursor.x, displays[c.screen].x + c.pointerX);
    EXPECT_EQ(cursor.y, c.pointerY);
    EXPECT_EQ(cursor.width, kCursorSide);
    const auto reference = Reference(c.screen);
    if (c.screen == 1) EXPECT_EQ(reference[70 * w + 120], 0x123456u) << "the window is in the picture";
    for (const platform::ScreenRead& r : reads)
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
          const std::uint8_t* p = r.dst + y * r.stride + x * 4;
          ASSERT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24),
                    reference[(r.y + y) * w + r.x + x])
              << r.x + x << "," << r.y + y;
        }
  }
  XDestroyWindow(dpy_, window);
  XSync(dpy_, False);
  DrawPattern(1);
}

TEST_F(X11Capture, ChangeHintsCoverWhatWasDrawn) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  screen->TakeChanges(1);
  XSetForeground(dpy_, DefaultGC(dpy_, 1), PatternAt(1, 0, 0));
  XFillRectangle(dpy_, RootWindow(dpy_, 1), DefaultGC(dpy_, 1), 0, 0, 30, 20);
  XSync(dpy_, False);
  platform::Region changed = platform::Region::FromRects(screen->TakeChanges(1));
  EXPECT_TRUE(changed.ContainsRect({0, 0, 30, 20}));
  DrawPattern(1);
}

TEST_F(X11Capture, EachScreenWithTheCursorDrawnIn) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const int cx = 100 + 40 * s, cy = 120;
    PlaceCursor(s, cx, cy);
    const CDib picture = CaptureAt(*screen, s, kScreenW[s], kScreenH[s]);
    ASSERT_TRUE(picture.IsValid());
    ASSERT_EQ(picture.GetWidth(), kScreenW[s]);
    const auto reference = Reference(s);
    for (int y = 0; y < kScreenH[s]; ++y)
      for (int x = 0; x < kScreenW[s]; ++x) {
        const bool cursor = x >= cx && x < cx + kCursorSide && y >= cy && y < cy + kCursorSide;
        ASSERT_EQ(PixelOf(picture, x, y), cursor ? kRed : reference[y * kScreenW[s] + x]) << x << "," << y;
      }
  }
}

TEST_F(X11Capture, EachScreenScaledToAProjectorSize) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  struct Case {
    int s, rw, rh;
  };
  for (const Case& c : {Case{0, 1024, 768}, Case{1, 640, 480}}) {
    SCOPED_TRACE(c.s);
    const int cx = 200, cy = 200;
    PlaceCursor(c.s, cx, cy);
    const CDib picture = CaptureAt(*screen, c.s, c.rw, c.rh);
    ASSERT_TRUE(picture.IsValid());
    ASSERT_EQ(picture.GetWidth(), c.rw);
    ASSERT_EQ(picture.GetHeight(), c.rh);
    const auto reference = Reference(c.s);
    const int w = kScreenW[c.s], h = kScreenH[c.s];
    const double f = static_cast<double>(c.rw) / w;
    // Where the source around a pixel is one colour, every filter must give exactly that colour.
    int checked = 0;
    for (int y = 0; y < c.rh; ++y) {
      for (int x = 0; x < c.rw; ++x) {
        const int sx = static_cast<int>((x + 0.5) / f), sy = static_cast<int>((y + 0.5) / f);
        const bool inCursor = sx >= cx - 3 && sx < cx + kCursorSide + 3 && sy >= cy - 3 && sy < cy + kCursorSide + 3;
        if (inCursor) continue;
        const std::uint32_t colour = reference[sy * w + sx];
        bool uniform = true;
        for (int dy = -3; dy <= 3 && uniform; ++dy)
          for (int dx = -3; dx <= 3 && uniform; ++dx) {
            const int px = std::clamp(sx + dx, 0, w - 1), py = std::clamp(sy + dy, 0, h - 1);
            uniform = reference[py * w + px] == colour;
          }
        if (!uniform) continue;
        ++checked;
        ASSERT_EQ(PixelOf(picture, x, y), colour) << x << "," << y;
      }
    }
    EXPECT_GT(checked, c.rw * c.rh * 6 / 10);
    // The cursor's inside is red at its scaled place.
    for (int y = static_cast<int>(cy * f) + 2; y < static_cast<int>((cy + kCursorSide) * f) - 2; ++y)
      for (int x = static_cast<int>(cx * f) + 2; x < static_cast<int>((cx + kCursorSide) * f) - 2; ++x)
        ASSERT_EQ(PixelOf(picture, x, y), kRed) << x << "," << y;
  }
}

// A quiet screen's wait lasts its time; a pointer move (raw motion, as a mouse gives), a new cursor
// picture or the wake event ends it. What Cursor has taken no longer counts. Whether the cursor may
// have changed since Cursor follows the same reports.
TEST_F(X11Capture, AQuietWaitEndsAtAPointerMoveANewCursorOrAWake) {
  auto screen = platform::X11Screen::Open(server_->display().c_str());
  ASSERT_NE(screen, nullptr);
  if (!screen->ReportsPointer()) GTEST_SKIP() << "the server has no XInput 2.1";
  platform::Event stop, wake(platform::Event::Reset::kAuto);
  PlaceCursor(0, 10, 10);
  platform::CursorImage cursor;
  EXPECT_TRUE(screen->CursorMayHaveChanged()) << "never asked for";
  ASSERT_TRUE(screen->Cursor(&cursor));
  EXPECT_FALSE(screen->CursorMayHaveChanged());
  for (int s = 0; s < 2; ++s) screen->TakeChanges(s);
  EXPECT_FALSE(screen->WaitForActivity(stop, wake, 50));

  XTestFakeMotionEvent(dpy_, -1, 123, 45, CurrentTime);
  XSync(dpy_, False);
  EXPECT_TRUE(screen->WaitForActivity(stop, wake, 20000));
  EXPECT_TRUE(screen->CursorMayHaveChanged());
  ASSERT_TRUE(screen->Cursor(&cursor));
  EXPECT_EQ(cursor.x, 123);
  EXPECT_EQ(cursor.y, 45);
  EXPECT_FALSE(screen->CursorMayHaveChanged());
  EXPECT_FALSE(screen->WaitForActivity(stop, wake, 50)) << "the move was taken with the cursor";

  PlaceCursor(0, 123, 45);  // a new picture, at the same place
  EXPECT_TRUE(screen->WaitForActivity(stop, wake, 20000));
  EXPECT_TRUE(screen->CursorMayHaveChanged());
  ASSERT_TRUE(screen->Cursor(&cursor));
  EXPECT_EQ(cursor.width, kCursorSide);
  EXPECT_FALSE(screen->CursorMayHaveChanged());

  wake.Set();
  EXPECT_FALSE(screen->WaitForActivity(stop, wake, 20000));
  EXPECT_FALSE(wake.IsSet()) << "the wake is taken";
  stop.Set();
  EXPECT_FALSE(screen->WaitForActivity(stop, wake, 20000));
}

}  // namespace
}  // namespace airhop
