/*
 * Tests the fast-start parser against a table of texts, comparing every field of each entry and
 * checking that GetAt refuses both out-of-range indexes. File tests map drive E: to a temporary
 * folder as a removable drive and read the file through ReadFile. They cover the size limit, an
 * empty file, missing files and folders, and a link, FIFO or folder standing where the file should
 * be.
 */
#include "app/faststart/fast_start_data.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/sysroot.h"
#include "platform/drives/drive_map.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using Mac = std::array<std::uint8_t, 6>;

std::uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Mirrors FastStartEntry's fields; a kind of 1 or 2 equals kFastStart or kManualStart.
struct Expected {
  int kind;
  std::string ssid, ip_text, name, mac_text;
  std::uint32_t address;
  Mac mac;
};

struct ParseCase {
  const char* name;
  std::string text;
  int result;
  std::vector<Expected> entries;
};

// The text holds a NUL in the middle; the entry after it must not be parsed.
constexpr char kWithNul[] = "[FastStart]\nSSID=a\n\0[FastStart]\nSSID=b\n";

TEST(FastStartData, ParsesTheFile) {
  // 32 characters is kMaxValueLength exactly, and 33 is one over it.
  const std::string v32(32, 'v'), v33(33, 'v');
  const ParseCase cases[] = {
      {"two kinds, CR LF",
       "[FastStart]\r\nSSID=PJ-NET\r\nIP=192.0.2.10\r\nPJNAME=Hall A\r\nMAC=00:1A:2b:3C:4d:5E\r\n"
       "[ManualStart]\r\nIP=198.51.100.7\r\nPJNAME=Room 2\r\n",
       1,
       {{1, "PJ-NET", "192.0.2.10", "Hall A", "00:1A:2b:3C:4d:5E", Ip("192.0.2.10"), {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {2, "", "198.51.100.7", "Room 2", "", Ip("198.51.100.7"), {}}}},
      {"MAC of five parts, address that is none", "[FastStart]\nIP=not an address\nMAC=00:11:22:33:44\n", 1,
       {{1, "", "not an address", "", "00:11:22:33:44", 0, {}}}},
      {"one-digit MAC parts, short address", "[FastStart]\nIP=127.1\nMAC=a:b:c:d:e:f\n", 1,
       {{1, "", "127.1", "", "a:b:c:d:e:f", Ip("127.0.0.1"), {10, 11, 12, 13, 14, 15}}}},
      {"32 characters is the longest value", "[FastStart]\nPJNAME=" + v32 + "\n", 1, {{1, "", "", v32, "", 0, {}}}},
      {"33 characters reject the whole file", "[FastStart]\nPJNAME=ok\n[FastStart]\nSSID=" + v33 + "\n", 0, {}},
      {"keys before a section, and in another section, belong to none",
       "SSID=orphan\n[FastStart]\nSSID=mine\n[Other]\nSSID=theirs\n", 1, {{1, "mine", "", "", "", 0, {}}}},
      {"an entry without values is still an entry", "[ManualStart]\n", 1, {{2, "", "", "", "", 0, {}}}},
      {"the text ends at its first NUL", std::string(kWithNul, sizeof kWithNul - 1), 1,
       {{1, "a", "", "", "", 0, {}}}},
      {"a '[' inside a value is part of it", "[FastStart]\nPJNAME=PJ [1]\nIP=192.0.2.1\n", 1,
       {{1, "", "192.0.2.1", "PJ [1]", "", Ip("192.0.2.1"), {}}}},
      {"section names are case-sensitive", "[faststart]\nSSID=x\n", 0, {}},
      {"nothing", "", 0, {}},
  };
  for (const ParseCase& c : cases) {
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    SCOPED_TRACE(c.name);
    CFastStartDataList list;
    EXPECT_EQ(list.Parse(c.text.data(), c.text.size()), c.result);
    // This ASSERT stops the whole test before entries are indexed against a list of the wrong
    // length.
    ASSERT_EQ(list.GetCount(), static_cast<int>(c.entries.size()));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const FastStartEntry* e = list.GetAt(static_cast<int>(i));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->kind, c.entries[i].kind);
      EXPECT_EQ(e->ssid, c.entries[i].ssid);
      EXPECT_EQ(e->address_text, c.entries[i].ip_text);
      EXPECT_EQ(e->projector_name, c.entries[i].name);
      EXPECT_EQ(e->mac_text, c.entries[i].mac_text);
      EXPECT_EQ(e->address, c.entries[i].address);
      EXPECT_EQ(e->mac, c.entries[i].mac);
    }
    // Checks the index just past the end and -1 for every case, including the empty ones.
    EXPECT_EQ(list.GetAt(list.GetCount()), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
  }
}

// The key is a folder mapped as a removable drive; the program asks for its file in Windows' spelling
// and finds it in whatever case the volume has it.
class FastStartFileTest : public ::testing::Test {
 protected:
  // The folder is created as "SYSTEM" while the program asks for "System", and the drives map
  // entry maps E: to the key folder as removable.
  void SetUp() override {
    key_ = root_.path() / "media" / "TARVO_PJ_AH";
    fs::create_directories(key_ / "SYSTEM");
    ASSERT_TRUE(platform::SysRoot::EnsureDir(platform::SysRoot::RunDir(), 0755));
    std::ofstream(platform::SysRoot::DrivesMap()) << "E: " << key_.string() << " removable\n";
    ::chmod(platform::SysRoot::DrivesMap().c_str(), 0644);
  }
  // The name's case differs from the requested "_FSTSTAT.dat", so finding it depends on the drive
  // map's case-insensitive lookup.
  fs::path File() const { return key_ / "SYSTEM" / "_fststat.DAT"; }
  // Binary mode writes CR LF and NUL bytes unchanged.
  void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

  airhop::testing::TempSysRoot root_;
  fs::path key_;
};

TEST_F(FastStartFileTest, ReadsTheKeysFileThroughTheDriveMap) {
  Write("[FastStart]\r\nSSID=PJ-NET\r\nPJNAME=Hall A\r\n");
  CFastStartDataList list;
  ASSERT_EQ(list.ReadFile("E:\\System\\_FSTSTAT.dat"), CFastStartDataList::kRead);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetAt(0)->projector_name, "Hall A");
}

