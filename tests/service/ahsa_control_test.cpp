// Services on the supervisor, the firewall read back through TR_AHFW7, and KVP_AHSA's switches.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/tr_ahfw7.h"
#include "platform/core/sysroot.h"
#include "platform/ipc/server.h"
#include "platform/registry/reg_key.h"
#include "platform/services/fake_service_manager.h"
#include "platform/services/service_keys.h"
#include "service/client/iahsa.h"
#include "service/daemon/ahsa_module.h"
#include "service/daemon/refusal_log.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
namespace proto = service::protocol;
using testing::AsUser;
using testing::Connect;
using testing::kUserA;

// An AudioRouter with no sound at all. Scan and RouteAllTo fail and Restore does nothing, so these
// tests never switch any audio.
class NoSound : public service::AudioRouter {
 public:
  bool Scan(service::AudioRouting*) override { return false; }
  bool RouteAllTo(const std::string&, service::StreamSinks*) override { return false; }
  void Restore(const std::string&, const service::StreamSinks&) override {}
};

// Reads the file into its lines. A missing file gives an empty vector, because the stream just
// fails.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fills only the name, the command and the dependencies. Every other field keeps its default, and
// the caller sets type where it needs one.
platform::ServiceConfig Service(const std::string& name, std::vector<std::string> command,
                                std::vector<std::string> depend_on = {}) {
  platform::ServiceConfig c;
  c.name = name;
  c.command = std::move(command);
  c.depend_on = std::move(depend_on);
  return c;
}

// A service that logs its start and its stop.
std::vector<std::string> Logging(const std::string& name, const fs::path& log) {
  // The shell gets the name as $0 and the log as $1. It appends its start, traps TERM to append
  // its stop and exit 0, then writes to fd 3, the ready report that Mute never makes.
  return {"/bin/sh", "-c",
          "echo \"start $0\" >> \"$1\"; trap 'echo \"stop $0\" >> \"$1\"; exit 0' TERM; echo 1 >&3; while :; do sleep 1; done",
          name, log.string()};
}

