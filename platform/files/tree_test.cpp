#include "platform/files/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/files/private_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using airhop::testing::ChildProcess;
using airhop::testing::TempSysRoot;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tree with a file, a nested folder and links that point out of it.
struct LinkedTree {
  explicit LinkedTree(const fs::path& base) : tree(base / "tree"), outside(base / "outside") {
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(outside);
    std::ofstream(tree / "a.txt") << "a";
    std::ofstream(tree / "sub" / "deeper" / "b.txt") << "b";
    std::ofstream(outside / "sentinel") << "keep";
    fs::create_directory_symlink(outside, tree / "sub" / "to_outside");
    fs::create_symlink(outside / "sentinel", tree / "file_link");
  }
  fs::path tree, outside;
};

TEST(RemoveTree, RemovesLinksThemselvesAndNeverWhatTheyPointTo) {
  TempSysRoot tmp;
  LinkedTree t(tmp.path());
  std::string failure;
  EXPECT_TRUE(RemoveTree(t.tree, &failure)) << failure;
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree)));
  EXPECT_EQ(ReadAll(t.outside / "sentinel"), "keep");
  EXPECT_TRUE(RemoveTree(t.tree)) << "a missing tree counts as removed";
}

TEST(RemoveTree, ALinkInTheTreesPlaceIsRefused) {
  TempSysRoot tmp;
  LinkedTree t(tmp.path());
  fs::create_directory_symlink(t.outside, tmp.path() / "alias");
  std::string failure;
  EXPECT_FALSE(RemoveTree(tmp.path() / "alias", &failure));
  EXPECT_NE(failure.find("alias"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "alias"));
  EXPECT_EQ(ReadAll(t.outside / "sentinel"), "keep");
}

TEST(ClearFolder, EmptiesTheFolderAndKeepsIt) {
  TempSysRoot tmp;
  LinkedTree t(tmp.path());
  EXPECT_TRUE(ClearFolder(t.tree));
  EXPECT_TRUE(fs::is_directory(t.tree));
  EXPECT_TRUE(fs::is_empty(t.tree));
  EXPECT_EQ(ReadAll(t.outside / "sentinel"), "keep");
}

TEST(RemoveTree, AFileSystemMountedInsideIsNeitherEnteredNorRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  TempSysRoot tmp;
  LinkedTree t(tmp.path());
  ChildProcess child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    const fs::path mounted = t.tree / "sub" / "mnt";
    fs::create_directory(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k") != 0) return 11;
    std::ofstream(mounted / "on_tmpfs") << "x";
    std::string failure;
    if (RemoveTree(t.tree, &failure)) return 1;
    if (failure.find("mnt") == std::string::npos) return 2;
    if (!fs::exists(mounted / "on_tmpfs")) return 3;
    if (fs::exists(t.tree / "a.txt") || fs::exists(t.tree / "sub" / "deeper")) return 4;  // the rest went
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(CopyTree, CopiesFilesAndFoldersWithMaskedModes) {
  TempSysRoot tmp;
  const fs::path from = tmp.path() / "from";
  fs::create_directories(from / "AHDATA" / "language" / "EN");
  std::ofstream(from / "KVP_AHSe") << "program";
  std::ofstream(from / "AHDATA" / "language" / "EN" / "language.ini") << "[SYSTEM]";
  ::chmod((from / "KVP_AHSe").c_str(), 04777);
  std::vector<std::string> copied;
  std::string failure;
  ASSERT_TRUE(CopyTree(from, tmp.path() / "to", &failure, {}, &copied)) << failure;
  EXPECT_EQ(ReadAll(tmp.path() / "to" / "AHDATA" / "language" / "EN" / "language.ini"), "[SYSTEM]");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "to" / "KVP_AHSe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-user-id bit, no writing by others";
  EXPECT_EQ(copied.size(), 2u);

  // Copying again replaces, also a link that someone put where a copy goes.
  fs::remove(tmp.path() / "to" / "KVP_AHSe");
  std::ofstream(tmp.path() / "victim") << "victim";
  fs::create_symlink(tmp.path() / "victim", tmp.path() / "to" / "KVP_AHSe");
  ASSERT_TRUE(CopyTree(from, tmp.path() / "to", &failure)) << failure;
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "to" / "KVP_AHSe"));
  EXPECT_EQ(ReadAll(tmp.path() / "victim"), "victim");
}

