/*
 * Tests CPRect and CPRectList: construction from edges or ranges, the setters, text form, overlap
 * and containment, and the cell lists of opOR and opAND. toString prints
 * "(left,top)-(right,bottom)[width x height]" with four-digit zero padding, and Cells joins these
 * so a whole list compares as one string.
 */
#include "common/geometry/rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace airhop {
namespace {

std::string Cells(const CPRectList& list) {
  std::string out;
  for (const CPRect& r : list) out += r.toString();
  return out;
}

TEST(CPRect, ConstructionSettersAndText) {
  CPRect d;
  // A default rect is at 0,0 with size 1x1.
  EXPECT_EQ(d.toString(), "(0000,0000)-(0001,0001)[0001x0001]");
  EXPECT_EQ(d.getName(), "CPRect");
  EXPECT_EQ(CPRect(std::string()).getName(), "CPRect");

  CPRect r(10, 20, 30, 40, "r");
  EXPECT_EQ(r.toString(), "(0010,0020)-(0040,0060)[0030x0040]");
  // Copying with an empty name gives the class name and keeps the edges.
  EXPECT_EQ(CPRect(r, "").getName(), "CPRect");
  EXPECT_TRUE(CPRect(r, "").equals(r));
  // The two ranges are x (10, length 30) and y (20, length 40).
  EXPECT_TRUE(CPRect(CPRange(10, 30), CPRange(20, 40)).equals(r));

  // The full set refuses negative sizes; the plain setters store what they are given.
  r.set(5, 5, -1, 4, "");
  // The refused set leaves the default 0,0,1,1 and the default name, not the old edges.
  EXPECT_TRUE(r.equals(CPRect(0, 0, 1, 1)));
  EXPECT_EQ(r.getName(), "CPRect");
  EXPECT_TRUE(CPRect(3, 3, 4, -2).equals(CPRect()));
  // Width is derived from the edges: 25-10=15 and 30-10=20.
  r.setLTRB(10, 10, 25, 30);
  EXPECT_EQ(r.getWidth(), 15);
  EXPECT_EQ(r.getHeight(), 20);
  // setBottom keeps top fixed, so height stays 30-10=20.
  r.setBottom(30);
  EXPECT_EQ(r.getHeight(), 20);
  // setRight does no check: right 5 with left 10 gives width -5.
  r.setRight(5);
  EXPECT_EQ(r.getWidth(), -5);
  r.setLTWH(1, 2, 3, 4);
  EXPECT_EQ(r.getRight(), 4);
  EXPECT_EQ(r.getBottom(), 6);
  // setXRange keeps the range's own name.
  r.setXRange(CPRange(7, 8, "xr"));
  EXPECT_EQ(r.getXRange().getName(), "xr");
  EXPECT_EQ(r.getLeft(), 7);
}

TEST(CPRect, OverlapAndContainment) {
  struct Case {
    CPRect a, b;
    std::int64_t area;
    bool contains;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, 25, false},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 0, false},   // touching
      {{0, 0, 10, 10}, {2, 3, 4, 5}, 20, true},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 100, true},
      {{0, 0, 100000, 100000}, {0, 0, 100000, 100000}, 10000000000LL, true},  // past 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.toString() + " " + c.b.toString());
    // The area is 64-bit: the last case is 100000*100000 = 10^10.
    EXPECT_EQ(c.a.getOverlapArea(c.b), c.area);
    // Rects that only touch have area 0, so they count as separate.
    EXPECT_EQ(c.a.isOverlap(c.b), c.area > 0);
    EXPECT_EQ(c.a.isSeparate(c.b), c.area == 0);
    EXPECT_EQ(c.a.contains(c.b), c.contains);
  }
}

TEST(CPRect, OrAndCellsOfTheEdgeGrid) {
  struct Case {
    CPRect a, b;
    std::string orCells, andCells;
  } cases[] = {
      // Nine cells, column by column; OR drops the two corners neither holds.
      {{0, 0, 10, 10},
       {5, 5, 10, 10},
       "(0000,0000)-(0005,0005)[0005x0005](0000,0005)-(0005,0010)[0005x0005]"
       "(0005,0000)-(0010,0005)[0005x0005](0005,0005)-(0010,0010)[0005x0005]"
       "(0005,0010)-(0010,0015)[0005x0005](0010,0005)-(0015,0010)[0005x0005]"
       "(0010,0010)-(0015,0015)[0005x0005]",
       "(0005,0005)-(0010,0010)[0005x0005]"},
      // Equal edges form no cell.
      {{0, 0, 10, 10}, {0, 0, 10, 10}, "(0000,0000)-(0010,0010)[0010x0010]",
       "(0000,0000)-(0010,0010)[0010x0010]"},
      // Separate rectangles: each stays whole, nothing in common.
      {{0, 0, 2, 2}, {5, 0, 2, 2}, "(0000,0000)-(0002,0002)[0002x0002](0005,0000)-(0007,0002)[0002x0002]",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.toString() + " " + c.b.toString());
    // Both ops cut along every edge of both rectangles. OR keeps the cells either one holds, and
    // AND keeps the cells both hold.
    CPRectList orCells = c.a.opOR(c.b);
    CPRectList andCells = c.a.opAND(c.b);
    EXPECT_EQ(Cells(orCells), c.orCells);
    EXPECT_EQ(Cells(andCells), c.andCells);
    // The list and its cells carry fixed names.
    EXPECT_EQ(orCells.getName(), "rects_opResult");
    for (const CPRect& cell : orCells) EXPECT_EQ(cell.getName(), "subRect");
  }
  EXPECT_TRUE(CPRect(0, 0, 4, 4).op(CPRect(1, 1, 2, 2), 3).isEmpty());  // unknown mode
}

TEST(CPRectList, Text) {
  CPRectList list;
  EXPECT_EQ(list.getName(), "CPRectList");
  EXPECT_EQ(list.toString(), "{ }");
  list.add(CPRect(1, 2, 3, 4));
  EXPECT_EQ(list.toString(), "{ (0001,0002)-(0004,0006)[0003x0004], }");
}

}  // namespace
}  // namespace airhop
