#include "engine/capture/image_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/screen/fake_screen.h"

namespace airhop::capture {
namespace {

CDib Make(int w, int h, int bpp) {
  CDib dib;
  EXPECT_TRUE(dib.Create(w, h, bpp));
  return dib;
}

TEST(ShrinkToChange, NarrowsToTheDifferingRowsAndColumns) {
  struct Case {
    const char* name;
    int bpp;
    RECT rect;
    std::vector<std::pair<int, int>> changed;  // pixels that differ
    RECT expected;
    bool result;
  };
  const Case cases[] = {
      {"one pixel", 32, {0, 0, 20, 10}, {{7, 4}}, {7, 4, 8, 5}, true},
      {"two corners", 32, {2, 1, 20, 10}, {{3, 2}, {18, 8}}, {3, 2, 19, 9}, true},
      {"16-bit", 16, {0, 0, 20, 10}, {{11, 9}}, {11, 9, 12, 10}, true},
      {"outside the rectangle", 32, {0, 0, 5, 5}, {{7, 7}}, {0, 0, 0, 0}, false},
      {"nothing", 32, {4, 3, 12, 9}, {}, {4, 3, 4, 3}, false},
      // Two rows high: rows are kept, columns narrowed.
      {"low rectangle", 32, {0, 5, 20, 7}, {{9, 5}}, {9, 5, 10, 7}, true},
      // Two wide and two high: kept whole, even unchanged.
      {"tiny", 32, {3, 3, 5, 5}, {}, {3, 3, 5, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDib a = Make(24, 12, c.bpp), b = Make(24, 12, c.bpp);
    for (auto [x, y] : c.changed) b.SetPixel(x, y, 0x00FFFFFF);
    RECT r = c.rect;
    EXPECT_EQ(ShrinkToChange(a, b, &r), c.result);
    EXPECT_EQ(r, c.expected);
  }
}

TEST(ShrinkToChange, FindsDifferencesInAnyByteOfWideRows) {
  // Rows longer than the 8-byte steps, differing only in one channel of one pixel.
  for (int x : {0, 1, 2, 63, 64, 99}) {
    SCOPED_TRACE(x);
    CDib a = Make(100, 4, 32), b = Make(100, 4, 32);
    b.Row(2)[x * 4 + 1] = 1;
    RECT r{0, 0, 100, 4};
    EXPECT_TRUE(ShrinkToChange(a, b, &r));
    EXPECT_EQ(r, (RECT{x, 2, x + 1, 3}));
    EXPECT_FALSE(RectEquals(a, b, {0, 0, 100, 4}));
    EXPECT_TRUE(RectEquals(a, b, {0, 0, 100, 2}));
  }
}

// Scattered differences, each row reading only where the columns may still widen: the box is always
// the bounding box of every differing pixel inside the rectangle.
TEST(ShrinkToChange, IsTheBoundingBoxOfScatteredDifferences) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int w = 3 + static_cast<int>(random() % 70), h = 3 + static_cast<int>(random() % 20);
    CDib a = Make(w, h, 32), b = Make(w, h, 32);
    RECT expected{w, h, 0, 0};
    const int n = static_cast<int>(random() % 6);
    for (int i = 0; i < n; ++i) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(w));
      const int y = static_cast<int>(random() % static_cast<unsigned>(h));
      const int at = x * 4 + static_cast<int>(random() % 4);
      b.Row(y)[at] = static_cast<std::uint8_t>(a.Row(y)[at] ^ 0x40);
      expected = {std::min(expected.left, x), std::min(expected.top, y), std::max(expected.right, x + 1),
                  std::max(expected.bottom, y + 1)};
    }
    RECT r{0, 0, w, h};
    if (n == 0) {
      EXPECT_FALSE(ShrinkToChange(a, b, &r));
    } else {
      EXPECT_TRUE(ShrinkToChange(a, b, &r));
      EXPECT_EQ(r, expected);
    }
  }
}

// Pixels in mapped pages, a row a page, of which some rows can be made unreadable.
class PageRows : public platform::PixelMemory {
 public:
  PageRows(std::size_t rows) : size_(rows * Page()) {
    data_ = static_cast<std::uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~PageRows() override { munmap(data_, size_); }
  static int Width() { return static_cast<int>(Page() / 4); }
  void Forbid(int from, int to) { ASSERT_EQ(mprotect(data_ + from * Page(), (to - from) * Page(), PROT_NONE), 0); }
  std::uint8_t* Data() override { return data_; }
  std::size_t Size() const override { return size_; }

 private:
  static std::size_t Page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  std::size_t size_;
  std::uint8_t* data_;
};

// Once the changed columns span the rectangle no further row is read: a whole-screen change costs
// the few rows that show it, not every row of both images. The rows that must not be read are
// unreadable, so reading one ends the test. The unused byte of a 32-bit pixel never differs.
TEST(ShrinkToChange, ReadsNoRowOnceTheChangedColumnsSpanTheRectangle) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> changed;  // pixels that differ, x < 0 counting from the right
    int forbidFrom;                             // rows [forbidFrom, 7) are never read
  };
  const Case cases[] = {
      {"the first row spans", {{0, 0}, {-1, 0}, {5, 7}}, 1},
      {"two rows span", {{0, 0}, {-1, 1}, {5, 7}}, 2},
  };
  const int w = PageRows::Width(), h = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memoryA = std::make_unique<PageRows>(h), memoryB = std::make_unique<PageRows>(h);
    PageRows& pagesA = *memoryA;
    PageRows& pagesB = *memoryB;
    CDib a, b;
    ASSERT_TRUE(a.Create(w, h, 32, std::move(memoryA)));
    ASSERT_TRUE(b.Create(w, h, 32, std::move(memoryB)));
    for (auto [x, y] : c.changed) b.Row(y)[(x < 0 ? w + x : x) * 4 + (x < 0 ? 2 : 0)] = 0x80;
    pagesA.Forbid(c.forbidFrom, h - 1);
    pagesB.Forbid(c.forbidFrom, h - 1);
    RECT r{0, 0, w, h};
    EXPECT_TRUE(ShrinkToChange(a, b, &r));
    EXPECT_EQ(r, (RECT{0, 0, w, h}));
  }
}

