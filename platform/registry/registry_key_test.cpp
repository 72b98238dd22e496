/*
 * Tests CRegistryKey against a TempSysRoot that each test sets up before touching any key. SetRaw
 * plants values of any type and size through the lower-level RegKey, so reads can be checked on
 * data that CRegistryKey's own writers never produce. Raw reads through RegKey check the exact
 * type and bytes that CRegistryKey writes. The last test runs a child process as another user to
 * check which operations need write access.
 */
#include "platform/registry/registry_key.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RegKey;
using platform::RegRoot;
using testing::TempSysRoot;

// Shared by SetRaw and every CRegistryKey in the tests, so values planted raw land in the key the
// tests read.
const char kPath[] = "SOFTWARE\\Vendor\\Product";

// Writes any type with any byte count, such as a 5-byte or an empty binary. A failing ASSERT here
// returns only from this helper, not from the calling test.
void SetRaw(std::string_view name, std::uint32_t type, std::vector<std::uint8_t> data) {
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kLocalMachine, kPath, platform::kKeyReadWrite), platform::kRegOk);
  ASSERT_EQ(key.SetValue(name, type, data.data(), data.size()), platform::kRegOk);
}

TEST(CRegistryKey, ReadDwordTakesAnyTypeOfAtMostFourBytes) {
  TempSysRoot root;
  CRegistryKey key(RegRoot::kLocalMachine, kPath);
  ASSERT_EQ(key.WriteDword("Dword", 0x01020304), 1);
  SetRaw("Binary2", platform::kRegBinary, {0x34, 0x12});
  SetRaw("Text1", platform::kRegSz, {'1', 0, 0, 0});  // "1" as UTF-16 with its NUL: 4 bytes
  SetRaw("Long", platform::kRegBinary, {1, 2, 3, 4, 5});
  SetRaw("Empty", platform::kRegBinary, {});
  // Each read starts v at 99, and the failing cases expect 99 back, so a failed read must leave
  // *out alone. "dword" in lower case checks that names are found without case. Binary2 shows
  // zero-extension: bytes 34 12 become 0x1234. Text1's raw bytes 31 00 00 00 read as 0x31, the
  // character's code, not the number 1.
  struct Case {
    const char* name;
    int ok;
    std::uint32_t value;
  } cases[] = {
      {"dword", 1, 0x01020304}, {"Binary2", 1, 0x1234}, {"Text1", 1, 0x31}, {"Long", 0, 99}, {"Empty", 0, 99}, {"Missing", 0, 99},
  };
  for (const auto& c : cases) {
    std::uint32_t v = 99;
    EXPECT_EQ(key.ReadDword(c.name, &v), c.ok) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  // A null out pointer fails even though the value exists.
  EXPECT_EQ(key.ReadDword("Dword", nullptr), 0);
}

TEST(CRegistryKey, ReadsCreateTheKeyButNoCreateReadsAndDeletesDoNot) {
  TempSysRoot root;
  CRegistryKey key(RegRoot::kLocalMachine, kPath);
  std::uint32_t v = 0;
  // Each call before ReadDword must leave the key absent, or the KeyExists check that expects 0
  // would fail. DeleteValue still reports 1 because the value is absent afterwards.
  EXPECT_EQ(key.ReadDwordNoCreate("A", &v), 0);
  EXPECT_EQ(key.DeleteValue("A"), 1);
  EXPECT_EQ(key.ValueExists("A"), 0);
  EXPECT_EQ(key.KeyExists(), 0);
  EXPECT_EQ(key.ReadDword("A", &v), 0);  // fails: no value, but the key now exists
  EXPECT_EQ(key.KeyExists(), 1);
}

TEST(CRegistryKey, StringsAreUtf16WithTheirNulAndReadBackAtAnyLength) {
  TempSysRoot root;
  CRegistryKey key(RegRoot::kLocalMachine, kPath);
  // 5000 characters are 10002 bytes of UTF-16 with the NUL, which checks that ReadString reads
  // long text whole.
  const std::string long_text(5000, 'x');
  ASSERT_EQ(key.WriteString("UsingNetworkAdapterNameEasy", "{4D36E972-E325}"), 1);
  ASSERT_EQ(key.WriteString("Long", long_text), 1);
  RegKey raw;
  ASSERT_EQ(raw.Open(RegRoot::kLocalMachine, kPath, platform::kKeyRead), platform::kRegOk);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // The name is queried in lower case through RegKey itself, so raw lookups also ignore case.
  ASSERT_EQ(raw.QueryValue("usingnetworkadapternameeasy", &type, &data), platform::kRegOk);
  EXPECT_EQ(type, static_cast<std::uint32_t>(platform::kRegSz));
  // 15 characters plus the NUL, two bytes each: 32 bytes.
  EXPECT_EQ(data.size(), (15u + 1) * 2);
  std::string text;
  ASSERT_EQ(key.ReadString("UsingNetworkAdapterNameEasy", &text), 1);
  EXPECT_EQ(text, "{4D36E972-E325}");
  ASSERT_EQ(key.ReadString("Long", &text), 1);
  EXPECT_EQ(text, long_text);
  EXPECT_EQ(key.ReadString("Missing", &text), 0);
}

TEST(CRegistryKey, BinaryValuesEnumerationAndDeletion) {
  TempSysRoot root;
  CRegistryKey parent(RegRoot::kLocalMachine, "SOFTWARE\\Vendor");
  CRegistryKey key(RegRoot::kLocalMachine, kPath);
  // Sixteen raw bytes with zeros among them must come back unchanged, so ReadBinary must not stop
  // at a zero byte.
  const std::uint8_t time[16] = {0xea, 0x07, 12, 0, 1, 0, 14, 0, 9, 0, 30, 0, 5, 0, 0, 0};
  ASSERT_EQ(parent.WriteBinary("ExecUpdateTime", time, sizeof time), 1);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(parent.ReadBinary("ExecUpdateTime", &back), 1);
  EXPECT_EQ(back, std::vector<std::uint8_t>(time, time + sizeof time));

  ASSERT_EQ(key.WriteDword("X", 1), 1);
  // Writing two levels below kPath creates both StopUtilInfo and Util1 under Product.
  CRegistryKey util(RegRoot::kLocalMachine, std::string(kPath) + "\\StopUtilInfo\\Util1");
  ASSERT_EQ(util.WriteDword("Y", 1), 1);
  std::string path;
  // Product is the only direct child of SOFTWARE\Vendor. EnumSubKey returns the full path, and
  // index 1 is past the end.
  ASSERT_EQ(parent.EnumSubKey(0, &path), 1);
  EXPECT_EQ(path, "SOFTWARE\\Vendor\\Product");
  EXPECT_EQ(parent.EnumSubKey(1, &path), 0);

  EXPECT_EQ(key.DeleteValue("x"), 1);
  EXPECT_EQ(key.ValueExists("X"), 0);
  // The name is relative to this key. Util1 below it goes too, while Product itself stays.
  EXPECT_EQ(key.DeleteSubKey("StopUtilInfo"), 1);
  EXPECT_EQ(util.KeyExists(), 0);
  EXPECT_EQ(key.KeyExists(), 1);
}

// A user who may only read the key: deleting a missing value succeeds without asking for write
// access; deleting an existing one fails.
TEST(CRegistryKey, DeletingAMissingValueNeedsNoWriteAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempSysRoot root;
  // Lets other users read and enter the root folder, so the child can reach the key at all.
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  CRegistryKey key(RegRoot::kLocalMachine, kPath);
  // Written as root before the child drops its rights, so Present exists but the child may not
  // change it.
  ASSERT_EQ(key.WriteDword("Present", 1), 1);
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  testing::ChildProcess child([&] {
    // Groups first, then group, then user: once setuid gives up root, setgroups and setgid are no
    // longer allowed. Each failing step returns its own code, so the exit status names the check
    // that broke.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(uid) != 0) return 90;
    std::uint32_t v = 0;
    if (key.ReadDword("Present", &v) != 1 || v != 1) return 91;
    if (key.KeyExists() != 0) return 92;  // read, but not write access
    if (key.DeleteValue("Missing") != 1) return 93;
    if (key.DeleteValue("Present") != 0) return 94;
    if (key.WriteDword("New", 1) != 0) return 95;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
  // The delete the child was refused left the value in place.
  EXPECT_EQ(key.ValueExists("Present"), 1);
}

}  // namespace
}  // namespace airhop
