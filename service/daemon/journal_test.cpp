/*
 * Checks the journal's text format and the Journal class against real files. FormatBegin turns one
 * change into a "<seq> begin <kind> ..." line, and ParseJournal reads a "boot <id>" line, those
 * records and "<seq> commit" lines back into the live changes by sequence number. Journal itself
 * is used as Open(folder), which gives an error code that is false on success, then Begin, which
 * returns a new sequence number or 0 when nothing was recorded, then Commit and End, which return
 * bool. The tests cover a round trip of every kind of change, damaged lines, reopening in the same
 * or another boot, compaction and a full disk.
 */
#include "service/daemon/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "tests/support/small_disk.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;

// Every field gets a non-default value, so a field that FormatBegin or ParseJournal drops shows up
// as a mismatch in SameConfig. The route's destination and prefix stay at their defaults.
ConfigChange SampleConfig() {
  ConfigChange c;
  c.uid = 1000;
  c.ifindex = 7;
  c.ifname = "wlan0";
  c.time = 12345;
  platform::Ipv4AddressEntry a;
  a.index = 7;
  a.local = a.peer = 0x0A02000C;
  a.prefix = 24;
  a.broadcast = 0xFF02000C;
  a.label = "wlan0:dhcp lease";  // a blank inside
  a.flags = 0x80;
  a.valid_lft = 600;
  a.preferred_lft = 300;
  c.addresses.push_back(a);
  platform::Ipv4RouteEntry r;
  r.index = 7;
  r.gateway = 0x0102000C;
  r.priority = 100;
  r.protocol = 16;
  r.type = 1;
  c.routes.push_back(r);
  return c;
}

// ConfigChange is compared field by field here, while the other kinds are compared with EXPECT_EQ.
// The address and route index fields are not compared.
bool SameConfig(const ConfigChange& a, const ConfigChange& b) {
  if (a.uid != b.uid || a.ifindex != b.ifindex || a.ifname != b.ifname || a.time != b.time ||
      a.addresses.size() != b.addresses.size() || a.routes.size() != b.routes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.addresses.size(); ++i) {
    const auto &x = a.addresses[i], &y = b.addresses[i];
    if (x.local != y.local || x.peer != y.peer || x.prefix != y.prefix || x.broadcast != y.broadcast ||
        x.label != y.label || x.flags != y.flags || x.valid_lft != y.valid_lft || x.preferred_lft != y.preferred_lft) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.routes.size(); ++i) {
    const auto &x = a.routes[i], &y = b.routes[i];
    if (x.destination != y.destination || x.prefix != y.prefix || x.gateway != y.gateway || x.priority != y.priority ||
        x.protocol != y.protocol || x.type != y.type) {
      return false;
    }
  }
  return true;
}

// The odd texts test the escaping: "wl%an 0" holds a percent sign and a blank, and the audio names
// hold non-ASCII bytes, "%-" and an empty name. Only sequences 1 and 4 are committed.
TEST(JournalTest, EveryKindOfChangeReadsBackAsWritten) {
  const Change changes[] = {
      AddressChange{0xDEADBEEF, 42, 1000, 3, "eth0", 0x0100A8C0, 16},
      AddressDelete{0xDEADBEEF, 1000},
      LinkChange{1001, 9, 4, "wl%an 0"},
      SampleConfig(),
      AudioChange{1000, 9, "", {{17, "alsa_output.pci \xc3\xa9"}, {18, "%-"}}},
  };
  std::string text = "boot abc\n";
  std::uint64_t seq = 1;
  // Sequences 1 to 5 are given in array order, so live.at(n) must equal changes[n - 1].
  for (const Change& c : changes) text += FormatBegin(seq++, c);
  text += "1 commit\n4 commit\n";
  const JournalContents contents = ParseJournal(text);
  EXPECT_EQ(contents.boot_id, "abc");
  // The last sequence is the highest one begun, 5, even though it was never committed.
  EXPECT_EQ(contents.last_sequence, 5u);
  ASSERT_EQ(contents.live.size(), 5u);
  EXPECT_TRUE(contents.live.at(1).committed);
  EXPECT_FALSE(contents.live.at(2).committed);
  EXPECT_EQ(std::get<AddressChange>(contents.live.at(1).change), std::get<AddressChange>(changes[0]));
  EXPECT_EQ(std::get<AddressDelete>(contents.live.at(2).change), std::get<AddressDelete>(changes[1]));
  EXPECT_EQ(std::get<LinkChange>(contents.live.at(3).change), std::get<LinkChange>(changes[2]));
  EXPECT_TRUE(SameConfig(std::get<ConfigChange>(contents.live.at(4).change), std::get<ConfigChange>(changes[3])));
  EXPECT_EQ(std::get<AudioChange>(contents.live.at(5).change), std::get<AudioChange>(changes[4]));
  // No tab or carriage return may appear in the output, even for names that hold unusual bytes.
  for (char c : text) EXPECT_FALSE(c == '\t' || c == '\r');
}

