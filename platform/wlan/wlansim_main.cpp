// airhop_wlansim: the WLAN simulation's root daemon, or (with --service) the stand-in of one
// wireless service, which runs for as long as the service does.
//
//   airhop_wlansim --scenario FILE [--uid UID]...
//   airhop_wlansim --service wlansvc|wzcsvc
//
// The scenario holds keys, so it must be a regular file of the daemon's own user that nobody else
// may read or write. Clients are root and the members of group "airhop" (until that group exists,
// root and the uids given). Once it serves, it reports ready to the supervisor that started it.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/sysroot.h"
#include "platform/ipc/server.h"
#include "platform/services/service_ready.h"
#include "platform/wlan/client.h"
#include "platform/wlan/data_path.h"
#include "platform/wlan/protocol.h"
#include "platform/wlan/simulation.h"

namespace airhop::platform::wlan {
namespace {

// Parsed command line: exactly one of scenario and service is set, and that choice picks the mode
// in main; uids extends the admitted clients.
struct Options {
  std::string scenario;
  std::string service;
  std::vector<uid_t> uids;
};

int Usage() {
  std::fprintf(stderr,
               "usage: airhop_wlansim --scenario FILE [--uid UID]...\n"
               "       airhop_wlansim --service wlansvc|wzcsvc\n");
  return 2;
}

// Accepts only when the whole text is a number that fits T, so "12x", an empty string or an
// out-of-range value all fail.
template <typename T>
bool Number(const char* text, T* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return ec == std::errc() && ptr == end;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a trailing option without one makes the command line invalid.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--scenario") o->scenario = value;
    else if (arg == "--service") o->service = value;
    else if (arg == "--uid") {
      uid_t uid = 0;
      if (!Number(value, &uid)) return false;
      o->uids.push_back(uid);
    } else {
      return false;
    }
  }
  // True only when exactly one of the two modes was asked for.
  return o->scenario.empty() != o->service.empty();
}

// A descriptor that becomes readable on SIGTERM or SIGINT (blocked for the whole process).
int SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocking must come before signalfd, or the default action of the signal would end the process
  // before the descriptor could see it.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool ReadScenario(const std::string& path, std::string* text, std::string* error) {
  // O_NOFOLLOW makes a symbolic link as the final component fail to open, so the checks below
  // apply to the file itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return *error = path + ": " + std::strerror(errno), false;
  struct stat st {};
  // The checks run on the opened descriptor, so they describe the very file that is read; any
  // group or other permission bit (mask 077) refuses it.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *error = path + " is not a regular file";
  else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    ok = false, *error = path + " holds keys: it must be ours and closed to everyone else (mode 0600)";
  else if (static_cast<std::size_t>(st.st_size) > kMaxScenarioBytes)
    ok = false, *error = path + " is larger than 1 MiB";
  if (ok) {
    // The buffer is sized from fstat and trimmed to what was read, so a read error or a file that
    // shrank yields a shorter text without failing.
    text->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text->size()) {
      ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text->resize(got);
  }
  ::close(fd);
  return ok;
}

// One client connection: it carries the peer's uid and pid into a ClientState passed with every
// request, and hands that state back to the simulation when the connection is destroyed.
class SimSession : public ipc::Session {
 public:
  SimSession(Simulation* sim, const ipc::PeerCredentials& peer) : sim_(sim) {
    state_.uid = peer.uid;
    state_.pid = peer.pid;
  }
  ~SimSession() override { sim_->Release(state_); }
  void OnRequest(const ipc::Message& request, ipc::MessageWriter* reply) override {
    sim_->Handle(state_, request, reply);
  }

 private:
  Simulation* sim_;
  ClientState state_;
};

int RunService(const Options& o) {
  // Signals are blocked before connecting, so a stop request that arrives early stays pending on
  // the descriptor.
  const int signals = SignalFd();
  SimClient client;
  // A non-zero result is the simulation's refusal; the service is then never reported ready.
  if (std::uint32_t error = client.ServiceUp(o.service)) {
    std::fprintf(stderr, "airhop_wlansim: service %s: the simulation refused it (error %u)\n", o.service.c_str(), error);
    return 1;
  }
  ReportServiceReady();
  signalfd_siginfo info;
  fd_set set;
  for (;;) {
    FD_ZERO(&set);
    FD_SET(signals, &set);
    // Waits with no timeout until a signal record can be read; interrupted or empty waits just
    // loop.
    if (::select(signals + 1, &set, nullptr, nullptr, nullptr) > 0 && ::read(signals, &info, sizeof info) > 0) break;
  }
  // Stopped only once the simulation knows; a connection that just ends stops it as well.
  client.ServiceDown(o.service);
  return 0;
}

