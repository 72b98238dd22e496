/*
 * Tests the key launcher against a temporary system root. A fixture builds a key folder containing
 * a launcher placeholder, a cabinet holding a small medium with its manifest, and three version
 * files. It runs CKVP_AHSetApp with open and message functions that only record their calls. The
 * tests cover a successful unpack and start, and a set of broken keys that must start nothing,
 * write nothing outside the temporary folder and show the damaged-key box. They also cover an old
 * or linked temporary folder and the order of mutexes and throttle, using a forked mutex holder. A
 * final test runs the built launcher as the user nobody.
 */
#include "setup/launcher/key_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/language/own_texts.h"
#include "app/settings/product_keys.h"
#include "platform/cabinet/testing/cab_writer.h"
#include "platform/core/sysroot.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/value_file.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_paths.h"
#include "setup/launcher/update_throttle.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using platform::testing::CabFile;

// A missing file reads as an empty string, which the polling loop in the program test relies on.
std::string Read(const fs::path& file) {
  std::stringstream s;
  s << std::ifstream(file).rdbuf();
  return s.str();
}

// The installer KVP_AHSE comes first and the other entries use backslash names with the upper-case
// AHDATA spelling. Several broken-key cases edit entries by index.
std::vector<CabFile> MediumFiles() {
  return {{"KVP_AHSE", "#!/bin/sh\n"},
          {"AHDATA\\AH.cab", "program cabinet"},
          {"AHDATA\\language\\EN\\language.ini", "[Lang]\n"},
          {"License\\License.EN", "licence"}};
}

// The key's cabinet: the medium and its manifest inside.
std::string KeyCabinet(std::vector<CabFile> files, const std::vector<CabFile>& listed) {
  // The manifest describes `listed`, not `files`, so a case can make the cabinet's content and its
  // manifest disagree.
  files.push_back({kMediaManifest, platform::testing::ManifestOf(listed).Format()});
  return platform::testing::WriteCabinet(files);
}

class KeyLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key's application folder lies below "media" in the root, and Outside skips that part of
    // the tree.
    key_ = root_.path() / "media/key/System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
    fs::create_directories(key_);
    // A placeholder file whose only role is to make the key folder the parent of env.program.
    std::ofstream(key_ / "KVP_AHSet") << "launcher";
    // By default the manifest matches the content exactly, so the unspoilt key unpacks cleanly.
    PutCabinet(KeyCabinet(MediumFiles(), MediumFiles()));
    // The key's own spellings: the launcher asks for "DATA.cab".
    Write("AHVer", std::string("\x7e\0\0\0", 4));
    // Each version file gets distinct four-byte content, so the tests can tell the copies apart.
    Write("AHSubVer", std::string("\x01\0\0\0", 4));
    Write("AHAUVer", std::string("\x64\0\0\0", 4));
  }
  void Write(const char* name, const std::string& bytes) { std::ofstream(key_ / name, std::ios::binary) << bytes; }
  // The key spells the cabinet "Data.cab" while the launcher asks for "DATA.cab", which exercises
  // the case-insensitive lookup.
  void PutCabinet(const std::string& bytes) { Write("Data.cab", bytes); }

  LauncherEnvironment Env() {
    LauncherEnvironment env;
    env.program = key_ / "KVP_AHSet";
    // A 20 ms retry gap keeps a 20-attempt update run short in the tests that do not override it.
    env.mutex_retry_ms = 20;
    // Records each start instead of running anything and reports success, so StartInstaller's path
    // and arguments can be checked.
    env.open = [this](const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
      started_.push_back({program, arguments, folder});
      return true;
    };
    env.show_message = [this](const ui::MessageBoxRequest& box) { boxes_.push_back(box); };
    return env;
  }
  // An environment with an empty program path is replaced by Env(), so callers can pass one only
  // when they need different settings.
  int Run(std::vector<std::string> arguments = {}, LauncherEnvironment env = {}) {
    if (env.program.empty()) env = Env();
    CKVP_AHSetApp app(std::move(env));
    return app.InitInstance(arguments);
  }
  // Everything below the root except the key and the temporary data folder.
  std::vector<std::string> Outside() {
    std::vector<std::string> out;
    const fs::path temp = CKVP_AHSetApp::TempDataFolder();
    for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path p = it->path();
      // rfind(prefix, 0) == 0 is a starts-with test: everything in the temporary data folder and
      // below "media" is skipped.
      if (p.string().rfind(temp.string(), 0) == 0 || p.string().rfind((root_.path() / "media").string(), 0) == 0) {
        continue;
      }
      // Only files are listed, so a folder created by the run does not change the comparison.
      if (!it->is_directory()) out.push_back(p.lexically_relative(root_.path()).string());
    }
    return out;
  }

  struct Start {
    fs::path program;
    std::vector<std::string> arguments;
    fs::path folder;
  };
  testing::TempSysRoot root_;
  fs::path key_;
  std::vector<Start> started_;
  std::vector<ui::MessageBoxRequest> boxes_;
};

