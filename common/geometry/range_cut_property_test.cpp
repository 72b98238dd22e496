// Range cutting over a grid of rules, limits and ranges, each result checked by the plain-loop
// oracle, and compared with the straightforward cut wherever that one keeps its last piece.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/geometry/cut_oracle_test_util.h"
#include "common/geometry/range_adjuster.h"

namespace airhop {
namespace {

using testing::AxisOracle;
using testing::AxisRules;
using testing::Span;

// The straightforward cut, written out in floating point as the rules read: longest pieces from
// the range start, each from the previous end rounded down to the alignment; the last one as long
// as the rest needs; when that one sticks out of the limit, the shortest legal piece ending at the
// limit end and starting no later than the previous end, or nothing (`dropped`).
std::vector<Span> StraightCut(const AxisRules& r, const Span& range, bool* dropped) {
  std::vector<Span> out;
  *dropped = false;
  const double a = double(r.align), u = double(r.unit), mn = double(r.min), mx = double(r.max);
  const std::int64_t limitEnd = r.limitPos + r.limitLen;
  Span prev{range.pos, 0};
  for (;;) {
    std::int64_t start = std::int64_t(std::floor(double(prev.end()) / a) * a);
    std::int64_t nominal = std::int64_t(std::floor(mx / u) * u);
    Span next{start, nominal};
    if (next.end() < range.end()) {
      out.push_back(next);
      prev = next;
      continue;
    }
    std::int64_t rest = range.end() - start;
    next.len = rest < r.min ? std::int64_t(std::ceil(mn / u) * u)
                            : std::int64_t(std::ceil(double(rest) / u) * u);
    if (next.end() > limitEnd) {
      bool found = false;
      for (std::int64_t i = r.min; i <= r.max && !found; ++i) {
        Span c{limitEnd - i, i};
        bool ok = testing::Divides(r.align, c.pos) && c.len % r.unit == 0 && c.len >= r.min &&
                  c.len <= r.max && c.pos >= r.limitPos && c.end() <= limitEnd &&
                  c.pos <= prev.end();
        if (ok) {
          next = c;
          found = true;
        }
      }
      if (!found) {
        *dropped = true;
        return out;
      }
    }
    out.push_back(next);
    return out;
  }
}

// One case per alignment, so that each is a process of its own and the grid's cost spreads over
// the processors (under the sanitizers the whole grid takes minutes in one process).
class RangeCutProperty : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(RangeCutProperty, EveryCutOfTheGridIsRight) {
  const std::int64_t align = GetParam();
  const std::int64_t mins[] = {1, 3, 8, 13};
  const std::int64_t maxes[] = {1, 5, 8, 12, 16, 30};
  const AxisRules limits[] = {{0, 0, 0, 0, 0, 40}, {0, 0, 0, 0, 0, 43}, {0, 0, 0, 0, 3, 37},
                              {0, 0, 0, 0, -5, 30}};
  const std::int64_t positions[] = {-7, -1, 0, 1, 3, 5, 8, 12, 17, 25, 31, 36, 38, 39, 41, 44};
  const std::int64_t lengths[] = {0, 1, 2, 3, 4, 6, 9, 14, 22, 29, 35, 40, 50};

  int cuts = 0, refused = 0, straightCompared = 0, tailsExtended = 0;
  for (std::int64_t unit = 1; unit <= 8; ++unit) {
    for (std::int64_t mn : mins) {
      for (std::int64_t mx : maxes) {
        for (const AxisRules& limit : limits) {
          AxisRules rules{align, unit, mn, mx, limit.limitPos, limit.limitLen};
          AxisOracle oracle(rules);
          CPRangeAdjuster adjuster(align, unit, mn, mx, std::int32_t(limit.limitPos),
                                   std::int32_t(limit.limitLen));
          SCOPED_TRACE(adjuster.toString());
          ASSERT_EQ(adjuster.checkError() == nullptr, oracle.canMeet());
          if (!oracle.canMeet()) {
            ::testing::internal::CaptureStdout();
            EXPECT_TRUE(adjuster.adjust(CPRange(0, 10)).isEmpty());
            ::testing::internal::GetCapturedStdout();
            ++refused;
            continue;
          }
          const bool limitAligned = testing::Divides(align, limit.limitPos);
          for (std::int64_t pos : positions) {
            for (std::int64_t len : lengths) {
              Span range{pos, len};
              std::vector<Span> pieces;
              for (const CPRange& r : adjuster.adjust(CPRange(std::int32_t(pos),
                                                              std::int32_t(len)))) {
                pieces.push_back({r.getPos(), r.getLen()});
              }
              ++cuts;
              std::string error = oracle.verify(range, pieces);
              ASSERT_EQ(error, "") << "range (" << pos << "," << len << ") gave "
                                   << testing::Describe(pieces);
              // Where the range lies inside an aligned limit, the cut is the straightforward
              // one; where that one drops its last piece, the cut goes on from it.
              if (!limitAligned || pos < limit.limitPos ||
                  pos + len > limit.limitPos + limit.limitLen) {
                continue;
              }
              bool dropped = false;
              std::vector<Span> straight = StraightCut(rules, range, &dropped);
              ++straightCompared;
              if (!dropped) {
                ASSERT_EQ(testing::Describe(pieces), testing::Describe(straight))
                    << "range (" << pos << "," << len << ")";
              } else {
                ASSERT_GE(pieces.size(), straight.size());
                ASSERT_TRUE(std::equal(straight.begin(), straight.end(), pieces.begin()))
                    << "range (" << pos << "," << len << ") gave " << testing::Describe(pieces)
                    << ", straight " << testing::Describe(straight);
                if (pieces.size() > straight.size()) ++tailsExtended;
              }
            }
          }
        }
      }
    }
  }
  // The grid must actually exercise every branch it is meant to.
  EXPECT_GT(refused, 0);
  EXPECT_GT(straightCompared, 0);
  // Unaligned, the straightforward cut always finds a last piece ending at the limit end.
  if (align > 1) EXPECT_GT(tailsExtended, 0);
  RecordProperty("cuts", cuts);
}

INSTANTIATE_TEST_SUITE_P(Alignments, RangeCutProperty, ::testing::Range<std::int64_t>(1, 9),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return "Align" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace airhop