int RunSimulation(const Options& o) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "airhop_wlansim: the simulation makes network namespaces; run it as root\n");
    return 1;
  }
  std::string text, error;
  if (!ReadScenario(o.scenario, &text, &error)) {
    std::fprintf(stderr, "airhop_wlansim: %s\n", error.c_str());
    return 2;
  }
  auto parsed = ParseScenario(text);
  // A zero line marks a fault of the scenario as a whole, so the message then names no line.
  if (auto* e = std::get_if<ScenarioError>(&parsed)) {
    if (e->line != 0) std::fprintf(stderr, "airhop_wlansim: %s line %u: %s\n", o.scenario.c_str(), e->line, e->reason.c_str());
    else std::fprintf(stderr, "airhop_wlansim: %s: %s\n", o.scenario.c_str(), e->reason.c_str());
    return 2;
  }
  const Scenario& scenario = std::get<Scenario>(parsed);
  const auto logDir = SysRoot::Root() / "var/log/airhop/wlansim";
  // Only the parent of the log directory is ensured here, before the simulation opens its logs.
  if (!SysRoot::EnsureDir(logDir.parent_path(), 0755)) {
    std::fprintf(stderr, "airhop_wlansim: cannot make %s\n", logDir.parent_path().c_str());
    return 1;
  }
  // Signals are blocked before the data path is built, so a SIGTERM during setup waits on the
  // descriptor instead of ending the process midway.
  const int signals = SignalFd();
  auto path = DataPath::Build(scenario, &error);
  if (!path) {
    std::fprintf(stderr, "airhop_wlansim: %s\n", error.c_str());
    return 1;
  }
  World world(scenario, path.get(), nullptr);
  Simulation sim(&world, Clock::System(), logDir);
  // The world exists before the simulation, so its log sink is set afterwards and routes world
  // lines into the simulation's notes.
  world.SetLog([&sim](const std::string& line) { sim.Note(line); });
  if (!sim.OpenLogs(&error)) {
    std::fprintf(stderr, "airhop_wlansim: %s\n", error.c_str());
    return 1;
  }
  ipc::Server server;
  const auto group = ipc::LookUpGroup("airhop");
  server.set_refusal_log([&sim](const ipc::PeerCredentials& peer, std::string_view why) {
    sim.Note("refused uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid) + ": " + std::string(why));
  });
  // With the group present the socket is closed to others (0660); without it the socket is open to
  // all (0666) and admission rests on the policy's credential check of root, the group and the
  // given uids.
  if (auto e = server.Listen(ipc::SocketPath(kSocketName), group ? 0660 : 0666, group,
                             ipc::AdmissionPolicy::RootAndGroup(group, o.uids),
                             [&sim](const ipc::PeerCredentials& peer) { return std::make_unique<SimSession>(&sim, peer); })) {
    std::fprintf(stderr, "airhop_wlansim: cannot listen: %s\n", e.message().c_str());
    return 1;
  }
  // Drains every pending signal record; any of them stops the server.
  server.Watch(signals, [&server, signals] {
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) > 0) server.Stop();
  });
  sim.Note("serving " + std::to_string(scenario.adapters.size()) + " adapters and " +
           std::to_string(scenario.networks.size()) + " networks");
  ReportServiceReady();
  while (!server.stopping()) server.RunOnce(sim.Tick());
  server.Close();
  sim.Note("stopped");
  return 0;  // the data path removes its links and namespaces as it goes
}

}  // namespace
}  // namespace airhop::platform::wlan

int main(int argc, char** argv) {
  airhop::platform::wlan::Options options;
  if (!airhop::platform::wlan::ParseArgs(argc, argv, &options)) return airhop::platform::wlan::Usage();
  // An empty service means simulation mode; ParseArgs has already ensured exactly one of the two
  // is set.
  return options.service.empty() ? airhop::platform::wlan::RunSimulation(options)
                                 : airhop::platform::wlan::RunService(options);
}
