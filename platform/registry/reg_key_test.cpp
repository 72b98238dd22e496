/*
 * Exercises RegKey against the store folders of a TempSysRoot that each test creates first,
 * checking results through the API and also the folders, value-file text and permissions on disk.
 * SetDword and GetDword wrap SetValue and QueryValue for 4-byte values. ChildProcess runs a lambda
 * in another process, and its Wait result is compared with the lambda's return or exit code, which
 * lets tests write concurrently, die mid-write or act as another user. The tests that change
 * permissions or users need root and skip themselves without it.
 */
#include "platform/registry/reg_key.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempSysRoot;

constexpr RegRoot kHklm = RegRoot::kLocalMachine;

// Passes the 4 bytes of v in host byte order; GetDword copies them back the same way.
RegResult SetDword(RegKey& key, std::string_view name, std::uint32_t v) {
  return key.SetValue(name, kRegDword, &v, sizeof v);
}

// Records a test failure when the value cannot be read, and returns 0 both then and when the data
// is not exactly 4 bytes, so a missing value also shows as a wrong number.
std::uint32_t GetDword(const RegKey& key, std::string_view name) {
  std::vector<std::uint8_t> data;
  EXPECT_EQ(key.QueryValue(name, nullptr, &data), kRegOk) << name;
  std::uint32_t v = 0;
  if (data.size() == 4) std::memcpy(&v, data.data(), 4);
  return v;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RegKey, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  TempSysRoot root;
  RegKey key;
  bool created = false;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\Fenwa Tarvo\\Airhop", kKeyReadWrite, KeySecurity::kInherit, &created), kRegOk);
  EXPECT_TRUE(created);
  ASSERT_EQ(SetDword(key, "MovieQuality", 2), kRegOk);
  // The same name in another case replaces the value rather than adding one: 4 is read back below
  // and only one value is enumerated.
  ASSERT_EQ(SetDword(key, "MOVIEQUALITY", 4), kRegOk);

  RegKey same;
  // The other case and the trailing backslash still name the key created above, so created comes
  // back false.
  ASSERT_EQ(same.Create(kHklm, "software\\FENWA TARVO\\airhop\\", kKeyRead, KeySecurity::kInherit, &created), kRegOk);
  EXPECT_FALSE(created);
  EXPECT_EQ(GetDword(same, "moviequality"), 4u);
  std::string name;
  ASSERT_EQ(same.EnumValue(0, &name, nullptr, nullptr), kRegOk);
  // The enumerated name keeps the spelling of the first SetValue, not the later "MOVIEQUALITY".
  EXPECT_EQ(name, "MovieQuality");
  EXPECT_EQ(same.EnumValue(1, &name, nullptr, nullptr), kRegNoMoreItems);

  RegKey software;
  ASSERT_EQ(software.Open(kHklm, "Software", kKeyRead), kRegOk);
  ASSERT_EQ(software.EnumKey(0, &name), kRegOk);
  EXPECT_EQ(name, "Fenwa Tarvo");
  // The folders on disk carry the spelling of the first Create.
  EXPECT_TRUE(fs::is_directory(RegRootFolder(kHklm) / "SOFTWARE" / "Fenwa Tarvo" / "Airhop"));
  // The text form of a dword is eight hex digits, here 00000004.
  EXPECT_NE(ReadFile(key.folder() / ".values").find("\"MovieQuality\"=dword:00000004\n"), std::string::npos);
}

