/*
 * Tests CPRectAdjuster, which pairs an x and a y CPRangeAdjuster and cuts a rectangle into pieces
 * whose position and length on each axis meet that axis's align, unit, min, max and limit rules.
 * The tests cover the defaults and accessors, row-by-row cutting, rules that cannot be met, and
 * list input. The last test runs a grid of rules and rectangles and checks every result against
 * per-axis oracles. The Pieces helper turns a result into plain text so whole cuts can be compared
 * as one string.
 */
#include "common/geometry/rect_adjuster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/geometry/cut_oracle_test_util.h"

namespace airhop {
namespace {

using testing::AxisOracle;
using testing::AxisRules;
using testing::Span;

// Writes each piece as "(left,top,width,height)" in plain decimal, unlike the zero-padded
// toString, so expected strings read like constructor arguments.
std::string Pieces(const CPRectList& list) {
  std::string out;
  for (const CPRect& r : list) {
    out += "(" + std::to_string(r.getLeft()) + "," + std::to_string(r.getTop()) + "," +
           std::to_string(r.getWidth()) + "," + std::to_string(r.getHeight()) + ")";
  }
  return out;
}

TEST(CPRectAdjuster, DefaultsAndAxes) {
  CPRectAdjuster d;
  EXPECT_EQ(d.getName(), "CPRectAdjuster");
  // Each axis defaults to 1 for align, unit, min and max and 0 for limitPos; only limitLen differs
  // between x and y.
  EXPECT_EQ(d.toString(),
            "( X( align=0001, unit=0001, min=0001, max=0001, limitPos=0000, limitLen=2560 ) / "
            "Y( align=0001, unit=0001, min=0001, max=0001, limitPos=0000, limitLen=1920 ) )");
  EXPECT_EQ(d.getXAdjuster().getName(), "xAdjuster");
  EXPECT_EQ(d.getYAdjuster().getName(), "yAdjuster");
  // An empty name falls back to the class name.
  EXPECT_EQ(CPRectAdjuster(std::string()).getName(), "CPRectAdjuster");

  // Twelve values: x at even positions, y at odd ones.
  CPRectAdjuster a(1, 2, 3, 4, 5, 6, 70, 80, 9, 10, 110, 120, "");
  EXPECT_EQ(a.getName(), "CPRectAdjuster");
  // Each axis takes its values in the order align, unit, min, max, limitPos, limitLen. For
  // example, x gets 1, 3, 5, 70, 9, 110 from the even positions of the argument list.
  EXPECT_EQ(a.getXAdjuster().toString(),
            "( align=0001, unit=0003, min=0005, max=0070, limitPos=0009, limitLen=0110 )");
  EXPECT_EQ(a.getYAdjuster().toString(),
            "( align=0002, unit=0004, min=0006, max=0080, limitPos=0010, limitLen=0120 )");
  CPRectAdjuster copy(a);
  EXPECT_EQ(copy.toString(), a.toString());

  // setXAdjuster takes the rules but keeps the axis name "xAdjuster" rather than the given
  // "other".
  a.setXAdjuster(CPRangeAdjuster(8, 8, 16, 64, 0, 640, "other"));
  EXPECT_EQ(a.getXAdjuster().getName(), "xAdjuster");
  EXPECT_EQ(a.getAlignX(), 8);
  EXPECT_EQ(a.getLimitLenX(), 640);
  // A max of 0 is stored as 1.
  a.setMaxY(0);
  EXPECT_EQ(a.getMaxY(), 1);
  a.reset();
  EXPECT_EQ(a.toString(), d.toString());

  // The x axis has align 8, unit 8, min 16, max 64 and limit 0..200; y is loose (max 1000, limit
  // 0..1000), so only the x rules or the y limit can fail below.
  CPRectAdjuster rules(8, 1, 8, 1, 16, 1, 64, 1000, 0, 0, 200, 1000);
  EXPECT_TRUE(rules.isAdjusted(CPRect(8, 5, 64, 20)));
  // Each predicate tests a single rule. 4 is not a multiple of align 8, width 60 is not a multiple
  // of unit 8, 8 is below min 16, 72 is above max 64, 160+48=208 passes the x limit of 200, and
  // 990+20=1010 passes the y limit of 1000.
  EXPECT_FALSE(rules.isAlign(CPRect(4, 5, 64, 20)));
  EXPECT_FALSE(rules.isUnit(CPRect(8, 5, 60, 20)));
  EXPECT_FALSE(rules.isMin(CPRect(8, 5, 8, 20)));
  EXPECT_FALSE(rules.isMax(CPRect(8, 5, 72, 20)));
  EXPECT_FALSE(rules.isInLimit(CPRect(160, 5, 48, 20)));
  EXPECT_FALSE(rules.isInLimit(CPRect(8, 990, 64, 20)));
}

TEST(CPRectAdjuster, CutsRowByRow) {
  struct Case {
    CPRectAdjuster rules;
    CPRect rect;
    std::string pieces;
  } cases[] = {
      {{8, 1, 8, 1, 16, 1, 64, 1000, 0, 0, 200, 1000}, {10, 5, 100, 20}, "(8,5,64,20)(72,5,40,20)"},
      // Every max 1: one pixel per piece, rows top to bottom, left to right within a row.
      {{}, {0, 0, 3, 2}, "(0,0,1,1)(1,0,1,1)(2,0,1,1)(0,1,1,1)(1,1,1,1)(2,1,1,1)"},
      // Both axes cut: the grid of x pieces and y pieces.
      {{8, 8, 8, 8, 8, 8, 16, 16, 0, 0, 64, 64},
       {4, 4, 20, 20},
       "(0,0,16,16)(16,0,8,16)(0,16,16,8)(16,16,8,8)"},
  };
  for (const Case& c : cases) {
    CPRectList result = c.rules.adjust(c.rect);
    EXPECT_EQ(Pieces(result), c.pieces) << c.rules.toString();
    // The result list and each piece carry fixed names.
    EXPECT_EQ(result.getName(), "result");
    for (const CPRect& piece : result) EXPECT_EQ(piece.getName(), "rect");
  }
}

TEST(CPRectAdjuster, RulesOneAxisCannotMeetGiveNoPieces) {
  // x align 16 exceeds x max 8, so no x length can be both aligned and allowed.
  CPRectAdjuster bad(16, 1, 1, 1, 1, 1, 8, 1000, 0, 0, 200, 1000);  // max x below align x
  ::testing::internal::CaptureStdout();
  // check() reports the broken rule on stdout. adjust then returns an empty list instead of
  // pieces.
  EXPECT_FALSE(bad.check());
  CPRectList result = bad.adjust(CPRect(0, 0, 50, 50));
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.isEmpty());
  EXPECT_NE(printed.find("ERROR: ( getMax() < getAlign() )"), std::string::npos);
  EXPECT_TRUE(CPRectAdjuster(8, 1, 8, 1, 16, 1, 64, 1000, 0, 0, 200, 1000).check());
}

// adjustList cuts each rectangle in turn and appends its pieces in input order.
TEST(CPRectAdjuster, AdjustListKeepsRectangleOrder) {
  CPRectAdjuster rules(8, 1, 8, 1, 16, 1, 64, 1000, 0, 0, 200, 1000);
  CPRectList list;
  list.add(CPRect(10, 5, 100, 20));
  list.add(CPRect(0, 50, 16, 1));
  // 300 is already past the x limit of 0..200.
  list.add(CPRect(300, 0, 5, 5));  // outside the x limit: no piece
  CPRectList result = rules.adjustList(list);
  EXPECT_EQ(result.getName(), "results");
  EXPECT_EQ(Pieces(result), "(8,5,64,20)(72,5,40,20)(0,50,16,1)");
}

// Rectangles over a grid of rules: every piece legal, pieces row by row, and every pixel of the
// rectangle inside the limits covered when legal pieces reach both its column and its row.
TEST(RectCutProperty, EveryCutOfTheGridIsRight) {
  // Fields are align, unit, min, max, limitPos, limitLen, as the constructor call below reads
  // them.
  const AxisRules xRules[] = {{8, 8, 16, 64, 0, 90}, {4, 6, 6, 24, 0, 50}, {2, 4, 4, 8, 0, 23}};
  const AxisRules yRules[] = {{1, 1, 1, 16, 0, 40}, {3, 2, 4, 12, 1, 40}, {16, 8, 8, 32, 0, 70}};
  // The rectangles include a zero width, a negative origin and extents past the limits.
  const CPRect rects[] = {{0, 0, 90, 70},  {10, 5, 80, 33}, {3, 3, 0, 5},
                          {60, 30, 40, 50}, {-5, -5, 12, 12}, {21, 2, 2, 37}};
  for (const AxisRules& xr : xRules) {
    for (const AxisRules& yr : yRules) {
      // The constructor takes the x and y values interleaved, one pair per rule.
      CPRectAdjuster adjuster(xr.align, yr.align, xr.unit, yr.unit, xr.min, yr.min, xr.max, yr.max,
                              std::int32_t(xr.limitPos), std::int32_t(yr.limitPos),
                              std::int32_t(xr.limitLen), std::int32_t(yr.limitLen));
      AxisOracle ox(xr), oy(yr);
      for (const CPRect& rect : rects) {
        SCOPED_TRACE(adjuster.toString() + " " + rect.toString());
        CPRectList pieces = adjuster.adjust(rect);
        for (std::size_t i = 0; i < pieces.getCount(); ++i) {
          const CPRect& p = pieces[i];
          EXPECT_TRUE(ox.isLegal({p.getLeft(), p.getWidth()})) << p.toString();
          EXPECT_TRUE(oy.isLegal({p.getTop(), p.getHeight()})) << p.toString();
          // Each piece after the first must sit to the right of the previous one in the same row,
          // or start lower.
          if (i == 0) continue;
          const CPRect& q = pieces[i - 1];
          bool sameRow = q.getTop() == p.getTop() && q.getHeight() == p.getHeight();
          EXPECT_TRUE((sameRow && p.getLeft() > q.getLeft()) || p.getTop() > q.getTop())
              << q.toString() << " then " << p.toString();
        }
        // The rectangle is clamped to each axis's limit window in 64-bit, so limitPos+limitLen
        // cannot overflow.
        const std::int64_t x0 = std::max<std::int64_t>(rect.getLeft(), xr.limitPos);
        const std::int64_t x1 = std::min<std::int64_t>(rect.getRight(), xr.limitPos + xr.limitLen);
        const std::int64_t y0 = std::max<std::int64_t>(rect.getTop(), yr.limitPos);
        const std::int64_t y1 = std::min<std::int64_t>(rect.getBottom(), yr.limitPos + yr.limitLen);
        for (std::int64_t y = y0; y < y1; ++y) {
          for (std::int64_t x = x0; x < x1; ++x) {
            // Pixels that an oracle marks unreachable on either axis need no coverage.
            if (!ox.reachable(x) || !oy.reachable(y)) continue;
            bool covered = false;
            for (const CPRect& p : pieces) {
              covered = covered || (p.getLeft() <= x && x < p.getRight() && p.getTop() <= y &&
                                    y < p.getBottom());
            }
            // ASSERT stops the test at the first uncovered pixel instead of reporting every pixel
            // of a bad cut.
            ASSERT_TRUE(covered) << "pixel (" << x << "," << y << ")";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace airhop
