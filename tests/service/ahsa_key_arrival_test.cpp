// The service's loop and a key's arrival: the question to the user's service manager, which may take
// its whole bound, and the starts run in the work pool, so that a manager that never answers holds up
// no other user's requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/services/fake_service_manager.h"
#include "service/daemon/key_arrival.h"
#include "service/daemon/pulse_audio_router.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/systemctl_stand_in.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/whole_file.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using platform::SysRoot;
using testing::SystemctlStandIn;
using testing::WaitUntil;

constexpr uid_t kDesktopUser = 4700;

// Whether the process runs (and has not ended unreaped).
bool Running(pid_t pid) {
  const std::string stat = testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ServiceKeyArrival, TheLoopAnswersOthersWhileTheUsersManagerHangs) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding over systemctl needs root";
  testing::TempSysRoot root;
  SystemctlStandIn systemctl;  // before anything of the test starts a thread
  ASSERT_TRUE(systemctl.ok()) << systemctl.failure();
  ::chmod(root.path().c_str(), 0755);  // the desktop user runs programs below it
  const fs::path records = root.path() / "records";
  fs::create_directories(records);
  ::chmod(records.c_str(), 01777);
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::InstallDir(), 0755));
  for (const char* program : {"KVP_AHAD", "KVP_AH"}) {
    const fs::path path = SysRoot::InstallDir() / program;
    std::ofstream(path) << "#!/bin/sh\necho \"$(id -u) $(basename \"$0\") $*\" >> " << (records / "log").string() << "\n";
    ::chmod(path.c_str(), 0755);
  }
  const fs::path runtime = root.path() / "run/user" / std::to_string(kDesktopUser);
  fs::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), kDesktopUser, kDesktopUser), 0);
  ::chmod(runtime.c_str(), 0700);
  std::ofstream(runtime / SystemctlStandIn::kUserHangFile) << "";
  const fs::path key = root.path() / "media/KEY/System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
  fs::create_directories(key);
  const auto write_map = [](const std::string& text) {
    ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::DrivesMap().parent_path(), 0755));
    std::ofstream(SysRoot::DrivesMap()) << text;
    ::chmod(SysRoot::DrivesMap().c_str(), 0644);
  };
  write_map("");

  service::Parameters parameters = testing::TestParameters({});
  parameters.console_user = std::to_string(kDesktopUser);
  parameters.display = ":7";
  platform::FakeServiceManager services;
  service::PulseAudioRouter router("unix:" + (root.path() / "no-sound-server").string());
  service::AhsaServer server(parameters, services, router);
  ASSERT_FALSE(server.Start());
  {
    service::KeyArrivalLauncher launcher(parameters, server.loop(), &server.pool());
    std::thread loop([&] { server.Run(); });
    write_map("E: " + (root.path() / "media/KEY").string() + " removable\n");
    const fs::path hanging = runtime / SystemctlStandIn::kUserHangingFile;
    const bool hangs = WaitUntil([&] { return fs::exists(hanging) && !testing::ReadWholeFile(hanging).empty(); });
    const pid_t manager = hangs ? std::stoi(testing::ReadWholeFile(hanging)) : 0;
    // Another admitted user's request, answered while the manager is still asked.
    const int answered = testing::AsUser(testing::kUserA, [] {
      auto client = testing::Connect();
      std::int32_t result = 0;
      return client != nullptr && client->CloseAudio(&result) == 0 && result == 1 ? 0 : 1;
    });
    const bool still_asked = manager > 0 && Running(manager);
    // The arrival goes on once the manager's bound is over, with the installed display.
    const bool started = WaitUntil([&] {
      const std::string log = testing::ReadWholeFile(records / "log");
      return log.find("KVP_AHAD E:") != std::string::npos && log.find("KVP_AH /DEV_ARRVAL") != std::string::npos;
    });
    server.Stop();
    loop.join();
    ASSERT_TRUE(hangs) << "the user's manager was not asked";
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(still_asked) << "the other user was answered only after the manager's bound";
    EXPECT_TRUE(started);
  }
}

}  // namespace
}  // namespace airhop
