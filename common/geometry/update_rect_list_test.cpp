#include "common/geometry/update_rect_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace airhop {
namespace {

using platform::RECT;
using platform::Region;
using Rects = std::vector<RECT>;

Rects Contents(const CUpdateRectList& list) { return Rects(list.begin(), list.end()); }

CUpdateRectList Make(const Rects& rects) {
  CUpdateRectList list;
  for (const RECT& r : rects) list.AddRect(r);
  return list;
}

TEST(CUpdateRectList, AddKeepsInsertionOrder) {
  CUpdateRectList list;
  EXPECT_EQ(list.GetCount(), 0u);
  list.AddRect(RECT{10, 0, 20, 5});
  list.AddRect(5, 8, 20, 9);
  list.AddRect(RECT{10, 0, 20, 5});
  EXPECT_EQ(Contents(list), (Rects{{10, 0, 20, 5}, {5, 8, 20, 9}, {10, 0, 20, 5}}));
  list.GetAt(1).left = 6;  // the capture step edits rectangles in place
  EXPECT_EQ(list.GetAt(1), (RECT{6, 8, 20, 9}));
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(CUpdateRectList, SortAndSortUnique) {
  struct Case {
    Rects in, sorted, unique;
  } cases[] = {
      // Left, then right, then top, then bottom: the right edge decides before the top.
      {{{10, 0, 20, 5}, {5, 0, 30, 5}, {5, 8, 20, 9}, {5, 0, 20, 5}},
       {{5, 0, 20, 5}, {5, 8, 20, 9}, {5, 0, 30, 5}, {10, 0, 20, 5}},
       {{5, 0, 20, 5}, {5, 8, 20, 9}, {5, 0, 30, 5}, {10, 0, 20, 5}}},
      {{{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}, {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}},
       {{1, 1, 2, 2}}},
      // Repeats far apart in insertion order still meet after sorting.
      {{{3, 0, 4, 1}, {0, 0, 1, 1}, {3, 0, 4, 1}, {0, 0, 1, 2}, {0, 0, 1, 1}},
       {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 2}, {3, 0, 4, 1}, {3, 0, 4, 1}},
       {{0, 0, 1, 1}, {0, 0, 1, 2}, {3, 0, 4, 1}}},
      // Bottom decides last; negative values sort below positive ones.
      {{{0, 0, 1, 3}, {0, 0, 1, 2}, {-4, 0, 1, 2}},
       {{-4, 0, 1, 2}, {0, 0, 1, 2}, {0, 0, 1, 3}},
       {{-4, 0, 1, 2}, {0, 0, 1, 2}, {0, 0, 1, 3}}},
      {{{7, 7, 9, 9}}, {{7, 7, 9, 9}}, {{7, 7, 9, 9}}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    CUpdateRectList a = Make(c.in);
    a.Sort();
    EXPECT_EQ(Contents(a), c.sorted);
    CUpdateRectList b = Make(c.in);
    b.SortUnique();
    EXPECT_EQ(Contents(b), c.unique);
  }
}

TEST(CUpdateRectList, ToRegionAndAddRegion) {
  // An empty list is an empty region, and adding that region adds nothing.
  CUpdateRectList empty;
  Region none = empty.ToRegion();
  EXPECT_TRUE(none.IsEmpty());
  CUpdateRectList fromNone;
  fromNone.AddRegion(none);
  EXPECT_EQ(fromNone.GetCount(), 0u);

  struct Case {
    Rects in;
    Rects regionRects;
    std::int64_t area;
  } cases[] = {
      {{{0, 0, 4, 4}, {10, 10, 12, 12}}, {{0, 0, 4, 4}, {10, 10, 12, 12}}, 20},
      // Overlapping and repeated rectangles count once.
      {{{0, 0, 10, 10}, {5, 5, 15, 15}, {0, 0, 10, 10}},
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}},
       175},
      // Rectangles without pixels add nothing.
      {{{0, 0, 0, 5}, {3, 3, 1, 1}, {2, 2, 3, 3}}, {{2, 2, 3, 3}}, 1},
  };
  for (const Case& c : cases) {
    Region region = Make(c.in).ToRegion();
    EXPECT_EQ(region.Area(), c.area);
    EXPECT_EQ(region.Rects(), c.regionRects);
    CUpdateRectList back;
    back.AddRect(-1, -1, 0, 0);
    back.AddRegion(region);
    Rects expected{{-1, -1, 0, 0}};
    expected.insert(expected.end(), c.regionRects.begin(), c.regionRects.end());
    EXPECT_EQ(Contents(back), expected);
  }
}

}  // namespace
}  // namespace airhop