TEST(AhsaControlTest, ServicesStartAndStopWithTheirDependentsWhenListed) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  testing::SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  platform::ScmClient scm;
  const fs::path log = root.path() / "log";
  // The file is created and then opened to all, because open's mode is cut by the umask. Each
  // service's shell must be able to append to it.
  ASSERT_EQ(::close(::open(log.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ::chmod(log.c_str(), 0666);
  ASSERT_EQ(scm.Create(Service("wlansvc", Logging("wlansvc", log))), 0u);
  // Together with the next line this builds a chain: Tray depends on Helper, which depends on
  // wlansvc.
  ASSERT_EQ(scm.Create(Service("Helper", Logging("Helper", log), {"wlansvc"})), 0u);
  ASSERT_EQ(scm.Create(Service("Tray", Logging("Tray", log), {"Helper"})), 0u);
  // Mute writes nothing to fd 3, so it never reports ready.
  ASSERT_EQ(scm.Create(Service("Mute", {"/bin/sh", "-c", "exec sleep 600"})), 0u);
  ASSERT_EQ(scm.Create(Service("Other", Logging("Other", log))), 0u);
  // A kernel driver entry with no command. It is started below with the dependents flag at 0.
  platform::ServiceConfig driver = Service("AHNdisprot", {});
  driver.type = platform::kServiceKernelDriver;
  ASSERT_EQ(scm.Create(driver), 0u);

  NoSound sound;
  // With dependents only when every dependent is listed too.
  service::Parameters parameters = testing::TestParameters({}, {"wlansvc", "Helper", "Tray", "Mute", "AHNdisprot"});
  // The wait for a service to be ready bounds only a failure here, however slowly the shells start.
  auto service = std::make_unique<testing::InProcessService>(parameters, scm, sound);
  ASSERT_TRUE(service->ok());

  // AsUser runs the lambda as user A and returns its exit code. Each distinct nonzero code names
  // the step that failed.
  EXPECT_EQ(AsUser(kUserA, [] {
    auto client = Connect();
    std::int32_t result = -1;
    // Flag 1 means with dependents. Helper and Tray are both listed, so starting wlansvc starts
    // them too.
    if (!client || client->SCStartService(TextArray("wlansvc"), 1, &result) != 0 || result != 1) return 1;
    // Names are matched without regard to case: "TRAY" finds Tray, which was started along with
    // wlansvc.
    if (client->SCIsServiceActiveWIN32(TextArray("TRAY"), &result) != 0 || result != 1) return 2;
    if (client->SCStartService(TextArray("wlansvc"), 1, &result) != 0 || result != 1) return 3;  // runs already
    if (client->SCStopService(TextArray("wlansvc"), 1, &result) != 0 || result != 1) return 4;
    if (client->SCStopService(TextArray("wlansvc"), 1, &result) != 0 || result != 1) return 5;  // stopped already
    // Other is not in the list given to TestParameters, so the whole call is refused rather than
    // answered with 0.
    if (client->SCStartService(TextArray("Other"), 1, &result) != proto::kE_ACCESSDENIED) return 7;
    if (client->SCStartService(TextArray("AHNdisprot"), 0, &result) != 0 || result != 1) return 8;
    // The driver query finds AHNdisprot under a lower-case name, while the WIN32 query on the next
    // line reports 0 for that same driver entry.
    if (client->SCIsServiceActiveDRIVER(TextArray("ahndisprot"), &result) != 0 || result != 1) return 9;
    if (client->SCIsServiceActiveWIN32(TextArray("AHNdisprot"), &result) != 0 || result != 0) return 10;
    return client->SCIsServiceActiveWIN32(TextArray("Other"), &result) == 0 && result == 0 ? 0 : 11;
  }), 0);
  // Started dependency first, stopped dependents first; Other never ran.
  EXPECT_EQ(Lines(log), (std::vector<std::string>{"start wlansvc", "start Helper", "start Tray", "stop Tray", "stop Helper",
                                                  "stop wlansvc"}));

  // A service that never reports ready fails its start once the (short) wait is over.
  service.reset();
  // A new server is built with a 500 ms wait, which bounds how long Mute's failed start takes.
  parameters.service_wait_ms = 500;
  service = std::make_unique<testing::InProcessService>(parameters, scm, sound);
  ASSERT_TRUE(service->ok());
  EXPECT_EQ(AsUser(kUserA, [] {
    auto client = Connect();
    std::int32_t result = -1;
    // The call itself succeeds, but result is 0 because Mute never reported ready within the wait.
    if (!client || client->SCStartService(TextArray("Mute"), 1, &result) != 0 || result != 0) return 6;  // never ready
    return 0;
  }), 0);
}

TEST(AhsaControlTest, AListedServiceWithAnUnlistedDependentIsNotStartedOrStoppedWithIt) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  testing::SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  platform::ScmClient scm;
  const fs::path log = root.path() / "log";
  ASSERT_EQ(::close(::open(log.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ::chmod(log.c_str(), 0666);
  ASSERT_EQ(scm.Create(Service("wlansvc", Logging("wlansvc", log))), 0u);
  ASSERT_EQ(scm.Create(Service("Victim", Logging("Victim", log), {"wlansvc"})), 0u);
  NoSound sound;
  // Only wlansvc is listed. Victim depends on it but is not listed.
  testing::InProcessService service(testing::TestParameters({}, {"wlansvc"}), scm, sound);
  ASSERT_TRUE(service.ok());
  // A service whose query fails counts as stopped.
  const auto state = [&](const char* name) {
    platform::ServiceStatus status;
    return scm.Query(name, &status) == 0 ? status.state : platform::ServiceState::kStopped;
  };

  EXPECT_EQ(AsUser(kUserA, [] {
    auto client = Connect();
    std::int32_t result = -1;
    // With its dependents: refused, and nothing started.
    if (!client || client->SCStartService(TextArray("wlansvc"), 1, &result) != proto::kE_ACCESSDENIED) return 1;
    // The service alone may be started.
    return client->SCStartService(TextArray("wlansvc"), 0, &result) == 0 && result == 1 ? 0 : 2;
  }), 0);
  // Only the lone start was logged, so the refused start with dependents started nothing at all.
  EXPECT_EQ(Lines(log), std::vector<std::string>{"start wlansvc"});

  // Root started the dependent itself; a user may not stop it along with the listed service.
  ASSERT_EQ(scm.Start("Victim"), 0u);
  // The test waits for Victim to run, so the refusal below is checked against a running dependent.
  ASSERT_TRUE(testing::WaitUntil([&] { return state("Victim") == platform::ServiceState::kRunning; }));
  EXPECT_EQ(AsUser(kUserA, [] {
    auto client = Connect();
    std::int32_t result = -1;
    // The stop with dependents is refused because Victim is not listed.
    return client && client->SCStopService(TextArray("wlansvc"), 1, &result) == proto::kE_ACCESSDENIED ? 0 : 1;
  }), 0);
  // Neither service was stopped by the refused call.
  EXPECT_EQ(state("Victim"), platform::ServiceState::kRunning);
  EXPECT_EQ(state("wlansvc"), platform::ServiceState::kRunning);
  EXPECT_EQ(Lines(log), (std::vector<std::string>{"start wlansvc", "start Victim"}));
}

// Refusals of `uid` the log accounts for: one for each line about it, and the counts of those that
// were not written one by one.
std::uint64_t RefusalsLogged(const std::vector<std::string>& lines, uid_t uid) {
  // The trailing space keeps the lines for uid 420 out of the count for uid 42.
  const std::string user = "KVP_AHSA: refused uid " + std::to_string(uid) + " ";
  std::uint64_t total = 0;
  for (const std::string& line : lines) {
    // rfind with a start of 0 checks only whether the line begins with the prefix.
    if (line.rfind(user, 0) != 0) continue;
    const std::string rest = line.substr(user.size());
    // A line written one by one counts itself plus any number in the parentheses after it. For
    // example, "refused uid 42 pid 12 (37 ..." adds 38, since stoull stops at the first non-digit.
    if (rest.rfind("pid ", 0) == 0) {
      ++total;
      const auto open = rest.find(" (");
      if (open != std::string::npos) total += std::stoull(rest.substr(open + 2));
    } else {
      total += std::stoull(rest);  // "N more times, not logged one by one"
    }
  }
  return total;
}

TEST(AhsaControlTest, AStrangerKnockingInALoopAddsAFewLinesToTheLogNotOneEach) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  // The supervised service runs in its own process, so it gets the parameters through the store.
  ASSERT_TRUE(testing::TestParameters({}).Store());
  const fs::path output = root.path() / "service.log";
  {
    testing::SupervisedService service(output);
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.Start());
    // Each knock is a bare connect and close, with no request sent.
    constexpr int kKnocks = 20000;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(AsUser(testing::kStranger, [] {
      // The stranger builds the address by hand instead of calling Connect. snprintf cuts an
      // over-long path to fit sun_path.
      const fs::path socket = platform::ipc::SocketPath(proto::kSocketName);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
      for (int i = 0; i < kKnocks; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return 1;
        const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        // A refused connect ends the loop with 2, so the server must keep accepting through all
        // 20000 knocks.
        if (connected != 0) return 2;
      }
      return 0;
    }), 0);
    // Connections are taken in the order they came: once a later one is served, every knock was seen.
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    std::int32_t result = -1;
    ASSERT_EQ(client->SCIsServiceActiveWIN32(TextArray("KVP_AHSA"), &result), 0);
    // The elapsed time covers every knock, up to the answer that shows all of them were seen.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    const auto lines = Lines(output);
    std::size_t written = 0;
    // Counts the lines written one by one for uid 4899.
    for (const std::string& line : lines) written += line.find("refused uid 4899 pid") != std::string::npos ? 1 : 0;
    // One line in each interval the knocking lasted.
    EXPECT_GE(written, 1u);
    // One line for each whole interval, plus 2 for the partial intervals at either end. For
    // example, 5 seconds over a 2-second interval allow 2 + 2 = 4 lines.
    EXPECT_LE(written, 2 + static_cast<std::size_t>(seconds / service::RefusalLog::kInterval));
    // Under 4096 bytes, the 20000 refusals cannot each have a line of their own.
    EXPECT_LT(fs::file_size(output), 4096u);
  }
  // When the service ends, the refusals not written one by one are counted in its log.
  EXPECT_EQ(RefusalsLogged(Lines(output), testing::kStranger), 20000u);
}

// How many of `tries` connections, all held open (in `held`, when given, after the return), the caller gets served on.
int ServedConnections(int tries, std::vector<std::unique_ptr<AhsaSocketClient>>* held = nullptr) {
  // With held null, the connections live in own and close when the function returns. With held
  // given, they outlive the call.
  std::vector<std::unique_ptr<AhsaSocketClient>> own;
  std::vector<std::unique_ptr<AhsaSocketClient>>& clients = held != nullptr ? *held : own;
  int served = 0;
  for (int i = 0; i < tries; ++i) {
    clients.push_back(Connect());
    std::int32_t result = -1;
    // A connection counts as served only when a request on it gets an answer. A failed Connect
    // still takes a slot, as nullptr.
    if (clients.back() != nullptr && clients.back()->SCIsServiceActiveWIN32(TextArray("KVP_AHSA"), &result) == 0) ++served;
  }
  return served;
}

TEST(AhsaControlTest, AdmittedUsersFillingTheConnectionsLockOutNeitherRootNorTheConsoleUser) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  constexpr uid_t kFirst = 4201, kConsole = 4250;
  // Enough users, each with a full share, to ask for every connection. If kConnections were 64 and
  // kConnectionsPerUser 8, that would be 8 users.
  constexpr std::size_t kUsers = service::AhsaServer::kConnections / service::AhsaServer::kConnectionsPerUser;
  service::Parameters parameters = testing::TestParameters({});
  // The admitted uids are the holders' range plus the console user.
  for (uid_t uid = kFirst; uid < kFirst + kUsers; ++uid) parameters.uids.push_back(uid);
  parameters.uids.push_back(kConsole);
  parameters.console_user = std::to_string(kConsole);
  ASSERT_TRUE(parameters.Store());
  // A service of its own process: this one forks the users' processes, which a thread of a
  // service's here could leave with a lock held.
  testing::SupervisedService service;
  ASSERT_TRUE(service.ok());
  ASSERT_TRUE(service.Start());

  // Enough users, each with their whole share, to take every connection; each holds them open
  // until the test ends. They come one after the other, so the first ones get theirs.
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<testing::ChildProcess>> holders;
  int held = 0;
  for (uid_t uid = kFirst; uid < kFirst + kUsers; ++uid) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // Each holder runs as its own uid. The test waits for the holder's report before starting the
    // next one.
    holders.push_back(testing::StartAsUser(uid, [&]() -> int {
      ::close(release[1]);
      std::vector<std::unique_ptr<AhsaSocketClient>> clients;
      const int served = ServedConnections(static_cast<int>(service::AhsaServer::kConnectionsPerUser), &clients);
      (void)!::write(report[1], &served, sizeof served);
      char c;
      (void)!::read(release[0], &c, 1);  // until the test lets go
      return 0;
    }));
    ::close(report[1]);
    int served = -1;
    // The read returns only once this holder has taken its connections, so the holders take theirs
    // one after another.
    ASSERT_EQ(::read(report[0], &served, sizeof served), static_cast<ssize_t>(sizeof served));
    ::close(report[0]);
    held += served;
  }
  // Together, the admitted users get every connection except the reserved ones.
  EXPECT_EQ(held, static_cast<int>(service::AhsaServer::kConnections - service::AhsaServer::kReservedConnections));

  const int kShare = static_cast<int>(service::AhsaServer::kConnectionsPerUser);
  // The console user, and root on the next line, each still get a full share of the reserved
  // connections.
  EXPECT_EQ(AsUser(kConsole, [&] { return ServedConnections(kShare); }), kShare);
  EXPECT_EQ(ServedConnections(kShare), kShare) << "root";
  ::close(release[1]);
  // The write end is closed first, so each holder's read has already returned and it can end.
  holders.clear();
  ::close(release[0]);
}

