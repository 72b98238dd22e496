// The sound server client's playback switching: default sink, moved streams, played silence.
#include "outside/drivers/pulse_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/pulse_server.h"

namespace airhop::outside {
namespace {

bool Eventually(const std::function<bool()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The "Corked:" answer `pactl list` gives for the playing stream of this media name; empty when
// there is none.
std::string Corked(const testing::PulseServer& pulse, const std::string& media) {
  std::string list;
  pulse.Pactl({"list", "sink-inputs"}, &list);
  const std::size_t named = list.find("media.name = \"" + media + "\"");
  if (named == std::string::npos) return {};
  const std::size_t corked = list.rfind("Corked: ", named);
  if (corked == std::string::npos) return {};
  const std::size_t from = corked + std::string("Corked: ").size();
  return list.substr(from, list.find('\n', from) - from);
}

TEST(PulseClient, SwitchesTheDefaultSinkAndMovesWhatPlays) {
  testing::PulseServer pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  ASSERT_TRUE(pulse.AddNullSink("speakers", "Speakers"));
  ASSERT_TRUE(pulse.AddNullSink("other", "Other Device"));
  PulseClient client(pulse.server());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client.SetDefaultSink("speakers"));
  std::string name;
  ASSERT_TRUE(client.GetDefaultSink(&name));
  EXPECT_EQ(name, "speakers");

  std::vector<PulseClient::SinkInfo> sinks;
  ASSERT_TRUE(client.ListSinks(&sinks));
  PulseClient::SinkInfo speakers, other;
  for (const auto& s : sinks) {
    if (s.name == "speakers") speakers = s;
    if (s.name == "other") other = s;
  }
  EXPECT_EQ(other.description, "Other Device");

  testing::PcmPlayer player(pulse.server(), {}, {48000, 2}, "/dev/zero", "zero");
  if (!player.ok()) GTEST_SKIP() << "pacat is missing";
  ASSERT_TRUE(Eventually([&] { return pulse.SinkOfStream("zero") == "speakers"; }));
  PulseClient silence(pulse.server());
  ASSERT_TRUE(silence.StartSilence({}, 22050, 1, "quiet"));
  ASSERT_TRUE(Eventually([&] { return pulse.SinkOfStream("quiet") == "speakers"; }));
  // The silent stream stands on the sink corked: neither it nor the server wakes for it.
  EXPECT_EQ(Corked(pulse, "quiet"), "yes");
  EXPECT_EQ(Corked(pulse, "zero"), "no");

  // Everything moves to the new default (a stream that follows the default may have moved with it
  // already; moving it again does no harm).
  EXPECT_TRUE(client.SetDefaultSink("other"));
  EXPECT_EQ(client.MoveSinkInputs(0xFFFFFFFFu, "other"), 2);
  EXPECT_EQ(pulse.DefaultSink(), "other");
  EXPECT_EQ(pulse.SinkOfStream("zero"), "other");
  EXPECT_EQ(pulse.SinkOfStream("quiet"), "other");
  // Back: what plays on `other`, and nothing from elsewhere.
  EXPECT_EQ(client.MoveSinkInputs(other.index, "speakers"), 2);
  EXPECT_EQ(client.MoveSinkInputs(other.index, "speakers"), 0);
  EXPECT_EQ(pulse.SinkOfStream("zero"), "speakers");
  EXPECT_FALSE(client.SetDefaultSink("no_such_sink"));
  silence.StopPlayback();
  EXPECT_TRUE(Eventually([&] { return pulse.SinkOfStream("quiet").empty(); }));

  // A server that dies fails the calls instead of holding them.
  pulse.Kill();
  EXPECT_FALSE(client.GetDefaultSink(&name));
  EXPECT_EQ(client.MoveSinkInputs(0xFFFFFFFFu, "speakers"), -1);
}

}  // namespace
}  // namespace airhop::outside