TEST(CopyTree, RefusesWhatIsNoRegularFileOrFolder) {
  TempSysRoot tmp;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"file link", [&](const fs::path& d) { fs::create_symlink("/etc/passwd", d / "passwd"); }},
      {"folder link", [&](const fs::path& d) { fs::create_directory_symlink("/etc", d / "etc"); }},
      {"fifo", [&](const fs::path& d) { ::mkfifo((d / "fifo").c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = tmp.path() / "src";
    fs::remove_all(from);
    fs::create_directories(from / "sub");
    c.plant(from / "sub");
    std::string failure;
    EXPECT_FALSE(CopyTree(from, tmp.path() / "dst", &failure));
    EXPECT_NE(failure.find("sub/"), std::string::npos) << failure;
  }
}

TEST(CopyTree, AnUnreadableSourceFileFailsTheCopy) {
  TempSysRoot tmp;
  const fs::path from = tmp.path() / "src";
  fs::create_directories(from);
  std::ofstream(from / "secret") << "x";
  ::chmod((from / "secret").c_str(), 0);
  ::chmod(tmp.path().c_str(), 0777);
  // Root reads any file: the copy runs as an ordinary user then.
  ChildProcess child([&] {
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 10;
    std::string failure;
    return CopyTree(from, tmp.path() / "dst", &failure) ? 1 : (failure.find("secret") != std::string::npos ? 0 : 2);
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(MakeFoldersBelow, MakesMissingFoldersAndNeverPassesALink) {
  TempSysRoot tmp;
  net::UniqueFd base(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> made;
  net::UniqueFd deep = MakeFoldersBelow(base.get(), "ipp20/sub", 0755, &made);
  EXPECT_TRUE(deep.valid());
  EXPECT_EQ(made, (std::vector<std::string>{"ipp20", "ipp20/sub"}));
  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
  EXPECT_FALSE(MakeFoldersBelow(base.get(), "linked/x", 0755).valid());
  EXPECT_FALSE(MakeFoldersBelow(base.get(), "a/../b", 0755).valid());
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "x"));
}

TEST(OpenPrivateFolder, MakesA0700FolderAndRefusesOneOthersCouldUse) {
  TempSysRoot tmp;
  std::string failure;
  EXPECT_TRUE(OpenPrivateFolder(tmp.path() / "staging", &failure).valid()) << failure;
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "staging").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(OpenPrivateFolder(tmp.path() / "staging").valid()) << "its own folder is taken again";

  fs::create_directory(tmp.path() / "open");
  ::chmod((tmp.path() / "open").c_str(), 0755);
  fs::create_directory_symlink(tmp.path() / "staging", tmp.path() / "link");
  std::ofstream(tmp.path() / "file") << "x";
  for (const char* name : {"open", "link", "file"}) {
    failure.clear();
    EXPECT_FALSE(OpenPrivateFolder(tmp.path() / name, &failure).valid()) << name;
    EXPECT_FALSE(failure.empty());
  }
  if (::geteuid() == 0) {
    fs::create_directory(tmp.path() / "nobodys");
    ::chmod((tmp.path() / "nobodys").c_str(), 0700);
    ASSERT_EQ(::chown((tmp.path() / "nobodys").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(OpenPrivateFolder(tmp.path() / "nobodys").valid()) << "another user's folder";
  }
}

}  // namespace
}  // namespace airhop::platform
