/*
 * Runs CUpdateCheck against a temporary system root that holds a fake key mounted as drive E:,
 * with its version files, a recording launcher and the product's registry values. SetUp builds the
 * key folder, the drive map and the registry keys. Env() then builds an UpdateEnvironment whose
 * offer callback records the offered path and returns answer_, and whose release_mutexes callback
 * counts its calls and closes own_. Each test varies the version files, the installed values, the
 * launcher file or the answer. It then checks what CheckUpdate returns (0 where an offer is
 * expected, 1 where none is), which offers were made and what the launcher recorded.
 */
#include "app/update/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dialogs/small_dialogs.h"
#include "app/dialogs/testing/scripted_dialog_toolkit.h"
#include "app/language/language_table.h"
#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/devices/device_watch.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/named_mutex.h"
#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/ui_types.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

// Replaces the file's whole contents with the given bytes, so version files of any exact length
// (3, 4 or 5 bytes) can be written.
void WriteBytes(const fs::path& file, std::vector<std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Packs a value lowest byte first: Le32(126) gives {126, 0, 0, 0}, and Le32(0x01020304) gives {4,
// 3, 2, 1}.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Polls every 5 ms until the check holds and gives up after 20 seconds; the launcher is started
// detached and writes its record later, so a single read right after CheckUpdate could miss it.
template <typename Check>
bool WaitFor(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A key on drive E: with the update files (names in the key's own spelling), and the PC's records.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // The key's app folder must exist before the launcher, cabinet and version files are placed in
  // it. The key starts at version 126, sub-version 3, and the product keys are created last so
  // each test can then set their values with SetInstalled.
  void SetUp() override {
    key_ = root_.path() / "media/KEY";
    app_ = key_ / "SYSTEM/apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
    fs::create_directories(app_);
    program_ = root_.path() / "opt/airhop";
    fs::create_directories(program_);
    fs::create_directories(platform::SysRoot::RunDir());
    WriteDrives(true);
    // The launcher copied in records its arguments and whether it took the mutex; the tests read
    // that from launcher.record in the key's app folder.
    fs::copy_file(RECORDING_LAUNCHER, app_ / "kvp_ahset");
    WriteBytes(app_ / "Data.CAB", {1, 2, 3});
    SetKeyVersion(126, 3);
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
  }
  // Writes the drive map as lines of letter, mount path and kind: C: is always fixed, and E: maps
  // to the key folder only when with_key. The text goes to a side file that is renamed over the
  // map, so a reader never sees a half-written map; WriteDrives(false) is how a test removes the
  // key.
  void WriteDrives(bool with_key, bool with_other = false) {
    std::string text = "C: / fixed\n";
    if (with_key) text += "E: " + key_.string() + " removable\n";
    if (with_other) text += "F: " + program_.string() + " removable\n";
    const fs::path temp = platform::SysRoot::DrivesMap().string() + ".new";
    std::ofstream(temp) << text;
    ::chmod(temp.c_str(), 0644);
    fs::rename(temp, platform::SysRoot::DrivesMap());
  }
  // The version and the sub-version live in two separate 4-byte little-endian files on the key.
  void SetKeyVersion(std::uint32_t version, std::uint32_t sub) {
    WriteBytes(app_ / "ahver", Le32(version));
    WriteBytes(app_ / "AHSUBVER", Le32(sub));
  }
  // Sets the installed version: the parent key's Version, and the uninstall entry's Version and
  // SubVersion. All three are deleted first so a value from an earlier case never leaks into the
  // next one; an empty optional leaves that value absent.
  static void SetInstalled(std::optional<std::uint32_t> parent, std::optional<std::uint32_t> uninstall,
                           std::optional<std::uint32_t> uninstall_sub) {
    const CRegistryKey p(platform::RegRoot::kLocalMachine, kProductParentKeyPath);
    const CRegistryKey u(platform::RegRoot::kLocalMachine, kUninstallKeyPath);
    p.DeleteValue("Version");
    u.DeleteValue("Version");
    u.DeleteValue("SubVersion");
    if (parent) p.WriteDword("Version", *parent);
    if (uninstall) u.WriteDword("Version", *uninstall);
    if (uninstall_sub) u.WriteDword("SubVersion", *uninstall_sub);
  }
  // Builds a fresh environment for each check. A test picks Continue (IDOK) or Cancel (IDCANCEL)
  // by setting answer_ before the check. Closing own_ in release_mutexes frees the mutex the
  // launcher then reports as taken.
  UpdateEnvironment Env(bool arrival = false) {
    UpdateEnvironment env;
    env.program_folder = program_;
    env.key_drive = 'E';
    env.started_by_key_arrival = arrival;
    env.offer = [this](const std::string& path) {
      offered_.push_back(path);
      return answer_;
    };
    env.release_mutexes = [this] {
      ++released_;
      own_.Close();
    };
    return env;
  }
  // An absent record file reads as an empty string, so WaitFor can poll before the launcher has
  // run.
  std::string LauncherRecord() const {
    std::ifstream in(app_ / "launcher.record");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  testing::TempSysRoot root_;
  fs::path key_, app_, program_;
  std::vector<std::string> offered_;
  // Defaults to Cancel, so a test that does not change it never starts the launcher.
  int answer_ = ui::IDCANCEL;
  int released_ = 0;
  platform::NamedMutex own_;
};

// Worked cases: a key at 126.3 over an installed 126.2 is newer by sub-version alone, and the same
// pair is not newer once the ini sets SubVersion=0. A 5-byte version file or a 3-byte sub-version
// file gives no offer even though the values are above 100. With no parent Version, the uninstall
// entry's values are compared instead.
TEST_F(UpdateCheckTest, TheKeyIsNewerByVersionOrSubVersion) {
  // One row per scenario: the raw bytes of both key files, the three installed values (empty means
  // absent), the optional ini text, and whether an offer is expected.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> version, sub;
    std::optional<std::uint32_t> parent, uninstall, uninstall_sub;
    const char* ini;  // RVCDebug.ini, null: none
    bool newer;
  } cases[] = {
      {"sub-version 3 over 2", Le32(126), Le32(3), 126, {}, 2, nullptr, true},
      {"sub-versions switched off", Le32(126), Le32(3), 126, {}, 2, "[VersionCheck]\nSubVersion=0\n", false},
      {"same sub-version", Le32(126), Le32(2), 126, {}, 2, nullptr, false},
      {"higher version", Le32(127), Le32(0), 126, {}, 9, nullptr, true},
      {"lower version", Le32(125), Le32(9), 126, {}, 0, nullptr, false},
      {"a 5-byte version file", {126, 0, 0, 0, 0}, Le32(3), 100, {}, 0, nullptr, false},
      {"a 3-byte sub-version file", Le32(127), {3, 0, 0}, 100, {}, 0, nullptr, false},
      // The uninstall entry's "Version" 0x1260000 reads as "1260000" and gives 126.
      {"uninstall entry fallback", Le32(126), Le32(3), {}, 19267584, 2, nullptr, true},
      {"uninstall entry fallback, same", Le32(126), Le32(2), 0, 19267584, 2, nullptr, false},
      {"nothing installed", Le32(1), Le32(0), {}, {}, {}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(app_ / "ahver", c.version);
    WriteBytes(app_ / "AHSUBVER", c.sub);
    SetInstalled(c.parent, c.uninstall, c.uninstall_sub);
    // The ini from an earlier case is removed first, because only one case switches sub-versions
    // off.
    fs::remove(program_ / "RVCDebug.ini");
    if (c.ini) std::ofstream(program_ / "RVCDebug.ini") << c.ini;
    // Cleared for each case so the size check below counts this case alone; the check after the
    // loop relies on the last case being a newer one with exactly one offer.
    offered_.clear();
    CUpdateCheck check(Env());
    EXPECT_EQ(check.CheckUpdate(), c.newer ? 0 : 1);
    EXPECT_EQ(offered_.size(), c.newer ? 1u : 0u);
  }
  // The offered path uses the drive letter, backslashes and the spelling "System\\Apps", not the
  // spelling of the folders on the key itself.
  EXPECT_EQ(offered_, std::vector<std::string>{"E:\\System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5"});
}

// With 100 installed the key is newer, so only a missing file can stop the offer. Each required
// file is moved aside in turn and put back afterwards, so every pass lacks exactly one file.
TEST_F(UpdateCheckTest, MissingFilesOrAnUnknownKeyOfferNothing) {
  SetInstalled(100, {}, {});
  for (const char* file : {"Data.CAB", "kvp_ahset", "ahver"}) {
    SCOPED_TRACE(file);
    fs::rename(app_ / file, root_.path() / "aside");
    CUpdateCheck check(Env());
    EXPECT_EQ(check.UpdateFilesPresent(), 0);
    EXPECT_EQ(check.CheckUpdate(), 1);
    fs::rename(root_.path() / "aside", app_ / file);
  }
  UpdateEnvironment unknown = Env();
  // A drive letter of 0 means the key's drive is unknown, and no offer is made.
  unknown.key_drive = 0;
  EXPECT_EQ(CUpdateCheck(unknown).CheckUpdate(), 1);
  EXPECT_TRUE(offered_.empty());
  // With every file back in place, the files count as present again.
  EXPECT_EQ(CUpdateCheck(Env()).UpdateFilesPresent(), 1);
}

// Started for a key's arrival, the offer leaves a stamp that keeps the key's own launcher idle.
TEST_F(UpdateCheckTest, TheStampIsWrittenOnlyForAKeysArrival) {
  SetInstalled(100, {}, {});
  const CRegistryKey parent(platform::RegRoot::kLocalMachine, kProductParentKeyPath);
  // A stale ExecUpdateTime2 value is planted so the test can see which kind of run clears it.
  ASSERT_EQ(parent.WriteBinary("ExecUpdateTime2", "0123456789abcdef", 16), 1);
  // Not started by a key's arrival: no stamp is written and the stale value stays.
  EXPECT_EQ(CUpdateCheck(Env(false)).CheckUpdate(), 0);
  EXPECT_EQ(parent.ValueExists("ExecUpdateTime"), 0);
  EXPECT_EQ(parent.ValueExists("ExecUpdateTime2"), 1);

  const auto before = std::chrono::system_clock::now();
  // Started by a key's arrival: the stale value is removed and a 16-byte stamp is written.
  EXPECT_EQ(CUpdateCheck(Env(true)).CheckUpdate(), 0);
  EXPECT_EQ(parent.ValueExists("ExecUpdateTime2"), 0);
  std::vector<std::uint8_t> stamp;
  ASSERT_EQ(parent.ReadBinary("ExecUpdateTime", &stamp), 1);
  ASSERT_EQ(stamp.size(), 16u);
  // The stamp is eight little-endian 16-bit fields: year, month, weekday, day, hour, minute,
  // second and milliseconds; for example, bytes 0x2C, 0x01 give 300.
  auto field = [&](int i) { return stamp[2 * i] | stamp[2 * i + 1] << 8; };
  std::tm utc{};
  utc.tm_year = field(0) - 1900;
  utc.tm_mon = field(1) - 1;
  utc.tm_mday = field(3);
  utc.tm_hour = field(4);
  utc.tm_min = field(5);
  utc.tm_sec = field(6);
  // timegm reads the fields as UTC, and the stamp must lie within 60 seconds of the time taken
  // before the check.
  const auto stamped = std::chrono::system_clock::from_time_t(::timegm(&utc));
  EXPECT_LE(std::chrono::abs(stamped - before), std::chrono::seconds(60));
  // timegm normalises a copy and fills in tm_wday, which the stamp's weekday field must equal.
  std::tm check = utc;
  ::timegm(&check);
  EXPECT_EQ(field(2), check.tm_wday);
  EXPECT_LT(field(7), 1000);
}

TEST_F(UpdateCheckTest, ContinueFreesTheMutexesAndStartsTheKeysLauncher) {
  SetInstalled(100, {}, {});
  ASSERT_FALSE(own_.Create("Global\\TARVO_Airhop_Mutex"));
  // Continue: the mutexes are released exactly once and the launcher runs with /update; it can
  // take the mutex only because own_ was closed first.
  answer_ = ui::IDOK;
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 0);
  EXPECT_EQ(released_, 1);
  ASSERT_TRUE(WaitFor([&] { return LauncherRecord().find("mutex") != std::string::npos; }));
  EXPECT_EQ(LauncherRecord(), "arg /update\nmutex taken\n");
}

TEST_F(UpdateCheckTest, CancelOrALauncherThatCannotStartStartsNothing) {
  SetInstalled(100, {}, {});
  answer_ = ui::IDCANCEL;
  // Cancel: release_mutexes is never called, and nothing is started.
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 0);
  EXPECT_EQ(released_, 0);

  // Continue with a launcher that cannot run (as on a volume mounted without execution): logged,
  // and the program ends all the same.
  answer_ = ui::IDOK;
  // Without execute permission the launcher cannot start, yet CheckUpdate still releases the
  // mutexes and returns 0.
  fs::permissions(app_ / "kvp_ahset", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 0);
  EXPECT_EQ(released_, 1);

  // A link in the launcher's place is no launcher: nothing is offered.
  fs::rename(app_ / "kvp_ahset", root_.path() / "launcher");
  // A symbolic link in the launcher's place counts as a missing file: the check returns 1, makes
  // no offer and leaves no record at the key or at the link's target.
  fs::create_symlink(root_.path() / "launcher", app_ / "kvp_ahset");
  offered_.clear();
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 1);
  EXPECT_TRUE(offered_.empty());
  EXPECT_FALSE(fs::exists(app_ / "launcher.record"));
  EXPECT_FALSE(fs::exists(root_.path() / "launcher.record"));
}

// A FAT key carries the launcher as "KVP_AHSet.exe", the one name a showexec mount lets run; a key
// holding both names starts that one.
TEST_F(UpdateCheckTest, TheLauncherIsFoundByTheNameItHasOnAFatKey) {
  SetInstalled(100, {}, {});
  answer_ = ui::IDOK;
  // Only the upper-case name is present, yet the files still count as present and the launcher
  // starts with /update.
  fs::rename(app_ / "kvp_ahset", app_ / "KVP_AHSET.EXE");
  EXPECT_EQ(CUpdateCheck(Env()).UpdateFilesPresent(), 1);
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 0);
  ASSERT_TRUE(WaitFor([&] { return LauncherRecord().find("/update") != std::string::npos; }));

  fs::remove(app_ / "launcher.record");
  // The lower-case file is plain text without execute permission, so only a record written by
  // KVP_AHSET.EXE can end this wait.
  std::ofstream(app_ / "kvp_ahset") << "not runnable";
  fs::permissions(app_ / "kvp_ahset", fs::perms::owner_read);
  EXPECT_EQ(CUpdateCheck(Env()).CheckUpdate(), 0);
  EXPECT_TRUE(WaitFor([&] { return LauncherRecord().find("/update") != std::string::npos; }));
}

