#include "engine/capture/band_shaping.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/region/region.h"

namespace airhop::capture {
namespace {

using platform::RECT;
using platform::Region;

constexpr RECT kScreen{0, 0, 1920, 1080};

// The rectangles the display would hand to the encoder: each box grown by the margin, merged into a
// region.
std::vector<RECT> DisplayBands(const std::vector<RECT>& boxes, int margin) {
  Region region;
  for (const RECT& r : boxes) region.Union(RECT{r.left - margin, r.top - margin, r.right + margin, r.bottom + margin});
  region.Intersect(kScreen);
  return region.Rects();
}

int ThinBands(const std::vector<RECT>& boxes, int margin) {
  int thin = 0;
  for (const RECT& r : DisplayBands(boxes, margin)) thin += r.bottom - r.top < kThinRows;
  return thin;
}

std::int64_t Area(const std::vector<RECT>& boxes) { return Region::FromRects(boxes).Area(); }

void ExpectCovers(const std::vector<RECT>& shaped, const std::vector<RECT>& original) {
  const Region region = Region::FromRects(shaped);
  for (const RECT& r : original) EXPECT_TRUE(region.ContainsRect(r)) << r.left << "," << r.top;
}

// Text fields of a busy screen as the capture reports them: tops and bottoms a few rows apart, and
// one field split where it crosses a cell's edge at y 256, its halves narrowed differently.
TEST(BandShapingTest, FieldsOfABusyScreenGoWithoutThinBands) {
  const std::vector<RECT> fields = {
      {536, 150, 716, 186}, {120, 153, 300, 189}, {1161, 169, 1341, 205},  // tops 3 apart, bottoms 3 apart
      {201, 417, 381, 453}, {479, 446, 659, 482},                        // a top 1 row from the other's bottom
      {853, 230, 1033, 256}, {856, 256, 1030, 266},                     // one field over a cell edge
  };
  for (int margin : {0, 1, 16}) {
    SCOPED_TRACE(margin);
    ASSERT_GT(ThinBands(fields, margin), 0);  // the fixture shows the fault
    std::vector<RECT> shaped = fields;
    ShapeForBands(shaped, kScreen, margin);
    EXPECT_EQ(ThinBands(shaped, margin), 0);
    ExpectCovers(shaped, fields);
    // A few rows per field at most.
    EXPECT_LE(Area(shaped), Area(fields) + 7 * 3 * 180 * 2);
  }
}

TEST(BandShapingTest, MovesOnlyEdgesThatWouldMakeAThinBand) {
  struct Case {
    const char* name;
    std::vector<RECT> boxes;
    std::vector<RECT> expected;
  };
  const Case cases[] = {
      {"tops 3 apart: the lower box grows up",
       {{0, 100, 50, 140}, {100, 103, 150, 150}},
       {{0, 100, 50, 140}, {100, 100, 150, 150}}},
      {"bottoms 2 apart: the upper one grows down",
       {{0, 100, 50, 140}, {100, 90, 150, 142}},
       {{0, 100, 50, 142}, {100, 90, 150, 142}}},
      {"edges 4 apart stay",
       {{0, 100, 50, 140}, {100, 104, 150, 144}},
       {{0, 100, 50, 140}, {100, 104, 150, 144}}},
      {"a bottom just above a top: they meet where it costs less (the narrow box grows)",
       {{0, 100, 50, 140}, {100, 141, 300, 180}},
       {{0, 100, 50, 143}, {100, 141, 300, 180}}},
      {"separate boxes are not joined",
       {{0, 100, 50, 140}, {60, 100, 110, 140}},
       {{0, 100, 50, 140}, {60, 100, 110, 140}}},
      {"a box at the screen's top edge stays inside",
       {{0, 0, 50, 30}, {100, 2, 150, 30}},
       {{0, 0, 50, 30}, {100, 0, 150, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RECT> shaped = c.boxes;
    ShapeForBands(shaped, kScreen, 1);
    EXPECT_EQ(shaped, c.expected);
  }
}

TEST(BandShapingTest, PiecesOfOneChangeAreJoinedOnlyWhenThatAddsLittle) {
  // Two halves of one field cut at a cell's edge, narrowed to what changed in each.
  std::vector<RECT> halves = {{853, 230, 1033, 256}, {856, 256, 1030, 270}};
  ShapeForBands(halves, kScreen, 1);
  EXPECT_EQ(halves, (std::vector<RECT>{{853, 230, 1033, 270}}));

  // An L shape whose bounding box would add far more than it covers stays two boxes.
  std::vector<RECT> corner = {{0, 0, 400, 10}, {0, 10, 10, 400}};
  ShapeForBands(corner, kScreen, 1);
  EXPECT_EQ(corner.size(), 2u);
  ExpectCovers(corner, {{0, 0, 400, 10}, {0, 10, 10, 400}});
}

}  // namespace
}  // namespace airhop::capture