TEST_F(KeyLauncherTest, UnpacksTheMediumAddsTheVersionFilesAndStartsTheInstaller) {
  EXPECT_EQ(Run({"/DRIVE", "E:"}), kLauncherStarted);
  const fs::path temp = CKVP_AHSetApp::TempDataFolder();
  ASSERT_EQ(started_.size(), 1u);
  // The installer is started by its path inside the temporary data folder, and that folder is also
  // its working folder.
  EXPECT_EQ(started_[0].program, temp / "KVP_AHSE");
  EXPECT_EQ(started_[0].arguments, (std::vector<std::string>{"/autorun", "/DRIVE", "E:"}));
  EXPECT_EQ(started_[0].folder, temp);
  // The version files land in the medium's own data folder, spelled as the cabinet spells it.
  EXPECT_EQ(Read(temp / "AHDATA/AHVer"), std::string("\x7e\0\0\0", 4));
  EXPECT_EQ(Read(temp / "AHDATA/AHSubVer"), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(Read(temp / "AHDATA/AHAUVer"), std::string("\x64\0\0\0", 4));
  // Only the cabinet's AHDATA spelling may exist. A second "AHData" folder would mean the
  // case-insensitive lookup failed.
  EXPECT_FALSE(fs::exists(temp / "AHData"));
  EXPECT_EQ(Read(temp / "AHDATA/AH.cab"), "program cabinet");
  // The copied cabinet is kept in the folder next to the extracted medium.
  EXPECT_TRUE(fs::exists(temp / kKeyCabinet));
  struct stat st {};
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The run-once clean-up names the folder, and both mutexes are free again for the installer.
  platform::RegKey run_once;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(run_once.Open(platform::RegRoot::kCurrentUser, kRunOnceKeyPath, platform::kKeyRead), platform::kRegOk);
  ASSERT_EQ(run_once.QueryValue(kRunOnceTempValue, &type, &data), platform::kRegOk);
  // The run-once value must hold exactly the temporary folder's path.
  EXPECT_EQ(platform::Utf8FromRegSz(data), temp.string());
  // Neither mutex may still exist after a successful run, or the installer could not take them.
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\TARVO_Airhop_Inst_Mutex"));
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));
  EXPECT_TRUE(boxes_.empty());
}

// `name` becomes the parameterised test's name and `spoil` damages the fixture's key before the
// run.
struct BrokenKey {
  const char* name;
  std::function<void(KeyLauncherTest&)> spoil;
};

// The using-declarations make the protected helpers public in BrokenKeys, so the spoil lambdas can
// reach them through a cast.
class BrokenKeys : public KeyLauncherTest, public ::testing::WithParamInterface<BrokenKey> {
 public:
  using KeyLauncherTest::PutCabinet;
  using KeyLauncherTest::key_;
};

