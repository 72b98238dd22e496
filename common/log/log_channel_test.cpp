/*
 * Tests CLogChannel against a ring in a throwaway system root. The header is read through a second
 * SharedMemory mapping of the same name, the way the viewer would, and lines are read through
 * ReadLine. Every test uses one ring name, so each relies on the fixture's own root to start from
 * a new, zero-filled ring.
 */
#include "common/log/log_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/shared_memory.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::SharedMemory;
using ::testing::MatchesRegex;

// A fresh system root and a second view of the ring, the way the viewer sees it.
class LogChannelTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "TESTRINGLOG";

  // Opens the viewer's view of the ring that `channel` holds.
  std::uint8_t* Viewer() {
    if (!viewer_.is_open()) {
      // SharedMemory::Open returns false on success (CLogChannel::Open returns early when it is
      // true). The view is opened once and then reused by later calls.
      EXPECT_FALSE(viewer_.Open(kName, CLogChannel::kRingSize, SharedMemory::Mode::kOpenExisting));
    }
    return viewer_.data();
  }

  // Copies every line that the channel's reader position has not yet passed, because a slot's text
  // can be overwritten by later writes.
  std::vector<std::string> ReadAll(CLogChannel& channel) {
    std::vector<std::string> lines;
    const char* line = nullptr;
    while (channel.ReadLine(&line)) lines.emplace_back(line);
    return lines;
  }

  testing::TempSysRoot root_;
  SharedMemory viewer_;
};

TEST_F(LogChannelTest, NewRingIsOffAndWritesNothingUntilSwitchedOn) {
  // The ring is new, so the constructor writes its stamp arguments to bytes 2 and 1, and the
  // enable byte stays zero.
  CLogChannel channel(kName, /*timeStamp=*/true, /*dateStamp=*/false);
  ASSERT_TRUE(channel.IsOpen());
  const std::uint8_t* header = Viewer();
  EXPECT_EQ(header[0], 0);  // enable
  EXPECT_EQ(header[1], 0);  // date stamp as asked
  EXPECT_EQ(header[2], 1);  // time stamp as asked

  const std::uint8_t bytes[3] = {1, 2, 3};
  channel.Print("off %d", 1);
  channel.PrintEx("off %d", 2);
  channel.PrintInt(3);
  channel.Dump(bytes, sizeof(bytes));
  EXPECT_EQ(channel.WriteIndex(), 0u);
  const char* line = nullptr;
  EXPECT_FALSE(channel.ReadLine(&line));

  Viewer()[0] = 1;  // the viewer switches the channel on
  EXPECT_TRUE(channel.IsEnabled());
  // Dropping the time stamp leaves the line as exactly the printed text, so it can be compared
  // whole.
  channel.SetTimeStamp(false);
  channel.PrintInt(-42);
  EXPECT_EQ(channel.WriteIndex(), 1u);
  EXPECT_THAT(ReadAll(channel), ::testing::ElementsAre("-42"));
}

TEST_F(LogChannelTest, SecondOpenKeepsHeaderAndLines) {
  CLogChannel first(kName, false, false);
  first.Enable(true);
  first.Print("kept");
  // The ring already exists, so Open sees created() as false and leaves the stamp bytes as the
  // first object set them.
  CLogChannel second(kName, true, true);  // its stamp arguments have no effect
  EXPECT_EQ(Viewer()[1], 0);
  EXPECT_EQ(Viewer()[2], 0);
  EXPECT_TRUE(second.IsEnabled());
  second.Print("from %s", "second");
  // Both objects advance the one shared write index, so the first object's reader sees both lines
  // in order.
  EXPECT_EQ(first.WriteIndex(), 2u);
  EXPECT_THAT(ReadAll(first), ::testing::ElementsAre("kept", "from second"));
}

TEST_F(LogChannelTest, ClosedOrUnmappedChannelDoesNothing) {
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  channel.Close();
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_FALSE(channel.IsEnabled());
  channel.Enable(true);
  channel.Print("x");
  channel.WriteLine("x");
  channel.Dump("x", 1);
  const char* line = nullptr;
  EXPECT_FALSE(channel.ReadLine(&line));
  EXPECT_EQ(channel.WriteIndex(), 0u);
  // Reopened after the last holder is gone, the ring is new again: off and empty.
  ASSERT_TRUE(channel.Open(false, false));
  EXPECT_FALSE(channel.IsEnabled());
  EXPECT_EQ(channel.WriteIndex(), 0u);
}

TEST_F(LogChannelTest, FailedReopenLeavesTheChannelClosed) {
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  {
    // A system root where no object can be made: the second Open fails.
    testing::TempSysRoot broken;
    std::ofstream(broken.path() / "run") << "a file where the folder belongs";
    // Open clears the view before it maps, so this failure leaves no pointer into the ring that
    // was opened first.
    EXPECT_FALSE(channel.Open(false, false));
  }
  EXPECT_FALSE(channel.IsOpen());
  channel.Print("must not reach the old mapping");
  channel.Enable(true);
  EXPECT_EQ(channel.WriteIndex(), 0u);
}

