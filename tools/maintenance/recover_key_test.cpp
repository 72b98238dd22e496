// RecoverKey on a small tmpfs key in a mount namespace of the test's own (each case is a process of
// its own, so the namespace and its mounts end with it).
#include "tools/maintenance/recover_key.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cabinet/testing/cab_writer.h"
#include "platform/files/tree.h"
#include "platform/process/spawn.h"
#include "tests/support/temp_sysroot.h"
#include "tools/maintenance/key_attributes.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kKeyBytes = 24ull << 20;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const fs::path& file, const std::string& data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
}

// Runs a program in `dir`; its standard output.
std::string RunIn(const std::vector<std::string>& argv, const fs::path& dir) {
  const fs::path out = dir / ".out";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(1);
  ::dup2(fd, 1);
  ::close(fd);
  platform::SpawnRequest request{argv[0], {argv.begin() + 1, argv.end()}, std::nullopt, dir};
  auto child = platform::SpawnedProcess::Spawn(request);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_TRUE(child.has_value());
  if (child) EXPECT_EQ(child->Wait().code, 0);
  std::string text = Slurp(out);
  fs::remove(out);
  return text;
}

// The application folder as the projector expects it (what the key's build puts there).
const std::vector<std::pair<std::string, std::string>> kAppFiles = {
    {"KVP_AHSet.exe", "launcher"}, {"Data.cab", std::string(300000, 'd')}, {"AHVer", "1.26"},
    {"AHAUVer", "1.0"},            {"AHSubVer", "3"},                      {"res/strings.ini", "[x]"}};

class RecoverKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    key_ = root_.path() / "key";
    data_ = root_.path() / "tool" / "DATA";
    fs::create_directories(key_);
    fs::create_directories(data_);
    const std::string options = "size=" + std::to_string(kKeyBytes) + ",mode=0755";
    ASSERT_EQ(::mount("airhop-key", key_.c_str(), "tmpfs", 0, options.c_str()), 0);

    // The cabinet as the build makes it, with gcab, and its manifest.
    const fs::path tree = root_.path() / "tree";
    std::vector<std::string> argv = {"/usr/bin/gcab", "-c", (data_ / kRepairCabinet).string()};
    std::vector<platform::testing::CabFile> manifest_files;
    for (const auto& [name, data] : kAppFiles) {
      const std::string relative = std::string(kKeyAppFolder) + "/" + name;
      Put(tree / relative, data);
      argv.push_back(relative);
      std::string windows = relative;
      std::replace(windows.begin(), windows.end(), '/', '\\');
      manifest_files.push_back({windows, data});
    }
    RunIn(argv, tree);
    std::ofstream(data_ / "MTData.cab.manifest") << platform::testing::ManifestOf(manifest_files).Format();

    // A damaged key: a stale file, a read-only version file, the fast-start file.
    Put(key_ / "System/_FSTSTAT.DAT", "projectors");
    Put(key_ / kKeyAppFolder / "stale.bin", "old");
    Put(key_ / kKeyAppFolder / "AHVer", "0.9");
    ASSERT_TRUE(SetKeyAttributes(key_ / kKeyAppFolder / "AHVer", kAttrReadOnly | kAttrHidden));
  }

  // The key's file system comes off before the root is removed: a mount point cannot be removed, and
  // the root's removal would stop there and leave the root behind.
  void TearDown() override {
    if (!key_.empty()) ::umount2(key_.c_str(), MNT_DETACH);
  }

  // Fills the key until exactly `free` bytes are free.
  void LeaveFree(std::uint64_t free) {
    const std::int64_t now = FreeBytesOf(key_);
    ASSERT_GE(now, static_cast<std::int64_t>(free));
    const int fd = ::open((key_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (now > static_cast<std::int64_t>(free)) ASSERT_EQ(::fallocate(fd, 0, 0, now - static_cast<std::int64_t>(free)), 0);
    ::close(fd);
    ASSERT_EQ(FreeBytesOf(key_), static_cast<std::int64_t>(free));
  }

  std::set<std::string> AppFolderFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(key_ / kKeyAppFolder)) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), key_).string());
    }
    return files;
  }

  testing::TempSysRoot root_;
  fs::path key_, data_;
};

