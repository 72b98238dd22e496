// Key arrival with stub programs in the installation folder that record who ran them and how.
#include "service/daemon/key_arrival.h"

#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/ipc/admission.h"
#include "platform/process/run_as_user.h"
#include "platform/sync/named_mutex.h"
#include "platform/drives/drive_map.h"
#include "platform/ipc/client.h"
#include "tests/support/child_process.h"
#include "tests/support/systemctl_stand_in.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/user_fuse_mount.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;
using platform::SysRoot;
using testing::SystemctlStandIn;

constexpr uid_t kDesktopUser = 4700;

class KeyArrivalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.path().c_str(), 0755);  // the desktop user runs programs below it
    records_ = root_.path() / "records";
    fs::create_directories(records_);
    ::chmod(records_.c_str(), 01777);
    ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::InstallDir(), 0755));
    for (const char* program : {"KVP_AHAD", "KVP_AH"}) {
      const fs::path path = SysRoot::InstallDir() / program;
      // Its environment first, so that it is whole once the program's line is in the log.
      std::ofstream(path) << "#!/bin/sh\nenv > " << records_.string() << "/$(basename \"$0\").$(id -u).env\n"
                          << "echo \"$(id -u) $(basename \"$0\") $* in $(pwd)\" >> " << (records_ / "log").string() << "\n";
      ::chmod(path.c_str(), 0755);
    }
    parameters_.console_user = std::to_string(kDesktopUser);
  }

  // A volume below the test root, with the key's marker folder when asked (spelled in lower case:
  // the key's file system is found without case).
  fs::path Volume(const std::string& name, bool marker) {
    const fs::path mount = root_.path() / "media" / name;
    fs::create_directories(marker ? mount / "system/apps/fbb21584-a891-4030-a5c1-d979aeb6cbc5" : mount);
    return mount;
  }

  void WriteMap(const std::string& text) {
    ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::DrivesMap().parent_path(), 0755));
    std::ofstream(SysRoot::DrivesMap()) << text;
    ::chmod(SysRoot::DrivesMap().c_str(), 0644);
  }

  // The records of the programs that ran, once `count` have arrived.
  std::vector<std::string> Records(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::ifstream in(records_ / "log");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The environment `program` last ran with as the desktop user.
  std::map<std::string, std::string> EnvironmentOf(const std::string& program) {
    std::map<std::string, std::string> environment;
    std::ifstream in(records_ / (program + "." + std::to_string(kDesktopUser) + ".env"));
    for (std::string line; std::getline(in, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return environment;
  }

  testing::TempSysRoot root_;
  fs::path records_;
  Parameters parameters_;
  platform::ipc::Server loop_;
};

TEST_F(KeyArrivalTest, TheGuardAndTheMainProgramStartAsTheDesktopUser) {
  WriteMap("");
  KeyArrivalLauncher launcher(parameters_, loop_);
  WriteMap("E: " + Volume("KEY1", true).string() + " removable\n");
  EXPECT_EQ(launcher.Check(), (std::vector<std::string>{"KVP_AHAD E:", "KVP_AH /DEV_ARRVAL /DRIVE E:"}));
  const std::string folder = SysRoot::InstallDir().string();
  EXPECT_EQ(Records(2), (std::vector<std::string>{"4700 KVP_AH /DEV_ARRVAL /DRIVE E: in " + folder,
                                                  "4700 KVP_AHAD E: in " + folder}));
  EXPECT_TRUE(launcher.Check().empty());  // the same key, still there

  // A second key: its guard only, since two keys are present.
  WriteMap("E: " + Volume("KEY1", true).string() + " removable\nF: " + Volume("KEY2", true).string() + " removable\n");
  EXPECT_EQ(launcher.Check(), (std::vector<std::string>{"KVP_AHAD F:"}));
  EXPECT_EQ(Records(3).size(), 3u);
}

// On a PC with several accounts the person at the screen is the one the key's programs belong to:
// the active session's user on the first seat as the login manager records it, while it is a
// person's account; the installed console user otherwise.
TEST_F(KeyArrivalTest, TheProgramsStartAsTheUserAtTheScreen) {
  constexpr uid_t kSeatUser = 65534;  // an account every system has; a person's here (login.defs)
  fs::create_directories(root_.path() / "etc");
  std::ofstream(root_.path() / "etc/login.defs") << "UID_MIN 1000\nUID_MAX 65534\n";
  const fs::path seat = root_.path() / "run/systemd/seats/seat0";
  fs::create_directories(seat.parent_path());
  const auto active = [&](const std::string& lines) {
    std::ofstream(seat) << "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\n" << lines;
    ::chmod(seat.c_str(), 0644);  // as logind leaves it: a record others could write is not believed
  };
  const std::string key = "E: " + Volume("KEY1", true).string() + " removable\n";
  const std::string folder = SysRoot::InstallDir().string();
  WriteMap("");
  KeyArrivalLauncher launcher(parameters_, loop_);
  struct Step {
    const char* what;
    std::string seat_lines;
    uid_t runs_as;
  };
  const Step steps[] = {
      {"another account's session is active", "ACTIVE=4\nACTIVE_UID=65534\nSESSIONS=2 4\nUIDS=4700 65534\n", kSeatUser},
      {"the greeter is at the screen", "ACTIVE=c1\nACTIVE_UID=117\nSESSIONS=c1\nUIDS=117\n", kDesktopUser},
      {"no session is active", "", kDesktopUser},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    active(step.seat_lines);
    WriteMap(key);
    EXPECT_EQ(launcher.Check(), (std::vector<std::string>{"KVP_AHAD E:", "KVP_AH /DEV_ARRVAL /DRIVE E:"}));
    const std::string uid = std::to_string(step.runs_as);
    EXPECT_EQ(Records(2), (std::vector<std::string>{uid + " KVP_AH /DEV_ARRVAL /DRIVE E: in " + folder,
                                                    uid + " KVP_AHAD E: in " + folder}));
    fs::remove(records_ / "log");
    WriteMap("");  // the key pulled before the next step
    EXPECT_TRUE(launcher.Check().empty());
  }
}

// A desktop session keeps its display, Wayland socket, X authority, type and bus in the user's own
// service manager, where the installation's display is only the first user's at install time. The
// key's programs get the session's, asked of the manager as the user, and nothing else it holds;
// without a manager's answer, the installed display as before.
TEST_F(KeyArrivalTest, TheProgramsGetTheSessionFromTheUsersManager) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding over systemctl needs root";
  testing::SystemctlStandIn systemctl;  // before anything of the test starts a thread
  ASSERT_TRUE(systemctl.ok()) << systemctl.failure();
  const fs::path runtime = root_.path() / "run/user" / std::to_string(kDesktopUser);
  fs::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), kDesktopUser, kDesktopUser), 0);
  ::chmod(runtime.c_str(), 0700);
  parameters_.display = ":7";
  const std::string key = "E: " + Volume("KEY1", true).string() + " removable\n";
  const std::string authority = runtime.string() + "/.mutter-Xwaylandauth.X1 Y2";
  using Expected = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* what;
    std::optional<std::string> manager;  // what the manager holds, as systemctl prints it; none: no manager
    Expected expected;                   // unset: must not be there
  };
  const Case cases[] = {
      {"a Wayland session",
       "DISPLAY=:1\nHOME=/home/other\nLD_PRELOAD=/tmp/evil.so\nPATH=/opt/evil/bin\nWAYLAND_DISPLAY=wayland-1\n"
       "XAUTHORITY=$'" + authority + "'\nXDG_CURRENT_DESKTOP=GNOME\nXDG_SESSION_TYPE=wayland\n",
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XAUTHORITY", authority}, {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"}, {"LD_PRELOAD", std::nullopt}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}},
      {"a manager without the session's display", "LANG=C.UTF-8\nXDG_SESSION_TYPE=x11\n",
       {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "x11"}, {"LANG", std::nullopt}}},
      {"no manager", std::nullopt,
       {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", std::nullopt}, {"XAUTHORITY", std::nullopt}, {"XDG_SESSION_TYPE", std::nullopt}}},
  };
  WriteMap("");
  KeyArrivalLauncher launcher(parameters_, loop_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path held = runtime / SystemctlStandIn::kUserEnvironmentFile;
    fs::remove(held);
    if (c.manager) std::ofstream(held) << *c.manager;
    WriteMap(key);
    EXPECT_EQ(launcher.Check(), (std::vector<std::string>{"KVP_AHAD E:", "KVP_AH /DEV_ARRVAL /DRIVE E:"}));
    ASSERT_EQ(Records(2).size(), 2u);
    for (const char* program : {"KVP_AH", "KVP_AHAD"}) {
      auto environment = EnvironmentOf(program);
      for (const auto& [name, value] : c.expected) {
        const auto found = environment.find(name);
        EXPECT_EQ(found == environment.end() ? std::nullopt : std::optional<std::string>(found->second), value)
            << program << " " << name;
      }
      EXPECT_NE(environment["HOME"], "/home/other") << program;
    }
    // The manager was asked once for the arrival, by the user whose manager it is.
    EXPECT_EQ(SystemctlStandIn::UserCalls(runtime),
              (std::vector<std::vector<std::string>>{{std::to_string(kDesktopUser), "--user", "show-environment"}}));
    for (const fs::path& record : {records_ / "log", records_ / "KVP_AH.4700.env", records_ / "KVP_AHAD.4700.env",
                                   runtime / SystemctlStandIn::kUserCallsFile}) {
      fs::remove(record);
    }
    WriteMap("");  // the key pulled before the next case
    EXPECT_TRUE(launcher.Check().empty());
  }
}

