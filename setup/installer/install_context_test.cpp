/*
 * Checks the language code table, the choice of the elevating user, the /DRIVE handling of the
 * command line and the media-newer decision. The version cases run on files written under a
 * temporary system root. Table-driven cases print their inputs on failure, so a failing row can be
 * identified.
 */
#include "setup/installer/install_context.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/settings/product_keys.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/registry_entries.h"
#include "setup/installer/command_line.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

// 0x1004 has primary 4 but sub-language 4, so it falls back to "EN", while 0x3004 (sub-language
// 12) still gives "ZH".
TEST(LanguageFolderCode, ByPrimaryLanguageAndChineseSubLanguage) {
  const struct {
    std::uint16_t langid;
    const char* code;
  } cases[] = {{0x0409, "EN"}, {0x0407, "DE"}, {0x040D, "HE"}, {0x041C, "AR"} /* Albanian */, {0x0404, "ZH"},
               {0x0C04, "ZH"}, {0x3004, "ZH"}, {0x0804, "SC"}, {0x1004, "EN"}, {0x0401, "AR"}, {0x043E, "MS"},
               {0x042A, "VI"}, {0x0000, "EN"}, {0x0422, "UK"}, {0x0420, "EN"} /* 32: not in the table */};
  for (const auto& c : cases) EXPECT_EQ(LanguageFolderCode(c.langid), c.code) << std::hex << c.langid;
}

// The "12x" row shows that a malformed pkexec value ends the search rather than falling back to a
// valid sudo value.
TEST(ElevatingUser, PkexecsUserElseSudosOnlyForRoot) {
  const struct {
    uid_t euid;
    const char* pkexec;
    const char* sudo;
    std::optional<uid_t> user;
  } cases[] = {
      {0, "1000", nullptr, 1000},         {0, nullptr, "1001", 1001},   {0, "1000", "1001", 1000},
      {1000, "1000", "1001", std::nullopt} /* not root: nobody elevated it */,
      {0, nullptr, nullptr, std::nullopt}, {0, "", "", std::nullopt},  {0, "0", nullptr, std::nullopt},
      {0, nullptr, "0", std::nullopt},     {0, "12x", "1001", std::nullopt}, {0, "-5", nullptr, std::nullopt},
      {0, "4294967295", nullptr, std::nullopt}, {0, "99999999999", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElevatingUser(c.euid, c.pkexec, c.sudo), c.user)
        << c.euid << " " << (c.pkexec ? c.pkexec : "-") << " " << (c.sudo ? c.sudo : "-");
  }
}

