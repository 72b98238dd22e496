// airhop_scm: the supervisor that stands in for the Windows service control manager (README.md).
//
//   airhop_scm [--start-timeout-ms N] [--stop-timeout-ms N]
//
// Runs as root, serves run/airhop/sock/scm (root only), starts the automatic services, and on
// SIGTERM or SIGINT stops every service, dependents first, and ends. Under another supervisor (or
// a test) it reports its own readiness on $AIRHOP_READY_FD once its socket listens.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ipc/server.h"
#include "platform/services/scm_protocol.h"
#include "platform/services/service_keys.h"
#include "platform/services/service_ready.h"
#include "platform/services/supervisor.h"

namespace airhop::platform {
namespace {

namespace sp = scm_protocol;
using ipc::FieldReader;
using ipc::Message;
using ipc::MessageWriter;
using ipc::Status;

// One session per accepted connection, all sharing the process's one Supervisor; each request is
// decoded strictly and answered with the supervisor's error number, then that method's values.
class ScmSession : public ipc::Session {
 public:
  explicit ScmSession(Supervisor& supervisor) : supervisor_(supervisor) {}

  void OnRequest(const Message& request, MessageWriter* reply) override {
    FieldReader r(request);
    std::string name;
    std::uint32_t value = 0;
    switch (request.method) {
      case sp::kQuery: {
        // Fields that do not parse, or bytes left after them, get a kBadRequest status and no
        // error number at all.
        if (!r.Text(kMaxServiceName, &name) || !r.End()) return reply->set_status(Status::kBadRequest);
        ServiceStatus status;
        const std::uint32_t error = supervisor_.Query(name, &status);
        reply->U32(error);
        // Type, state and exit code follow only on success, which is all the client's reader
        // expects.
        if (error == 0) reply->U32(status.type).U32(static_cast<std::uint32_t>(status.state)).U32(status.exit_code);
        return;
      }
      case sp::kStart:
      case sp::kStop:
      case sp::kDelete: {
        if (!r.Text(kMaxServiceName, &name) || !r.End()) return reply->set_status(Status::kBadRequest);
        // Start, Stop and Delete share one shape: a name in, an error number out.
        reply->U32(request.method == sp::kStart   ? supervisor_.Start(name)
                   : request.method == sp::kStop ? supervisor_.Stop(name)
                                                 : supervisor_.Delete(name));
        return;
      }
      case sp::kEnumDependents: {
        if (!r.Text(kMaxServiceName, &name) || !r.U32(&value) || !r.End()) {
          return reply->set_status(Status::kBadRequest);
        }
        std::vector<std::string> names;
        const std::uint32_t error = supervisor_.EnumDependents(name, value != 0, &names);
        reply->U32(error);
        // The name list follows only on success.
        if (error == 0) reply->Bytes(sp::JoinNames(names));
        return;
      }
      case sp::kEnumActive: {
        if (!r.U32(&value) || !r.End()) return reply->set_status(Status::kBadRequest);
        std::vector<ServiceStatus> services;
        const std::uint32_t error = supervisor_.EnumActive(value, &services);
        std::vector<std::string> names;
        std::vector<std::uint8_t> types;
        for (const ServiceStatus& s : services) {
          names.push_back(s.name);
          // Each type goes as four bytes, lowest first, matching the client's decoding; both lists
          // are sent even when the error is nonzero.
          for (int i = 0; i < 4; ++i) types.push_back(static_cast<std::uint8_t>(s.type >> (8 * i)));
        }
        reply->U32(error).Bytes(sp::JoinNames(names)).Bytes(types);
        return;
      }
      case sp::kCreate: {
        ServiceConfig config;
        std::vector<std::uint8_t> command, depend_on;
        // A field that fails to parse, trailing bytes, or a list not ending in NUL rejects the
        // request before the supervisor sees it.
        if (!r.Text(kMaxServiceName, &config.name) || !r.Text(kMaxServiceName, &config.display_name) ||
            !r.U32(&config.type) || !r.U32(&config.start) || !r.Bytes(sp::kMaxListBytes, &command) ||
            !r.Bytes(sp::kMaxListBytes, &depend_on) || !r.End() || !sp::SplitNames(command, &config.command) ||
            !sp::SplitNames(depend_on, &config.depend_on)) {
          return reply->set_status(Status::kBadRequest);
        }
        reply->U32(supervisor_.Create(config));
        return;
      }
      default:
        reply->set_status(Status::kUnknownMethod);
    }
  }

 private:
  Supervisor& supervisor_;
};

// Accepts only a whole decimal from 1 to 3600000, one hour in milliseconds: "5000" gives 5000,
// while "", "0", "5s" and "3600001" are refused and leave `out` untouched.
bool ParseMs(const char* text, unsigned* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 3600000) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

int Main(int argc, char** argv) {
  Supervisor::Options options;
  // Options are parsed before the root check, so a usage error exits with 2 for any user; an
  // option whose value is missing or invalid is a usage error too.
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--start-timeout-ms") == 0 && has_value && ParseMs(argv[i + 1], &options.start_timeout_ms)) {
      ++i;
    } else if (std::strcmp(argv[i], "--stop-timeout-ms") == 0 && has_value && ParseMs(argv[i + 1], &options.stop_timeout_ms)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: airhop_scm [--start-timeout-ms N] [--stop-timeout-ms N]\n");
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "airhop_scm: must run as root\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are blocked before signalfd is made, so they queue on the descriptor
  // instead of ending the process; with SIGPIPE ignored, a write to a client that hung up fails
  // instead of killing it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  // Non-blocking, so the read in the watch callback cannot stall the server loop; close-on-exec
  // keeps the descriptor from crossing an exec.
  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) return 1;

  ipc::Server server;
  Supervisor supervisor(server, options);
  // Peers turned away by the admission policy are logged with their uid and pid.
  server.set_refusal_log([](const ipc::PeerCredentials& peer, std::string_view why) {
    std::fprintf(stderr, "airhop_scm: refused uid %u pid %d: %.*s\n", static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), static_cast<int>(why.size()), why.data());
  });
  // The socket gets mode 0600 and admits root peers only; each accepted connection gets its own
  // ScmSession.
  if (std::error_code ec = server.Listen(ipc::SocketPath(kSupervisorSocketName), 0600, std::nullopt,
                                         ipc::AdmissionPolicy::RootOnly(),
                                         [&](const ipc::PeerCredentials&) { return std::make_unique<ScmSession>(supervisor); })) {
    std::fprintf(stderr, "airhop_scm: cannot serve its socket: %s\n", ec.message().c_str());
    return 1;
  }
  // Reading the signal drains the descriptor; Stop makes Run return.
  server.Watch(signal_fd, [&] {
    signalfd_siginfo info;
    (void)!::read(signal_fd, &info, sizeof info);
    server.Stop();
  });
  // Readiness is reported once the socket listens and before the automatic services start, so a
  // waiting parent does not also wait for them.
  ReportServiceReady();
  supervisor.StartAutoServices();
  server.Run();
  // StopAll runs after the loop ends but before Close, while the server the supervisor was built
  // with is still open.
  server.Unwatch(signal_fd);
  supervisor.StopAll();
  server.Close();
  ::close(signal_fd);
  return 0;
}

}  // namespace
}  // namespace airhop::platform

int main(int argc, char** argv) { return airhop::platform::Main(argc, argv); }
