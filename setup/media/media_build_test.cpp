// The medium and the key's application folder as the build assembles them, taken by the programs
// that read them: the key launcher unpacks the key's Data.cab and the installer's cabinet checks out
// against its manifest; the maintenance tool rebuilds a key from MTData.cab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cabinet/cabinet.h"
#include "platform/cabinet/manifest.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/runtime_packages.h"
#include "setup/launcher/key_launcher.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/whole_file.h"
#include "tools/maintenance/recover_key.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) { return airhop::testing::ReadWholeFile(file); }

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
  env.program = KeyAppDir() / "KVP_AHSet.exe";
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

  for (const char* name : {"KVP_AHSet.exe", "Data.cab", "AHVer", "AHSubVer", "AHAUVer"}) {
    EXPECT_TRUE(Slurp(key / kKeyAppFolder / name) == Slurp(KeyAppDir() / name)) << name << " differs from the build's";
  }
  EXPECT_EQ(ModeOf(key / kKeyAppFolder / "KVP_AHSet.exe") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(key / kKeyAppFolder / "stale.bin"));
}

// The key as users make it: the FAT image holds the key's folder file for file, and every program on
// the key carries a name that a desktop's FAT mount ("showexec": execute bits for .exe, .com and .bat
// only) lets run.
TEST_F(MediaBuildTest, TheKeyImageHoldsTheKeyFolderAndItsProgramsAreNamedToRunFromFat) {
  const fs::path key = MediaDir() / "key";
  const fs::path out = root_.path() / "from-image";
  fs::create_directory(out);
  const std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -s -n -Q -i '" + (MediaDir() / "airhop-key.img").string() +
                           "' '::/*' '" + out.string() + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0) << copy;

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(key)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), key);
    ++files;
    const std::string original = Slurp(entry.path());
    EXPECT_TRUE(Slurp(out / relative) == original) << relative << " differs in the image";
    const bool program = original.rfind("\x7f" "ELF", 0) == 0;
    EXPECT_EQ(program, relative.extension() == ".exe") << relative;
  }
  std::size_t in_image = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) in_image += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(in_image, files);
  for (const char* name : {"KVP_AHRV.exe", "DATA/MTData.cab", "DATA/language/EN/language.ini", "License/License.EN"}) {
    EXPECT_TRUE(fs::is_regular_file(key / name)) << name;
  }
  EXPECT_TRUE(fs::is_regular_file(key / kKeyAppFolder / "KVP_AHSet.exe"));
}

// The libraries every built program and library of the medium and the key asks the dynamic linker
// for: each is the suite's own (carried on the medium) or in the installer's table of runtime
// libraries, so that the installer's check names a package for every one a PC may lack.
TEST_F(MediaBuildTest, EverySystemLibraryTheProgramsNeedIsInTheRuntimeTable) {
  const fs::path programs = root_.path() / "programs";
  fs::create_directory(programs);
  platform::Manifest manifest;
  std::string why;
  const fs::path data = MediaDir() / "medium" / kDataFolder;
  ASSERT_TRUE(platform::Manifest::ReadFile(data / (std::string(kProgramCabinet) + kManifestSuffix), &manifest, &why));
  platform::Cabinet cabinet;
  ASSERT_TRUE(platform::Cabinet::Read(data / kProgramCabinet, &cabinet).ok());
  ASSERT_TRUE(cabinet.ExtractTo(programs, manifest, nullptr).ok());

  std::set<std::string> known = {"ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"};
  // A sanitizer build links the sanitizers' runtimes into every program: the build's own
  // instrumentation, never on a released medium.
  for (const char* runtime : {"libasan.so.8", "libubsan.so.1", "libtsan.so.2", "liblsan.so.0"}) known.insert(runtime);
  for (const RuntimeLibrary& library : kRuntimeLibraries) known.insert(fs::path(library.file).filename().string());
  std::vector<fs::path> files = {MediaDir() / "medium" / kInstallerProgram, MediaDir() / "key/KVP_AHRV.exe",
                                 KeyAppDir() / "KVP_AHSet.exe"};
  for (const auto& entry : fs::recursive_directory_iterator(programs)) {
    if (entry.is_regular_file() && Slurp(entry.path()).rfind("\x7f" "ELF", 0) == 0) {
      files.push_back(entry.path());
      known.insert(entry.path().filename().string());  // the suite's own libraries
    }
  }
  ASSERT_GT(files.size(), 10u);
  for (const fs::path& file : files) {
    const std::string command = "objdump -p '" + file.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512];
    int needed = 0;
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::istringstream fields(line);
      std::string tag, name;
      if (!(fields >> tag >> name) || tag != "NEEDED") continue;
      ++needed;
      EXPECT_TRUE(known.count(name)) << file.filename() << " needs " << name << ", which no package of the table names";
    }
    EXPECT_EQ(::pclose(out), 0) << command;
    EXPECT_GT(needed, 0) << file;
  }
}

}  // namespace
}  // namespace airhop::setup