TEST_F(FastStartFileTest, FileEdgeCases) {
  const std::string entry = "[FastStart]\nSSID=PJ\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    int result;
  };
  const Case cases[] = {
      {"10239 bytes are read", [&] { Write(entry + std::string(10239 - entry.size(), '\n')); }, CFastStartDataList::kRead},
      {"10240 bytes are refused", [&] { Write(entry + std::string(10240 - entry.size(), '\n')); },
       CFastStartDataList::kIllegal},
      {"empty", [&] { Write(""); }, CFastStartDataList::kEmpty},
      {"no entry", [&] { Write("SSID=x\n"); }, CFastStartDataList::kIllegal},
      {"missing file", [] {}, CFastStartDataList::kNotFound},
      {"missing folder", [&] { fs::remove_all(key_ / "SYSTEM"); }, CFastStartDataList::kNotFound},
      {"a link in its place", [&] {
         // The link's target holds a valid entry, so the kIllegal result comes from the link
         // itself, not from its content.
         std::ofstream(root_.path() / "elsewhere") << entry;
         fs::create_symlink(root_.path() / "elsewhere", File());
       }, CFastStartDataList::kIllegal},
      {"a FIFO in its place (no hang)", [&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); },
       CFastStartDataList::kIllegal},
      {"a folder in its place", [&] { fs::create_directory(File()); }, CFastStartDataList::kIllegal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a fresh, empty SYSTEM folder, so no file from an earlier case remains.
    fs::remove_all(key_ / "SYSTEM");
    fs::create_directories(key_ / "SYSTEM");
    c.make();
    CFastStartDataList list;
    EXPECT_EQ(list.ReadFile("E:\\System\\_FSTSTAT.dat"), c.result);
    // ReadFile clears the list first, so every result other than kRead leaves it empty.
    EXPECT_EQ(list.GetCount(), c.result == CFastStartDataList::kRead ? 1 : 0);
  }
  CFastStartDataList list;
  // F: has no line in the drives map, and that gives kNotFound, not kIllegal.
  EXPECT_EQ(list.ReadFile("F:\\System\\_FSTSTAT.dat"), CFastStartDataList::kNotFound);  // no such drive
}

}  // namespace
}  // namespace airhop