TEST(RegKey, MissingKeysValuesAndBadNames) {
  TempSysRoot root;
  RegKey key;
  // Open never creates, and a failed Open leaves the RegKey closed.
  EXPECT_EQ(key.Open(kHklm, "SOFTWARE\\Nothing", kKeyRead), kRegFileNotFound);
  EXPECT_FALSE(key.is_open());
  // Refused: a ".." component, the value file's name in any case, a name of the temporary-file
  // pattern, a forward slash and ".".
  for (const char* bad : {"SOFTWARE\\..", "A\\.values", "A\\.VALUES.tmp.1", "a/b", "."}) {
    EXPECT_EQ(key.Create(kHklm, bad, kKeyReadWrite), kRegInvalidParameter) << bad;
  }
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\K", kKeyReadWrite), kRegOk);
  EXPECT_EQ(key.QueryValue("None", nullptr, nullptr), kRegFileNotFound);
  EXPECT_EQ(key.DeleteValue("None"), kRegFileNotFound);
  // A line break in a value name is refused with kRegInvalidParameter.
  EXPECT_EQ(key.SetValue("line\nbreak", kRegDword, "1234", 4), kRegInvalidParameter);
  // The empty name is the key's default value.
  EXPECT_EQ(key.SetValue("", kRegSz, "\0\0", 2), kRegOk);  // the default value
  std::uint32_t type = 0;
  EXPECT_EQ(key.QueryValue("", &type, nullptr), kRegOk);
  EXPECT_EQ(type, static_cast<std::uint32_t>(kRegSz));
}

TEST(RegKey, HandleRightsLimitWhatItDoes) {
  TempSysRoot root;
  RegKey writer;
  ASSERT_EQ(writer.Create(kHklm, "SOFTWARE\\K", kKeyWrite), kRegOk);
  EXPECT_EQ(SetDword(writer, "A", 1), kRegOk);
  // A write-only handle may set a value but not read it back.
  EXPECT_EQ(writer.QueryValue("A", nullptr, nullptr), kRegAccessDenied);
  RegKey reader;
  ASSERT_EQ(reader.Open(kHklm, "SOFTWARE\\K", kKeyRead), kRegOk);
  EXPECT_EQ(SetDword(reader, "A", 2), kRegAccessDenied);
  EXPECT_EQ(reader.DeleteValue("A"), kRegAccessDenied);
  EXPECT_EQ(GetDword(reader, "A"), 1u);
}

TEST(RegKey, SubKeysEnumerateInOrderAndDeleteOnlyWhenEmptyOrAsATree) {
  TempSysRoot root;
  RegKey top;
  ASSERT_EQ(top.Create(kHklm, "SOFTWARE\\P", kKeyReadWrite), kRegOk);
  for (const char* sub : {"beta\\inner", "Alpha", "gamma"}) {
    RegKey k;
    ASSERT_EQ(k.Create(kHklm, std::string("SOFTWARE\\P\\") + sub, kKeyReadWrite), kRegOk);
    ASSERT_EQ(SetDword(k, "v", 1), kRegOk);
  }
  std::vector<std::string> names;
  std::string name;
  // Stops at the first result other than kRegOk, which past the end is kRegNoMoreItems.
  for (std::uint32_t i = 0; top.EnumKey(i, &name) == kRegOk; ++i) names.push_back(name);
  // Case-insensitive order puts "Alpha" before "beta"; "beta" exists because creating
  // "beta\\inner" created it on the way.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  // beta still holds inner, so only DeleteTree can remove it.
  EXPECT_EQ(top.DeleteSubKey("BETA"), kRegKeyHasChildren);
  EXPECT_EQ(top.DeleteSubKey("ALPHA"), kRegOk);
  // The second delete, in yet another case, finds nothing.
  EXPECT_EQ(top.DeleteSubKey("alpha"), kRegFileNotFound);
  EXPECT_EQ(top.DeleteTree("Beta"), kRegOk);
  RegKey gone;
  EXPECT_EQ(gone.Open(kHklm, "SOFTWARE\\P\\beta", kKeyRead), kRegFileNotFound);
  RegKey software;
  ASSERT_EQ(software.Open(kHklm, "SOFTWARE", kKeyReadWrite), kRegOk);
  // DeleteTree takes a path of several components, matched without case.
  EXPECT_EQ(software.DeleteTree("p\\GAMMA"), kRegOk);
  EXPECT_EQ(software.DeleteTree("P"), kRegOk);
  EXPECT_EQ(software.EnumKey(0, &name), kRegNoMoreItems);
}

