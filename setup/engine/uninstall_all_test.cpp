/*
 * Runs UninstallAll inside a temporary system root against a FakeInstallSystem, which records each
 * system step as a string. SetUp creates the installation folder with "ipp20", the applications
 * folder, and two registry keys. Installed writes a file and records it, StoreRecord adds the
 * product key and stores the record, and Run collects the progress values. The tests check the
 * order of calls, case-insensitive matching, links and user files left in place, the vendor key's
 * fate, the fixed-list fallback, and the rejection of a record others could write.
 */
#include "setup/engine/uninstall_all.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/menu_entries.h"
#include "setup/engine/testing/fake_install_system.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using Kind = InstallRecord::Kind;

// A file that cannot be opened yields an empty string.
std::string Read(const fs::path& file) {
  std::stringstream s;
  s << std::ifstream(file).rdbuf();
  return s.str();
}

bool KeyExists(const char* path) {
  platform::RegKey key;
  // Opening read-only succeeds exactly when the key exists.
  return key.Open(platform::RegRoot::kLocalMachine, path, platform::kKeyRead) == platform::kRegOk;
}

class UninstallAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = InstallPaths::InstallDir();
    fs::create_directories(dir_ / "ipp20");
    fs::create_directories(InstallPaths::ApplicationsDir());
    // These keys exist beforehand so that their removal can be observed.
    for (const char* key : {"SOFTWARE\\FENWA TARVO CORPORATION\\Airhop\\1.26", kUninstallKeyPath}) {
      platform::RegKey k;
      ASSERT_EQ(k.Create(platform::RegRoot::kLocalMachine, key, platform::kKeyAllAccess), platform::kRegOk);
    }
  }
  // A file the installation made, recorded under `recorded` (its spelling in the record).
  void Installed(const std::string& on_disk, const std::string& recorded) {
    // The content is the name as written on disk; the record may spell the name differently, to
    // exercise matching without case.
    std::ofstream(dir_ / on_disk) << on_disk;
    record_.Add(Kind::kFile, (dir_ / recorded).string());
  }
  void StoreRecord() {
    record_.Add(Kind::kKey, kProductParentKeyPath);
    // An ASSERT inside a helper returns only from the helper, so callers continue after a failed
    // store.
    ASSERT_TRUE(record_.Store(InstallPaths::RecordFile()));
  }
  std::vector<int> Run() {
    std::vector<int> progress;
    // EXPECT rather than ASSERT, so the progress values are still returned when the result
    // differs.
    EXPECT_EQ(UninstallAll(system_, [&](int p) { progress.push_back(p); }), 0);
    return progress;
  }

  airhop::testing::TempSysRoot root_;
  fs::path dir_;
  InstallRecord record_;
  testing::FakeInstallSystem system_;
};

TEST_F(UninstallAllTest, RunsTheSystemStepsBeforeTheFilesAndReachesAHundred) {
  // Each report call happens once, since 85 and 98 come only from the first pass.
  EXPECT_EQ(Run(), (std::vector<int>{0, 29, 85, 98, 100}));
  const std::vector<std::string> calls = system_.calls();
  const std::vector<std::string> expected = {"service /unregserver", "wait KVP_AHSA", "guard", "audio remove",
                                             "firewall", "ndis remove", "pause 2000"};
  ASSERT_GE(calls.size(), expected.size());
  // Only the prefix is compared; later calls such as the supervisor's removal are checked in the
  // next test.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
}

TEST_F(UninstallAllTest, TheSupervisorIsRemovedOnceTheServiceIsUnregistered) {
  Run();
  EXPECT_EQ(system_.calls().back(), "remove supervisor");
}

