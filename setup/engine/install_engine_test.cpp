/*
 * Runs the install engine against a recording fake of the system operations, inside a temporary
 * system root. SetUp stages a medium for each test: a cabinet with its manifest, a language file
 * and one help page. Each test then runs the engine in a mode and checks the progress it reported,
 * the fake's logged calls, the files, registry values and menu entries it wrote, and its install
 * record. Tests that need an installed version first run a fresh install (mode 0), then reset the
 * fake so that only the later run's calls are compared.
 */
#include "setup/engine/install_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/settings/product_keys.h"
#include "platform/cabinet/testing/cab_writer.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/menu_entries.h"
#include "setup/engine/testing/fake_install_system.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using platform::testing::CabFile;

// Reads the whole file as bytes; a missing file gives an empty string because the stream fails at
// once.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cabinet's contents: names as stored in the cabinet, with the content each must have after
// extraction. "ipp20\\ippj.so" ends up as ipp20/ippj.so below the installation folder.
const std::vector<CabFile> kProgramFiles = {
    {"KVP_AH", "main program"},
    {"KVP_AHSA", "service"},
    {"ipp20\\ippj.so", "library"},
    {"x64driver\\KVP_AHAU.inf", "[Strings]"},
};

// A staged medium in a fresh system root.
class InstallEngineTest : public ::testing::Test {
 protected:
  // The folders come first because the ofstreams below do not create missing parent folders.
  void SetUp() override {
    media_ = root_.path() / "staging";
    data_ = media_ / "AHDATA";
    fs::create_directories(data_ / "language" / "EN" / "html");
    WriteMedium(platform::testing::WriteCabinet(kProgramFiles), ManifestText());
    std::ofstream(data_ / "language" / "EN" / "language.ini") << "[SYSTEM]\nLanguage=English\n";
    std::ofstream(data_ / "language" / "EN" / "html" / "hk_00010.htm") << "<p>help</p>";
  }

  // Builds the manifest from the same files as the cabinet, so the two match until a test spoils
  // one of them. Only the two programs get mode 0755; every other entry keeps what ManifestOf gave
  // it. The fresh-install test checks the result: KVP_AH is 0755 and language.ini is 0644.
  static std::string ManifestText() {
    platform::Manifest manifest = platform::testing::ManifestOf(kProgramFiles);
    platform::Manifest with_modes;
    for (const auto& [name, entry] : manifest.entries()) {
      platform::ManifestEntry e = entry;
      if (name == "KVP_AH" || name == "KVP_AHSA") e.mode = 0755;
      with_modes.Add(name, e);
    }
    return with_modes.Format();
  }

  // Both files are truncated, so each call replaces the whole medium; the checks test relies on
  // this to restore the good medium between cases.
  void WriteMedium(const std::string& cabinet, const std::string& manifest) {
    std::ofstream(data_ / "AH.cab", std::ios::binary | std::ios::trunc) << cabinet;
    std::ofstream(data_ / "AH.cab.manifest", std::ios::trunc) << manifest;
  }

  // The default 601 takes the path without the NDIS driver. A media_audio_version of 100 is
  // compared with installed_audio_version: an equal installed version leaves the audio driver
  // alone, and an older one (90) is removed and installed again.
  InstallInputs Inputs(int windows_version = 601) const {
    InstallInputs in;
    in.windows_version = windows_version;
    in.data_folder = data_;
    in.language_file = data_ / "language" / "EN" / "language.ini";
    in.help_folder = data_ / "language" / "EN" / "html";
    in.media_sub_version = 7;
    in.media_audio_version = 100;
    in.display_name = "Airhop Connection";
    in.settings_name = "Airhop Connection Ver.1.26 Settings";
    in.help_name = "Airhop Connection Ver.1.26 Troubleshooting";
    in.desktop_user = "nobody";
    in.display = ":7";
    return in;
  }

  // Runs the engine in `mode`; the progress values it reported.
  std::vector<int> Run(int mode, const InstallInputs& in, int* result, CInstallEngine** keep = nullptr) {
    std::vector<int> progress;
    // Each call replaces engine_, so failure(), record() and audio_installed() always describe the
    // latest run.
    engine_ = std::make_unique<CInstallEngine>(system_, in, [&](int p) { progress.push_back(p); });
    *result = engine_->Run(mode);
    return progress;
  }

