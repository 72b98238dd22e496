#include "engine/capture/display_geometry.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

TEST(CalcMargin, GivesTheProjectorsAspectRatio) {
  struct Case {
    int w, h, rw, rh;
    bool dotByDot;
    Margins expected;
  };
  const Case cases[] = {
      {1024, 768, 1024, 768, false, {0, 0}},
      {1280, 1024, 1024, 768, false, {88, 2}},  // trimmed 1368 x 1026
      {1024, 768, 1280, 800, true, {256, 32}},
      {1024, 768, 1280, 800, false, {208, 2}},  // 1232 x 770
      {1920, 1080, 1024, 768, false, {0, 360}},
      {800, 600, 1920, 1080, false, {272, 3}},  // 1072 x 603
      {0, 768, 1024, 768, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " -> " << c.rw << "x" << c.rh);
    const Margins m = CalcMargin(c.w, c.h, c.rw, c.rh, c.dotByDot);
    if (c.w > 0) {
      // Whatever the case, the trimmed size has the resize aspect ratio exactly.
      EXPECT_EQ(static_cast<long long>(c.w + m.x) * c.rh, static_cast<long long>(c.h + m.y) * c.rw);
    }
    EXPECT_EQ(m, c.expected);
  }
}

TEST(CalcGridCell, PicksTheLargestFittingDivisor) {
  struct Case {
    int trimmed, resized, limit, cell;
  };
  const Case cases[] = {
      {1024, 1024, 350, 256}, {768, 768, 240, 192},  {1280, 1280, 350, 320}, {800, 800, 240, 200},
      {1368, 1024, 350, 342}, {1026, 768, 240, 171},  // steps 1368 / gcd = 171 and 1026 / gcd = 171
      {1366, 1366, 350, 2},                           // 1366 = 2 x 683: only 1 and 2 fit below 350
      {1097, 1024, 350, 1097},                        // no divisor of the right kind: the step itself
  };
  for (const Case& c : cases) EXPECT_EQ(CalcGridCell(c.trimmed, c.resized, c.limit), c.cell) << c.trimmed;
}

TEST(CalcSendBufferCapacity, TakesTheLargerOfWholePictureAndCutCells) {
  // 1024 x 768 unscaled: 4 x 4 cells of 256 x 192; divide 256 gives (256 + 32 + 32) x (192 + 32).
  EXPECT_EQ(CalcSendBufferCapacity(1024, 768, 1024, 768, 256, 256), 8ull * 16 * 320 * 224);
  // A divide size of 100 cuts each 256 x 192 cell into 3 x 2 pieces with 32 bytes of room each.
  EXPECT_EQ(CalcSendBufferCapacity(1024, 768, 1024, 768, 100, 100),
            8ull * 16 * (2 * 132 + 56 + 32) * (1 * 132 + 92 + 32));
  // Scaled: 1368 x 1026 trimmed to 1024 x 768 has 4 x 6 cells of 256 x 128 resized pixels.
  EXPECT_EQ(CalcSendBufferCapacity(1368, 1026, 1024, 768, 256, 256), 8ull * 24 * 320 * (128 + 32));
  // Arguments that cannot describe a picture give 0, never a wrapped size.
  EXPECT_EQ(CalcSendBufferCapacity(0, 768, 1024, 768, 256, 256), 0u);
  EXPECT_EQ(CalcSendBufferCapacity(1024, 768, 1024, 768, 0, 256), 0u);
  EXPECT_GT(CalcSendBufferCapacity(16384, 16384, 16384, 16384, 256, 256), 0u);
  EXPECT_EQ(CalcSendBufferCapacity(32768, 32768, 16384, 16384, 1, 1), 0u);  // beyond any frame we send
}

}  // namespace
}  // namespace airhop