TEST(RegKey, WritingADeletedKeyFails) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\Doomed", kKeyReadWrite), kRegOk);
  ASSERT_EQ(SetDword(key, "a", 1), kRegOk);
  RegKey software;
  ASSERT_EQ(software.Open(kHklm, "SOFTWARE", kKeyReadWrite), kRegOk);
  ASSERT_EQ(software.DeleteSubKey("Doomed"), kRegOk);
  // The handle's folder is gone, so writes and reads through it report kRegKeyDeleted rather than
  // recreating the key.
  EXPECT_EQ(SetDword(key, "b", 2), kRegKeyDeleted);
  EXPECT_EQ(key.QueryValue("a", nullptr, nullptr), kRegKeyDeleted);
}

// Two processes (each with several threads) writing different values of one key at once: every
// value written ends up in the file.
TEST(RegKey, ConcurrentWritersInTwoProcessesLoseNoValue) {
  TempSysRoot root;
  // 3 threads writing 40 values each, in each of two processes: 240 values in total.
  constexpr int kThreads = 3;
  constexpr int kValues = 40;
  auto write_all = [&](const char* who) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kValues; ++i) {
          RegKey key;  // one handle per operation, as CRegistryKey works
          if (key.Create(kHklm, "SOFTWARE\\Shared", kKeyReadWrite) != kRegOk ||
              SetDword(key, std::string(who) + std::to_string(t) + "_" + std::to_string(i), i) != kRegOk) {
            failures.fetch_add(1);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    return failures.load();
  };
  // The child's result is its failure count, expected to be 0 like the parent's.
  ChildProcess child([&] { return write_all("child"); });
  EXPECT_EQ(write_all("parent"), 0);
  EXPECT_EQ(child.Wait(), 0);

  RegKey key;
  ASSERT_EQ(key.Open(kHklm, "SOFTWARE\\Shared", kKeyRead), kRegOk);
  for (const char* who : {"child", "parent"}) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(GetDword(key, std::string(who) + std::to_string(t) + "_" + std::to_string(i)), static_cast<std::uint32_t>(i));
      }
    }
  }
  std::string name;
  // Index 240, one past the 240 values written, must be the end: no value was added twice.
  EXPECT_EQ(key.EnumValue(2 * kThreads * kValues, &name, nullptr, nullptr), kRegNoMoreItems);
}

TEST(RegKey, AWriterDyingBeforeTheRenameLosesNothingWrittenBefore) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\Crash", kKeyReadWrite), kRegOk);
  ASSERT_EQ(SetDword(key, "Kept", 7), kRegOk);
  ChildProcess child([] {
    // The hook runs after the child's temporary file is complete and before the rename, so the
    // child exits with 42 while ".values" still holds Kept=7.
    g_reg_before_rename_for_test = [] { ::_exit(42); };
    RegKey k;
    if (k.Create(kHklm, "SOFTWARE\\Crash", kKeyReadWrite) != kRegOk) return 1;
    SetDword(k, "Kept", 8);
    return 2;  // not reached: the hook ends the process first
  });
  ASSERT_EQ(child.Wait(), 42);
  EXPECT_EQ(GetDword(key, "Kept"), 7u);
  auto temps = [&] {
    int n = 0;
    // Counts directory entries whose names start with ".values.tmp."; each match adds 1.
    for (const auto& e : fs::directory_iterator(key.folder())) n += e.path().filename().string().starts_with(".values.tmp.");
    return n;
  };
  EXPECT_EQ(temps(), 1);  // the dead writer's complete temporary file
  // The next writer removes the dead writer's temporary file before its own rename.
  ASSERT_EQ(SetDword(key, "Next", 9), kRegOk);
  EXPECT_EQ(temps(), 0);
  EXPECT_EQ(GetDword(key, "Kept"), 7u);
  EXPECT_EQ(GetDword(key, "Next"), 9u);
}

