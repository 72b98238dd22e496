// The installer program from the built medium, end to end, in a fresh root: the key launcher's
// folder, "/autorun", the copy with the key's drive, the scripted dialogs, the install, the service on
// the supervisor and the main program started as the desktop user, which (let through the firewall
// by the install, asking nothing) streams the desktop to the projector its key names (the projector peer, in a network
// namespace of its own). Then the runs that must change nothing: the same version again without
// "/update", and an older medium with it.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "app/language/app_messages.h"
#include "app/language/language_table.h"
#include "app/language/own_texts.h"
#include "app/settings/product_keys.h"
#include "platform/cabinet/manifest.h"
#include "platform/cabinet/testing/cab_writer.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "platform/services/scm_client.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/install_record.h"
#include "setup/engine/menu_entries.h"
#include "tests/app/projector_lan.h"
#include "setup/installer/projecting_install_test_fixture.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pkexec_stand_in.h"
#include "tests/support/window_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using airhop::testing::InstallerOptions;
using airhop::testing::InstallerRun;
using airhop::testing::InstallFixture;
using airhop::testing::kInstallTestUser;
using airhop::testing::SnapshotTree;
using airhop::testing::TreeDifferences;

constexpr char kServiceParameters[] = "SYSTEM\\CurrentControlSet\\Services\\KVP_AHSA\\Parameters";

// Whole, by blocks: character by character is slow in a sanitized build.
std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Describe(const InstallerRun& run) {
  return "exit " + std::to_string(run.exit_code) + (run.signal != 0 ? " (signal " + std::to_string(run.signal) + ")" : "") +
         ", copy " +
         (run.copy_exit_code ? std::to_string(*run.copy_exit_code) : run.copy_started ? "started" : "none") +
         "\ndialogs:\n" +
         run.dialogs + "stderr:\n" + run.errors;
}

std::string Text(platform::RegRoot root, const char* path, const char* name, std::uint32_t* type_out = nullptr) {
  platform::RegKey key;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.Open(root, path, platform::kKeyRead) != platform::kRegOk || key.QueryValue(name, &type, &data) != platform::kRegOk) {
    return "<missing>";
  }
  if (type_out != nullptr) *type_out = type;
  if (type == platform::kRegDword && data.size() == 4) {
    return std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
  }
  return platform::Utf8FromRegSz(data);
}

