// Install and uninstall in a fresh system root: afterwards the root is what it was before, apart from
// what the uninstaller leaves on purpose and what the test planted that nobody installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "app/settings/product_keys.h"
#include "outside/firewall/firewall_model.h"
#include "outside/firewall/tr_ahfw7.h"
#include "platform/cabinet/testing/cab_writer.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/process/spawn.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_engine.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/testing/fake_install_system.h"
#include "setup/uninstaller/uninstaller_app.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/whole_file.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using platform::testing::CabFile;
using airhop::testing::ReadWholeFile;

void CreateKey(const char* path) {
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::RegRoot::kLocalMachine, path, platform::kKeyAllAccess), platform::kRegOk);
}

TEST(RoundTripTest, UninstallingLeavesTheRootAsItWasApartFromWhatStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "the uninstaller and the install record are root's";
  airhop::testing::TempSysRoot root;
  const fs::path r = root.path();
  // What a system has before: the uninstall entries with another product's, the applications folder,
  // the firewall with another program's rule, another product of the vendor.
  CreateKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{another}");
  CreateKey("SOFTWARE\\FENWA TARVO CORPORATION\\Other");
  CreateKey("SYSTEM\\CurrentControlSet\\Services\\another");
  fs::create_directories(InstallPaths::ApplicationsDir());
  std::ofstream(InstallPaths::ApplicationsDir() / "other.desktop") << "[Desktop Entry]\n";
  fs::create_directories(r / "opt");
  outside::FirewallState firewall;
  firewall.rules.push_back({outside::kAllProfiles, true, "/usr/bin/other", "other"});
  ASSERT_TRUE(outside::FirewallModel::Store(firewall));
  const fs::path user = r / "home/user";
  fs::create_directories(user);
  std::ofstream(user / "KVP_AHSA") << "#!/bin/sh\ntouch " << (user / "ran").string() << "\n";
  fs::permissions(user / "KVP_AHSA", fs::perms(0755));
  std::ofstream(user / "KVP_AH") << "the user's own";
  const fs::path media = r / "media";
  const std::vector<std::string> skip = {"run", "media", "tmp", "home/0", "dialogs.log", "var/lib/airhop/uninstaller"};
  const auto before = airhop::testing::SnapshotTree(r, skip);

  // Install: the medium carries the real uninstaller and the program-rule library.
  const std::vector<CabFile> files = {
      {"KVP_AH", "main program"},
      {"KVP_AHSA", "service"},
      {"KVP_AHUi", ReadWholeFile(airhop::testing::BinDir() / "KVP_AHUi")},
      {"TR_AHFW7.so", ReadWholeFile(airhop::testing::BinDir() / "TR_AHFW7.so")},
      {"ipp20\\ippj.so", "library"},
      {"x64driver\\KVP_AHAU.inf", "[Strings]"}};
  platform::Manifest manifest;
  const platform::Manifest plain = platform::testing::ManifestOf(files);
  for (const auto& [name, entry] : plain.entries()) {
    platform::ManifestEntry e = entry;
    if (name == "KVP_AHUi" || name == "KVP_AHSA" || name == "KVP_AH") e.mode = 0755;
    manifest.Add(name, e);
  }
  const fs::path data = media / "AHDATA";
  fs::create_directories(data / "language/EN/html");
  std::ofstream(data / "AH.cab", std::ios::binary) << platform::testing::WriteCabinet(files);
  std::ofstream(data / "AH.cab.manifest") << manifest.Format();
  std::ofstream(data / "language/EN/language.ini") << "[SYSTEM]\nLanguage=English\n";
  std::ofstream(data / "language/EN/html/hk_00010.htm") << "<p>help</p>";
  InstallInputs in;
  in.data_folder = data;
  in.language_file = data / "language/EN/language.ini";
  in.help_folder = data / "language/EN/html";
  in.display_name = "..";  // text 78 steers nothing
  in.settings_name = "";
  in.help_name = "../..";
  testing::FakeInstallSystem system;
  CInstallEngine engine(system, in, nullptr);
  ASSERT_EQ(engine.Run(0), 0) << engine.failure();
  const fs::path dir = InstallPaths::InstallDir();

  // The product's rule, through the installed library.
  void* library = ::dlopen((dir / "TR_AHFW7.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto set = reinterpret_cast<PFN_SetFirewall>(::dlsym(library, "SetFirewall"));
  std::int32_t o[5] = {};
  ASSERT_EQ(set(u"Airhop", platform::Utf8ToUtf16((dir / "KVP_AH").string()).c_str(), &o[0], &o[1], &o[2], &o[3], &o[4]), 0);
  ::dlclose(library);

  // The cases: a user's log; "ipp20" a link to a sentinel holding a listed name; a link in place of
  // a listed file; a listed file in upper case; "AppPath" naming the user's folder.
  std::ofstream(dir / "user.log") << "mine";
  const fs::path sentinel = r / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "ippj.so") << "keep";
  fs::remove_all(dir / "ipp20");
  fs::create_directory_symlink(sentinel, dir / "ipp20");
  fs::remove(dir / "x64driver/KVP_AHAU.inf");
  fs::create_symlink(sentinel / "ippj.so", dir / "x64driver/KVP_AHAU.inf");
  fs::rename(dir / "language.ini", dir / "LANGUAGE.INI");
  {
    platform::RegKey parent;
    ASSERT_EQ(parent.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
    const std::u16string path = platform::Utf8ToUtf16(user.string());
    parent.SetValue(regvalue::kAppPath, platform::kRegSz, path.c_str(), (path.size() + 1) * 2);
  }
  const auto planted = airhop::testing::SnapshotTree(r, skip);

  // As an administrator would: no switch, OK, and the copy runs with "/TUI".
  const fs::path log = r / "dialogs.log";
  auto first = platform::SpawnedProcess::Spawn(
      {.program = dir / "KVP_AHUi",
       .environment = std::vector<std::string>{"AIRHOP_SYSROOT=" + r.string(), "AIRHOP_INSTALLER_ANSWERS=ok",
                                               "AIRHOP_INSTALLER_LOG=" + log.string(), "AIRHOP_SETUP_SHORT_WAITS=1",
                                               "AIRHOP_WINVER=7", "AIRHOP_WIN64=1", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Wait(60000).code, kUninstallDone);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (ReadWholeFile(log).find("progress") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(ReadWholeFile(log).find("progress 0 29 85 98 100"), std::string::npos) << ReadWholeFile(log);
  // The copy's process may still be ending: its last step is the record's removal, before 100.

  // What stays: the user's log with its folder, the links (with the folder of one), the sentinels,
  // the user's folder untouched and its stub never run, the uninstaller's copy (skipped above).
  std::map<std::string, std::string> expected = before;
  for (const char* kept : {"opt/airhop", "opt/airhop/user.log", "opt/airhop/ipp20", "opt/airhop/x64driver",
                           "opt/airhop/x64driver/KVP_AHAU.inf", "sentinel", "sentinel/ippj.so"}) {
    ASSERT_TRUE(planted.count(kept)) << kept;
    expected[kept] = planted.at(kept);
  }
  const auto after = airhop::testing::SnapshotTree(r, skip);
  EXPECT_FALSE(fs::exists(user / "ran"));
  EXPECT_EQ(airhop::testing::TreeDifferences(expected, after), "");
  EXPECT_TRUE(fs::exists(CWV_UnInstallerApp::CopyFolder() / kUninstallerProgram));
}

}  // namespace
}  // namespace airhop::setup