TEST(RegKey, DamagedValueFileIsNamedAndItsOtherValuesSurvive) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\Damaged", kKeyReadWrite), kRegOk);
  const fs::path file = key.folder() / ".values";
  {
    // Writes the file directly, without the lock or rename; the second line has no valid hex
    // digits.
    std::ofstream out(file);
    out << "\"Good\"=dword:00000005\n\"Bad\"=dword:zz\n";
  }
  EXPECT_EQ(GetDword(key, "Good"), 5u);
  EXPECT_EQ(key.QueryValue("Bad", nullptr, nullptr), kRegBadDb);
  EXPECT_NE(RegLastErrorText().find(file.string()), std::string::npos) << RegLastErrorText();
  // The message names both the file and the damaged line.
  EXPECT_NE(RegLastErrorText().find("line 2"), std::string::npos) << RegLastErrorText();

  ASSERT_EQ(SetDword(key, "New", 6), kRegOk);
  const std::string text = ReadFile(file);
  // Rewriting the file for "New" keeps the unparsed line as it was.
  EXPECT_NE(text.find("\"Bad\"=dword:zz\n"), std::string::npos);  // kept verbatim for repair
  EXPECT_EQ(GetDword(key, "Good"), 5u);
  EXPECT_EQ(GetDword(key, "New"), 6u);
}

TEST(RegKey, ValueFileThatIsNoFileIsAnErrorNotAHang) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE\\Odd", kKeyReadWrite), kRegOk);
  const fs::path file = key.folder() / ".values";
  const fs::path secret = root.path() / "secret";
  { std::ofstream(secret) << "\"Stolen\"=dword:00000001\n"; }

  // The value file is a symbolic link to a file outside the store: reading and writing both give
  // kRegBadDb and the target is left unchanged.
  fs::create_symlink(secret, file);
  EXPECT_EQ(key.QueryValue("Stolen", nullptr, nullptr), kRegBadDb);
  EXPECT_NE(RegLastErrorText().find(file.string()), std::string::npos);
  EXPECT_EQ(SetDword(key, "X", 1), kRegBadDb);
  EXPECT_EQ(ReadFile(secret), "\"Stolen\"=dword:00000001\n");
  fs::remove(file);

  // A FIFO, whose blocking open for reading would wait for a writer, must be refused instead.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(key.QueryValue("X", nullptr, nullptr), kRegBadDb);
  fs::remove(file);

  { std::ofstream(file) << std::string(kMaxValueFileBytes + 1, ';'); }
  EXPECT_EQ(key.QueryValue("X", nullptr, nullptr), kRegBadDb);
  EXPECT_EQ(SetDword(key, "X", 1), kRegBadDb);
  // The refused write leaves the oversized file at its size.
  EXPECT_EQ(fs::file_size(file), kMaxValueFileBytes + 1);
}

TEST(RegKey, KeyLinkedElsewhereIsNeverFollowed) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SOFTWARE", kKeyReadWrite), kRegOk);
  fs::create_directories(root.path() / "outside");
  // A directory link inside the store pointing to a folder outside it.
  fs::create_directory_symlink(root.path() / "outside", key.folder() / "Linked");
  RegKey linked;
  EXPECT_NE(linked.Open(kHklm, "SOFTWARE\\Linked", kKeyReadWrite), kRegOk);
  // The link differs only in case from "linked"; Create must neither follow it nor create anything
  // through it.
  EXPECT_NE(linked.Create(kHklm, "SOFTWARE\\linked\\Deeper", kKeyReadWrite), kRegOk);
  EXPECT_FALSE(fs::exists(root.path() / "outside" / "Deeper"));
  // Nor may the case-insensitive match lead Create to make a real "linked" folder beside the link.
  EXPECT_FALSE(fs::exists(key.folder() / "linked"));  // not shadowed by a second spelling either
}

