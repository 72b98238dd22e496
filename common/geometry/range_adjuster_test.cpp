#include "common/geometry/range_adjuster.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/geometry/cut_oracle_test_util.h"

namespace airhop {
namespace {

using testing::Describe;
using testing::Span;

std::vector<Span> Pieces(const CPRangeList& list) {
  std::vector<Span> out;
  for (const CPRange& r : list) out.push_back({r.getPos(), r.getLen()});
  return out;
}

std::vector<Span> Cut(const CPRangeAdjuster& adjuster, std::int32_t pos, std::int32_t len) {
  return Pieces(adjuster.adjust(CPRange(pos, len)));
}

TEST(CPRangeAdjuster, DefaultsSettersAndRuleTests) {
  CPRangeAdjuster d;
  EXPECT_EQ(d.toString(),
            "( align=0001, unit=0001, min=0001, max=2560, limitPos=0000, limitLen=1280 )");
  EXPECT_EQ(d.getName(), "CPRangeAdjuster");
  EXPECT_EQ(d.getLimitRange().getName(), "limitRange");

  // Zero means "no constraint" and is stored as 1.
  CPRangeAdjuster z(0, 0, 0, 0, 0, 10);
  EXPECT_EQ(z.getAlign(), 1);
  EXPECT_EQ(z.getUnit(), 1);
  EXPECT_EQ(z.getMin(), 1);
  EXPECT_EQ(z.getMax(), 1);
  z.setMax(0);
  EXPECT_EQ(z.getMax(), 1);

  CPRangeAdjuster a(8, 4, 16, 64, 8, 100, "a");
  a.setLimitRange(CPRange(8, 100, "display"));
  EXPECT_EQ(a.getLimitRange().getName(), "display");
  EXPECT_EQ(a.getLimitEndPos(), 108);
  struct Case {
    CPRange r;
    bool align, unit, min, max, inLimit;
  } cases[] = {
      {{16, 16}, true, true, true, true, true},
      {{12, 16}, false, true, true, true, true},
      {{16, 18}, true, false, true, true, true},
      {{16, 12}, true, true, false, true, true},
      {{16, 68}, true, true, true, false, true},
      {{0, 16}, true, true, true, true, false},
      {{96, 16}, true, true, true, true, false},
      {{92, 16}, false, true, true, true, true},  // ends exactly at the limit end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r.toString());
    EXPECT_EQ(a.isAlign(c.r), c.align);
    EXPECT_EQ(a.isUnit(c.r), c.unit);
    EXPECT_EQ(a.isMin(c.r), c.min);
    EXPECT_EQ(a.isMax(c.r), c.max);
    EXPECT_EQ(a.isInLimit(c.r), c.inLimit);
    EXPECT_EQ(a.isAdjusted(c.r), c.align && c.unit && c.min && c.max && c.inLimit);
  }
  a.reset();
  EXPECT_EQ(a.toString(), d.toString());
  EXPECT_EQ(a.getName(), "CPRangeAdjuster");
}

TEST(CPRangeAdjuster, CheckRefusesRulesNoPieceCanMeet) {
  struct Case {
    std::int64_t align, unit, min, max;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {1, 1, 1, 2560, nullptr},
      {8, 8, 16, 64, nullptr},
      {1, 5, 1, 4, "ERROR: ( getUnit() > getMax() ) "},
      {1, 1, 9, 8, "ERROR: ( getMin() > getMax() )"},
      {16, 1, 1, 8, "ERROR: ( getMax() < getAlign() )"},
      {1, 6, 7, 11,
       "ERROR: ( floor( (double)getMax() / (double)getUnit() ) < ceil( (double)getMin() / "
       "(double)getUnit() ) )"},
      // Longest length 9 cannot span an alignment step of 10: pieces would leave gaps.
      {10, 3, 1, 10,
       "ERROR: ( ( getMin() < getAlign() ) && ( getAlign() <= getMax() ) ) && ( floor( "
       "(double)getMax() / (double)getUnit() ) < ceil( (double)getAlign() / (double)getUnit() ) )"},
      {-8, 8, 16, 64,
       "ERROR: ( getAlign() < 1 ) || ( getUnit() < 1 ) || ( getMin() < 1 ) || ( getMax() < 1 )"},
      {8, 8, 16, -64,
       "ERROR: ( getAlign() < 1 ) || ( getUnit() < 1 ) || ( getMin() < 1 ) || ( getMax() < 1 )"},
      // Values past 32 bits are checked exactly, not through truncation.
      {std::int64_t{1} << 33, 1, 1, std::int64_t{1} << 32, "ERROR: ( getMax() < getAlign() )"},
      {1, (std::int64_t{1} << 32) + 1, 1, std::int64_t{1} << 32,
       "ERROR: ( getUnit() > getMax() ) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.align << "," << c.unit << "," << c.min << "," << c.max);
    CPRangeAdjuster a(c.align, c.unit, c.min, c.max, 0, 1000);
    const char* error = a.checkError();
    if (c.message == nullptr) {
      EXPECT_EQ(error, nullptr);
      EXPECT_TRUE(a.check());
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.message);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(a.check());
    CPRangeList pieces = a.adjust(CPRange(10, 100));
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pieces.isEmpty());
    EXPECT_EQ(pieces.getName(), "adjustResult");
    EXPECT_EQ(printed, std::string(c.message) + "\n" + c.message + "\n");
  }
}

TEST(CPRangeAdjuster, CutsRangesIntoLegalPieces) {
  struct Case {
    std::int64_t align, unit, min, max;
    std::int32_t limitPos, limitLen, pos, len;
    std::vector<Span> pieces;
  } cases[] = {
      // Longest pieces, each starting at the previous end rounded down; the last one just long
      // enough.
      {8, 8, 16, 64, 0, 200, 10, 100, {{8, 64}, {72, 40}}},
      {8, 8, 16, 64, 0, 100, 10, 85, {{8, 64}, {72, 24}}},
      // Nominal length not a multiple of the alignment: consecutive pieces overlap.
      {8, 12, 12, 36, 0, 200, 0, 110, {{0, 36}, {32, 36}, {64, 36}, {96, 24}}},
      // A last piece that would stick out is moved back so that it ends at the limit.
      {4, 4, 8, 32, 0, 100, 97, 3, {{92, 8}}},
      // No legal piece ends at the unaligned limit end 90: the cut ends with the legal piece that
      // reaches furthest (88), so only the strip 88..90, which no legal piece reaches, stays open.
      {8, 8, 16, 64, 0, 90, 10, 80, {{8, 64}, {72, 16}}},
      // Reaching furthest may take more than one piece: lengths 4 or 8 on even positions.
      {2, 4, 4, 8, 0, 7, 0, 7, {{0, 4}, {2, 4}}},
      // A range of length 0 on the alignment still gets the shortest piece.
      {8, 8, 16, 64, 0, 200, 16, 0, {{16, 16}}},
      {4, 4, 6, 32, 0, 200, 16, 0, {{16, 8}}},
      // ... and at the limit end, the legal piece nearest to it.
      {2, 2, 2, 2, 0, 25, 25, 0, {{22, 2}}},
      // Only the part inside the limit is cut.
      {4, 4, 8, 32, 20, 40, 0, 30, {{20, 12}}},
      {4, 4, 8, 32, 20, 40, 50, 30, {{48, 12}}},
      {4, 4, 8, 32, 20, 40, 70, 30, {}},
      // A limit start off the alignment: nothing starts before the first aligned position in it.
      {4, 4, 4, 32, 2, 40, 2, 10, {{4, 8}}},
      // Negative positions round down, not toward zero.
      {8, 8, 8, 64, -100, 200, -13, 20, {{-16, 24}}},
      // The default rules of an axis: pieces of at most 2560.
      {1, 1, 1, 2560, 0, 1280, 0, 1280, {{0, 1280}}},
      // A negative length covers nothing.
      {1, 1, 1, 2560, 0, 1280, 10, -5, {}},
  };
  for (const Case& c : cases) {
    CPRangeAdjuster a(c.align, c.unit, c.min, c.max, c.limitPos, c.limitLen);
    CPRange range("r");
    range.setPosLen(c.pos, c.len);
    CPRangeList result = a.adjust(range);
    EXPECT_EQ(Describe(Pieces(result)), Describe(c.pieces))
        << a.toString() << " range (" << c.pos << "," << c.len << ")";
    EXPECT_EQ(result.getName(), "adjustResult");
    for (const CPRange& piece : result) EXPECT_EQ(piece.getName(), "nextRange");
  }
}

TEST(CPRangeAdjuster, RuleValuesWiderThanSixteenAndThirtyTwoBits) {
  // 70000 truncated to 16 bits would be 4464.
  EXPECT_EQ(Describe(Cut(CPRangeAdjuster(70000, 1, 1, 140000, 0, 300000), 100000, 50000)),
            Describe({{70000, 80000}}));
  // An alignment of 2^35 allows only position 0 in 32-bit space.
  const std::int64_t huge = std::int64_t{1} << 35;
  EXPECT_EQ(Describe(Cut(CPRangeAdjuster(huge, 1, 1, huge * 2, 0, 1000), 10, 100)),
            Describe({{0, 110}}));
  EXPECT_TRUE(Cut(CPRangeAdjuster(huge, 1, 1, huge * 2, 5, 1000), 10, 100).empty());
  // A maximum far past 32 bits: one piece for the whole range.
  EXPECT_EQ(Describe(Cut(CPRangeAdjuster(1, 1, 1, std::numeric_limits<std::int64_t>::max(), 0,
                                         1000),
                         3, 500)),
            Describe({{3, 500}}));
  // A minimum longer than the limit: nothing fits.
  EXPECT_TRUE(Cut(CPRangeAdjuster(1, 1, huge, huge, 0, 1000), 3, 500).empty());
  // A unit past 32 bits with the limit's own length reachable: still nothing fits.
  EXPECT_TRUE(Cut(CPRangeAdjuster(1, huge + 1, 1, huge * 2, 0, 1000), 3, 500).empty());
}

TEST(CPRangeAdjuster, ExtremePositionsStayInThirtyTwoBits) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The limit reaches the largest position: pieces end there, no further, without overflow.
  CPRangeAdjuster top(8, 8, 8, 64, kMax - 100, 100);
  std::vector<Span> pieces = Cut(top, kMax - 50, 50);
  ASSERT_FALSE(pieces.empty());
  for (const Span& p : pieces) {
    EXPECT_LE(p.end(), kMax);
    EXPECT_EQ(p.pos % 8, 0);
  }
  // A limit whose end would pass the largest position is cut off there.
  CPRangeAdjuster past(1, 1, 1, 1 << 20, kMax - 10, 100);
  pieces = Cut(past, kMax - 5, 5);
  EXPECT_EQ(Describe(pieces), Describe({{kMax - 5, 5}}));
  // The lowest positions round down inside the limit.
  CPRangeAdjuster bottom(16, 16, 16, 64, kMin, 1000);
  pieces = Cut(bottom, kMin + 3, 40);
  EXPECT_EQ(Describe(pieces), Describe({{kMin, 48}}));
}

}  // namespace
}  // namespace airhop