TEST_P(BrokenKeys, StartNothingWriteNothingOutsideTheTemporaryFolderAndSayTheKeyIsDamaged) {
  // The user temporary folder is created before the snapshot, so it does not appear as a change.
  fs::create_directories(platform::SysRoot::UserTempDir());  // so that "outside" is judged on a made root
  const std::vector<std::string> before = Outside();
  GetParam().spoil(*this);
  EXPECT_EQ(Run(), kLauncherFailed);
  EXPECT_TRUE(started_.empty());
  // One box, without an owner, that the key is damaged and how to repair it.
  ASSERT_EQ(boxes_.size(), 1u);
  // The box must start with the damaged-key text and also mention KVP_AHRV.
  EXPECT_EQ(boxes_[0].text.rfind(own_text::kKeyDamaged, 0), 0u) << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("KVP_AHRV"), std::string::npos);
  EXPECT_EQ(boxes_[0].type, ui::MB_ICONERROR);
  // The caption comes from the built-in texts, not from the key's language files.
  EXPECT_EQ(boxes_[0].caption, "Airhop Connection Ver.1.26");
  std::vector<std::string> after = Outside();
  // Paths containing registry, locks or .config are left out of the comparison; every other file
  // outside must be unchanged.
  std::erase_if(after, [](const std::string& p) { return p.find("registry") != std::string::npos || p.find("locks") != std::string::npos || p.find(".config") != std::string::npos; });
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Key, BrokenKeys,
    ::testing::Values(
        BrokenKey{"NoAHVer", [](KeyLauncherTest& t) { fs::remove(static_cast<BrokenKeys&>(t).key_ / "AHVer"); }},
        BrokenKey{"NoAHSubVer", [](KeyLauncherTest& t) { fs::remove(static_cast<BrokenKeys&>(t).key_ / "AHSubVer"); }},
        BrokenKey{"NoAHAUVer", [](KeyLauncherTest& t) { fs::remove(static_cast<BrokenKeys&>(t).key_ / "AHAUVer"); }},
        BrokenKey{"NoCabinet", [](KeyLauncherTest& t) { fs::remove(static_cast<BrokenKeys&>(t).key_ / "Data.cab"); }},
        BrokenKey{"DamagedCabinet",
                  [](KeyLauncherTest& t) {
                    std::string cab = KeyCabinet(MediumFiles(), MediumFiles());
                    // Cutting the last 20 bytes leaves a cabinet that must fail to read or
                    // extract.
                    static_cast<BrokenKeys&>(t).PutCabinet(cab.substr(0, cab.size() - 20));
                  }},
        BrokenKey{"NoManifestInside",
                  [](KeyLauncherTest& t) {
                    // A cabinet with the right entries but no Media.manifest at all.
                    static_cast<BrokenKeys&>(t).PutCabinet(platform::testing::WriteCabinet(MediumFiles()));
                  }},
        BrokenKey{"ManifestMismatch",
                  [](KeyLauncherTest& t) {
                    auto listed = MediumFiles();
                    // The manifest lists different content for AH.cab, so its size and hash cannot
                    // match the real entry.
                    listed[1].data = "another program cabinet";
                    static_cast<BrokenKeys&>(t).PutCabinet(KeyCabinet(MediumFiles(), listed));
                  }},
        BrokenKey{"UnlistedFile",
                  [](KeyLauncherTest& t) {
                    auto files = MediumFiles();
                    // The extra entry is absent from the manifest, which must be enough to refuse
                    // the whole cabinet.
                    files.push_back({"extra", "x"});
                    static_cast<BrokenKeys&>(t).PutCabinet(KeyCabinet(files, MediumFiles()));
                  }},
        BrokenKey{"TraversalName",
                  [](KeyLauncherTest& t) {
                    auto files = MediumFiles();
                    files.push_back({"..\\..\\escaped", "x"});
                    // The escaping name is listed in the manifest too, so only the name check can
                    // refuse it.
                    static_cast<BrokenKeys&>(t).PutCabinet(KeyCabinet(files, files));
                  }},
        BrokenKey{"NoInstallerInTheMedium",
                  [](KeyLauncherTest& t) {
                    auto files = MediumFiles();
                    // Removing the installer from both content and manifest lets extraction
                    // succeed, so the failure comes from StartInstaller and must still count as a
                    // key fault.
                    files.erase(files.begin());
                    static_cast<BrokenKeys&>(t).PutCabinet(KeyCabinet(files, files));
                  }}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeyLauncherTest, AnOldTemporaryFolderIsEmptiedWithoutFollowingItsLinks) {
  const fs::path temp = CKVP_AHSetApp::TempDataFolder();
  const fs::path sentinel = root_.path() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "file") << "keep";
  fs::create_directories(temp / "old");
  std::ofstream(temp / "old/stale") << "stale";
  fs::create_directory_symlink(sentinel, temp / "AHDATA");
  fs::create_symlink(sentinel / "file", temp / "KVP_AHSE");
  ::chmod(temp.c_str(), 0755);
  EXPECT_EQ(Run(), kLauncherStarted);
  EXPECT_EQ(Read(sentinel / "file"), "keep");
  // Comparing to the end iterator with == false checks that the sentinel folder is still not
  // empty.
  EXPECT_EQ(fs::directory_iterator(sentinel) == fs::directory_iterator(), false);
  // The version files must not be written through the old AHDATA link into the sentinel.
  EXPECT_FALSE(fs::exists(sentinel / "AHVer"));
  EXPECT_FALSE(fs::exists(temp / "old"));
  // The link was removed by the clearing, so AHDATA is now a real folder created by extraction.
  EXPECT_FALSE(fs::is_symlink(temp / "AHDATA"));
  struct stat st {};
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(KeyLauncherTest, ATemporaryFolderThatIsALinkIsRefused) {
  const fs::path temp = CKVP_AHSetApp::TempDataFolder();
  const fs::path sentinel = root_.path() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "file") << "keep";
  // The data folder itself is a link to a folder, which PrepareFolder must refuse before writing
  // anything.
  fs::create_directory_symlink(sentinel, temp);
  EXPECT_EQ(Run(), kLauncherFailed);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(Read(sentinel / "file"), "keep");
  EXPECT_FALSE(fs::exists(sentinel / kKeyCabinet));
  // Not the key's fault: the box names the folder.
  ASSERT_EQ(boxes_.size(), 1u);
  // A folder fault gives the unusable-folder box, which must name the folder.
  EXPECT_EQ(boxes_[0].text.rfind(own_text::kTemporaryFolderUnusable, 0), 0u) << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find(temp.string()), std::string::npos) << boxes_[0].text;
}

