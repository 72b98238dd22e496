// The installer program's boxes on a screen, as the user meets them: a refused medium says so in a
// box with the installer's title and what was wrong, and the program ends (non-zero) once the user
// answers it. With $AIRHOP_SCREENSHOT_DIR set, the box is also kept there as a PNG.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/language/language_table.h"
#include "setup/engine/install_paths.h"
#include "tests/support/install_fixture.h"
#include "tests/support/window_probe.h"
#include "tests/support/xvfb.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using airhop::testing::InstallerRun;
using airhop::testing::InstallFixture;

constexpr auto kShowLimit = std::chrono::seconds(60);

TEST(InstallerOnScreenTest, ARefusedMediumIsToldInABoxAndTheInstallerEndsWhenAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
  if (const std::string why = airhop::testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  InstallFixture machine;
  ASSERT_TRUE(machine.ok()) << machine.error();
  airhop::testing::Xvfb desktop({"1024x768x24"});
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  airhop::testing::WindowProbe probe(desktop.display());
  ASSERT_TRUE(probe.ok());
  // A link in place of the program cabinet: the elevated copy refuses the medium before any dialog.
  const fs::path cabinet = machine.MediaFolder() / kDataFolder / kProgramCabinet;
  fs::copy_file(cabinet, machine.outside() / kProgramCabinet);
  fs::remove(cabinet);
  fs::create_symlink(machine.outside() / kProgramCabinet, cabinet);

  InstallerRun run;
  std::thread installer([&] {
    run = machine.RunInstaller({"/DRIVE", "E:"}, {.answers = "", .display = desktop.display(), .timeout_ms = 120000});
  });
  CLanguageTable table(TextVariant::kInstaller);
  table.LoadDefaultTable();
  const std::string caption = table.Text(78) + kVersionSuffix;
  std::string seen;
  const platform::DesktopWindowId box = probe.WaitForText(caption, table.Text(16), kShowLimit, &seen);
  EXPECT_NE(box, 0u) << "read: " << seen;
  if (box != 0) {
    EXPECT_TRUE(airhop::testing::ShowsText(seen, "installation medium: AHDATA/AH.cab")) << seen;
    if (const char* folder = std::getenv("AIRHOP_SCREENSHOT_DIR")) {
      EXPECT_TRUE(probe.Capture(box).save(QString::fromStdString((fs::path(folder) / "installer_refused_medium.png").string()), "PNG"));
    }
    EXPECT_TRUE(probe.PressKey(box, XK_Return));
  }
  installer.join();
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_FALSE(probe.Shown(caption));
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir()));
}

// The maintenance tool on the key as users make it (the FAT image, mounted for the desktop user), as
// pkexec starts it for that user: it trusts the folders that user owns and shows its licence page
// instead of ending at once; Disagree (the default button) ends it.
TEST(InstallerOnScreenTest, TheMaintenanceToolOnTheKeyShowsItsLicenceWhenElevatedForTheDesktopUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the key needs root";
  if (const std::string why = airhop::testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  InstallFixture machine;
  ASSERT_TRUE(machine.ok()) << machine.error();
  ASSERT_TRUE(machine.MountKeyImage()) << machine.error();
  airhop::testing::Xvfb desktop({"1024x768x24"});
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  airhop::testing::WindowProbe probe(desktop.display());
  ASSERT_TRUE(probe.ok());

  InstallerRun run;
  std::thread tool([&] {
    run = machine.RunInstaller({"/adminrun"}, {.answers = "", .display = desktop.display(), .timeout_ms = 120000},
                               machine.KeyRoot() / "KVP_AHRV.exe");
  });
  const std::string caption = "Airhop Connection Maintenance Tools";
  std::string seen;
  const platform::DesktopWindowId page =
      probe.WaitForText(caption, "This software and its documentation are licensed, not sold.", kShowLimit, &seen);
  EXPECT_NE(page, 0u) << "read: " << seen;
  if (page != 0) {
    if (const char* folder = std::getenv("AIRHOP_SCREENSHOT_DIR")) {
      EXPECT_TRUE(probe.Capture(page).save(QString::fromStdString((fs::path(folder) / "maintenance_tool_from_key.png").string()), "PNG"));
    }
    EXPECT_TRUE(probe.PressKey(page, XK_Return));
  }
  tool.join();
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_FALSE(probe.Shown(caption));
}

}  // namespace
}  // namespace airhop::setup