  // Returns a DWORD as its decimal text and any other type as text decoded from REG_SZ bytes;
  // "(missing)" when the key or value cannot be read. The "?" suffix marks string data that is not
  // of even length at least 2 ending in a zero byte, so a value stored without its terminator
  // fails the comparison.
  static std::string Value(const char* key, const char* name, std::uint32_t* type) {
    platform::RegKey k;
    std::vector<std::uint8_t> data;
    if (k.Open(platform::RegRoot::kLocalMachine, key, platform::kKeyRead) != platform::kRegOk ||
        k.QueryValue(name, type, &data) != platform::kRegOk) {
      return "(missing)";
    }
    // A value counts as a number only when it is exactly 4 bytes; memcpy reads it without needing
    // aligned data.
    if (*type == platform::kRegDword && data.size() == 4) {
      std::uint32_t v;
      std::memcpy(&v, data.data(), 4);
      return std::to_string(v);
    }
    return platform::Utf8FromRegSz(data) + (data.size() % 2 == 0 && data.size() >= 2 && data.back() == 0 ? "" : "?");
  }

  static bool KeyExists(const char* path) {
    platform::RegKey k;
    return k.Open(platform::RegRoot::kLocalMachine, path, platform::kKeyRead) == platform::kRegOk;
  }

  // Declared first, so the root is constructed before the fake and the engine, and destroyed after
  // them.
  airhop::testing::TempSysRoot root_;
  fs::path media_, data_;
  testing::FakeInstallSystem system_;
  std::unique_ptr<CInstallEngine> engine_;
};