TEST(AhsaControlTest, FirewallChangesAreWhatTheFirewallLibraryReadsBack) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  // Stores a firewall model that blocks the program, as the "10" below shows.
  ASSERT_TRUE(outside::FirewallModel::Store(outside::fixture::BlockingProgram()));
  platform::FakeServiceManager services;
  NoSound sound;
  testing::InProcessService service(testing::TestParameters({}), services, sound);
  ASSERT_TRUE(service.ok());
  const std::string program = (platform::SysRoot::InstallDir() / "KVP_AH").string();
  // What the library reports for the private profile: whether it blocks all, whether a rule lets the
  // program through.
  const auto firewall = [&] {
    std::int32_t o[5] = {};
    if (IsFirewall(program.c_str(), &o[0], &o[1], &o[2], &o[3], &o[4]) < 0) return std::string("error");
    // For example, "10" means the private profile blocks all and no rule lets the program through.
    return std::to_string(o[1]) + std::to_string(o[2]);
  };
  EXPECT_EQ(firewall(), "10");

  EXPECT_EQ(AsUser(kUserA, [&] {
    auto client = Connect();
    std::int32_t result = -1;
    // Turning the block-all switch off and then adding and enabling the program's rule gives the
    // "01" checked after.
    if (!client || client->FWExceptionsNotAllow(0, &result) != 0 || result != 1) return 1;
    if (client->FWApp(WideTextArray(program), WideTextArray(outside::fixture::kEntryName), 1, &result) != 0 || result != 1) return 2;
    if (client->FWAppEnable(WideTextArray(program), 1, &result) != 0 || result != 1) return 3;
    // Only the main program's own exception, under its own name; the switch is root's.
    if (client->FWApp(WideTextArray("/bin/sh"), WideTextArray(outside::fixture::kEntryName), 1, &result) != proto::kE_ACCESSDENIED) return 4;
    if (client->FWApp(WideTextArray(program), WideTextArray("Anything"), 1, &result) != proto::kE_ACCESSDENIED) return 5;
    if (client->FWAppEnable(WideTextArray("/bin/sh"), 1, &result) != proto::kE_ACCESSDENIED) return 6;
    return client->FWOn(0, &result) == proto::kE_ACCESSDENIED ? 0 : 7;
  }), 0);
  EXPECT_EQ(firewall(), "01");  // the private profile lets the program through

  auto root_client = Connect();
  ASSERT_NE(root_client, nullptr);
  std::int32_t result = -1;
  EXPECT_EQ(root_client->FWApp(WideTextArray(program), WideTextArray(outside::fixture::kEntryName), 1, &result), 0);
  EXPECT_EQ(result, 1);  // enabled already: nothing changes
  EXPECT_EQ(root_client->FWAppEnable(WideTextArray(program), 0, &result), 0);
  EXPECT_EQ(firewall(), "00");
  EXPECT_EQ(root_client->FWExceptionsNotAllow(1, &result), 0);
  EXPECT_EQ(firewall(), "10");
  EXPECT_EQ(root_client->FWApp(WideTextArray(program), {}, 0, &result), proto::kE_INVALIDARG);  // no name at all
  // An empty name is accepted where a missing one is refused. With flag 0, no rule is left
  // afterwards, as the loaded state at the end shows.
  EXPECT_EQ(root_client->FWApp(WideTextArray(program), WideTextArray(""), 0, &result), 0);
  EXPECT_EQ(result, 1);
  // With no rule left for the program, enabling it fails with this code.
  EXPECT_EQ(root_client->FWAppEnable(WideTextArray(program), 1, &result), static_cast<std::int32_t>(0x80070002u));
  // FWOn with 0 turns off the private profile only, as the loaded state shows below.
  EXPECT_EQ(root_client->FWOn(0, &result), 0);
  EXPECT_EQ(result, 1);
  outside::FirewallState state;
  ASSERT_TRUE(outside::FirewallModel::Load(&state));
  EXPECT_FALSE(state.private_profile.enabled);
  EXPECT_TRUE(state.public_profile.enabled);
  EXPECT_TRUE(state.rules.empty());
}