TEST_F(UninstallAllTest, DeletesRecordedRegularFilesWithoutCaseAndLeavesLinksAndUserFiles) {
  fs::create_directories(dir_ / "x64driver");
  Installed("KVP_AH", "KVP_AH");
  Installed("LANGUAGE.INI", "language.ini");  // the record's spelling differs: still ours
  Installed("x64driver/KVP_AHAU.inf", "x64driver/KVP_AHAU.inf");
  // These two names are recorded without files; links take their places below.
  record_.Add(Kind::kFile, (dir_ / "ipp20/ippja6.so").string());
  record_.Add(Kind::kFile, (dir_ / "KVP_AHST").string());
  // A user's log keeps the folder; "ipp20" is a link to a sentinel holding a listed name; a link
  // stands in place of a listed file.
  std::ofstream(dir_ / "user.log") << "mine";
  const fs::path sentinel = root_.path() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "ippja6.so") << "keep";
  // SetUp's "ipp20" is replaced by a link to the sentinel folder. DeleteIn sees a link, not a
  // folder, so the listed name inside the sentinel survives.
  fs::remove(dir_ / "ipp20");
  fs::create_directory_symlink(sentinel, dir_ / "ipp20");
  fs::create_symlink(sentinel / "ippja6.so", dir_ / "KVP_AHST");
  std::ofstream(InstallPaths::ApplicationsDir() / kMainEntryFile) << "[Desktop Entry]\n";
  std::ofstream(InstallPaths::ApplicationsDir() / "other.desktop") << "[Desktop Entry]\n";
  StoreRecord();

  Run();
  EXPECT_FALSE(fs::exists(dir_ / "KVP_AH"));
  EXPECT_FALSE(fs::exists(dir_ / "LANGUAGE.INI"));
  EXPECT_FALSE(fs::exists(dir_ / "x64driver"));
  // The unlisted user.log keeps the installation folder in place.
  EXPECT_EQ(Read(dir_ / "user.log"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir_ / "ipp20"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "KVP_AHST"));
  EXPECT_EQ(Read(sentinel / "ippja6.so"), "keep");
  EXPECT_FALSE(fs::exists(InstallPaths::ApplicationsDir() / kMainEntryFile));
  EXPECT_TRUE(fs::exists(InstallPaths::ApplicationsDir() / "other.desktop"));
  EXPECT_FALSE(fs::exists(InstallPaths::RecordFile()));
  EXPECT_FALSE(KeyExists(kProductParentKeyPath));
  EXPECT_FALSE(KeyExists(kVendorKeyPath)) << "nothing else of the vendor: its key goes too";
  EXPECT_FALSE(KeyExists(kUninstallKeyPath));
}

TEST_F(UninstallAllTest, AnotherProductOfTheVendorKeepsTheVendorsKey) {
  platform::RegKey sibling;
  // A second product under the vendor's key keeps that key, while the product's own key goes.
  ASSERT_EQ(sibling.Create(platform::RegRoot::kLocalMachine, "SOFTWARE\\FENWA TARVO CORPORATION\\Other",
                           platform::kKeyAllAccess), platform::kRegOk);
  Run();
  EXPECT_FALSE(KeyExists(kProductParentKeyPath));
  EXPECT_TRUE(KeyExists("SOFTWARE\\FENWA TARVO CORPORATION\\Other"));
}

TEST_F(UninstallAllTest, WithoutARecordTheFixedListDecidesAndTheFolderGoesWhenEmpty) {
  fs::create_directories(dir_ / "x64driver");
  // With no record stored, converted names such as "KVP_AHFW.so" and nested ones such as
  // "ipp20/Thumbs.db" all match the fixed list. Every entry goes, and so does the folder.
  for (const char* name : {"KVP_AH", "KVP_AHFW.so", "ahc_tbs.chm", "x64driver/KVP_AHAU.inf", "ipp20/Thumbs.db"}) {
    std::ofstream(dir_ / name) << "x";
  }
  Run();
  EXPECT_FALSE(fs::exists(dir_));

  fs::create_directories(dir_ / "html");
  // The "html" folder holds an unlisted file, so it and the installation folder remain while
  // KVP_AH goes.
  std::ofstream(dir_ / "html/page.htm") << "x";  // not in the fixed list
  std::ofstream(dir_ / "KVP_AH") << "x";
  Run();
  EXPECT_FALSE(fs::exists(dir_ / "KVP_AH"));
  EXPECT_TRUE(fs::exists(dir_ / "html/page.htm"));
}

TEST_F(UninstallAllTest, ARecordSomeoneElseCouldWriteIsNotFollowed) {
  // A record others could have written names a file no installation holds: only the fixed list counts.
  std::ofstream(dir_ / "precious") << "keep";
  record_.Add(Kind::kFile, (dir_ / "precious").string());
  StoreRecord();
  ::chmod(InstallPaths::RecordFile().c_str(), 0666);
  Run();
  EXPECT_EQ(Read(dir_ / "precious"), "keep");
}

}  // namespace
}  // namespace airhop::setup