TEST(JournalTest, DamagedRecordsAreSkippedAndTheRestHolds) {
  const std::string good = FormatBegin(1, AddressChange{5, 6, 1000, 3, "eth0", 1, 24});
  const std::string text = "boot b\n" + good + "1 commit\n" +
                           "garbage line\n"
                           "2 begin addr 1 2\n"                        // fields missing
                           "3 begin addr 1 2 3 4 eth0 5 33\n"          // prefix out of range
                           "4 begin link 1 2 3 bad%zz\n"               // bad escape
                           "5 begin nonsense 1\n"
                           "99 commit\n"                               // nothing begun
                           "1 begin link 1 2 3 eth0\n"                 // a number used twice
                           "0 begin link 1 2 3 eth0\n"
                           "6 begin config 1 2 eth0 0 99999999 \n"     // a count beyond the record
                           "-1 end\n"
                           "7 begin link 1 2 3 eth0";                  // cut short: no newline
  const JournalContents contents = ParseJournal(text);
  // Exactly one live entry means every line after "1 commit" was rejected. This includes the
  // second "1 begin", which does not replace the committed record, and the final line, which has
  // no newline.
  ASSERT_EQ(contents.live.size(), 1u);
  EXPECT_TRUE(contents.live.at(1).committed);
  EXPECT_EQ(std::get<AddressChange>(contents.live.at(1).change).token, 5u);
}

TEST(JournalTest, AnOpenedJournalKeepsWhatIsLiveAndForgetsWhatEnded) {
  testing::TempSysRoot root;
  const fs::path folder = root.path() / "journal";
  std::uint64_t kept = 0;
  {
    Journal journal;
    // Open creates the folder and the file, whose modes are checked once this scope has closed.
    ASSERT_FALSE(journal.Open(folder));
    const std::uint64_t ended = journal.Begin(LinkChange{1, 1, 2, "eth0"});
    kept = journal.Begin(AddressChange{7, 8, 1000, 2, "eth0", 9, 24});
    ASSERT_NE(ended, 0u);
    ASSERT_NE(kept, 0u);
    EXPECT_TRUE(journal.Commit(kept));
    EXPECT_TRUE(journal.End(ended));
    // A sequence that has already ended cannot end again.
    EXPECT_FALSE(journal.End(ended));
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Journal again;
  // After reopening, the ended change is gone and the committed one is still there under its old
  // number.
  ASSERT_FALSE(again.Open(folder));
  ASSERT_EQ(again.live().size(), 1u);
  EXPECT_TRUE(again.live().at(kept).committed);
  EXPECT_GT(again.Begin(LinkChange{1, 1, 2, "eth0"}), kept);  // numbers go on after the old ones

  // Written in another boot: its links and addresses are gone with it.
  { std::ofstream(folder / "journal") << "boot another-boot\n" << FormatBegin(1, LinkChange{1, 1, 2, "eth0"}); }
  Journal other;
  ASSERT_FALSE(other.Open(folder));
  EXPECT_TRUE(other.live().empty());

  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);  // readable by others: not the service's alone
  Journal refused;
  // Open refuses the existing folder once its mode is 0755.
  EXPECT_EQ(refused.Open(folder), std::errc::permission_denied);
}

// Five committed changes are kept while many short-lived ones are added and removed, so every
// compaction must carry the five across.
TEST(JournalTest, AJournalInUseIsCompactedAndLosesNothing) {
  testing::TempSysRoot root;
  const fs::path folder = root.path() / "journal";
  const fs::path file = folder / "journal";
  std::vector<std::uint64_t> kept;
  {
    Journal journal;
    ASSERT_FALSE(journal.Open(folder));
    for (std::uint32_t i = 1; i <= 5; ++i) {
      kept.push_back(journal.Begin(AddressChange{i, i, 1000, 2, "eth0", i, 24}));
      ASSERT_TRUE(journal.Commit(kept.back()));
    }
    // Changes made and undone, as a caller adding and deleting in a loop does: several compactions.
    std::uintmax_t largest = 0;
    std::size_t most_dead = 0;
    for (std::uint32_t i = 0; i < 4 * Journal::kCompactAfter; ++i) {
      const std::uint64_t seq = journal.Begin(AddressChange{100 + i, 1, 1001, 2, "eth0", i, 24});
      ASSERT_NE(seq, 0u);
      ASSERT_TRUE(journal.Commit(seq));
      ASSERT_TRUE(journal.End(seq));
      largest = std::max(largest, fs::file_size(file));
      most_dead = std::max(most_dead, journal.dead_records());
      // Each kept change is one begin record and one commit record, so the non-dead records stay
      // at 2 × 5 = 10 whatever compaction has done.
      ASSERT_EQ(journal.records() - journal.dead_records(), 2 * kept.size());
    }
    EXPECT_LT(most_dead, Journal::kCompactAfter);  // the five live ones are fewer than the minimum
    // Never more than the live records and a bounded tail of ended ones.
    EXPECT_LT(largest, 16u * 1024u);
    // journal.new is the file a compaction writes; none must be left behind.
    EXPECT_FALSE(fs::exists(folder / "journal.new"));
  }
  Journal again;
  ASSERT_FALSE(again.Open(folder));
  ASSERT_EQ(again.live().size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_TRUE(again.live().at(kept[i]).committed);
    EXPECT_EQ(std::get<AddressChange>(again.live().at(kept[i]).change).token, i + 1);
  }
}