// Runs args and returns the exit status. It returns -1 when the spawn fails or the child does not
// exit normally. The copy is needed because argv takes non-const char pointers.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AhsaControlTest, TheSwitchesRegisterStartAndRemoveTheService) {
  using service::ModuleCommand;
  using service::ParseCommandLine;
  // The switches are accepted with either '/' or '-', in any case.
  EXPECT_EQ(ParseCommandLine({"/service"}), ModuleCommand::kService);
  EXPECT_EQ(ParseCommandLine({"-UNREGSERVER"}), ModuleCommand::kUnregServer);
  EXPECT_EQ(ParseCommandLine({"/RegServer"}), ModuleCommand::kRegServer);
  EXPECT_EQ(ParseCommandLine({"/UnregServer", "now"}), ModuleCommand::kRun);  // the whole rest must match
  EXPECT_EQ(ParseCommandLine({"-Service"}), ModuleCommand::kService);
  EXPECT_EQ(ParseCommandLine({}), ModuleCommand::kRun);

  testing::TempSysRoot root;
  testing::SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  platform::ScmClient scm;
  const std::string program = (testing::BinDir() / "KVP_AHSA").string();
  const auto running = [&] {
    platform::ServiceStatus status;
    return scm.Query("KVP_AHSA", &status) == 0 && status.state == platform::ServiceState::kRunning;
  };
  // /service registers the service and starts it.
  ASSERT_EQ(RunProgram({program, "/service"}), 0);
  EXPECT_TRUE(testing::WaitUntil(running));
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ReadServiceKey("KVP_AHSA", &config), 0u);
  EXPECT_EQ(config.start, platform::kServiceAutoStart);
  EXPECT_EQ(config.command, std::vector<std::string>{program});
  platform::RegKey key;
  // The registration keys for the class exist after /service.
  EXPECT_EQ(key.Open(platform::RegRoot::kLocalMachine,
                     "SOFTWARE\\Classes\\CLSID\\{32FEF726-08E3-46BC-9433-52A5C1DF62A3}\\LocalServer32", platform::kKeyRead),
            platform::kRegOk);
  EXPECT_EQ(key.Open(platform::RegRoot::kLocalMachine, "SOFTWARE\\Classes\\KVP_AHSA.AHSA.1", platform::kKeyRead),
            platform::kRegOk);
  service::Parameters parameters;
  ASSERT_TRUE(service::Parameters::Load(&parameters));
  // The registered defaults let AHNdisprot be changed.
  EXPECT_TRUE(parameters.MayChangeService("AHNdisprot"));
  EXPECT_NE(CreateAHSA(), nullptr);  // the object can be made

  // Again while installed: stopped, deleted, installed and started once more.
  const pid_t first = testing::ServicePid();
  // Running /service again replaces the process, so the wait is for a new, nonzero pid.
  ASSERT_EQ(RunProgram({program, "/service"}), 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return running() && testing::ServicePid() != first && testing::ServicePid() != 0; }));

  // /unregserver removes the service and its keys, and CreateAHSA then fails.
  ASSERT_EQ(RunProgram({program, "/unregserver"}), 0);
  platform::ServiceStatus status;
  EXPECT_EQ(scm.Query("KVP_AHSA", &status), platform::scm_error::kServiceDoesNotExist);
  EXPECT_NE(key.Open(platform::RegRoot::kLocalMachine, "SOFTWARE\\Classes\\KVP_AHSA.AHSA.1", platform::kKeyRead),
            platform::kRegOk);
  std::error_code error;
  EXPECT_EQ(CreateAHSA(&error), nullptr);
}