// Each case gives the exact progress sequence and the driver calls. A fresh install reports 0, 2,
// 20, 78, 97, 100 and adds the NDIS driver only on 501. The install over 1.26 has more steps and
// always removes the NDIS protocol. With an installed audio version of 90 below the medium's 100,
// the audio driver is removed and reinstalled, and progress steps back from 98 to 95 before
// reaching 100.
TEST_F(InstallEngineTest, ProgressAndDriversByModeWindowsVersionAndAudioVersions) {
  const struct {
    const char* what;
    bool old_installed;
    int mode;
    int windows;
    std::uint32_t installed_audio;
    std::vector<int> progress;
    std::vector<std::string> drivers;
    bool audio_installed;
  } cases[] = {
      {"fresh, XP", false, 0, 501, 0, {0, 2, 20, 78, 97, 100}, {"ndis install", "audio install"}, true},
      {"fresh, 7", false, 0, 601, 0, {0, 2, 20, 78, 97, 100}, {"audio install"}, true},
      {"over 1.26, same audio", true, 2, 601, 100, {0, 1, 42, 46, 50, 50, 51, 60, 89, 98, 100}, {"ndis remove"}, false},
      {"over an older audio driver", true, 2, 601, 90, {0, 1, 42, 46, 50, 50, 51, 60, 89, 98, 95, 100},
       {"ndis remove", "audio remove", "audio install"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_.Reset();
    // A start value different from the 0 and -1 the tests expect, so a result the engine never set
    // fails the check.
    int result = -5;
    if (c.old_installed) {
      Run(0, Inputs(), &result);
      ASSERT_EQ(result, 0);
      system_.Reset();
    }
    InstallInputs in = Inputs(c.windows);
    in.installed_audio_version = c.installed_audio;
    const std::vector<int> progress = Run(c.mode, in, &result);
    EXPECT_EQ(result, 0) << engine_->failure();
    EXPECT_EQ(progress, c.progress);
    // NDIS calls first, then audio calls, so the comparison checks the order within each kind, not
    // how the two kinds interleave.
    std::vector<std::string> drivers = system_.CallsOf("ndis");
    for (const std::string& a : system_.CallsOf("audio")) drivers.push_back(a);
    EXPECT_EQ(drivers, c.drivers);
    EXPECT_EQ(engine_->audio_installed(), c.audio_installed);
  }
}

// The full call order of a fresh install: the group, unregistering any earlier service, waiting
// for it, the guard's mutex, the supervisor, and only then registering the service. After that
// come a pause, a stop and start, and the socket probe. The service's parameters then hold the
// inputs' desktop user and display.
TEST_F(InstallEngineTest, TheServiceIsRegisteredAfterTheFilesAndStartsWithItsParameters) {
  int result = -5;
  Run(0, Inputs(), &result);
  ASSERT_EQ(result, 0) << engine_->failure();
  const std::vector<std::string> expected = {"group nobody", "service /unregserver", "wait KVP_AHSA", "guard",
                                             "supervisor", "service /service", "pause 1000", "stop", "start",
                                             "probe", "audio install"};
  EXPECT_EQ(system_.calls(), expected);
  std::uint32_t type = 0;
  EXPECT_EQ(Value("SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters", "ConsoleUser", &type), "nobody");
  EXPECT_EQ(Value("SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters", "Display", &type), ":7");
}

TEST_F(InstallEngineTest, AFreshInstallWritesFilesKeysAndEntriesAndRecordsThem) {
  int result = -5;
  Run(0, Inputs(), &result);
  ASSERT_EQ(result, 0) << engine_->failure();
  const fs::path folder = InstallPaths::InstallDir();
  EXPECT_EQ(ReadAll(folder / "ipp20" / "ippj.so"), "library");
  EXPECT_EQ(ReadAll(folder / "AH.cab"), ReadAll(data_ / "AH.cab"));
  EXPECT_EQ(ReadAll(folder / "html" / "hk_00010.htm"), "<p>help</p>");
  // The permission bits are masked with 07777 so that the file-type bits do not take part in the
  // comparison.
  struct stat st {};
  ASSERT_EQ(::stat((folder / "KVP_AH").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((folder / "language.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  const struct {
    const char* key;
    const char* name;
    std::uint32_t type;
    std::string data;
  } values[] = {
      {kProductParentKeyPath, "AppPath", platform::kRegSz, folder.string()},
      {kProductParentKeyPath, "Version", platform::kRegDword, "126"},
      {kProductParentKeyPath, "InstalledOSVersion", platform::kRegDword, "32767"},
      {kProductParentKeyPath, "VAudioVersion", platform::kRegDword, "100"},
      {kUninstallKeyPath, "DisplayName", platform::kRegSz, "Airhop Connection"},
      {kUninstallKeyPath, "ProductGuid", platform::kRegSz, kProductGuid},
      {kUninstallKeyPath, "InstallLocation", platform::kRegSz, folder.string()},
      {kUninstallKeyPath, "DisplayVersion", platform::kRegSz, "1.26.000"},
      {kUninstallKeyPath, "Version", platform::kRegDword, std::to_string(0x1260000)},
      {kUninstallKeyPath, "MajorVersion", platform::kRegDword, "1"},
      {kUninstallKeyPath, "MinorVersion", platform::kRegDword, "26"},
      {kUninstallKeyPath, "UninstallString", platform::kRegSz, (folder / "KVP_AHUi").string()},
      {kUninstallKeyPath, "Publisher", platform::kRegSz, "FENWA TARVO CORPORATION"},
      {kUninstallKeyPath, "DisplayIcon", platform::kRegSz, (folder / "KVP_AH").string()},
      {kUninstallKeyPath, "SubVersion", platform::kRegDword, "7"},
  };
  for (const auto& v : values) {
    std::uint32_t type = 0;
    EXPECT_EQ(Value(v.key, v.name, &type), v.data) << v.name;
    EXPECT_EQ(type, v.type) << v.name;
  }
  EXPECT_TRUE(KeyExists(kProductKeyPath));
  const std::string entry = ReadAll(InstallPaths::ApplicationsDir() / kMainEntryFile);
  EXPECT_NE(entry.find("Name=Airhop Connection Ver.1.26\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + (folder / "KVP_AH").string() + "\""), std::string::npos) << entry;

  InstallRecord record;
  // Load accepts only a record file owned by root, so the stored file is compared only when
  // running as root; otherwise the in-memory record is checked.
  if (::geteuid() == 0) {
    ASSERT_TRUE(InstallRecord::Load(InstallPaths::RecordFile(), &record));
    EXPECT_EQ(record.items(), engine_->record().items());
  }
  record = engine_->record();
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kFile, (folder / "ipp20" / "ippj.so").string()));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kFolder, (folder / "ipp20").string()));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kKey, kUninstallKeyPath));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kFile, (InstallPaths::ApplicationsDir() / kHelpEntryFile).string()));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kGroup, "airhop"));
}

