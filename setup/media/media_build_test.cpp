// The medium and the key's application folder as the build assembles them, taken by the programs
// that read them: the key launcher unpacks the key's Data.cab and the installer's cabinet checks out
// against its manifest; the maintenance tool rebuilds a key from MTData.cab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cabinet/cabinet.h"
#include "platform/cabinet/manifest.h"
#include "setup/engine/install_paths.h"
#include "setup/launcher/key_launcher.h"
#include "tests/support/temp_sysroot.h"
#include "tools/maintenance/recover_key.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path MediaDir() { return airhop::testing::BinDir().parent_path() / "media"; }
fs::path KeyAppDir() { return MediaDir() / "key" / kKeyAppFolder; }

unsigned ModeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MediaBuildTest : public ::testing::Test {
 protected:
  airhop::testing::TempSysRoot root_;
};

TEST_F(MediaBuildTest, TheLauncherUnpacksTheKeysCabinetIntoARunnableMedium) {
  const fs::path folder = root_.path() / "DataTemp";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  LauncherEnvironment env;
  env.program = KeyAppDir() / "KVP_AHSet";
  CKVP_AHSetApp app(env);
  std::string why;
  ASSERT_TRUE(app.Unpack(folder, &why)) << why;

  EXPECT_EQ(ModeOf(folder / kInstallerProgram), 0755u);
  const fs::path data = folder / kDataFolder;
  EXPECT_EQ(Slurp(data / "AHVer"), std::string("\x7e\0\0\0", 4));  // 126
  EXPECT_EQ(Slurp(data / "AHVer"), Slurp(KeyAppDir() / "AHVer"));
  EXPECT_EQ(Slurp(data / "AHSubVer").size(), 4u);
  EXPECT_EQ(Slurp(data / "AHAUVer").size(), 4u);
  EXPECT_TRUE(fs::is_regular_file(data / "language/EN/language.ini"));
  EXPECT_TRUE(fs::is_directory(data / "language/EN" / kHelpFolder));
  EXPECT_TRUE(fs::is_regular_file(folder / "License/License.EN"));

  // What the installer will take from the unpacked medium: the program cabinet against its manifest.
  platform::Manifest manifest;
  ASSERT_TRUE(platform::Manifest::ReadFile(data / (std::string(kProgramCabinet) + kManifestSuffix), &manifest, &why))
      << why;
  platform::Cabinet cabinet;
  ASSERT_TRUE(platform::Cabinet::Read(data / kProgramCabinet, &cabinet).ok());
  const platform::CabinetResult verified = cabinet.Verify(manifest);
  EXPECT_TRUE(verified.ok()) << verified.Describe();
  for (const char* program : {kMainProgram, kServiceProgram, kSettingsProgram, kUninstallerProgram, kSupervisorProgram}) {
    const platform::ManifestEntry* entry = manifest.Find(program);
    ASSERT_NE(entry, nullptr) << program;
    EXPECT_EQ(entry->mode, 0755u) << program;
  }
  EXPECT_NE(manifest.Find("html/hm_00010.htm"), nullptr);
}

TEST_F(MediaBuildTest, TheKeysCabinetListsEveryEntryInItsManifest) {
  platform::Cabinet cabinet;
  ASSERT_TRUE(platform::Cabinet::Read(KeyAppDir() / "Data.cab", &cabinet).ok());
  std::string text;
  ASSERT_TRUE(cabinet.ReadEntry(kMediaManifest, &text, platform::Manifest::kMaxFileBytes));
  platform::Manifest manifest;
  std::string why;
  ASSERT_TRUE(platform::Manifest::Parse(text, &manifest, &why)) << why;
  EXPECT_EQ(manifest.Find(kMediaManifest), nullptr);
  manifest.Add(kMediaManifest, {platform::Sha256Of(text), text.size(), 0644});
  std::vector<std::string> names;
  const platform::CabinetResult verified = cabinet.Verify(manifest, {}, &names);
  EXPECT_TRUE(verified.ok()) << verified.Describe();
  EXPECT_EQ(names.size(), manifest.entries().size());
}

TEST_F(MediaBuildTest, RecoverKeyRebuildsTheApplicationFolderFromTheBuiltCabinet) {
  const fs::path key = root_.path() / "key";
  fs::create_directories(key / kKeyAppFolder);
  std::ofstream(key / kKeyAppFolder / "stale.bin") << "old";
  ASSERT_EQ(RecoverKey(key, MediaDir() / "DATA"), kRecoverOk);

  for (const char* name : {"KVP_AHSet", "Data.cab", "AHVer", "AHSubVer", "AHAUVer"}) {
    EXPECT_TRUE(Slurp(key / kKeyAppFolder / name) == Slurp(KeyAppDir() / name)) << name << " differs from the build's";
  }
  EXPECT_EQ(ModeOf(key / kKeyAppFolder / "KVP_AHSet") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(key / kKeyAppFolder / "stale.bin"));
}

}  // namespace
}  // namespace airhop::setup