// The product keys' rights: the key's group may read and write, everybody else may not; keys below
// inherit them. Needs root to play the other users.
TEST(RegKey, ProductKeyRightsAdmitTheGroupAndNobodyElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  TempSysRoot root;
  // Lets other users walk down into the store, so that only the keys' own rights decide.
  fs::permissions(root.path(), fs::perms(0755));
  RegKey product;
  ASSERT_EQ(product.Create(kHklm, "SOFTWARE\\Vendor\\App", kKeyReadWrite, KeySecurity::kProductKey), kRegOk);
  ASSERT_EQ(SetDword(product, "Before", 1), kRegOk);
  // Applied again now that a value file exists, so the file gets the rights as well as the folder.
  ASSERT_EQ(product.ApplySecurity(KeySecurity::kProductKey), kRegOk);
  struct stat st {};
  ASSERT_EQ(::stat(product.folder().c_str(), &st), 0);
  // 02770: read, write and search for owner and group, nothing for others, plus the set-group-ID
  // bit, which on Linux makes new files inside take the folder's group.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  const gid_t group = st.st_gid;
  ASSERT_EQ(::stat((product.folder() / ".values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  RegKey sub;
  ASSERT_EQ(sub.Create(kHklm, "SOFTWARE\\Vendor\\App\\StopUtilInfo", kKeyReadWrite), kRegOk);
  ASSERT_EQ(::stat(sub.folder().c_str(), &st), 0);
  // The sub-key is created with kInherit and copies the product key's 02770.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(::stat((root.path() / "var/lib/airhop/registry/HKLM/SOFTWARE/Vendor").c_str(), &st), 0);
  // Create applies the product rights only to the last key, so Vendor, created on the way, keeps
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the key above keeps ordinary rights

  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  auto as_nobody = [&](bool in_group) {
    return ChildProcess([=] {
      gid_t groups[1] = {group};
      // Groups are set before the user, since after setuid the process can no longer change them;
      // 90 marks a failed switch.
      if (::setgroups(in_group ? 1 : 0, groups) != 0 || ::setgid(65534) != 0 || ::setuid(uid) != 0) return 90;
      RegKey k;
      RegResult opened = k.Open(RegRoot::kLocalMachine, "SOFTWARE\\Vendor\\App", kKeyReadWrite);
      // 10 means the key's rights refused the open; any other failure gives 91.
      if (opened != kRegOk) return opened == kRegAccessDenied ? 10 : 91;
      std::uint32_t v = 2;
      if (k.SetValue("ByUser", kRegDword, &v, 4) != kRegOk) return 92;
      if (k.QueryValue("Before", nullptr, nullptr) != kRegOk) return 93;
      RegKey parent;
      // Vendor's 0755 gives nobody no write permission, so a read-write Open is refused.
      if (parent.Open(RegRoot::kLocalMachine, "SOFTWARE\\Vendor", kKeyReadWrite) != kRegAccessDenied) return 94;
      return 0;
    }).Wait();
  };
  EXPECT_EQ(as_nobody(false), 10);
  EXPECT_EQ(as_nobody(true), 0);
  ASSERT_EQ(::stat((product.folder() / ".values").c_str(), &st), 0);
  // The rewrite by nobody keeps the file in the key's group with 0660.
  EXPECT_EQ(st.st_gid, group);  // the user's rewrite keeps the file in the key's group
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(GetDword(product, "ByUser"), 2u);
}

TEST(RegKey, OnlyAKeyNobodyButRootCanChangeIsRootOnly) {
  TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(kHklm, "SYSTEM\\CurrentControlSet\\Services\\X", kKeyAllAccess), kRegOk);
  // A key with no value file yet already counts as root-only.
  EXPECT_TRUE(key.IsRootOnly());  // no values yet
  ASSERT_EQ(SetDword(key, "Start", 3), kRegOk);
  EXPECT_TRUE(key.IsRootOnly());

  const fs::path values = key.folder() / ".values";
  // A world-writable value file, a value file owned by another user and a group-writable folder
  // each make the key not root-only.
  ASSERT_EQ(::chmod(values.c_str(), 0666), 0);
  EXPECT_FALSE(key.IsRootOnly());
  ASSERT_EQ(::chmod(values.c_str(), 0644), 0);
  ASSERT_EQ(::chown(values.c_str(), 4321, 0), 0);
  EXPECT_FALSE(key.IsRootOnly());
  ASSERT_EQ(::chown(values.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(key.folder().c_str(), 0775), 0);
  EXPECT_FALSE(key.IsRootOnly());
  ASSERT_EQ(::chmod(key.folder().c_str(), 0755), 0);
  EXPECT_TRUE(key.IsRootOnly());

  RegKey product;
  ASSERT_EQ(product.Create(kHklm, "SOFTWARE\\P", kKeyAllAccess, KeySecurity::kProductKey), kRegOk);
  // The product rights let the group write, so such a key is never root-only.
  EXPECT_FALSE(product.IsRootOnly());  // desktop users write it
}

// HKEY_CURRENT_USER is a store of its own in the user's configuration folder, private to the user;
// with a test root, a configuration folder outside the root is never used.
TEST(RegKey, CurrentUserIsThePrivateStoreInTheUsersConfigurationFolder) {
  TempSysRoot root;
  struct Case {
    const char* xdg;  // below the root when relative, absent when null
    fs::path expected;
  } cases[] = {
      {"cfg", root.path() / "cfg/airhop/registry/HKCU"},
      {nullptr, root.path() / ("home/" + std::to_string(::getuid()) + "/.config/airhop/registry/HKCU")},
      {"/elsewhere/config", root.path() / ("home/" + std::to_string(::getuid()) + "/.config/airhop/registry/HKCU")},
  };
  // Copied at once, because a later setenv may invalidate the pointer getenv returned.
  const char* old = ::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg != nullptr ? c.xdg : "(unset)");
    if (c.xdg == nullptr) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      // A relative case is joined to the test root to give an absolute XDG_CONFIG_HOME.
      const std::string xdg = c.xdg[0] == '/' ? std::string(c.xdg) : (root.path() / c.xdg).string();
      ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    }
    EXPECT_EQ(RegRootFolder(RegRoot::kCurrentUser), c.expected);
    RegKey user;
    ASSERT_EQ(user.Create(RegRoot::kCurrentUser, "Software\\Photo\\Slideshow", kKeyReadWrite), kRegOk);
    ASSERT_EQ(SetDword(user, "WinSATScore", 137), kRegOk);
    EXPECT_TRUE(fs::exists(c.expected / "Software/Photo/Slideshow/.values"));
    struct stat st {};
    ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
    // The store folder is made private: mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    RegKey machine;
    // The user's key is not visible through HKLM.
    EXPECT_EQ(machine.Open(kHklm, "Software\\Photo\\Slideshow", kKeyRead), kRegFileNotFound);
  }
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // The absolute folder outside the root was never created.
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

}  // namespace
}  // namespace airhop::platform

namespace airhop::platform {
namespace {

TEST(RegKey, VolatileKeysLiveBelowTheRunFolderApartFromTheMachinesStore) {
  airhop::testing::TempSysRoot root;
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kVolatileMachine, "SOFTWARE\\Vendor\\Flags", kKeyAllAccess), kRegOk);
  const std::uint32_t one = 1;
  ASSERT_EQ(key.SetValue("RebootFlg", kRegDword, &one, sizeof one), kRegOk);
  EXPECT_TRUE(std::filesystem::exists(SysRoot::RunDir() / "registry/HKLM/SOFTWARE/Vendor/Flags/.values"));
  RegKey machine;
  // The volatile store lives below SysRoot::RunDir(), so the same path is absent from the
  // machine's store.
  EXPECT_EQ(machine.Open(RegRoot::kLocalMachine, "SOFTWARE\\Vendor\\Flags", kKeyRead), kRegFileNotFound);
}

}  // namespace
}  // namespace airhop::platform