TEST_F(KeyArrivalTest, WhatStartsNothing) {
  struct Case {
    const char* what;
    std::string map;
    std::function<void()> arrange;
    std::vector<std::string> started;
  };
  platform::NamedMutex main_program;
  const Case cases[] = {
      {"a removable drive without the marker", "G: " + Volume("PLAIN", false).string() + " removable\n", [] {}, {}},
      {"a fixed drive with the marker", "G: " + Volume("FIXED", true).string() + " fixed\n", [] {}, {}},
      {"the main program runs", "G: " + Volume("KEY", true).string() + " removable\n",
       [&] { ASSERT_FALSE(main_program.Create(kMainProgramMutex)); }, {"KVP_AHAD G:"}},
      {"an installation folder others may write", "G: " + Volume("KEY", true).string() + " removable\n",
       [] { ::chmod(SysRoot::InstallDir().c_str(), 0775); }, {}},
      {"a program others may write", "G: " + Volume("KEY", true).string() + " removable\n",
       [] { ::chmod((SysRoot::InstallDir() / "KVP_AH").c_str(), 0757); }, {"KVP_AHAD G:"}},
      {"no console user", "G: " + Volume("KEY", true).string() + " removable\n", [this] { parameters_.console_user.clear(); }, {}},
      {"root as the console user", "G: " + Volume("KEY", true).string() + " removable\n",
       [this] { parameters_.console_user = "0"; }, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    WriteMap("");
    c.arrange();
    KeyArrivalLauncher launcher(parameters_, loop_);
    WriteMap(c.map);
    EXPECT_EQ(launcher.Check(), c.started) << c.what;
    // What started has run and written its record before the next case, and before the root goes.
    EXPECT_EQ(Records(c.started.size()).size(), c.started.size()) << c.what;
    fs::remove(records_ / "log");
    main_program.Close();
    ::chmod(SysRoot::InstallDir().c_str(), 0755);
  }
}

// A service whose children would keep root's capabilities across setuid (securebits) must not start
// the key's programs in such a child: the drop is checked before anything runs.
TEST_F(KeyArrivalTest, AChildThatCouldBecomeRootAgainStartsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  platform::UserProgram start;
  start.uid = kDesktopUser;
  start.program = SysRoot::InstallDir() / "KVP_AHAD";
  start.arguments = {"E:"};
  start.working_directory = SysRoot::InstallDir();
  testing::ChildProcess service([&] {
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0) return 99;
    return platform::StartAsUser(start) ? 1 : 0;
  });
  const int code = service.Wait();
  if (code == 99) GTEST_SKIP() << "securebits cannot be set here";
  EXPECT_EQ(code, 0) << "started in a child that could take root back";
  // The start returns once its child executed the program or gave up: nothing ran.
  EXPECT_FALSE(fs::exists(records_ / "log"));
  // The same start from an ordinary root service runs the program as the user (an account without
  // an entry in the account database).
  EXPECT_TRUE(platform::StartAsUser(start));
  EXPECT_EQ(Records(1), (std::vector<std::string>{"4700 KVP_AHAD E: in " + SysRoot::InstallDir().string()}));
}