// Waits, bounded, until `program` runs; its processes.
std::vector<pid_t> WaitRunning(const fs::path& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pid_t> pids;
  while ((pids = InstallFixture::ProcessesRunning(program)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pids;
}

// A medium the installer must refuse whole: what is done to the media folder (or the key, or the
// root) before "/autorun".
struct BadMedium {
  const char* name;
  std::function<void(InstallFixture&)> spoil;
  // The elevated copy's run by default; a missing key shows in the first run, which ends silently
  // without one.
  std::vector<std::string> arguments = {"/DRIVE", "E:"};
  bool message = true;
};

fs::path ProgramCabinet(const InstallFixture& m) { return m.MediaFolder() / kDataFolder / kProgramCabinet; }
fs::path ProgramManifest(const InstallFixture& m) {
  return m.MediaFolder() / kDataFolder / (std::string(kProgramCabinet) + kManifestSuffix);
}

void Rewrite(const fs::path& file, const std::function<void(std::string*)>& change) {
  std::string bytes = ReadWhole(file);
  change(&bytes);
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << bytes;
}

// A cabinet of a main program and one entry named `hostile`, with the manifest of what it may hold.
void HostileCabinet(InstallFixture& m, const std::string& hostile) {
  const std::vector<platform::testing::CabFile> files = {{"KVP_AH", "main"}, {hostile, "escaped"}};
  Rewrite(ProgramCabinet(m), [&](std::string* b) { *b = platform::testing::WriteCabinet(files); });
  Rewrite(ProgramManifest(m), [&](std::string* b) { *b = platform::testing::ManifestOf(files).Format(); });
}

// The sentinel folder beside the root, as a Windows path from the installation folder and absolute.
std::string OutsideRelative(const InstallFixture& m) {
  std::string up;
  for (const auto& part : InstallPaths::InstallDir()) {
    if (part != "/") up += "..\\";
  }
  return up + m.outside().relative_path().string();
}

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

class InstallerEndToEndTest : public ProjectingInstallTest {};

// The key as users make it: the build's FAT image, mounted as a desktop mounts a FAT stick for the
// desktop user (tests/support/fat_key_mount.h). The installer finds the key there by the launcher's
// name on FAT, and the main program it starts reads the key's fast-start file from the mount and
// streams to the projector it names.
TEST_F(InstallerEndToEndTest, FromTheKeyImageOnAFatMountTheInstalledProgramStreams) {
  Prepare({}, /*key_on_fat=*/true);
  if (HasFatalFailure()) return;
  InstallFixture& machine = this->machine();
  auto& projectors = this->projectors();
  ASSERT_TRUE(fs::is_regular_file(machine.KeyRoot() / "SYSTEM/_fststat.DAT"));  // FAT's names know no case

  const InstallerRun first = machine.RunInstaller({"/autorun"}, {.answers = "ok,ok", .display = projectors.display()});
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  ASSERT_TRUE(first.copy_started) << Describe(first);
  EXPECT_NE(first.dialogs.find("progress 0 "), std::string::npos) << first.dialogs;
  EXPECT_EQ(first.dialogs.find("message"), std::string::npos) << first.dialogs;

  const auto main = machine.AdoptedChildren(kMainProgram);
  ASSERT_EQ(main.size(), 1u) << Describe(first);
  EXPECT_EQ(main[0].uids, std::vector<uid_t>(4, kInstallTestUser));
  SeeTheMainProgramStreamAskingNothing();
  StopMainProgram();
}

TEST_F(InstallerEndToEndTest, InstallsFromTheKeyThenReinstallsAndRefusesAnOlderMedium) {
  Prepare();
  if (HasFatalFailure()) return;
  InstallFixture& machine = this->machine();
  auto& projectors = this->projectors();
  const fs::path dir = InstallPaths::InstallDir();
  const InstallerOptions options{.answers = "ok,ok", .display = projectors.display()};

  // The first run: from the launcher's folder, as the key launcher starts it.
  const InstallerRun first = machine.RunInstaller({"/autorun"}, options);
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  ASSERT_TRUE(first.copy_started) << Describe(first);
  if (first.copy_exit_code) EXPECT_EQ(*first.copy_exit_code, 0) << Describe(first);
  EXPECT_NE(first.dialogs.find("welcome\n"), std::string::npos) << first.dialogs;
  EXPECT_NE(first.dialogs.find("licence "), std::string::npos) << first.dialogs;
  EXPECT_NE(first.dialogs.find("progress 0 "), std::string::npos) << first.dialogs;
  EXPECT_EQ(first.dialogs.find("message"), std::string::npos) << first.dialogs;

  // The installation folder is the manifest's: content, mode, owner root.
  platform::Manifest manifest;
  std::string why;
  ASSERT_TRUE(platform::Manifest::ReadFile(InstallFixture::BuiltMedia() / "medium/AHDATA/AH.cab.manifest", &manifest, &why))
      << why;
  ASSERT_FALSE(manifest.entries().empty());
  for (const auto& [name, entry] : manifest.entries()) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, entry.mode);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(platform::Sha256Of(ReadWhole(file)), entry.sha256);
  }
  // The install record: root's, private, and it lists what was made.
  struct stat record_stat {};
  ASSERT_EQ(::lstat(InstallPaths::RecordFile().c_str(), &record_stat), 0);
  EXPECT_EQ(record_stat.st_uid, 0u);
  EXPECT_EQ(record_stat.st_mode & 0777, 0600u);
  InstallRecord record;
  ASSERT_TRUE(InstallRecord::Load(InstallPaths::RecordFile(), &record));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kFile, (dir / kMainProgram).string()));
  EXPECT_TRUE(record.Contains(InstallRecord::Kind::kKey, kUninstallKeyPath));

  // The registry: the product keys and the uninstall entry, with their types.
  std::uint32_t type = 0;
  EXPECT_EQ(Text(platform::RegRoot::kLocalMachine, kProductParentKeyPath, "AppPath", &type), dir.string());
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(Text(platform::RegRoot::kLocalMachine, kProductParentKeyPath, "Version", &type), "126");
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_EQ(Text(platform::RegRoot::kLocalMachine, kUninstallKeyPath, "Version", &type), std::to_string(0x1260000));
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_EQ(Text(platform::RegRoot::kLocalMachine, kUninstallKeyPath, "UninstallString"),
            (dir / kUninstallerProgram).string());
  {
    platform::RegKey entry;
    ASSERT_EQ(entry.Open(platform::RegRoot::kLocalMachine, kUninstallKeyPath, platform::kKeyRead), platform::kRegOk);
    EXPECT_TRUE(entry.IsRootOnly());
  }

  // The menu entries pass the desktop's validator.
  for (const char* name : {kMainEntryFile, kSettingsEntryFile, kHelpEntryFile}) {
    const fs::path entry = InstallPaths::ApplicationsDir() / name;
    ASSERT_TRUE(fs::is_regular_file(entry)) << name;
    std::string out;
    EXPECT_EQ(airhop::testing::RunProgram({"/usr/bin/desktop-file-validate", entry.string()}, &out), 0) << name << out;
  }

  // The group, with the desktop user in it, in this namespace's /etc; the firewall model's folder.
  const group* g = ::getgrnam("airhop");
  ASSERT_NE(g, nullptr);
  const passwd* user = ::getpwuid(kInstallTestUser);
  ASSERT_NE(user, nullptr);
  bool member = false;
  for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) member = member || std::string(*m) == user->pw_name;
  EXPECT_TRUE(member);
  struct stat model {};
  ASSERT_EQ(::lstat(InstallPaths::FirewallModelDir().c_str(), &model), 0);
  EXPECT_EQ(model.st_uid, 0u);
  EXPECT_EQ(model.st_gid, g->gr_gid);
  EXPECT_TRUE(model.st_mode & S_IWGRP);
  // The group's shared folders, where the desktop user's programs keep their named objects.
  for (const fs::path& shared : {platform::SysRoot::LocksDir(), platform::SysRoot::SocketsDir(),
                                 platform::SysRoot::SharedMemoryRoot()}) {
    struct stat folder {};
    ASSERT_EQ(::lstat(shared.c_str(), &folder), 0) << shared;
    EXPECT_EQ(folder.st_uid, 0u) << shared;
    EXPECT_EQ(folder.st_gid, g->gr_gid) << shared;
  }

  // The service runs on the supervisor, from the installation folder.
  platform::ScmClient services;
  platform::ServiceStatus status;
  ASSERT_EQ(services.Query(kServiceProgram, &status), platform::scm_error::kSuccess);
  EXPECT_EQ(status.state, platform::ServiceState::kRunning);
  EXPECT_FALSE(WaitRunning(dir / kServiceProgram).empty());
  EXPECT_EQ(Text(platform::RegRoot::kLocalMachine, kServiceParameters, "ConsoleUser"), user->pw_name);

  // The driver installer stand-in placed the audio driver's package.
  EXPECT_TRUE(fs::exists(platform::SysRoot::WindowsDir() / "inf/oem0.inf"));

  // The main program was started as the desktop user, never as root, from the installation folder,
  // and streams to the first projector of the key.
  const auto main = machine.AdoptedChildren(kMainProgram);
  ASSERT_EQ(main.size(), 1u) << Describe(first);
  EXPECT_EQ(main[0].uids, std::vector<uid_t>(4, kInstallTestUser));
  ASSERT_FALSE(main[0].ended) << ProgramErrors();
  EXPECT_EQ(main[0].exe, dir / kMainProgram);
  // The install left the new program's firewall exception in place: the main program asks nothing
  // about the firewall (and no administrator's password for its helper), and streams the desktop to
  // the first projector, and only to it.
  SeeTheMainProgramStreamAskingNothing();
  if (HasFatalFailure()) return;
  EXPECT_EQ(projectors.Count("session", "PJ2"), 0u);
  EXPECT_TRUE(airhop::testing::PkexecStandIn::Calls(machine.root()).empty());
  // The main program asks for an update and ends before the installer runs again.
  StopMainProgram();

  // The same version without "/update": nothing to do, nothing shown, nothing changed.
  const std::vector<std::string> skip = {"tmp", "run", "home"};
  const auto installed = SnapshotTree(machine.root(), skip);
  const InstallerRun same = machine.RunInstaller({"/autorun"}, options);
  EXPECT_EQ(same.exit_code, 0) << Describe(same);
  EXPECT_FALSE(same.copy_started) << Describe(same);
  EXPECT_EQ(same.dialogs, "");
  EXPECT_EQ(TreeDifferences(installed, SnapshotTree(machine.root(), skip)), "");

  // With "/update" the same version reinstalls: the old one goes, the new one is the same. From here
  // on the program runs as its elevated copy does (the key's drive, no "/autorun").
  const InstallerOptions update{.answers = "ok", .display = projectors.display()};
  const std::vector<std::string> copy_update = {"/DRIVE", "E:", "/update"};
  const InstallerRun reinstall = machine.RunInstaller(copy_update, update);
  ASSERT_EQ(reinstall.exit_code, 0) << Describe(reinstall);
  EXPECT_EQ(reinstall.dialogs.find("old-version"), std::string::npos) << reinstall.dialogs;
  EXPECT_NE(reinstall.dialogs.find("progress 0 "), std::string::npos) << reinstall.dialogs;
  EXPECT_EQ(machine.AdoptedChildren(kMainProgram).size(), 1u) << Describe(reinstall);
  StopMainProgram();
  const auto reinstalled = SnapshotTree(machine.root(), skip);
  auto same_but_record = installed;
  same_but_record["var/lib/airhop/install.record"] = reinstalled.at("var/lib/airhop/install.record");
  EXPECT_EQ(TreeDifferences(same_but_record, reinstalled), "");
  // The record lists what the first installation made, the group and its member included, in its order.
  InstallRecord again;
  ASSERT_TRUE(InstallRecord::Load(InstallPaths::RecordFile(), &again));
  const auto sorted = [](const InstallRecord& r) {
    std::vector<std::string> lines;
    for (const auto& item : r.items()) lines.push_back(std::string(KindName(item.kind)) + " " + item.what);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(again), sorted(record));

  // An older medium, and a damaged one, with "/update": refused, the installation as it was, one box
  // each. The older one says at once that the installed version is newer (information, not an
  // error).
  struct Refused {
    const char* name;
    std::uint32_t version;
    bool damaged;
    std::string box;
  };
  for (const Refused& medium : {Refused{"older", 125, false, std::string("message 40 ") + own_text::kInstalledVersionNewer},
                                Refused{"damaged", 126, true, "message 10 "}}) {
    SCOPED_TRACE(medium.name);
    ASSERT_TRUE(machine.PlaceMedium(InstallFixture::BuiltMedia() / "medium", medium.version, 0)) << machine.error();
    if (medium.damaged) Rewrite(ProgramCabinet(machine), [](std::string* b) { (*b)[b->size() / 2] ^= 0x20; });
    const InstallerRun refused = machine.RunInstaller(copy_update, update);
    EXPECT_EQ(refused.exit_code == 0, !medium.damaged) << Describe(refused);
    EXPECT_NE(refused.dialogs.find(medium.box), std::string::npos) << Describe(refused);
    if (!medium.damaged) EXPECT_EQ(refused.dialogs.rfind(medium.box, 0), 0u) << Describe(refused);
    EXPECT_EQ(refused.dialogs.find("message"), refused.dialogs.rfind("message")) << Describe(refused);
    EXPECT_EQ(refused.dialogs.find("progress"), std::string::npos) << Describe(refused);
    EXPECT_EQ(TreeDifferences(reinstalled, SnapshotTree(machine.root(), skip)), "");
    EXPECT_TRUE(machine.AdoptedChildren(kMainProgram).empty());
  }
}

