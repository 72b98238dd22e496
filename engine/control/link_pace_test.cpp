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

// While the link holds pictures back, the next picture is captured so that its preparation ends as
// the frame in flight is taken; once per frame in flight, and not while the link keeps up.
TEST(LinkPace, CapturesEarlyEnoughToPrepareThePictureWhileTheLinkTakesTheLast) {
  CLinkPace pace;
  pace.Delivered(300000, 0);
  EXPECT_FALSE(pace.CaptureDueUs()) << "nothing known of the link yet";
  pace.ReadyToCapture(33000, 400000);  // behind: 750 bytes a millisecond
  pace.Prepared(100000);
  pace.Delivered(150000, 500000);  // 200 ms at that rate
  ASSERT_TRUE(pace.CaptureDueUs());
  EXPECT_EQ(*pace.CaptureDueUs(), 500000 + 200000 - 100000);
  pace.Prepared(50000);  // the last pictures weigh alike
  EXPECT_EQ(*pace.CaptureDueUs(), 500000 + 200000 - 75000);
  EXPECT_FALSE(pace.FrameInFlightDoneUs()) << "not captured yet";
  pace.CapturedEarly();
  EXPECT_FALSE(pace.CaptureDueUs()) << "a capture that found nothing to send waits for the projectors";
  ASSERT_TRUE(pace.FrameInFlightDoneUs());
  EXPECT_EQ(*pace.FrameInFlightDoneUs(), 500000 + 200000);
  pace.Delivered(150000, 800000);
  EXPECT_TRUE(pace.CaptureDueUs()) << "a new frame in flight";
  pace.ReadyToCapture(810000, 810000);  // 150 kB in 10 ms: the link keeps up
  pace.Delivered(150000, 900000);
  EXPECT_FALSE(pace.CaptureDueUs());
}

// The delivery of a picture prepared early judges the frame in flight: a wait for it is the link
// holding pictures back at the rate it took the frame; none means the link took it while the picture
// was prepared, so at least that fast.
TEST(LinkPace, TheDeliveryOfAnEarlyPictureJudgesTheFrameInFlight) {
  struct Case {
    const char* what;
    std::size_t bytes;
    std::int64_t waitFrom, taken;
    std::uint32_t rate;
  };
  // Behind at 750 bytes a millisecond; the next frame handed over at 500 ms.
  const Case cases[] = {
      {"waited: 300 kB in 250 ms", 300000, 700000, 750000, (750 + 1200) / 2},
      {"a wait below the threshold is none", 300000, 700000, 700000 + CLinkPace::kBehindUs - 1, (750 + 1500) / 2},
      {"taken in time, no faster than before", 100000, 700000, 700000, 750},
      {"taken in time, faster than before: at least 1500", 300000, 700000, 700000, (750 + 1500) / 2},
  };
  for (const Case& c : cases) {
    CLinkPace pace;
    pace.Delivered(300000, 0);
    pace.ReadyToCapture(33000, 400000);
    pace.Delivered(c.bytes, 500000);
    pace.CapturedEarly();
    pace.TakenBeforeDelivery(c.waitFrom, c.taken);
    EXPECT_EQ(pace.Rate(), c.rate) << c.what;
    EXPECT_FALSE(pace.CaptureDueUs()) << c.what << ": judged once";
    pace.ReadyToCapture(900000, 990000);  // a long wait, but for no frame: nothing changes
    EXPECT_EQ(pace.Rate(), c.rate) << c.what;
  }
  // While the link keeps up the delivery's wait is for a frame the capture judged already.
  CLinkPace fast;
  fast.Delivered(300000, 0);
  fast.ReadyToCapture(33000, 33000);
  fast.TakenBeforeDelivery(40000, 400000);
  EXPECT_EQ(fast.Rate(), 0u);
}

}  // namespace
}  // namespace airhop
