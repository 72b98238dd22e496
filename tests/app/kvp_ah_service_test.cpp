// KVP_AH as the service starts it on the key's arrival: KVP_AHSA as root under the supervisor, in the
// PC's network namespace; the built programs installed root-only in the test root's installation
// folder; a desktop user who is not root; the key (a folder with the marker folder and its
// fast-start file) arriving and leaving through the drive map; the projector peer in a namespace of
// its own; an Xvfb of the test's own.
// The test process adopts what the service starts (it is the child subreaper of its descendants), so
// it can wait for the program's exit status as a session manager would.
// Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "app/ah/instance_mutexes.h"
#include "outside/firewall/firewall_fixture.h"
#include "platform/core/sysroot.h"
#include "platform/sync/named_mutex.h"
#include "service/daemon/parameters.h"
#include "tests/app/kvp_ah_world.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/install_fixture.h"
#include "tests/support/installed_programs.h"
#include "tests/support/no_session_bus.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SysRoot;
using testing::InstallFixture;

// The desktop's user: no account of the machine, never root.
constexpr uid_t kDesktopUser = 4710;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process's arguments, from /proc.
std::vector<std::string> ProcessArguments(pid_t pid) {
  std::vector<std::string> args;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// A variable of this process's environment set while the object lives; what was there comes back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The exit status of an adopted process, once it ends; nothing when it does not within `limit`.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> result;
  WaitFor(
      [&] {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return done == pid || (done < 0 && errno != EINTR);
      },
      limit);
  return result;
}

// What an installed system gives the desktop user: the suite's shared folders are its group's (the
// group "airhop" of an installed system; this machine need not have one), a home and the runtime
// folder a login makes, with the session bus's socket, all in the root.
std::string PrepareDesktopUser() {
  for (const fs::path& shared : {SysRoot::LocksDir(), SysRoot::SocketsDir(), SysRoot::SharedMemoryRoot()}) {
    if (!SysRoot::EnsureSharedDir(shared) || ::chown(shared.c_str(), 0, kDesktopUser) != 0 ||
        ::chmod(shared.c_str(), 03771) != 0) {
      return "cannot share " + shared.string();
    }
  }
  const fs::path home = SysRoot::Root() / "home" / std::to_string(kDesktopUser);
  const fs::path runtime = SysRoot::Root() / "run/user" / std::to_string(kDesktopUser);
  std::error_code ec;
  fs::create_directories(home / ".config", ec);
  fs::create_directories(runtime, ec);
  for (const fs::path& p : {home, home / ".config", runtime}) {
    if (::chown(p.c_str(), kDesktopUser, kDesktopUser) != 0 || ::chmod(p.c_str(), 0700) != 0) {
      return "cannot give the user " + p.string();
    }
  }
  if (!testing::MakeSilentSessionBus(runtime, kDesktopUser)) return "no session bus socket in " + runtime.string();
  return "";
}

class KvpAhServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(world_.Build(), "");
    world_.WriteDrives(false);  // the key arrives later
    ASSERT_EQ(::chmod(world_.root().c_str(), 0755), 0);
    ASSERT_EQ(testing::InstallBuiltPrograms(), "");
    ASSERT_EQ(PrepareDesktopUser(), "");
    // The firewall lets the installed program through, as the installer leaves it (and the built
    // one the test starts by hand).
    outside::FirewallState firewall = outside::fixture::OpenProgram(Installed("KVP_AH").string());
    firewall.rules.push_back(
        outside::fixture::OpenProgram(fs::canonical(testing::BinDir() / "KVP_AH").string()).rules.front());
    ASSERT_TRUE(outside::FirewallModel::Store(firewall));
    service::Parameters parameters;
    parameters.console_user = std::to_string(kDesktopUser);
    parameters.display = world_.display();
    parameters.uids = {kDesktopUser};
    ASSERT_TRUE(parameters.Store());
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (hand_started_.pid() > 0 && !hand_started_.Wait(0ms).has_value()) hand_started_.Signal(SIGKILL);
    for (const char* program : {"KVP_AH", "KVP_AHAD"}) EndStarted(program);
    service_.reset();
    if (HasFailure()) std::cerr << "service and programs said:\n" << ReadAll(Log()) << ReadAll(HandErrors());
    if (!HasFatalFailure()) EXPECT_EQ(world_.peer().Stop(), 0) << world_.peer().Errors();
  }

  static fs::path Installed(const char* program) { return SysRoot::InstallDir() / program; }
  // What the service started and still runs belongs to this test (it runs from the test's root).
  static void EndStarted(const char* program) {
    for (pid_t pid : InstallFixture::ProcessesRunning(Installed(program))) {
      ::kill(pid, SIGKILL);
      WaitExit(pid, 30s);
    }
  }
  fs::path Log() const { return world_.root() / "service.log"; }
  fs::path HandErrors() const { return world_.root() / "kvp_ah.stderr"; }

  // KVP_AHSA under a supervisor started in the PC's namespace, so what it starts runs there too. The
  // sanitizers' options go from here through the supervisor and the service to the programs.
  void StartService() {
    const ScopedEnvironment lsan("LSAN_OPTIONS", world_.SanitizerOptions("LSAN_OPTIONS", "lsan.supp"));
    const ScopedEnvironment tsan("TSAN_OPTIONS", world_.SanitizerOptions("TSAN_OPTIONS", "tsan.supp"));
    bool started = false;
    ASSERT_TRUE(world_.lan().RunIn("pc", [&] {
      service_ = std::make_unique<testing::SupervisedService>(Log());
      started = service_->ok() && service_->Start();
    }));
    ASSERT_TRUE(started) << ReadAll(Log());
  }

  // The one process of an installed program, once it runs (its exec is over: the program file is
  // there before its arguments are).
  pid_t WaitStarted(const char* program) {
    std::vector<pid_t> running;
    WaitFor([&] {
      running = InstallFixture::ProcessesRunning(Installed(program));
      return !running.empty() && !ProcessArguments(running.front()).empty();
    });
    return running.size() == 1 ? running.front() : -1;
  }

  testing::KvpAhWorld world_;
  std::unique_ptr<testing::SupervisedService> service_;
  e2e::Process hand_started_;
};