TEST_F(InstallEngineTest, AFailureAfterTheFirstChangeUndoesTheRun) {
  // The applications folder cannot be made: a file is in its way.
  fs::create_directories(InstallPaths::ApplicationsDir().parent_path());
  std::ofstream(InstallPaths::ApplicationsDir()) << "in the way";
  int result = 0;
  Run(0, Inputs(), &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(engine_->failure().find("menu entries"), std::string::npos) << engine_->failure();
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir()));
  EXPECT_FALSE(KeyExists(kProductParentKeyPath));
  EXPECT_FALSE(fs::exists(InstallPaths::RecordFile()));
  // The undo's calls come last in the fake's log: unregistering the service third from the end,
  // and removing the member and the group last.
  const std::vector<std::string> calls = system_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 3], "service /unregserver") << "the service registered by this run goes again";
  EXPECT_EQ(calls.back(), "ungroup nobody and group");
  // The main program's firewall exception, written by this run, goes again.
  EXPECT_EQ(system_.CallsOf("firewall").size(), 1u);
  // The shared keys and folders this run was the first to make go again too (the root was empty).
  EXPECT_FALSE(KeyExists("SOFTWARE\\Microsoft"));
  EXPECT_FALSE(fs::exists(InstallPaths::WindowsDir()));
}

// The supervisor is brought up before the service is registered. When it fails, the run stops
// there, the supervisor is removed once, and the files and keys are undone.
TEST_F(InstallEngineTest, ASupervisorThatDoesNotComeUpFailsTheInstallAndUndoesIt) {
  system_.supervisor_starts = false;
  int result = 0;
  Run(0, Inputs(), &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(engine_->failure().find("supervisor"), std::string::npos) << engine_->failure();
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir())) << "the extracted programs go again";
  EXPECT_FALSE(KeyExists(kProductParentKeyPath));
  EXPECT_FALSE(fs::exists(InstallPaths::RecordFile()));
  EXPECT_EQ(system_.CallsOf("remove supervisor").size(), 1u);
  EXPECT_TRUE(system_.CallsOf("service /service").empty()) << "no service is registered without its supervisor";
}