// The old-version dialog on the scripted toolkit with the device watch: the key's removal while it
// shows ends it as Cancel, and the program starts nothing.
TEST_F(UpdateCheckTest, RemovingTheKeyWhileTheOfferShowsEndsTheProgram) {
  SetInstalled(100, {}, {});
  ui::ScriptedGuiThread gui;
  testing::ScriptedDialogToolkit toolkit(gui);
  CLanguageTable table;
  // The dialog's texts come from the language table, so the table must load first.
  ASSERT_TRUE(LoadLocalizedString(table));
  platform::DeviceWatch watch;
  ASSERT_TRUE(watch.Start());
  toolkit.QueueOldVersionOpen();
  UpdateEnvironment env = Env();
  env.offer = [&](const std::string& path) {
    COldVerCompeteDlg dialog(table, toolkit, path, &watch);
    // Once it shows, the key leaves (beside the dialog, as a user pulls it out).
    std::thread remover([&] {
      // The remover waits until the dialog has a window, so the key is removed while the dialog
      // shows and not before.
      WaitFor([&] { return dialog.window() != 0; });
      WriteDrives(false);
    });
    const int result = dialog.DoModal();
    // Joined before returning, so the thread never outlives the dialog it polls.
    remover.join();
    return result;
  };
  answer_ = ui::IDOK;  // not asked: the dialog's own answer counts
  // The dialog ends as Cancel: CheckUpdate returns 0, but nothing is released and no launcher
  // record appears.
  EXPECT_EQ(CUpdateCheck(env).CheckUpdate(), 0);
  ASSERT_EQ(toolkit.old_version().size(), 1u);
  EXPECT_EQ(released_, 0);
  EXPECT_FALSE(fs::exists(app_ / "launcher.record"));
  watch.Stop();
}

}  // namespace
}  // namespace airhop
