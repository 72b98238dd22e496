/*
 * Tests the channel writers against a private "WRITERSLOG" channel and the manager channel inside
 * a temporary system root, reading stored lines back with ReadLine. It also checks that the text
 * logs write no file and no output at any level.
 */
#include "common/log/channel_writers.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/log/log_channels.h"
#include "common/log/text_log.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

std::string NextLine(CLogChannel& channel) {
  const char* line = nullptr;
  return channel.ReadLine(&line) ? std::string(line) : std::string("<none>");
}

class ChannelWritersTest : public ::testing::Test {
 protected:
  testing::TempSysRoot root_;
  CLogChannel channel_{"WRITERSLOG", false, false};
};

TEST_F(ChannelWritersTest, WideLineIsIndentedConvertedAndCut) {
  const char* line = nullptr;
  // The channel starts disabled, so nothing is stored.
  WriteLogChannelW(channel_, u"off %d", 1);
  EXPECT_FALSE(channel_.ReadLine(&line));

  channel_.Enable(true);
  WriteLogChannelW(channel_, u"%s %d \u00E9", u"caf\u00E9", 5);
  // é is stored as its UTF-8 bytes C3 A9.
  EXPECT_EQ(NextLine(channel_), "caf\xC3\xA9 5 \xC3\xA9");

  channel_.m_nIndent = 2;
  WriteLogChannelW(channel_, u"%s", u"x");
  EXPECT_EQ(NextLine(channel_), "\t\tx");

  // 251 characters survive the formatting; with eight tabs the line holds 259 before the slot's cut.
  const std::u16string long_text(400, u'w');
  channel_.m_nIndent = 0;
  WriteLogChannelW(channel_, u"%s", long_text);
  EXPECT_EQ(NextLine(channel_), std::string(251, 'w'));
  // 300 indent levels give 259 tabs, which fill the whole indented line, and the channel's slot
  // then keeps 255 of them.
  channel_.m_nIndent = 300;
  WriteLogChannelW(channel_, u"%s", long_text);
  EXPECT_EQ(NextLine(channel_), std::string(255, '\t'));
}

TEST_F(ChannelWritersTest, ManagerLineEndsInASingleLineFeed) {
  CLogChannel& manager = logs::RvcPrjManag();
  // The manager channel must be open for the reads below.
  ASSERT_TRUE(manager.IsOpen());
  WriteManagerLog("off\r\n");
  const char* line = nullptr;
  EXPECT_FALSE(manager.ReadLine(&line));

  manager.Enable(true);
  // Stamps are off so stored lines compare exactly with the expected text.
  manager.SetDateStamp(false);
  manager.SetTimeStamp(false);
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"step %d\r\n", "step 1\n"},
      {"no ending", "no ending"},
      {"only lf\n", "only lf\n"},
      {"inner\r\nkept\r\n", "inner\r\nkept\n"},
      {"\r\n", "\n"},
  };
  for (const auto& c : cases) {
    // The extra argument 1 only feeds the "%d" of the first case.
    WriteManagerLog(c.text, 1);
    EXPECT_EQ(NextLine(manager), c.expected);
  }
  // A line over the channel's limit becomes the channel's marker.
  WriteManagerLog("%s", std::string(2000, 'm').c_str());
  EXPECT_EQ(NextLine(manager), "[!] too many log.(1023)");
  manager.Enable(false);
}

TEST(TextLog, WritesNoFileAndNoOutputAtAnyLevel) {
  testing::TempSysRoot root;
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // Switching the working directory to the empty root means any file the log wrote would show up
  // in the check at the end.
  std::filesystem::current_path(root.path());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CTextLog& log = textlogs::Ov();
  EXPECT_EQ(log.fileName(), "OVLOG.txt");
  EXPECT_EQ(log.level(), 10);
  // Print returns the level it was given, whether or not the level passes the log's own level of
  // 10.
  for (int level : {-1, 0, 10, 11, 1000}) EXPECT_EQ(log.Print(level, "line %d\n", level), level);
  EXPECT_EQ(textlogs::Search().Print(1, "%s", std::string(5000, 's').c_str()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace airhop