TEST_F(KvpAhServiceTest, TheKeysArrivalStartsTheMainProgramAsTheDesktopUserUntilTheKeyIsRemoved) {
  StartService();
  world_.WriteDrives(true);

  const pid_t program = WaitStarted("KVP_AH");
  ASSERT_GT(program, 0) << "the service did not start KVP_AH once";
  EXPECT_EQ(InstallFixture::UserIds(program), std::vector<uid_t>(4, kDesktopUser));
  EXPECT_EQ(ProcessArguments(program),
            (std::vector<std::string>{Installed("KVP_AH").string(), "/DEV_ARRVAL", "/DRIVE", "E:"}));
  const pid_t guard = WaitStarted("KVP_AHAD");
  ASSERT_GT(guard, 0) << "the service did not start the AutoPlay guard";
  EXPECT_EQ(InstallFixture::UserIds(guard), std::vector<uid_t>(4, kDesktopUser));

  ASSERT_TRUE(world_.WaitFrames("PJ1", 2));
  EXPECT_EQ(world_.Count("session", "PJ2"), 0u);
  EXPECT_TRUE(platform::NamedMutex::Exists(kOwnInstanceMutex));
  EXPECT_TRUE(platform::NamedMutex::Exists(kConnectionMutex));

  world_.WriteDrives(false);
  const std::optional<int> status = WaitExit(program, 30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the key was removed";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(world_.SessionClosed());
  EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
  EXPECT_EQ(world_.Count("session", "PJ1"), 1u);
}

TEST_F(KvpAhServiceTest, AKeyArrivingWhileTheMainProgramRunsStartsOnlyTheGuard) {
  StartService();
  // A presenter's own start with the service's command line, before the key is there: it holds the
  // instance mutex while it waits for the key's fast-start file.
  ASSERT_TRUE(world_.Run(hand_started_, {"/DEV_ARRVAL", "/DRIVE", "E:"}, HandErrors()));
  ASSERT_TRUE(WaitFor([] { return platform::NamedMutex::Exists(kOwnInstanceMutex); }));
  world_.WriteDrives(true);

  // The guard is started first, the main program's mutex looked at right after it; by the time the
  // running program streams, a second one would long be there.
  ASSERT_GT(WaitStarted("KVP_AHAD"), 0) << "the service did not start the AutoPlay guard";
  ASSERT_TRUE(world_.WaitFrames("PJ1", 2)) << "the running KVP_AH did not read the key that arrived";
  EXPECT_TRUE(InstallFixture::ProcessesRunning(Installed("KVP_AH")).empty());
  EXPECT_EQ(world_.Count("session", "PJ1"), 1u);

  world_.WriteDrives(false);
  EXPECT_EQ(hand_started_.Wait(30s), std::optional<int>(0));
  EXPECT_TRUE(world_.SessionClosed());
}

TEST_F(KvpAhServiceTest, AMainProgramOthersMayChangeIsNotStarted) {
  struct Case {
    const char* what;
    std::function<int(const char*)> spoil;
  };
  const Case cases[] = {
      {"writable by others", [](const char* path) { return ::chmod(path, 0757); }},
      {"the desktop user's", [](const char* path) { return ::chown(path, kDesktopUser, kDesktopUser); }},
  };
  StartService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(testing::InstallBuiltPrograms({"KVP_AH"}), "");
    ASSERT_EQ(c.spoil(Installed("KVP_AH").c_str()), 0);
    const std::size_t logged = ReadAll(Log()).size();
    world_.WriteDrives(true);
    const std::string refusal = "not started: " + Installed("KVP_AH").string() + " is not root's alone";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(Log()).find(refusal, logged) != std::string::npos; }))
        << "the refusal was not logged";
    // The decision is made: nothing of the main program runs, and the guard was started all the same.
    EXPECT_TRUE(InstallFixture::ProcessesRunning(Installed("KVP_AH")).empty());
    EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));
    EXPECT_GT(WaitStarted("KVP_AHAD"), 0);
    world_.WriteDrives(false);
    EndStarted("KVP_AHAD");  // it watches the key's windows for a while after the key has gone
  }
  EXPECT_EQ(world_.Count("session", "PJ1"), 0u);
}

}  // namespace
}  // namespace airhop