// A holder of the main program's mutex in another process, until `release` is written to or the
// holder is killed.
struct MutexHolder {
  pid_t pid = -1;
  int release = -1;
  explicit MutexHolder(const char* name) {
    int ready[2], stop[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(stop), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(stop[1]);
      ::close(ready[0]);
      platform::NamedMutex m;
      // The child reports 'y' only when Create returns a false value, and the parent's check
      // requires 'y'.
      const bool ok = !m.Create(name);
      char c = ok ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char c = 0;
    // The constructor returns only after the child reports, so the mutex is already held when a
    // test runs the launcher.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release = stop[1];
  }
  void Release() {
    // Closing the write end gives the child end-of-file, and waitpid reaps it. Resetting both
    // fields makes a second call, such as the destructor's, do nothing.
    if (release >= 0) ::close(release);
    release = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~MutexHolder() { Release(); }
};

TEST_F(KeyLauncherTest, TheThrottleWritesItsStampEvenWhenTheMutexesAreTaken) {
  platform::RegKey parent;
  ASSERT_EQ(parent.Create(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
  // An update offer stamped three seconds ago, stored where the throttle reads it.
  const SystemTimeBytes offer = EncodeSystemTime(std::chrono::system_clock::now() - std::chrono::seconds(3));
  parent.SetValue(regvalue::kExecUpdateTime, platform::kRegBinary, offer.data(), offer.size());
  MutexHolder main_program("Global\\TARVO_Airhop_Mutex");
  // The held main mutex keeps the launcher away, but the throttle must already have run.
  EXPECT_EQ(Run(), kLauncherStayedAway);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(parent.QueryValue(regvalue::kExecUpdateTime2, &type, &data), platform::kRegOk);
  // The throttle's second stamp must be written and be 16 bytes long, showing it ran before the
  // mutex check.
  EXPECT_EQ(data.size(), 16u);
  EXPECT_TRUE(started_.empty());
}

TEST_F(KeyLauncherTest, UpdateWaitsForTheMainProgramAndLeavesTheThrottleAlone) {
  platform::RegKey parent;
  ASSERT_EQ(parent.Create(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
  const SystemTimeBytes offer = EncodeSystemTime(std::chrono::system_clock::now());
  parent.SetValue(regvalue::kExecUpdateTime, platform::kRegBinary, offer.data(), offer.size());
  auto holder = std::make_unique<MutexHolder>("Global\\TARVO_Airhop_Mutex");
  LauncherEnvironment env = Env();
  // 20 attempts 500 ms apart give the holder, which releases after two seconds, plenty of room.
  env.mutex_retry_ms = 500;  // 20 attempts: the main program has about ten seconds to end
  // The main program ends two seconds into the launcher's attempts.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    holder->Release();
  });
  EXPECT_EQ(Run({"/update"}, env), kLauncherStarted);
  release.join();
  ASSERT_EQ(started_.size(), 1u);
  // "/update" is passed on to the installer after "/autorun".
  EXPECT_EQ(started_[0].arguments, (std::vector<std::string>{"/autorun", "/update"}));
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(parent.QueryValue(regvalue::kExecUpdateTime, &type, &data), platform::kRegOk);
  // In update mode the throttle is skipped, so the offer stays and no second stamp appears.
  EXPECT_NE(parent.QueryValue(regvalue::kExecUpdateTime2, &type, &data), platform::kRegOk);
}

TEST_F(KeyLauncherTest, UpdateGivesUpWhenTheMainProgramNeverEnds) {
  MutexHolder main_program("Global\\TARVO_Airhop_Mutex");
  // With the default 20 ms gap, the 20 attempts end quickly with the stay-away code.
  EXPECT_EQ(Run({"/update"}), kLauncherStayedAway);
  EXPECT_TRUE(started_.empty());
  // The launcher returns before touching the temporary folder, so it is never created.
  EXPECT_FALSE(fs::exists(CKVP_AHSetApp::TempDataFolder()));
}

}  // namespace
}  // namespace airhop::setup

namespace airhop::setup {
namespace {

// The built launcher, run as the user nobody on a key in the drive map, starts the medium's installer
// as that user with "/autorun" and its arguments.
TEST(KeyLauncherProgramTest, RunsAsAnOrdinaryUserFromAKeyInTheDriveMap) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to the user nobody needs root";
  airhop::testing::TempSysRoot root;
  const fs::path r = root.path();
  // The test names user nobody and its group 65534; the child process drops to them.
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  // The root must be readable and searchable by nobody once the child has dropped root.
  fs::permissions(r, fs::perms(0755));
  const fs::path mount = r / "media/KEY";
  const fs::path key = mount / "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
  fs::create_directories(key);
  fs::create_directories(r / "run/airhop");
  fs::create_directories(r / "tmp");
  // A world-writable sticky tmp in which the launcher can make the user's own folder.
  fs::permissions(r / "tmp", fs::perms(01777));
  // The shared folders as root made them for the desktop users' group (nobody's group here).
  for (const char* shared : {"run/airhop/locks", "run/airhop/sock", "run/airhop/shm"}) {
    fs::create_directories(r / shared);
    ASSERT_EQ(::chown((r / shared).c_str(), 0, kNogroup), 0);
    // Owned by root, group nogroup, mode 03771: set-group-ID and sticky, full access for owner and
    // group, search only for others.
    ASSERT_EQ(::chmod((r / shared).c_str(), 03771), 0);
  }
  fs::create_directories(r / "home/65534/.config");
  ASSERT_EQ(::chown((r / "home/65534").c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chown((r / "home/65534/.config").c_str(), kNobody, kNogroup), 0);
  // The drive map entry binds E: to the mount folder that holds the key.
  std::ofstream(r / "run/airhop/drives") << "E: " << mount.string() << " removable\n";
  fs::copy_file(airhop::testing::BinDir() / "KVP_AHSet", key / "KVP_AHSet");
  fs::permissions(key / "KVP_AHSet", fs::perms(0755));
  std::vector<CabFile> medium = MediumFiles();
  // The installer script writes its uid and arguments to "started" beside itself, showing who ran
  // it and how.
  medium[0].data = "#!/bin/sh\necho \"$(id -u) $*\" > \"$(dirname \"$0\")/started\"\n";
  platform::Manifest listed;
  const platform::Manifest plain = platform::testing::ManifestOf(medium);
  for (const auto& [name, entry] : plain.entries()) {
    platform::ManifestEntry e = entry;
    // Only the installer is listed as executable, so extraction gives it mode 0755 and it can run.
    if (name == "KVP_AHSE") e.mode = 0755;
    listed.Add(name, e);
  }
  medium.push_back({kMediaManifest, listed.Format()});
  // Here the key uses the launcher's own "DATA.cab" spelling.
  std::ofstream(key / "DATA.cab", std::ios::binary) << platform::testing::WriteCabinet(medium);
  std::ofstream(key / "AHVer", std::ios::binary) << std::string("\x7e\0\0\0", 4);
  std::ofstream(key / "AHSubVer", std::ios::binary) << std::string("\x01\0\0\0", 4);
  std::ofstream(key / "AHAUVer", std::ios::binary) << std::string("\x64\0\0\0", 4);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {kNogroup};
    // Groups and group ID are dropped before the user ID, because once the user ID is nobody the
    // others cannot be changed. Exit code 90 marks a failed switch.
    if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
    const std::string program = (key / "KVP_AHSet").string();
    // AIRHOP_SYSROOT points the launcher at the temporary root, and only these two variables are
    // passed.
    const std::string sysroot = "AIRHOP_SYSROOT=" + r.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/DRIVE"), const_cast<char*>("E:"), nullptr};
    char* const envp[] = {const_cast<char*>(sysroot.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kLauncherStarted);
  // The user's private temporary folder in this root is tmp/airhop-<uid>, with the data folder
  // inside it.
  const fs::path temp = r / "tmp/airhop-65534" / kDataTempName;
  // The launcher does not wait for the installer, so the test polls up to 30 seconds for its
  // output.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Read(temp / "started").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The installer ran as uid 65534 with "/autorun" followed by the launcher's own arguments.
  EXPECT_EQ(Read(temp / "started"), "65534 /autorun /DRIVE E:\n");
  struct stat st {};
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  // The temporary data folder must belong to the user who ran the launcher.
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(Read(temp / "AHDATA/AHVer"), std::string("\x7e\0\0\0", 4));
}

}  // namespace
}  // namespace airhop::setup