TEST_F(RecoverKeyTest, RebuildsTheFolderAsTheCabinetHoldsItWithTwentyMebibytesFree) {
  LeaveFree(kRepairFreeBytes);
  std::vector<int> progress;
  EXPECT_EQ(RecoverKey(key_, data_, [&](int p) { progress.push_back(p); }), kRecoverOk);
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 100}));

  std::set<std::string> listed;
  std::istringstream lines(RunIn({"/usr/bin/gcab", "-t", (data_ / kRepairCabinet).string()}, root_.path()));
  for (std::string line; std::getline(lines, line);) {
    std::replace(line.begin(), line.end(), '\\', '/');  // cabinets name folders the Windows way
    if (!line.empty()) listed.insert(line);
  }
  EXPECT_EQ(listed.size(), kAppFiles.size());
  EXPECT_EQ(AppFolderFiles(), listed);
  for (const auto& [name, data] : kAppFiles) EXPECT_EQ(Slurp(key_ / kKeyAppFolder / name), data) << name;
  EXPECT_FALSE(fs::exists(key_ / kKeyAppFolder / "stale.bin"));
  EXPECT_EQ(Slurp(key_ / "System/_FSTSTAT.DAT"), "projectors");

  EXPECT_EQ(GetKeyAttributes(key_ / "System"), kAttrHidden);
  EXPECT_EQ(GetKeyAttributes(key_ / "System/_FSTSTAT.DAT"), kAttrHidden);
  for (const char* name : {"AHVer", "AHAUVer", "AHSubVer"}) {
    EXPECT_EQ(GetKeyAttributes(key_ / kKeyAppFolder / name), kAttrHidden | kAttrReadOnly) << name;
    EXPECT_EQ(fs::status(key_ / kKeyAppFolder / name).permissions() & fs::perms::all & (fs::perms::owner_write |
              fs::perms::group_write | fs::perms::others_write), fs::perms::none) << name;
  }
  EXPECT_EQ(GetKeyAttributes(key_ / kKeyAppFolder / "KVP_AHSet.exe"), 0);
}

TEST_F(RecoverKeyTest, APageLessThanTwentyMebibytesChangesNothing) {
  LeaveFree(kRepairFreeBytes - 4096);
  EXPECT_EQ(RecoverKey(key_, data_), kRecoverNoRoom);
  EXPECT_EQ(Slurp(key_ / kKeyAppFolder / "stale.bin"), "old");
  EXPECT_EQ(GetKeyAttributes(key_ / kKeyAppFolder / "AHVer"), kAttrHidden | kAttrReadOnly);
}

TEST_F(RecoverKeyTest, AHostileCabinetFailsAndWritesNothingOutsideTheKey) {
  const std::vector<platform::testing::CabFile> hostile = {{"System\\ok.txt", "fine"}, {"..\\escaped.txt", "bad"}};
  std::ofstream(data_ / kRepairCabinet, std::ios::binary | std::ios::trunc) << platform::testing::WriteCabinet(hostile);
  std::ofstream(data_ / "MTData.cab.manifest", std::ios::trunc)
      << platform::testing::ManifestLine("System\\ok.txt", "fine") << "\n"
      << platform::testing::ManifestLine("..\\escaped.txt", "bad") << "\n";
  EXPECT_EQ(RecoverKey(key_, data_), kRecoverFailed);
  EXPECT_FALSE(fs::exists(root_.path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(key_ / "System/ok.txt"));  // the cabinet is taken whole or not at all
  EXPECT_EQ(Slurp(key_ / "System/_FSTSTAT.DAT"), "projectors");
}

TEST_F(RecoverKeyTest, ALinkInTheFolderLeavesItsTargetAlone) {
  const fs::path sentinel = root_.path() / "sentinel";
  Put(sentinel, "keep me");
  fs::permissions(sentinel, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(sentinel, key_ / kKeyAppFolder / "AHSubVer.lnk");
  fs::create_directory_symlink(root_.path(), key_ / kKeyAppFolder / "outside");
  EXPECT_EQ(RecoverKey(key_, data_), kRecoverOk);
  EXPECT_EQ(Slurp(sentinel), "keep me");
  EXPECT_EQ(fs::status(sentinel).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::is_symlink(key_ / kKeyAppFolder / "outside"));
  EXPECT_TRUE(fs::exists(data_ / kRepairCabinet));  // nothing was removed through the folder link
}

// Everything below `top`, never through a link: each entry's kind, mode, contents (a file's bytes,
// a link's target) and DOS attributes.
std::map<std::string, std::string> Snapshot(const fs::path& top) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      line += "-> " + fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      line += Slurp(path);
    }
    char attributes[8] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), "user.fat_attrib", attributes, sizeof attributes);
    if (n > 0) line += " attrib " + std::to_string(static_cast<unsigned char>(attributes[0]));
    entries[path.lexically_relative(top).string()] = line;
  }
  return entries;
}

