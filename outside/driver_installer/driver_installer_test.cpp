/*
 * Exercises the driver installer through both of its entry points: the shared library, loaded with
 * dlopen and bound by symbol name, and the 64-bit helper program, run as a child process. Each
 * test starts from a fresh temporary system root that holds a package with an INF and a driver
 * file at its top and a second pair under x64driver. The tests then check what lands in the driver
 * store and the drivers folder. Both entry points report success as nonzero, so an expectation of
 * 0 means a refusal.
 */
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::outside {
namespace {

namespace fs = std::filesystem;

// The Models section names the one hardware id the installer knows. Store copies are compared
// against these exact bytes, so this text must keep that id in it.
constexpr char kInf[] =
    "[Version]\nSignature=\"$CHICAGO$\"\n[Models]\n%TRPVADAH_Simple.DeviceDesc%=Simple,*TRPVADAHSimple\n"
    "[Strings]\nTRPVADAH_Simple.DeviceDesc=\"TARVO Projector AH Audio Device\"\n";

// Creates the parent folders first, so package subfolders need no separate setup.
void Put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so a comparison fails instead of throwing.
std::string Get(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DriverInstallerTest : public ::testing::Test {
 protected:
  // The two driver files differ in content so that a test can tell which package was installed;
  // store_ and driver_ are the paths the installs are expected to write.
  void SetUp() override {
    package_ = root_.path() / "opt/airhop";
    Put(package_ / "KVP_AHAU.inf", kInf);
    Put(package_ / "KVP_AHAU.sys", "driver bytes");
    Put(package_ / "x64driver/KVP_AHAU.inf", kInf);
    Put(package_ / "x64driver/KVP_AHAU.sys", "64-bit driver bytes");
    store_ = root_.path() / "var/lib/airhop/windows/inf";
    driver_ = root_.path() / "var/lib/airhop/windows/system32/drivers/KVP_AHAU.sys";
  }

  testing::TempSysRoot root_;
  fs::path package_, store_, driver_;
};

TEST_F(DriverInstallerTest, TheLibraryPlacesThePackageOnceAndRefusesWhatItDoesNotKnow) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace; dlsym still finds them
  // through the handle.
  void* library = ::dlopen((testing::BinDir() / "KVP_ID.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Install = int (*)(const char*, const char*, int*);
  using Uninstall = int (*)(const char*);
  auto install = reinterpret_cast<Install>(::dlsym(library, "InstallDriver"));
  auto uninstall = reinterpret_cast<Uninstall>(::dlsym(library, "UnInstallDriver"));
  ASSERT_NE(install, nullptr);
  ASSERT_NE(uninstall, nullptr);

  const std::string inf = (package_ / "KVP_AHAU.inf").string();
  // Starts at -1 so the next check shows that a refusal actually wrote a reason.
  int detail = -1;
  // An unknown hardware id is refused with EINVAL before any file is read.
  EXPECT_EQ(install("*OTHERDEVICE", inf.c_str(), &detail), 0);
  EXPECT_NE(detail, 0);
  // A missing INF fails in ReadFile before anything is written, so the store stays empty.
  EXPECT_EQ(install("*TRPVADAHSimple", (package_ / "missing.inf").c_str(), &detail), 0);
  EXPECT_FALSE(fs::exists(store_ / "oem0.inf"));

  // The store starts empty, so the first successful install takes the name oem0.inf.
  ASSERT_NE(install("*TRPVADAHSimple", inf.c_str(), &detail), 0);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(Get(store_ / "oem0.inf"), kInf);
  EXPECT_EQ(Get(driver_), "driver bytes");
  // The same package again reuses its copy in the store.
  ASSERT_NE(install("*TRPVADAHSimple", inf.c_str(), &detail), 0);
  // StoreName finds oem0.inf holding identical bytes and returns it, so no second name is taken.
  EXPECT_FALSE(fs::exists(store_ / "oem1.inf"));

  // Uninstalling the known id succeeds but removes no files; an unknown id returns 0.
  EXPECT_NE(uninstall("*TRPVADAHSimple"), 0);
  EXPECT_EQ(uninstall("*OTHERDEVICE"), 0);
  ::dlclose(library);
}

// The "other" INF lacks the hardware id, and the "linked" INF is a symlink to a valid INF, which
// ReadFile refuses because it opens with O_NOFOLLOW.
TEST_F(DriverInstallerTest, TheLibraryRefusesAnInfThatDoesNotNameTheDeviceOrALinkInItsPlace) {
  Put(package_ / "other/KVP_AHAU.inf", "[Version]\n");
  Put(package_ / "other/KVP_AHAU.sys", "x");
  fs::create_directories(package_ / "linked");
  fs::create_symlink(package_ / "KVP_AHAU.inf", package_ / "linked/KVP_AHAU.inf");
  void* library = ::dlopen((testing::BinDir() / "KVP_ID.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto install = reinterpret_cast<int (*)(const char*, const char*, int*)>(::dlsym(library, "InstallDriver"));
  int detail = 0;
  EXPECT_EQ(install("*TRPVADAHSimple", (package_ / "other/KVP_AHAU.inf").c_str(), &detail), 0);
  EXPECT_EQ(install("*TRPVADAHSimple", (package_ / "linked/KVP_AHAU.inf").c_str(), &detail), 0);
  // Both attempts stop before the driver file is written.
  EXPECT_FALSE(fs::exists(driver_));
  ::dlclose(library);
}

// Only the last two cases succeed: the uninstall, and the install whose quoted INF path has its
// quotes stripped by the helper. The other cases each lack a device, an INF or a single action,
// name an unknown id, or carry an unknown argument.
TEST_F(DriverInstallerTest, TheHelperProgramsExitCodeIsNonzeroOnSuccess) {
  const std::string program = (testing::BinDir() / "KVP_ID64").string();
  const std::string inf = (package_ / "x64driver/KVP_AHAU.inf").string();
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{}, 0},
      {{"/INSTALL"}, 0},
      {{"/INSTALL", "/DEV:*TRPVADAHSimple"}, 0},
      {{"/INSTALL", "/INF:" + inf, "/DEV:*OTHER"}, 0},
      {{"/INSTALL", "/UNINSTALL", "/DEV:*TRPVADAHSimple"}, 0},
      {{"/INSTALL", "/INF:" + inf, "/DEV:*TRPVADAHSimple", "/EXTRA"}, 0},
      {{"/UNINSTALL", "/DEV:*TRPVADAHSimple"}, 1},
      {{"/INSTALL", "/INF:\"" + inf + "\"", "/DEV:*TRPVADAHSimple"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    // On failure, the joined arguments identify which case failed.
    EXPECT_EQ(testing::RunProgram(argv), c.exit_code) << joined;
  }
  // The quoted-path case installed the x64driver pair; its INF has the same bytes as kInf, so
  // oem0.inf matches.
  EXPECT_EQ(Get(driver_), "64-bit driver bytes");
  EXPECT_EQ(Get(store_ / "oem0.inf"), kInf);
}

}  // namespace
}  // namespace airhop::outside
