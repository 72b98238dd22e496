#include "engine/support/ycc_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace airhop::ycc {
namespace {

// Every vector path gives the plain path's samples, byte for byte, at widths around each path's step
// (16 and 32 columns, the last columns repeated past the width) and with the unused byte set.
TEST(YccRows, EveryPathGivesThePlainSamples) {
  std::mt19937 random(11);
  for (Path path : {Path::kAvx2, Path::kAvx512}) {
    if (!Available(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (int width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 256, 1000}) {
      SCOPED_TRACE(width);
      const int padded = (width + 15) & ~15;
      std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 8);
      for (auto& b : rows) b = static_cast<std::uint8_t>(random());
      const std::uint8_t* row0 = rows.data();
      const std::uint8_t* row1 = rows.data() + width * 4;
      const std::size_t planeBytes = static_cast<std::size_t>(padded) * 3;
      std::vector<std::uint8_t> plain(planeBytes, 0xAA), vector(planeBytes, 0x55);
      auto convert = [&](Path p, std::vector<std::uint8_t>& out) {
        std::uint8_t* y0 = out.data();
        RowPairOn(p, row0, row1, width, padded, y0, y0 + padded, y0 + 2 * padded, y0 + 2 * padded + padded / 2);
      };
      convert(Path::kPlain, plain);
      convert(path, vector);
      ASSERT_EQ(vector, plain);
    }
  }
}

}  // namespace
}  // namespace airhop::ycc