// One fresh install, then each case restores the good medium, spoils one thing and runs mode 2
// over the installation. Every case must fail before any system call, leave the installed file and
// uninstall key in place, and create nothing outside the root.
TEST_F(InstallEngineTest, EveryCheckFailsBeforeTheFirstChangeAndAnInstalledVersionStaysIntact) {
  int result = -5;
  Run(0, Inputs(), &result);
  ASSERT_EQ(result, 0);
  const fs::path folder = InstallPaths::InstallDir();
  const std::string good_cab = ReadAll(data_ / "AH.cab");
  std::string flipped = good_cab;
  // Flipping one bit keeps the size, so only the hash check can catch it; cutting 4 bytes instead
  // is reported as damaged.
  flipped[flipped.size() - 3] ^= 1;
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* failure;
  } cases[] = {
      {"flipped byte", [&] { WriteMedium(flipped, ManifestText()); }, "SHA-256"},
      {"truncated", [&] { WriteMedium(good_cab.substr(0, good_cab.size() - 4), ManifestText()); }, "damaged"},
      {"manifest mismatch",
       [&] { WriteMedium(good_cab, ManifestText() + platform::testing::ManifestLine("extra", "x")); }, "missing"},
      {"hostile name",
       [&] {
         // A name that climbs two folders up; the check at the end of each case confirms nothing
         // named x appeared in the root.
         const std::vector<CabFile> files = {{"..\\..\\x", "evil"}};
         WriteMedium(platform::testing::WriteCabinet(files), ManifestText());
       },
       "name"},
      {"link in the installation folder",
       [&] { fs::create_directory_symlink(root_.path(), folder / "ipp20" / "escape"); }, "link"},
      {"no help pages", [&] { fs::remove_all(data_ / "language" / "EN" / "html"); }, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the good medium first, because the previous case may have left a spoiled one.
    WriteMedium(good_cab, ManifestText());
    c.spoil();
    system_.Reset();
    Run(2, Inputs(), &result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(engine_->failure().find(c.failure), std::string::npos) << engine_->failure();
    EXPECT_TRUE(system_.calls().empty()) << "nothing was changed, not even the service";
    EXPECT_EQ(ReadAll(folder / "ipp20" / "ippj.so"), "library");
    EXPECT_TRUE(KeyExists(kUninstallKeyPath));
    EXPECT_FALSE(fs::exists(root_.path() / "x"));
    // Undoes the link case; removing a path that does not exist returns false and leaves nothing
    // else changed.
    fs::remove(folder / "ipp20" / "escape");
    // Puts back the help pages that the "no help pages" case removed, so later cases see a
    // complete medium.
    if (!fs::exists(data_ / "language" / "EN" / "html")) {
      fs::create_directories(data_ / "language" / "EN" / "html");
      std::ofstream(data_ / "language" / "EN" / "html" / "hk_00010.htm") << "<p>help</p>";
    }
  }
}

// Mode 1 removes only what the record lists. An unrecorded file keeps itself and the folders above
// it, and a sibling key under the vendor key survives while the product's keys, the uninstall key,
// the menu entry and the record go. Check(1) must return an empty string before Run(1).
TEST_F(InstallEngineTest, RemovingTheOldVersionRemovesOnlyWhatItsRecordHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "the record is read only when it is root's";
  int result = -5;
  Run(0, Inputs(), &result);
  ASSERT_EQ(result, 0);
  const fs::path folder = InstallPaths::InstallDir();
  std::ofstream(folder / "ipp20" / "user.log") << "the user's";
  platform::RegKey other;
  ASSERT_EQ(other.Create(platform::RegRoot::kLocalMachine, "SOFTWARE\\FENWA TARVO CORPORATION\\Other", platform::kKeyAllAccess),
            platform::kRegOk);
  CInstallEngine engine(system_, Inputs(), nullptr);
  ASSERT_EQ(engine.Check(1), "");
  EXPECT_EQ(engine.Run(1), 0);
  EXPECT_FALSE(fs::exists(folder / "KVP_AH"));
  EXPECT_EQ(ReadAll(folder / "ipp20" / "user.log"), "the user's") << "an unrecorded file and its folders stay";
  EXPECT_FALSE(KeyExists(kProductParentKeyPath));
  EXPECT_TRUE(KeyExists("SOFTWARE\\FENWA TARVO CORPORATION\\Other"));
  EXPECT_FALSE(KeyExists(kUninstallKeyPath));
  EXPECT_FALSE(fs::exists(InstallPaths::ApplicationsDir() / kMainEntryFile));
  EXPECT_FALSE(fs::exists(InstallPaths::RecordFile()));
}

}  // namespace
}  // namespace airhop::setup

namespace airhop::setup {
namespace {

// UninstallOld matches recorded names without regard to case, so the renamed kvp_ah is still
// deleted. A symbolic link placed where a recorded file was is left as it is, and the file it
// points to keeps its content.
TEST_F(InstallEngineTest, TheRemovalBeforeAnInstallDeletesListedFilesWithoutCaseAndKeepsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "the record is read only when it is root's";
  int result = -5;
  Run(0, Inputs(), &result);
  ASSERT_EQ(result, 0);
  const fs::path folder = InstallPaths::InstallDir();
  const fs::path sentinel = root_.path() / "sentinel";
  std::ofstream(sentinel) << "keep";
  fs::rename(folder / "KVP_AH", folder / "kvp_ah");
  fs::remove(folder / "KVP_AHSA");
  fs::create_symlink(sentinel, folder / "KVP_AHSA");
  CInstallEngine engine(system_, Inputs(), nullptr);
  EXPECT_EQ(engine.UninstallOld(true), 0);
  EXPECT_FALSE(fs::exists(folder / "kvp_ah"));
  EXPECT_TRUE(fs::is_symlink(folder / "KVP_AHSA"));
  EXPECT_EQ(ReadAll(sentinel), "keep");
}

}  // namespace
}  // namespace airhop::setup