const BadMedium kBadMedia[] = {
    {"TruncatedCabinet", [](InstallFixture& m) { Rewrite(ProgramCabinet(m), [](std::string* b) { b->resize(b->size() / 2); }); }},
    {"FlippedByte", [](InstallFixture& m) { Rewrite(ProgramCabinet(m), [](std::string* b) { (*b)[b->size() / 2] ^= 0x20; }); }},
    {"ManifestMismatch",
     [](InstallFixture& m) {
       // The main program's line promises other content.
       Rewrite(ProgramManifest(m), [](std::string* b) {
         const auto at = b->find(" KVP_AH\n");
         ASSERT_NE(at, std::string::npos);
         const auto line = b->rfind('\n', at) + 1;
         (*b)[line] = (*b)[line] == '0' ? '1' : '0';
       });
     }},
    {"LinkInMedium",
     [](InstallFixture& m) {
       fs::copy_file(ProgramCabinet(m), m.outside() / "AH.cab");
       fs::remove(ProgramCabinet(m));
       fs::create_symlink(m.outside() / "AH.cab", ProgramCabinet(m));
     }},
    {"LinkInInstallationFolder",
     [](InstallFixture&) {
       fs::create_directories(InstallPaths::InstallDir());
       fs::create_directory_symlink(InstallPaths::InstallDir().parent_path(), InstallPaths::InstallDir() / "html");
     }},
    {"NameUpAndOut", [](InstallFixture& m) { HostileCabinet(m, OutsideRelative(m) + "\\x"); }},
    {"NameDownUpAndOut", [](InstallFixture& m) { HostileCabinet(m, "a\\..\\..\\" + OutsideRelative(m) + "\\x"); }},
    {"NameAbsolute", [](InstallFixture& m) { HostileCabinet(m, Backslashed((m.outside() / "x").string())); }},
    {"NameWithDrive", [](InstallFixture& m) { HostileCabinet(m, "C:" + Backslashed((m.outside() / "x").string())); }},
    {"NameWithNul", [](InstallFixture& m) { HostileCabinet(m, std::string("x\0y", 3)); }},
    {"NameTooLong", [](InstallFixture& m) { HostileCabinet(m, std::string(5000, 'x')); }},
    {"NoDataCabinetOnTheKey", [](InstallFixture& m) { fs::remove(m.KeyAppFolder() / "Data.cab"); }, {"/autorun"}, false},
};

