/*
 * Each case below checks CPObject, CPRange or CPRangeList on its own through gtest. The cases
 * cover the default and fallback names, the dump text, how construction and the setters treat
 * negative lengths, the gap-based relation checks over a table of pairs, the results of AND and OR
 * with their names, and the list text.
 */
#include "common/geometry/range.h"

#include <gtest/gtest.h>

#include <sstream>

namespace airhop {
namespace {

// A default-constructed object reports "no name". dumpln writes the base text and then the value
// text on one line that ends in a newline.
TEST(CPObject, NamesAndDump) {
  CPObject unnamed;
  EXPECT_EQ(unnamed.getName(), "no name");

  CPRange r(3, 4, "probe");
  std::ostringstream out;
  r.dumpln(out);
  // The base text (address and name) comes first, the value text second.
  std::string text = out.str();
  // rfind from position 0 only matches at the start, so this is a prefix check for "[addr=".
  EXPECT_EQ(text.rfind("[addr=", 0), 0u) << text;
  EXPECT_NE(text.find(", name=\"probe\"] = { ( pos=0003, len=0004, endpos=0007 ) }\n"),
            std::string::npos)
      << text;
}

// The default range equals (0,1). An empty name falls back to "CPRange", even when copying a named
// range, while a copy made without a name keeps the source's name.
TEST(CPRange, ConstructionNamesAndNegativeLengths) {
  EXPECT_TRUE(CPRange().equals(CPRange(0, 1)));
  EXPECT_EQ(CPRange().getName(), "CPRange");
  EXPECT_EQ(CPRange(std::string()).getName(), "CPRange");
  EXPECT_TRUE(CPRange("n").equals(CPRange(0, 1)));
  EXPECT_EQ(CPRange(1, 2, "").getName(), "CPRange");
  CPRange named(5, 6, "named");
  EXPECT_EQ(CPRange(named, "").getName(), "CPRange");
  EXPECT_TRUE(CPRange(named, "").equals(named));
  EXPECT_EQ(CPRange(named).getName(), "named");

  // The full set operation keeps the length from going negative; the single setters store as given.
  CPRange r(7, 9);
  // With a negative length, set() gives (0,1). setPosLen keeps -3, so the end is 10 + (-3) = 7.
  r.set(12, -3, "x");
  EXPECT_EQ(r.getPos(), 0);
  EXPECT_EQ(r.getLen(), 1);
  EXPECT_TRUE(CPRange(4, -1).equals(CPRange(0, 1)));
  r.setPosLen(10, -3);
  EXPECT_EQ(r.getLen(), -3);
  EXPECT_EQ(r.getEndPos(), 7);
  CPRange zero(5, 0);
  EXPECT_EQ(zero.getLen(), 0);
}

TEST(CPRange, GapsAndRelations) {
  struct Case {
    CPRange a, b;
    std::int64_t gap;
    std::int32_t overlap;
    bool aContainsB;
  } cases[] = {
      {{0, 10}, {10, 5}, 0, 0, false},   // touching
      {{10, 5}, {0, 10}, 0, 0, false},   // touching, other first
      {{0, 10}, {11, 5}, 1, 0, false},   // gap
      {{11, 5}, {0, 10}, 1, 0, false},
      {{0, 10}, {5, 10}, -5, 5, false},  // overlap
      {{0, 10}, {2, 3}, -8, 3, true},    // inside: other's pos - end
      {{2, 3}, {0, 10}, -8, 3, false},  // other first: pos - other's end
      {{0, 10}, {0, 10}, -10, 10, true},
  };
  // Each case's gap fixes the three predicates: negative means overlap, zero means neighbour,
  // positive means separate. For example, (0,10) against (5,10) gives 5 - 10 = -5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
    EXPECT_EQ(c.a.getGap(c.b), c.gap);
    EXPECT_EQ(c.a.isOverlap(c.b), c.gap < 0);
    EXPECT_EQ(c.a.isNeighbor(c.b), c.gap == 0);
    EXPECT_EQ(c.a.isSeparate(c.b), c.gap > 0);
    EXPECT_EQ(c.a.getOverlapLen(c.b), c.overlap);
    EXPECT_EQ(c.a.contains(c.b), c.aContainsB);
  }
  // Ends beyond the 32-bit range do not wrap in comparisons.
  CPRange high(2147483000, 1000);
  // 2147483000 + 1000 is above INT32_MAX, and (2147483600,10) lies inside that span, so the
  // overlap must be all 10.
  EXPECT_TRUE(high.isOverlap(CPRange(2147483600, 10)));
  EXPECT_EQ(high.getOverlapLen(CPRange(2147483600, 10)), 10);
}

TEST(CPRange, AndOr) {
  CPRange a(0, 10), touching(10, 5), apart(11, 5), over(5, 10);

  // Touching ranges share no position, so AND is empty. OR, below, joins them into (0,15).
  CPRangeList andTouching = a.opAND(touching);
  EXPECT_EQ(andTouching.getName(), "ranges_AND");
  EXPECT_TRUE(andTouching.isEmpty());
  CPRangeList andOver = a.opAND(over);
  ASSERT_EQ(andOver.getCount(), 1u);
  EXPECT_TRUE(andOver[0].equals(CPRange(5, 5)));
  EXPECT_EQ(andOver[0].getName(), "CPRange");

  CPRangeList orTouching = a.opOR(touching);
  EXPECT_EQ(orTouching.getName(), "ranges_OR");
  ASSERT_EQ(orTouching.getCount(), 1u);
  EXPECT_TRUE(orTouching[0].equals(CPRange(0, 15)));
  EXPECT_EQ(orTouching[0].getName(), "range_OR");

  // Separate ranges come back in order of position whichever is asked.
  CPRangeList orApart = apart.opOR(a);
  // apart is asked first but comes second, so the OR result is ordered by position.
  ASSERT_EQ(orApart.getCount(), 2u);
  EXPECT_TRUE(orApart[0].equals(a));
  EXPECT_EQ(orApart[0].getName(), "range_OR_0");
  EXPECT_TRUE(orApart[1].equals(apart));
  EXPECT_EQ(orApart[1].getName(), "range_OR_1");

  CPRangeList orInside = a.opOR(CPRange(2, 3));
  ASSERT_EQ(orInside.getCount(), 1u);
  EXPECT_TRUE(orInside[0].equals(a));
  EXPECT_TRUE(over.opOR(a)[0].equals(CPRange(0, 15)));
}

TEST(CPRangeList, Text) {
  CPRangeList list("l");
  EXPECT_EQ(list.toString(), "{ }");
  list.add(CPRange(1, 2));
  list.add(CPRange(-3, 12));
  // A negative position prints in the same four-character width as the others: -3 prints as
  // "-003".
  EXPECT_EQ(list.toString(),
            "{ ( pos=0001, len=0002, endpos=0003 ), ( pos=-003, len=0012, endpos=0009 ), }");
  EXPECT_EQ(CPRangeList().getName(), "CPRangeList");
  // An explicit empty name stays empty here, unlike CPRange, which falls back to its class name.
  EXPECT_EQ(CPRangeList("").getName(), "");
}

}  // namespace
}  // namespace airhop
