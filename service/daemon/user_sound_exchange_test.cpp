// The sound child's answer as the service reads it: the child is the desktop user's process, so a
// line that does not read exactly is skipped rather than guessed at (a stream index that wrapped
// around would move some other stream).
#include "service/daemon/user_sound_exchange.h"

#include <gtest/gtest.h>

namespace airhop::service {
namespace {

TEST(UserSoundExchange, AScanAnswerIsReadLineByLineAndWhatDoesNotReadIsSkipped) {
  const AudioRouting routing = ParseScanAnswer(
      "default\tspeakers\nprojector\tairhop_vad\nsinks\t3\n"
      "stream\t7\tspeakers\n"
      "stream\t-1\tspeakers\n"           // a sign
      "stream\t 8\tspeakers\n"           // a blank
      "stream\t4294967296\tspeakers\n"   // past 32 bits: would wrap to stream 0
      "stream\t\tspeakers\n"             // no index
      "stream\t9\n"                      // no sink
      "sinks\tmany\n"                    // not a number: the count read before stays
      "defaultspeakers\n"
      "stream\t4294967295\thdmi\tx\n");  // the largest index; a sink's name is the rest of the line
  EXPECT_EQ(routing.default_sink, "speakers");
  EXPECT_EQ(routing.projector_sink, "airhop_vad");
  EXPECT_EQ(routing.sinks, 3u);
  EXPECT_EQ(routing.streams, (StreamSinks{{7, "speakers"}, {4294967295u, "hdmi\tx"}}));
  EXPECT_EQ(ParseMovedAnswer("moved\t3\tspeakers\nmoved\t03x\tspeakers\nstream\t4\thdmi\n"), (StreamSinks{{3, "speakers"}}));
}

TEST(UserSoundExchange, TheInUseAnswerIsOneOrZeroAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<bool> in_use;
  };
  const Case cases[] = {
      {"in-use\t1\n", true}, {"in-use\t0\n", false}, {"in-use\t2\n", std::nullopt},
      {"in-use\t1 \n", std::nullopt}, {"", std::nullopt}, {"noise\nin-use\t0\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInUseAnswer(c.text), c.in_use) << c.text;
}

TEST(UserSoundExchange, TheChildsArgumentsNameOneOperationWithItsValues) {
  const std::string server = "unix:/run/user/1000/pulse/native";
  const auto restore = ParseUserSoundOperation({server, "restore", "speakers", "7\tspeakers", "12\thdmi"});
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->kind, UserSoundOperation::Kind::kRestore);
  EXPECT_EQ(restore->sink, "speakers");
  EXPECT_EQ(restore->moved, (StreamSinks{{7, "speakers"}, {12, "hdmi"}}));
  EXPECT_EQ(ParseUserSoundOperation(UserSoundArguments(*restore)), restore);
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {server},
           {server, "scan", "extra"},
           {server, "route"},
           {server, "restore"},
           {server, "restore", "speakers", "x\tspeakers"},
           {server, "unload"},
       }) {
    EXPECT_FALSE(ParseUserSoundOperation(refused).has_value()) << refused.back();
  }
}

}  // namespace
}  // namespace airhop::service