// The rows expect several things: only the first /DRIVE pair counts, "-" works as a switch prefix,
// and a trailing backslash is dropped. A lower-case or longer switch name, or a value without ':',
// gives nothing.
TEST(CommandLine, DriveSwitch) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  } cases[] = {
      {{"/DRIVE", "E:"}, {"/DRIVE", "E:"}},
      {{"-DRIVE", "e:\\"}, {"/DRIVE", "e:"}},
      {{"/update", "/DRIVE", "F:", "/DRIVE", "G:"}, {"/DRIVE", "F:"}},
      {{"/DRIVE", "E"}, {}},
      {{"/DRIVE"}, {}},
      {{"/drive", "E:"}, {}},
      {{"/DRIVES", "E:"}, {}},
      {{"/DRIVE", "E:", "/adminrun"}, {"/DRIVE", "E:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine::From(c.args).DriveParameters(), c.expected);
  // Expects Contains to match "/update" against "/UPDATE".
  EXPECT_TRUE(CommandLine::From({"/DRIVE", "E:", "/UPDATE"}).Contains("/update"));
}

class VersionDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_.path() / "media" / "AHDATA";
    fs::create_directories(data_);
  }
  // Overwrites the named file in the data folder with exactly these bytes, so a case can write any
  // length.
  void Bytes(const char* name, const std::string& bytes) { std::ofstream(data_ / name, std::ios::binary) << bytes; }
  static std::string Dword(std::uint32_t v) {
    // Little-endian, as ReadDwordFile reads it: 126 becomes the bytes 7E 00 00 00.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  }
  airhop::testing::TempSysRoot root_;
  fs::path data_;
};

// A file that is not exactly 4 bytes leaves its media value at 0. The 3-byte and 5-byte AHVer rows
// compare 0 with nothing installed and are not newer, and the 5-byte sub-version leaves 126/0
// against 126/3.
TEST_F(VersionDecision, MediaNewerByVersionSubVersionAndTheSwitch) {
  const struct {
    const char* what;
    std::string ver, sub;
    std::uint32_t installed, installed_sub;
    const char* ini;  // RVCDebug.ini in the installation folder; null: none
    std::uint32_t newer;
  } cases[] = {
      {"nothing installed", Dword(126), Dword(0), 0, 0, nullptr, 1},
      {"same version", Dword(126), Dword(3), 126, 3, nullptr, 0},
      {"older installed", Dword(126), Dword(0), 125, 9, nullptr, 1},
      {"newer installed", Dword(125), Dword(9), 126, 0, nullptr, 0},
      {"higher sub-version", Dword(126), Dword(4), 126, 3, nullptr, 1},
      {"switch missing", Dword(126), Dword(4), 126, 3, "[Other]\n", 1},
      {"switch off", Dword(126), Dword(4), 126, 3, "[VersionCheck]\nSubVersion=0\n", 0},
      {"switch on", Dword(126), Dword(4), 126, 3, "[VersionCheck]\nSubVersion=5\n", 1},
      {"3-byte AHVer", std::string("\x7e\0\0", 3), Dword(4), 0, 0, nullptr, 0},
      {"5-byte AHVer", Dword(126) + "x", Dword(4), 0, 0, nullptr, 0},
      {"sub-version of 5 bytes: ignored", Dword(126), Dword(4) + "x", 126, 3, nullptr, 0},
  };
  // The installed folder must exist for RVCDebug.ini to be written. Rows with no installed version
  // pass an empty folder, so no ini is read for them.
  const fs::path installed = InstallPaths::InstallDir();
  fs::create_directories(installed);
  for (const auto& c : cases) {
    Bytes("AHVer", c.ver);
    Bytes("AHSubVer", c.sub);
    // Removed each time so that one row's ini never reaches the next.
    fs::remove(installed / "RVCDebug.ini");
    if (c.ini) std::ofstream(installed / "RVCDebug.ini") << c.ini;
    CVersionChecker checker;
    checker.IsMediaNewer(c.installed ? installed : fs::path(), data_, c.installed, c.installed_sub);
    EXPECT_EQ(checker.media_newer, c.newer) << c.what;
  }
}

TEST_F(VersionDecision, InstalledVersionFromTheParentKeyOrTheUninstallEntry) {
  Bytes("AHVer", Dword(126));
  Bytes("AHSubVer", Dword(2));
  Bytes("AHAUVer", Dword(100));
  CInstallContext context;
  // The folder above data_ is passed as the module, and 0x0407 gives the DE paths. With nothing in
  // the registry, there is no installed folder and the medium's 126 is newer than 0.
  ASSERT_EQ(context.Load(data_.parent_path(), 601, 0x0407), 0);
  EXPECT_TRUE(context.installed_folder.empty());
  EXPECT_EQ(context.checker.media_newer, 1u);
  EXPECT_EQ(context.media_audio_version, 100u);
  EXPECT_EQ(context.language_file, data_ / "language" / "DE" / "language.ini");
  EXPECT_EQ(context.licence_file, data_.parent_path() / "License" / "License.DE");

  ASSERT_TRUE(WriteDword(kUninstallKeyPath, "Version", 0x1260000));
  ASSERT_TRUE(WriteDword(kUninstallKeyPath, "SubVersion", 2));
  ASSERT_TRUE(WriteText(kProductParentKeyPath, "AppPath", "/elsewhere/chosen/by/a/user"));
  // Reset because Load only sets installed_folder when AppPath qualifies, so values from the first
  // Load could otherwise carry over.
  context = {};
  ASSERT_EQ(context.Load(data_.parent_path(), 601, 0x0409), 0);
  EXPECT_EQ(context.installed_version, 126u) << "0x1260000 read as the decimal 1260000, divided by 10000";
  EXPECT_EQ(context.installed_folder, InstallPaths::InstallDir()) << "never the folder AppPath names";
  // Installed 126/2 equals the medium's 126/2, so nothing is newer.
  EXPECT_EQ(context.checker.media_newer, 0u);
}

}  // namespace
}  // namespace airhop::setup