// A stick is plugged in when its volume is mounted: that changes the mount table, not the map's file
// (which may name the drive already, and which a PC does not have at all). The service's loop must
// start the key's programs on the mount alone.
TEST_F(KeyArrivalTest, AKeyArrivesWhenItsVolumeIsMountedWhereTheMapPointsAlready) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const fs::path mount_point = Volume("KEY", false);
  const fs::path stick = Volume("STICK", true);
  WriteMap("E: " + mount_point.string() + " removable\n");
  const fs::path socket = root_.path() / "ahsa-test";
  testing::ChildProcess service([&] {
    // The mount is this child's alone: a mount namespace of its own (one thread after the fork).
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 90;
    platform::ipc::Server loop;  // serves its watches only while it listens, as in the service
    if (loop.Listen(socket, 0600, std::nullopt, platform::ipc::AdmissionPolicy::RootOnly(),
                    [](const platform::ipc::PeerCredentials&) { return nullptr; })) {
      return 91;
    }
    KeyArrivalLauncher launcher(parameters_, loop);
    if (::mount(stick.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) return 92;
    // Bounds a failure only: the programs record themselves once started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(records_ / "log") && std::chrono::steady_clock::now() < deadline) loop.RunOnce(100);
    return fs::exists(records_ / "log") ? 0 : 1;
  });
  ASSERT_EQ(service.Wait(), 0) << "the mount started nothing";
  const std::string folder = SysRoot::InstallDir().string();
  EXPECT_EQ(Records(2), (std::vector<std::string>{"4700 KVP_AH /DEV_ARRVAL /DRIVE E: in " + folder,
                                                  "4700 KVP_AHAD E: in " + folder}));
}