TEST(ScreenBlt, ReadsThroughTheClipAndReportsFailures) {
  platform::FakeScreen screen;
  const int d = screen.AddDisplay({.width = 8, .height = 8, .primary = true});
  screen.Fill(d, {0, 0, 8, 8}, 0x112233);
  CDib dib = Make(10, 10, 32);
  dib.SetClip({1, 1, 9, 9});
  ASSERT_TRUE(ScreenBlt(screen, d, dib, 0, 0, 10, 10, -1, -1));
  EXPECT_EQ(dib.Row(0)[0], 0);        // outside the clip
  EXPECT_EQ(dib.Row(1)[4 + 0], 0x33);  // display (0, 0)
  EXPECT_EQ(dib.Row(8)[8 * 4], 0x33);  // display (7, 7)
  EXPECT_EQ(dib.Row(9)[9 * 4], 0);
  screen.SetReadsFail(true);
  EXPECT_FALSE(ScreenBlt(screen, d, dib, 0, 0, 2, 2, 0, 0));
  CDib eight = Make(4, 4, 8);
  screen.SetReadsFail(false);
  EXPECT_FALSE(ScreenBlt(screen, d, eight, 0, 0, 2, 2, 0, 0));
}

TEST(DrawCursorImage, BlendsPremultipliedPixelsInsideTheClip) {
  CDib dib = Make(4, 1, 32);
  for (int x = 0; x < 4; ++x) dib.SetPixel(x, 0, 0x00C8C8C8);  // grey 200
  platform::CursorImage cursor;
  cursor.width = 4;
  cursor.height = 1;
  // Opaque red, transparent, half-covering black (premultiplied), opaque white.
  cursor.argb = {0xFFFF0000, 0x00000000, 0x80000000, 0xFFFFFFFF};
  dib.SetClip({0, 0, 3, 1});
  DrawCursorImage(dib, 0, 0, cursor);
  EXPECT_EQ(dib.Row(0)[2], 0xFF);
  EXPECT_EQ(dib.Row(0)[0], 0x00);
  EXPECT_EQ(dib.Row(0)[4 + 2], 200);
  EXPECT_NEAR(dib.Row(0)[8 + 2], 200 * 127 / 255, 1);
  EXPECT_EQ(dib.Row(0)[12 + 2], 200);  // clipped away
}

TEST(StretchBltHalftone, ScalesIntoTheTargetOnly) {
  for (int bpp : {16, 32}) {
    SCOPED_TRACE(bpp);
    CDib src = Make(8, 8, bpp), dst = Make(8, 8, bpp);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) src.SetPixel(x, y, 0x00F8FCF8);
    ASSERT_TRUE(StretchBltHalftone(src, {0, 0, 8, 8}, dst, {2, 2, 6, 6}));
    RECT changed{0, 0, 8, 8};
    CDib empty = Make(8, 8, bpp);
    EXPECT_TRUE(ShrinkToChange(empty, dst, &changed));
    EXPECT_EQ(changed, (RECT{2, 2, 6, 6}));
    EXPECT_EQ(dst.Row(3)[3 * dst.GetBytesPerPixel()], src.Row(0)[0]);
  }
}

// Halving one axis alone (the half-line capture squeezes rows only): the other axis keeps its
// pixels, and two equal rows or columns become one of the same colour.
TEST(StretchBltHalftone, HalvesOneAxisAlone) {
  struct Case {
    RECT target;
    int x, y;  // a target pixel and the source pixel whose colour it takes
    int sx, sy;
  };
  const Case cases[] = {{{0, 0, 8, 4}, 5, 3, 5, 6}, {{0, 0, 4, 8}, 3, 5, 6, 5}};
  for (int bpp : {16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(bpp);
      CDib src = Make(8, 8, bpp), dst = Make(8, 8, bpp);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) src.SetPixel(x, y, c.target.right == 8 ? 0x00F8FC00u + (y / 2) * 0x20 : 0x00F8FC00u + (x / 2) * 0x20);
      ASSERT_TRUE(StretchBltHalftone(src, {0, 0, 8, 8}, dst, c.target));
      const int bytes = dst.GetBytesPerPixel();
      EXPECT_EQ(std::memcmp(dst.Row(c.y) + c.x * bytes, src.Row(c.sy) + c.sx * bytes, bytes), 0) << c.target.right;
    }
  }
}

}  // namespace
}  // namespace airhop::capture
