// The common rules of a display's projectors, handed to the range cutting as the engine does.
#include <gtest/gtest.h>

#include "common/capability/capability_list.h"
#include "common/geometry/range_adjuster.h"

namespace airhop {
namespace {

// X-axis rules from the list's common alignment, unit, minimum and maximum width, with 0 and 1920
// passed as the last two arguments.
CPRangeAdjuster XRules(const CCapabilityList& list) {
  return CPRangeAdjuster(list.getCommonAlignX(), list.getCommonRectUnitW(),
                         list.getCommonRectMinW(), list.getCommonRectMaxW(), 0, 1920);
}

TEST(CapabilityRulesToCutting, RulesNoRectangleCanMeetAreRefused) {
  struct Case {
    const char* what;
    std::uint16_t alignA, alignB, maxA;
    bool cuttable;
  } cases[] = {
      {"alignment 8 and 12 within the maximum", 8, 12, 640, true},
      {"alignment above 16 bits", 257, 263, 4096, false},
      {"alignment saturated", 65535, 65534, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCapability a(9, 0, ""), b(9, 0, "");
    // Only the first projector sets a maximum width, so the common maximum is its value.
    a.addRectEncoding(7, 6, c.alignA, 1, 1, 1, 1, 1, c.maxA, 0, 0, 0);
    b.addRectEncoding(7, 6, c.alignB, 1, 1, 1, 1, 1, 0, 0, 0, 0);
    CCapabilityList list;
    list.add(&a);
    list.add(&b);
    const CPRangeAdjuster rules = XRules(list);
    // 24 fits under 640; 257 * 263 = 67591 and the saturated value both exceed 4096, so no width
    // can satisfy them.
    EXPECT_EQ(rules.check(), c.cuttable);
    // Refused rules cut any range down to empty.
    EXPECT_EQ(rules.adjust(CPRange(0, 1000)).isEmpty(), !c.cuttable);
  }
}

}  // namespace
}  // namespace airhop