TEST_F(RecoverKeyTest, ALinkOnTheKeysPathsIsRefusedBeforeAnythingChanges) {
  // Outside the key, a tree laid out as the key's system folder, with the fast-start file and a
  // version file read-only and hidden.
  const fs::path target = root_.path() / "target";
  const fs::path target_app = target / "Apps" / fs::path(kKeyAppFolder).filename();
  Put(target / "_FSTSTAT.DAT", "other projectors");
  Put(target_app / "AHVer", "2.0");
  Put(target_app / "KVP_AHSet.exe", "other launcher");
  Put(target_app / "keep.txt", "keep");
  fs::permissions(target / "_FSTSTAT.DAT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(SetKeyAttributes(target_app / "AHVer", kAttrReadOnly | kAttrHidden));
  const std::string app = kKeyAppFolder;
  enum Kind { kFolderLink, kFileLink, kFile };
  struct Case {
    std::string link;  // on the key
    fs::path to;       // outside it
    Kind kind;
  } cases[] = {
      {"System", target, kFolderLink},
      {"System/Apps", target / "Apps", kFolderLink},
      {app, target_app, kFolderLink},
      {"System/_FSTSTAT.DAT", target / "_FSTSTAT.DAT", kFileLink},
      {app + "/AHVer", target_app / "AHVer", kFileLink},
      {"System/Apps", {}, kFile},  // a file where a folder belongs: refused the same way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The damaged key again, with the link in place of one of its folders or files.
    ASSERT_TRUE(platform::ClearFolder(key_));
    Put(key_ / "System/_FSTSTAT.DAT", "projectors");
    Put(key_ / kKeyAppFolder / "stale.bin", "old");
    Put(key_ / kKeyAppFolder / "AHVer", "0.9");
    ASSERT_TRUE(SetKeyAttributes(key_ / kKeyAppFolder / "AHVer", kAttrReadOnly | kAttrHidden));
    fs::remove_all(key_ / c.link);
    if (c.kind == kFolderLink) fs::create_directory_symlink(c.to, key_ / c.link);
    if (c.kind == kFileLink) fs::create_symlink(c.to, key_ / c.link);
    if (c.kind == kFile) Put(key_ / c.link, "not a folder");
    const auto outside = Snapshot(target);
    const auto key = Snapshot(key_);
    std::string why;
    EXPECT_EQ(RecoverKey(key_, data_, nullptr, &why), kRecoverFailed);
    EXPECT_EQ(Snapshot(target), outside);
    EXPECT_EQ(Snapshot(key_), key);
    EXPECT_EQ(why, (key_ / c.link).string() +
                       (c.kind == kFile ? ": not a folder" : ": a symbolic link, which is never followed"));
  }
}

TEST_F(RecoverKeyTest, AMissingCabinetOrKeyFails) {
  EXPECT_EQ(RecoverKey("", data_), kRecoverFailed);
  EXPECT_EQ(RecoverKey(root_.path() / "nokey", data_), kRecoverFailed);
  fs::remove(data_ / "MTData.cab.manifest");
  EXPECT_EQ(RecoverKey(key_, data_), kRecoverFailed);
}

}  // namespace
}  // namespace airhop