TEST(AhsaControlTest, RegisteringAgainKeepsTheAdministratorsParameters) {
  testing::TempSysRoot root;
  testing::SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  const std::string program = (testing::BinDir() / "KVP_AHSA").string();
  ASSERT_EQ(RunProgram({program, "/service"}), 0);
  // The administrator's own: users admitted, one adapter, no service at all, a longer wait; a value
  // of theirs the service does not know; and a default removed.
  service::Parameters mine;
  ASSERT_TRUE(service::Parameters::Load(&mine));
  mine.uids = {4801, 4802};
  mine.adapters = {"ahs0"};
  mine.services = {};
  mine.service_wait_ms = 45000;
  ASSERT_TRUE(mine.Store());
  platform::RegKey key;
  // Adds a value the service does not know and deletes a default, to check both kinds of change.
  ASSERT_EQ(key.Open(platform::RegRoot::kLocalMachine, service::kParametersKey, platform::kKeyAllAccess), platform::kRegOk);
  const std::uint32_t note = 7;
  ASSERT_EQ(key.SetValue("AdminNote", platform::kRegDword, &note, sizeof note), platform::kRegOk);
  ASSERT_EQ(key.DeleteValue("ArpWaitMs"), platform::kRegOk);
  key.Close();

  // Registered again, directly and as the installer does it (the old registration removed first).
  for (const std::vector<std::string>& switches : {std::vector<std::string>{"/service"},
                                                   std::vector<std::string>{"/unregserver", "/service"}}) {
    // Each sequence runs its switches in order; the second removes the old registration before
    // registering again.
    for (const std::string& run : switches) ASSERT_EQ(RunProgram({program, run}), 0) << run;
    service::Parameters now;
    ASSERT_TRUE(service::Parameters::Load(&now)) << switches.size();
    EXPECT_EQ(now.uids, mine.uids);
    EXPECT_EQ(now.adapters, mine.adapters);
    EXPECT_EQ(now.services, mine.services);
    EXPECT_EQ(now.service_wait_ms, 45000u);
    // ArpWaitMs was deleted above, so the value read back here is the one re-registering wrote.
    EXPECT_EQ(now.arp_wait_ms, 1000u);
    ASSERT_EQ(key.Open(platform::RegRoot::kLocalMachine, service::kParametersKey, platform::kKeyRead), platform::kRegOk);
    // The key stays writable by root only.
    EXPECT_TRUE(key.IsRootOnly());
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_EQ(key.QueryValue("AdminNote", &type, &data), platform::kRegOk);
    EXPECT_EQ(key.QueryValue("ArpWaitMs", &type, &data), platform::kRegOk) << "a missing default is written";
    key.Close();
  }

  // A key someone else could have written is nobody's word: it starts again from the defaults.
  ASSERT_EQ(key.Open(platform::RegRoot::kLocalMachine, service::kParametersKey, platform::kKeyRead), platform::kRegOk);
  // With the key's folder opened to all, the next /service drops every stored value and starts
  // again from the defaults.
  ASSERT_EQ(::chmod(key.folder().c_str(), 0777), 0);
  key.Close();
  ASSERT_EQ(RunProgram({program, "/service"}), 0);
  service::Parameters reset;
  ASSERT_TRUE(service::Parameters::Load(&reset));
  EXPECT_TRUE(reset.uids.empty());
  EXPECT_TRUE(reset.MayChangeService("AHNdisprot"));
  // 30000 is the value after the reset, in place of the administrator's 45000.
  EXPECT_EQ(reset.service_wait_ms, 30000u);
  ASSERT_EQ(RunProgram({program, "/unregserver"}), 0);
}