TEST_F(KeyArrivalTest, AMapThatAnyoneCouldWriteIsNotBelieved) {
  WriteMap("");
  KeyArrivalLauncher launcher(parameters_, loop_);
  WriteMap("E: " + Volume("KEY1", true).string() + " removable\n");
  ::chmod(SysRoot::DrivesMap().c_str(), 0666);
  EXPECT_TRUE(launcher.Check().empty());
}


// Whose a volume is: the desktop mounts a stick for an account below /media/<user>/ (or
// /run/media/<user>/) and, for FAT and the like, with that account's "uid="; root's own mounts
// (/mnt, fstab) name nobody and serve whoever is at the screen.
TEST(KeyArrivalOwnerTest, AVolumeMountedForAnotherAccountIsNotThePresenters) {
  platform::Account alice;
  alice.uid = 1000;
  alice.name = "alice";
  struct Case {
    std::optional<uid_t> uid_option;
    std::string media_user;
    bool presenters;
  };
  const Case cases[] = {{std::nullopt, "", true},    {std::nullopt, "alice", true}, {1000, "alice", true},
                        {1000, "", true},            {std::nullopt, "bob", false},  {1001, "", false},
                        {1001, "alice", false},      {1000, "bob", false}};
  for (const Case& c : cases) {
    platform::Drive drive{'E', "/media/x", platform::DriveType::kRemovable};
    drive.uid_option = c.uid_option;
    drive.media_user = c.media_user;
    EXPECT_EQ(MountedFor(drive, alice), c.presenters)
        << "uid=" << (c.uid_option ? std::to_string(*c.uid_option) : "none") << " below " << c.media_user;
  }
}

