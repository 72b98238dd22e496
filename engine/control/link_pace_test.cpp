#include "engine/control/link_pace.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

// Times in microseconds. A frame handed over at `handed`; the next picture ready at `ready`, the
// projectors at `taken`.
struct Step {
  std::size_t bytes;
  std::int64_t handed, ready, taken;
};

std::uint32_t RateAfter(std::initializer_list<Step> steps) {
  CLinkPace pace;
  for (const Step& s : steps) {
    pace.Delivered(s.bytes, s.handed);
    pace.ReadyToCapture(s.ready, s.taken);
  }
  return pace.Rate();
}

TEST(LinkPace, RateIsWhatTheLinkTookWhileThePicturesWaitedAndZeroOnceItKeepsUp) {
  struct Case {
    const char* what;
    std::initializer_list<Step> steps;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"nothing sent yet", {}, 0},
      // 300 kB taken in 400 ms; the picture waited 367 ms for it.
      {"behind", {{300000, 0, 33000, 400000}}, 750},
      {"no wait: the link kept up", {{300000, 0, 33000, 33000}}, 0},
      {"a wait below the threshold is keeping up", {{300000, 0, 33000, 33000 + CLinkPace::kBehindUs - 1}}, 0},
      {"the last pictures average", {{300000, 0, 33000, 400000}, {200000, 500000, 533000, 700000}}, 875},
      {"behind, then keeping up", {{300000, 0, 33000, 400000}, {100000, 500000, 533000, 533000}}, 0},
      {"keeping up, then behind again", {{300000, 0, 33000, 400000}, {100000, 500000, 533000, 533000},
                                         {600000, 600000, 633000, 1100000}}, 1200},
      // A cycle that sent nothing says nothing of the link: a slide long after the previous one.
      {"an idle cycle keeps the rate", {{300000, 0, 33000, 400000}, {0, 400000, 2000000, 2000000}}, 750},
      // 20 kB go in 33 ms at 750 bytes a millisecond as well: no sign that the link got faster.
      {"a small frame taken in time keeps the rate", {{300000, 0, 33000, 400000}, {20000, 500000, 533000, 533000}},
       750},
      {"a frame too large for that rate, taken in time, ends it",
       {{300000, 0, 33000, 400000}, {20000, 500000, 533000, 533000}, {30000, 600000, 633000, 633000}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RateAfter(c.steps), c.rate) << c.what;
}

}  // namespace
}  // namespace airhop