TEST(AhsaControlTest, AServiceStartedOnAFullDiskAnswersItsClients) {
  // Mounting the small disk needs root, so the test is skipped for any other user.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  testing::TempSysRoot root;
  testing::SmallDisk disk(root.path() / "disk");
  ASSERT_EQ(disk.error(), "");
  // The disk is filled before the server starts, so its journal cannot be written.
  ASSERT_TRUE(disk.Fill());
  platform::FakeServiceManager services;
  NoSound sound;
  service::AhsaServer server(testing::TestParameters({}), services, sound);
  // Start still succeeds on the full disk.
  ASSERT_EQ(server.Start(disk.folder() / "journal"), std::error_code{});
  // Run serves on its own thread until Stop; join then waits for it to end.
  std::thread loop([&] { server.Run(); });
  EXPECT_FALSE(server.journal().writable()) << "changes wait for space";
  auto client = Connect();
  std::int32_t result = -1;
  EXPECT_TRUE(client != nullptr && client->SCIsServiceActiveWIN32(TextArray("KVP_AHSA"), &result) == 0);
  server.Stop();
  loop.join();
}

TEST(AhsaControlTest, AServerNotRunByRootIsRefused) {
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  const fs::path socket = platform::ipc::SocketPath(proto::kSocketName);
  ASSERT_TRUE(platform::SysRoot::EnsureDir(socket.parent_path(), 01777));
  const fs::path journal = root.path() / "impostor-journal";
  fs::create_directories(journal);
  // The journal belongs to uid 4400, so a server running as 4400 can start with it.
  ASSERT_EQ(::chown(journal.c_str(), 4400, 4400), 0);
  ::chmod(journal.c_str(), 0700);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Only a member of the shared folder's group can put a socket there: the impostor is one.
  struct stat folder {};
  // stat gives the group of the shared folder, which the impostor then joins.
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  testing::ChildProcess impostor([&]() -> int {
    // setgroups must come before setgid and setuid, while the process still has root. Code 10
    // means the drop failed, and 11 means Start failed.
    if (::setgroups(1, &folder.st_gid) != 0 || ::setgid(4400) != 0 || ::setuid(4400) != 0) return 10;
    platform::FakeServiceManager services;
    NoSound sound;
    service::AhsaServer server(testing::TestParameters({}), services, sound);
    if (const std::error_code ec = server.Start(journal)) {
      std::fprintf(stderr, "impostor: %s\n", ec.message().c_str());
      return 11;
    }
    (void)!::write(ready[1], "r", 1);
    server.Run();
    return 0;
  });
  ::close(ready[1]);  // a child that ends without serving closes the pipe: the read returns
  char c = 0;
  // If the impostor ended instead, Wait gives the code it ended with.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the impostor ended with " << impostor.Wait();
  std::error_code error;
  // CreateAHSA refuses a server that root does not run, with permission_denied.
  EXPECT_EQ(CreateAHSA(&error), nullptr);
  EXPECT_EQ(error, std::errc::permission_denied);
  impostor.Kill();
  ::close(ready[0]);
}

}  // namespace
}  // namespace airhop
