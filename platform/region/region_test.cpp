/*
 * Checks Region's behaviour: empty and inverted rectangles, the band order of the rectangles it
 * produces, the union, intersection and subtraction operations with their point and rectangle
 * tests, value semantics under copy and move, and extreme coordinates.
 */
#include "platform/region/region.h"

#include <gtest/gtest.h>

#include <vector>

namespace airhop::platform {
namespace {

using Rects = std::vector<RECT>;

TEST(Region, EmptyRegionsAndEmptyRectangles) {
  Region empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.RectCount(), 0u);
  EXPECT_EQ(empty.Bounds(), RECT{});
  EXPECT_TRUE(empty.Rects().empty());
  // No width, no height, or inverted: no pixel.
  for (RECT r : {RECT{0, 0, 0, 0}, RECT{5, 5, 5, 9}, RECT{5, 5, 9, 5}, RECT{9, 0, 5, 4}}) {
    EXPECT_TRUE(Region(r).IsEmpty());
    Region one(0, 0, 2, 2);
    EXPECT_TRUE(one.Union(r));
    EXPECT_EQ(one, Region(0, 0, 2, 2));
    EXPECT_FALSE(one.ContainsRect(r));
  }
  EXPECT_EQ(Region(), Region::FromRects(Rects{}));
}

TEST(Region, RectanglesComeOutInBandsTopToBottomLeftToRight) {
  // Two overlapping rectangles: three bands, the middle one merged into a single rectangle.
  Region r = Region::FromRects(Rects{{5, 5, 15, 15}, {0, 0, 10, 10}});
  // Band y 0–5 holds only {0,0,10,10}. Band 5–10 joins x 0–10 and 5–15 into 0–15. Band 10–15 holds
  // only the second rectangle.
  EXPECT_EQ(r.Rects(), (Rects{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
  EXPECT_EQ(r.Bounds(), (RECT{0, 0, 15, 15}));
  // 175 = 50 + 75 + 50, the three bands' areas; equally 100 + 100 − 25 for the overlap.
  EXPECT_EQ(r.Area(), 175);
  // Two separate rectangles in one band stay two, left first.
  Region s = Region::FromRects(Rects{{20, 0, 30, 4}, {0, 0, 4, 4}});
  EXPECT_EQ(s.Rects(), (Rects{{0, 0, 4, 4}, {20, 0, 30, 4}}));
}

TEST(Region, SetOperations) {
  Region a(0, 0, 10, 10);
  Region b(5, 5, 15, 15);

  Region u = a;
  ASSERT_TRUE(u.Union(b));
  EXPECT_EQ(u.Area(), 175);

  Region i = a;
  ASSERT_TRUE(i.Intersect(b));
  EXPECT_EQ(i.Rects(), (Rects{{5, 5, 10, 10}}));

  Region d = a;
  ASSERT_TRUE(d.Subtract(b));
  // Subtracting the overlap leaves an L shape: 50 pixels above y = 5 plus 25 to the left of x = 5,
  // which gives 75.
  EXPECT_EQ(d.Rects(), (Rects{{0, 0, 10, 5}, {0, 5, 5, 10}}));
  EXPECT_EQ(d.Area(), 75);

  Region all = a;
  ASSERT_TRUE(all.Subtract(RECT{-1, -1, 11, 11}));
  EXPECT_TRUE(all.IsEmpty());

  Region clip = u;
  ASSERT_TRUE(clip.Intersect(RECT{0, 0, 0, 0}));
  EXPECT_TRUE(clip.IsEmpty());

  // Point and rectangle tests, right and bottom exclusive.
  EXPECT_TRUE(a.Contains(0, 0));
  EXPECT_TRUE(a.Contains(9, 9));
  EXPECT_FALSE(a.Contains(10, 9));
  EXPECT_TRUE(u.ContainsRect(RECT{2, 6, 12, 8}));
  // Above y = 5 only a covers the region, and it ends at x = 10, so x 11–14 is only partly
  // covered.
  EXPECT_FALSE(u.ContainsRect(RECT{11, 2, 14, 8}));
  EXPECT_TRUE(u.Intersects(RECT{11, 2, 14, 8}));
  // d keeps only the L shape around this square, and its edges meet the square only at exclusive
  // bounds.
  EXPECT_FALSE(d.Intersects(RECT{5, 5, 10, 10}));

  Region moved = a;
  moved.Offset(-3, 4);
  EXPECT_EQ(moved.Bounds(), (RECT{-3, 4, 7, 14}));
}

TEST(Region, CopiesAndMovesAreIndependentValues) {
  Region a = Region::FromRects(Rects{{0, 0, 4, 4}, {10, 10, 14, 14}});
  Region copy = a;
  ASSERT_TRUE(copy.Subtract(RECT{0, 0, 4, 4}));
  EXPECT_EQ(a.RectCount(), 2u);
  EXPECT_EQ(copy.RectCount(), 1u);

  Region moved = std::move(copy);
  EXPECT_EQ(moved.Rects(), (Rects{{10, 10, 14, 14}}));
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from region is empty
  copy = moved;
  EXPECT_EQ(copy, moved);
  moved = std::move(a);
  EXPECT_EQ(moved.RectCount(), 2u);
}

TEST(Region, ExtremeCoordinatesKeepTheirValues) {
  RECT wide{-2000000000, -5, 2000000000, 5};
  Region r(wide);
  EXPECT_EQ(r.Bounds(), wide);
  // The width 4000000000 exceeds int32, so both the stored width and the area rely on the 64-bit
  // arithmetic.
  EXPECT_EQ(r.Area(), 4000000000LL * 10);
}

}  // namespace
}  // namespace airhop::platform