// journal.new is made a directory, so each compaction fails half-way, yet Begin, End and Commit
// must keep working on the old file.
TEST(JournalTest, ACompactionThatCannotBeWrittenLeavesTheJournalWhole) {
  testing::TempSysRoot root;
  const fs::path folder = root.path() / "journal";
  Journal journal;
  ASSERT_FALSE(journal.Open(folder));
  const std::uint64_t kept = journal.Begin(AddressChange{1, 1, 1000, 2, "eth0", 1, 24});
  ASSERT_TRUE(journal.Commit(kept));
  // The new file cannot be made (something is in its place): every compaction fails half-way.
  fs::create_directory(folder / "journal.new");
  // Twice kCompactAfter cycles, so more than one compaction is attempted.
  for (std::uint32_t i = 0; i < 2 * Journal::kCompactAfter; ++i) {
    const std::uint64_t seq = journal.Begin(LinkChange{1, 1, 2, "eth0"});
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(journal.End(seq));
  }
  const std::uint64_t later = journal.Begin(AddressChange{2, 2, 1000, 2, "eth0", 2, 24});
  ASSERT_NE(later, 0u);
  ASSERT_TRUE(journal.Commit(later));

  // The file is parsed directly rather than opened, so the test checks exactly what reached the
  // disk.
  std::ifstream in(folder / "journal");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const JournalContents contents = ParseJournal(text);
  ASSERT_EQ(contents.live.size(), 2u);
  EXPECT_TRUE(contents.live.at(kept).committed);
  EXPECT_TRUE(contents.live.at(later).committed);
}

std::string ReadJournal(const fs::path& folder) {
  std::ifstream in(folder / "journal");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A change whose record is longer than a page: written in part when the disk fills.
ConfigChange LongConfig() {
  // Sixty-four copies of the one address make the record long.
  ConfigChange c = SampleConfig();
  c.addresses.resize(64, c.addresses.front());
  return c;
}

TEST(JournalTest, AFullDiskIsReportedAsSuchAndChangesWaitForSpace) {
  // The test mounts a small file system, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  testing::TempSysRoot root;
  testing::SmallDisk disk(root.path() / "disk");
  ASSERT_EQ(disk.error(), "");
  const fs::path folder = disk.folder() / "journal";
  {
    Journal journal;
    ASSERT_FALSE(journal.Open(folder));
    const std::uint64_t kept = journal.Begin(AddressChange{7, 8, 1000, 2, "eth0", 9, 24});
    ASSERT_NE(kept, 0u);
    ASSERT_TRUE(journal.Commit(kept));
  }

  // Full when the journal is opened: the cause is the disk's, what was live is kept, and no change
  // is recorded until there is space again.
  ASSERT_TRUE(disk.Fill());
  Journal journal;
  // Open reports the disk as the cause but still loads the one live record; the journal is then
  // not writable.
  EXPECT_EQ(journal.Open(folder), std::errc::no_space_on_device);
  EXPECT_FALSE(journal.writable());
  EXPECT_EQ(journal.live().size(), 1u);
  // While the disk is full Begin records nothing and returns 0.
  EXPECT_EQ(journal.Begin(LinkChange{1, 1, 2, "eth0"}), 0u);
  disk.Free();
  // Once there is space, Begin works again on the same Journal without reopening it, and the file
  // then holds two live changes.
  const std::uint64_t later = journal.Begin(LinkChange{1, 1, 2, "eth0"});
  ASSERT_NE(later, 0u);
  EXPECT_EQ(ParseJournal(ReadJournal(folder)).live.size(), 2u);

  // Full half-way through a record: the part written goes, so the next record reads back whole.
  ASSERT_TRUE(disk.Fill());
  // The long record fails part-way through writing.
  EXPECT_EQ(journal.Begin(LongConfig()), 0u);
  disk.Free();
  const std::uint64_t after = journal.Begin(AddressChange{3, 4, 1000, 2, "eth0", 5, 24});
  ASSERT_NE(after, 0u);
  const JournalContents contents = ParseJournal(ReadJournal(folder));
  // Three live changes, kept, later and after, mean the partial long record left nothing that
  // broke the parsing of the record after it.
  EXPECT_EQ(contents.live.size(), 3u);
  EXPECT_EQ(contents.live.count(after), 1u);
}

}  // namespace
}  // namespace airhop::service