// A PC without a drive map file, where the mount table is the map, and another account on it (not
// at the screen) with nothing but the setuid fusermount3. Each test runs its service in a child of
// its own mount namespace: a sysfs of the test's own over /sys, in which the disk that holds the
// test's root is a USB stick (so a folder of the root bound elsewhere is a stick's volume, and a
// device node of that disk names a stick), empty folders over /media, /mnt and /dev/shm, and FUSE set up as on
// a common PC: its device open to all and user_allow_other (without it the kernel keeps root out of
// users' mounts).
class KeyArrivalFromTheMountTableTest : public KeyArrivalTest {
 protected:
  static constexpr uid_t kStranger = 65534;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    KeyArrivalTest::SetUp();
    why_ = root_.path() / "why";
    struct stat st {};
    ASSERT_EQ(::stat(root_.path().c_str(), &st), 0);
    disk_ = st.st_dev;
  }

  // In the child: the world above; false (and why_ says why) when it cannot be made.
  bool EnterWorld() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Fail("no mount namespace of its own");
    }
    const fs::path sysfs = root_.path() / "sysfs";
    const fs::path disk = sysfs / "devices/pci0000:00/usb1/1-1/1-1:1.0/host9/target9:0:0/9:0:0:0/block/sdz";
    fs::create_directories(disk);
    std::ofstream(disk / "removable") << "1\n";
    fs::create_directories(sysfs / "dev/block");
    std::error_code made_before;  // by an earlier case of the test
    fs::create_symlink(disk, sysfs / "dev/block" / (std::to_string(major(disk_)) + ":" + std::to_string(minor(disk_))),
                       made_before);
    if (::mount(sysfs.c_str(), "/sys", nullptr, MS_BIND, nullptr) != 0) return Fail("cannot bind the sysfs");
    for (const char* folder : {"/media", "/mnt"}) {
      if (::mount("tmpfs", folder, "tmpfs", 0, "mode=0755") != 0) return Fail(std::string("cannot empty ") + folder);
    }
    if (!testing::UserFuseMount::SetUpForUsers(root_.path())) return Fail("cannot bind fuse.conf");
    // A device node of the stick's disk below /dev: what a FUSE mount's source text may name.
    if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=0755") != 0 ||
        ::mknod(stick_node_.c_str(), S_IFBLK | 0600, disk_) != 0) {
      return Fail("no device node of the stick's disk");
    }
    return true;
  }

  // In the child: a folder of the root (a volume of the stick's disk) bound at `point`.
  bool Bind(const fs::path& folder, const fs::path& point) {
    fs::create_directories(point);
    return ::mount(folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0 || Fail("cannot bind " + point.string());
  }

  bool Fail(const std::string& why) {
    std::ofstream(why_, std::ios::app) << why << "\n";
    return false;
  }
  int Failed(const std::string& why) { return Fail(why) ? 0 : 1; }
  std::string Why() { return fs::exists(why_) ? testing::ReadWholeFile(why_) : std::string(); }

  static std::string Join(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& item : list) text += "[" + item + "] ";
    return text;
  }

  fs::path why_;
  dev_t disk_ = 0;
  const fs::path stick_node_ = "/dev/shm/sdz1";
};