class BadMediumTest : public ::testing::TestWithParam<BadMedium> {};

TEST_P(BadMediumTest, InstallsNothingAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
  InstallFixture machine;
  ASSERT_TRUE(machine.ok()) << machine.error();
  std::ofstream(machine.outside() / "sentinel") << "untouched";
  GetParam().spoil(machine);
  if (HasFatalFailure()) return;
  // The temporary copies, the named objects and sockets, the user's RunOnce value and the staging
  // folder's parent are the installer's own bookkeeping, not the installation.
  fs::create_directories(InstallPaths::StagingDir().parent_path());
  const std::vector<std::string> skip = {"tmp", "run", "home"};
  const auto before = SnapshotTree(machine.root(), skip);
  const auto outside_before = SnapshotTree(machine.outside(), {"dialogs.log", "stderr.log"});

  const InstallerRun run = machine.RunInstaller(GetParam().arguments);
  EXPECT_NE(run.exit_code, 0) << Describe(run);
  EXPECT_FALSE(run.copy_started) << Describe(run);
  EXPECT_EQ(run.dialogs.find("progress"), std::string::npos) << Describe(run);
  if (GetParam().message) EXPECT_NE(run.dialogs.find("message 10 "), std::string::npos) << Describe(run);
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(machine.root(), skip)), "");
  EXPECT_EQ(TreeDifferences(outside_before, SnapshotTree(machine.outside(), {"dialogs.log", "stderr.log"})), "");
  EXPECT_EQ(machine.EtcChanges(), std::vector<std::string>{});
  EXPECT_TRUE(InstallFixture::ProcessesRunning(InstallPaths::InstallDir() / kMainProgram).empty());
}

INSTANTIATE_TEST_SUITE_P(Media, BadMediumTest, ::testing::ValuesIn(kBadMedia),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace airhop::setup