TEST_F(LogChannelTest, ExistingObjectOfAnotherSizeIsAnErrorNotACrash) {
  SharedMemory other;
  // The object is held by another mapping at 4096 bytes, not kRingSize of 0x40008 (8 header bytes
  // plus 1024 slots of 256), so the channel's Open fails.
  ASSERT_FALSE(other.Open(kName, 4096));
  CLogChannel channel(kName);
  EXPECT_FALSE(channel.IsOpen());
  channel.Enable(true);
  channel.Print("nothing");
  channel.Dump("abc", 3);
  const char* line = nullptr;
  EXPECT_FALSE(channel.ReadLine(&line));
  EXPECT_EQ(other.data()[0], 0);
}

TEST_F(LogChannelTest, BadNameLeavesTheChannelClosed) {
  CLogChannel channel("../escape");
  EXPECT_FALSE(channel.IsOpen());
  // The parent step in the name must not place an object outside the root's shared-memory folder.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "run/airhop/shm/escape"));
}

struct LengthCase {
  const char* what;
  std::string text;
  int indent;
  bool viaPrintEx;
  std::string expected;
};

TEST_F(LogChannelTest, LineLengthRules) {
  const std::string a255(255, 'a');
  const std::string a254(254, 'a');
  // 255 characters plus the terminator fill a 256-byte slot. 256 characters make vsnprintf return
  // 256, which is not below kSlotSize, so Print writes the marker with that count. PrintEx keeps
  // 1023 of 5000 characters in its 1024-byte buffer, so the marker reports 1023. One tab plus 255
  // characters reaches 256 and gives the second marker.
  const std::vector<LengthCase> cases = {
      {"255 characters are written whole", a255, 0, false, a255},
      {"256 characters become the marker with the count", std::string(256, 'b'), 0, false,
       "[!] too many log.(256)"},
      {"the count is the whole formatted length", std::string(1000, 'c'), 0, false, "[!] too many log.(1000)"},
      {"PrintEx applies the same rule once", std::string(300, 'd'), 0, true, "[!] too many log.(300)"},
      {"PrintEx cuts at its buffer first", std::string(5000, 'e'), 0, true, "[!] too many log.(1023)"},
      {"indent of one tab", a254, 1, false, "\t" + a254},
      {"indent plus text of 256 becomes the second marker", a255, 1, false, "[!] too many log(2)."},
      {"indent of three", "x", 3, true, "\t\t\tx"},
      {"negative indent puts no tabs", "x", -1, false, "x"},
      {"indent above 255 puts no tabs", "x", 256, false, "x"},
      {"a % that survives formatting is written unchanged", "100% %d %s", 0, false, "100% %d %s"},
      {"PrintEx keeps a % from its arguments", "50%", 0, true, "50%"},
  };
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    // PrintLiteral reads m_nIndent on every call, so setting it between calls changes only the
    // lines that follow.
    channel.m_nIndent = c.indent;
    const std::uint32_t before = channel.WriteIndex();
    if (c.viaPrintEx) {
      channel.PrintEx("%s", c.text.c_str());
    } else {
      channel.Print("%s", c.text.c_str());
    }
    EXPECT_EQ(channel.WriteIndex(), before + 1);
    const std::vector<std::string> lines = ReadAll(channel);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

TEST_F(LogChannelTest, WidePrintExConvertsAndKeepsTheLineRules) {
  CLogChannel channel(kName, false, false);
  channel.PrintEx(u"off %d", 1);
  EXPECT_EQ(channel.WriteIndex(), 0u);
  channel.Enable(true);
  channel.m_nIndent = 1;
  // The indent is added after the UTF-16 text is converted to UTF-8, where the one non-ASCII unit
  // takes two bytes.
  channel.PrintEx(u"%s %d%%", u"caf\u00E9", 3);
  channel.m_nIndent = 0;
  channel.PrintEx(u"%s", std::u16string(300, u'w'));
  // PrintExWide asks FormatW for at most 1023 units, so 5000 units become 1023 UTF-8 bytes and the
  // marker reports 1023, the same as the narrow PrintEx.
  channel.PrintEx(u"%s", std::u16string(5000, u'w'));
  EXPECT_THAT(ReadAll(channel),
              ::testing::ElementsAre("\tcaf\xC3\xA9 3%", "[!] too many log.(300)", "[!] too many log.(1023)"));
}

TEST_F(LogChannelTest, StampsComeFirstAndCutTheText) {
  struct StampCase {
    bool date;
    bool time;
    const char* prefix;
    std::size_t textKept;
  };
  // The date prefix takes 11 characters and the time prefix 13. The 255 characters of room
  // therefore keep 255 - 11 - 13 = 231 text characters with both stamps, 244 with the date alone
  // and 242 with the time alone.
  const StampCase cases[] = {
      {true, true, "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} ", 231},
      {true, false, "[0-9]{4}/[0-9]{2}/[0-9]{2} ", 244},
      {false, true, "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} ", 242},
      {false, false, "", 255},
  };
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>('A' + i % 26);
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    channel.SetDateStamp(c.date);
    channel.SetTimeStamp(c.time);
    channel.Print("%s", text.c_str());
    const std::vector<std::string> lines = ReadAll(channel);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 255u);  // prefixes and text fill the slot to its limit
    EXPECT_THAT(lines[0], MatchesRegex(std::string(c.prefix) + text.substr(0, c.textKept)));
  }
}