// Another account's mount is not the presenter's key: neither a FUSE file system of theirs that
// names the stick as its source and holds a key's tree, nor a stick the desktop mounted for them.
// The presenter's own stick, mounted next, starts as ever.
TEST_F(KeyArrivalFromTheMountTableTest, AnotherAccountsMountStartsNothing) {
  enum class Kind { kStrangersFuse, kStickMountedForTheStranger };
  for (const Kind kind : {Kind::kStrangersFuse, Kind::kStickMountedForTheStranger}) {
    SCOPED_TRACE(kind == Kind::kStrangersFuse ? "a FUSE mount of the stranger's" : "a stick mounted for the stranger");
    testing::ChildProcess service([&]() -> int {
      if (!EnterWorld()) return 1;
      KeyArrivalLauncher launcher(parameters_, loop_);
      std::unique_ptr<testing::UserFuseMount> fuse;
      fs::path theirs;
      if (kind == Kind::kStrangersFuse) {
        theirs = root_.path() / "home/stranger/key";
        fuse = std::make_unique<testing::UserFuseMount>(
            theirs, testing::UserFuseOptions{.uid = kStranger, .fsname = stick_node_.string()});
        if (!fuse->ok()) return Failed(fuse->error());
        // The kernel lets root in: what follows is the service's choice, not a refusal.
        if (!fs::exists(theirs / "System/_FSTSTAT.dat")) return Failed("root cannot see into the stranger's mount");
      } else {
        theirs = "/media/nobody/STICK";
        if (!Bind(Volume("THEIRS", true), theirs)) return 1;
      }
      const std::vector<std::string> started = launcher.Check();
      if (!started.empty()) return Failed("started for another account's mount: " + Join(started));
      const platform::DriveMap map = platform::DriveMap::Current();
      for (const platform::Drive& drive : map.drives()) {
        if (kind == Kind::kStrangersFuse && drive.root == theirs) return Failed("the stranger's FUSE mount is a drive");
      }
      if (!Bind(Volume("OURS", true), root_.path() / "mnt/OURS")) return 1;
      const std::vector<std::string> ours = launcher.Check();
      if (ours.size() != 2 || ours[1].rfind("KVP_AH /DEV_ARRVAL /DRIVE ", 0) != 0) {
        return Failed("the presenter's stick started " + Join(ours));
      }
      return 0;
    });
    ASSERT_EQ(service.Wait(), 0) << Why();
    EXPECT_EQ(Records(2).size(), 2u);  // the presenter's programs ran before the next case
    fs::remove(records_ / "log");
  }
}

// A volume keeps its letter while it stays mounted: another volume mounted ahead of the key goes,
// and a FUSE mount of the stranger's naming the stick comes and goes; the key keeps the letter its
// programs were started with, in the map the main program reads, and does not arrive again.
TEST_F(KeyArrivalFromTheMountTableTest, TheKeysLetterStaysWhileOthersComeAndGo) {
  testing::ChildProcess service([&]() -> int {
    if (!EnterWorld()) return 1;
    KeyArrivalLauncher launcher(parameters_, loop_);
    const fs::path other = root_.path() / "mnt/OTHER";
    if (!Bind(Volume("PLAIN", false), other)) return 1;
    const fs::path key = root_.path() / "mnt/KEY";
    if (!Bind(Volume("KEY", true), key)) return 1;
    const std::vector<std::string> started = launcher.Check();
    if (started.size() != 2 || started[0].size() != 11 || started[0].rfind("KVP_AHAD ", 0) != 0 ||
        started[1] != "KVP_AH /DEV_ARRVAL /DRIVE " + started[0].substr(9)) {
      return Failed("the key's arrival started " + Join(started));
    }
    const char letter = started[0][9];
    const auto key_stays = [&](const char* after) {
      const std::vector<std::string> again = launcher.Check();
      if (!again.empty()) return Fail(std::string("after ") + after + " the key arrived again: " + Join(again));
      const platform::DriveMap map = platform::DriveMap::Current();  // as the main program reads it
      const platform::Drive* drive = map.Find(letter);
      return (drive != nullptr && drive->root == key) ||
             Fail(std::string("after ") + after + " the key is no longer at " + letter + ":");
    };
    if (::umount2(other.c_str(), 0) != 0) return Failed("cannot unmount the other volume");
    if (!key_stays("the other volume went")) return 1;
    testing::UserFuseMount fuse(root_.path() / "home/stranger/fake",
                                testing::UserFuseOptions{.uid = kStranger, .fsname = stick_node_.string()});
    if (!fuse.ok()) return Failed(fuse.error());
    if (!key_stays("the stranger mounted")) return 1;
    fuse.Unmount();
    if (!key_stays("the stranger unmounted")) return 1;
    return 0;
  });
  ASSERT_EQ(service.Wait(), 0) << Why();
  EXPECT_EQ(Records(2).size(), 2u);
}

namespace {
class AnsweringSession : public platform::ipc::Session {
 public:
  void OnRequest(const platform::ipc::Message&, platform::ipc::MessageWriter*) override {}
};
}  // namespace

// A FUSE server that never answers holds nothing of the service's loop: the stranger's mount is not
// looked at, and a mount that is (root's own, below /mnt) is read on another thread. Another user's
// request is answered while the server hangs.
TEST_F(KeyArrivalFromTheMountTableTest, TheLoopAnswersWhileAFuseServerHangs) {
  struct Case {
    const char* what;
    uid_t owner;
    fs::path point;
  };
  const Case cases[] = {{"the stranger's mount", kStranger, root_.path() / "home/stranger/hang"},
                        {"root's mount below /mnt", 0, "/mnt/HANG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path socket = root_.path() / (std::string("ahsa-") + (c.owner == 0 ? "root" : "stranger"));
    const fs::path ready = socket.string() + ".ready", done = socket.string() + ".done";
    testing::ChildProcess service([&]() -> int {
      if (!EnterWorld()) return 1;
      platform::ipc::Server loop;
      if (loop.Listen(socket, 0600, std::nullopt, platform::ipc::AdmissionPolicy::RootOnly(),
                      [](const platform::ipc::PeerCredentials&) { return std::make_unique<AnsweringSession>(); })) {
        return Failed("cannot listen");
      }
      KeyArrivalLauncher launcher(parameters_, loop);
      // Made after the launcher, so that it goes first: its server's end fails whatever waits on it.
      testing::UserFuseMount fuse(c.point, testing::UserFuseOptions{.uid = c.owner, .fsname = stick_node_.string(),
                                                                    .hang = true});
      if (!fuse.ok()) return Failed(fuse.error());
      std::ofstream(ready) << fuse.server() << "\n";
      // Bounds a failure only: the test says when it is done.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) loop.RunOnce(100);
      return 0;
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(ready) || fs::exists(why_); }, std::chrono::seconds(60)));
    ASSERT_TRUE(fs::exists(ready)) << Why();
    platform::ipc::Client client;
    std::error_code answered = client.Connect(socket, platform::ipc::ServerIdentity::kRoot);
    if (!answered) {
      platform::ipc::Message reply;
      answered = client.Call(client.NewRequest(1), &reply, 20000);
    }
    std::ofstream(done) << "done\n";
    if (answered) {
      // The loop waits on the server, unkillably: the server's end fails the wait.
      ::kill(std::stoi(testing::ReadWholeFile(ready)), SIGKILL);
      service.Kill();
    }
    EXPECT_FALSE(answered) << "no answer while the FUSE server hangs: " << answered.message();
    EXPECT_EQ(service.Wait(), answered ? -SIGKILL : 0) << Why();
  }
}

}  // namespace
}  // namespace airhop::service