TEST_F(LogChannelTest, RingWrapsAndReaderSkipsToTheLatestWholeRing) {
  CLogChannel writer(kName, false, false);
  CLogChannel reader(kName, false, false);
  writer.Enable(true);
  for (int i = 0; i < 1025; ++i) writer.PrintInt(i);
  EXPECT_EQ(writer.WriteIndex(), 1025u);
  EXPECT_STREQ(reinterpret_cast<const char*>(Viewer() + 8), "1024");  // slot 0 overwritten
  EXPECT_STREQ(reinterpret_cast<const char*>(Viewer() + 8 + 256), "1");
  // The reader has fallen a whole ring behind: it goes on from line 1024.
  EXPECT_THAT(ReadAll(reader), ::testing::ElementsAre("1024"));
}

TEST_F(LogChannelTest, ReaderFollowsTheIndexAcrossItsWrap) {
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  // Starting two below 2^32, the three lines use indices 0xFFFFFFFE, 0xFFFFFFFF and 0, leaving the
  // index at 1. The reader's distance, 1 - 0xFFFFFFFE, is 3 modulo 2^32.
  std::uint32_t start = 0xFFFFFFFEu;
  std::memcpy(Viewer() + 4, &start, 4);
  // The reader starts 0xFFFFFFFE lines behind, so ReadLine jumps to 0xFFFFFFFE & ~1023 and walks
  // the zero-filled slots up to the index, and those lines are dropped.
  ReadAll(channel);  // catch up with the far index
  channel.Print("a");
  channel.Print("b");
  channel.Print("c");
  EXPECT_EQ(channel.WriteIndex(), 1u);
  EXPECT_THAT(ReadAll(channel), ::testing::ElementsAre("a", "b", "c"));
}

TEST_F(LogChannelTest, DumpLayout) {
  const std::string header1 = "          00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
  const std::string header2 = "          " + std::string(48, '-');
  struct DumpCase {
    const char* what;
    std::string data;
    std::vector<std::string> rows;
  };
  // In the three-byte row, the 49-character hex field ends in 41 spaces: 13 empty positions of
  // three, plus one for the middle gap. The separator and the leading space of the character
  // column follow. Bytes outside 0x20..0x7E show as dots, and %zu prints the second row's offset
  // as 00000016.
  const std::vector<DumpCase> cases = {
      {"no bytes: only the header lines", "", {}},
      {"three bytes: missing positions are spaces",
       "A%\x01",
       {"00000000  41 25 01" + std::string(13 * 3 + 2, ' ') + "  A%." + std::string(14, ' ')}},
      {"seventeen bytes: two rows, offsets in decimal",
       std::string("0123456789abcdef") + '\x7f',
       {"00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66   01234567 89abcdef",
        "00000016  7f" + std::string(15 * 3 + 2, ' ') + "  ." + std::string(16, ' ')}},
  };
  CLogChannel channel(kName, false, false);
  channel.Enable(true);
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.what);
    channel.Dump(c.data.data(), c.data.size());
    // Dump writes an empty line and the two header lines before any rows, even for zero bytes.
    std::vector<std::string> expected = {"", header1, header2};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(ReadAll(channel), expected);
  }
}

TEST_F(LogChannelTest, TwoProcessesWriteAndReadOneRing) {
  CLogChannel parent(kName, false, false);
  parent.Enable(true);
  parent.Print("from parent");
  testing::ChildProcess child([] {
    // The child's object finds the parent's ring, so its stamp arguments are ignored, and its
    // reader position of 0 begins at the parent's line.
    CLogChannel channel(kName, true, true);
    if (!channel.IsEnabled()) return 2;
    const char* line = nullptr;
    if (!channel.ReadLine(&line) || std::strcmp(line, "from parent") != 0) return 3;
    channel.Print("from child %d", 7);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  // The child's line carries no stamps, because the ring was created with both stamps off.
  EXPECT_THAT(ReadAll(parent), ::testing::ElementsAre("from parent", "from child 7"));
}

}  // namespace
}  // namespace airhop
