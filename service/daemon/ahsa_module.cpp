#include "service/daemon/ahsa_module.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/process/program_folder.h"
#include "platform/services/scm_client.h"
#include "platform/services/service_ready.h"
#include "service/daemon/ahsa_server.h"
#include "service/daemon/display_watcher.h"
#include "service/daemon/key_arrival.h"
#include "service/daemon/ndis_driver_choice.h"
#include "service/daemon/pulse_audio_router.h"
#include "service/daemon/registration.h"
#include "service/daemon/user_sound_router.h"

namespace airhop::service {
namespace {

void LogEvent(const char* text) { std::fprintf(stderr, "KVP_AHSA: %s\n", text); }

int RunService() {
  if (::geteuid() != 0) {
    LogEvent("must run as root");
    return 1;
  }
  Parameters parameters;
  Parameters::Load(&parameters);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts: all inherit it
  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) return 1;

  // The desktop users' shared folders (named objects, sockets, shared memory) live in a folder that
  // is emptied at every restart, where only root may make them: the service makes them, in the
  // suite's group, before a main program it (or the installer) starts needs them.
  for (const auto& shared : {platform::SysRoot::LocksDir(), platform::SysRoot::SocketsDir(),
                             platform::SysRoot::SharedMemoryRoot()}) {
    if (!platform::SysRoot::EnsureSharedDir(shared)) LogEvent(("cannot make " + shared.string()).c_str());
  }
  CDisplayWatcher watcher(parameters.display, parameters.watch_interval_ms);
  watcher.StartThread();
  platform::ScmClient services;
  InstallNdisDriver(services);
  // A sound server named at the installation is asked directly; otherwise the desktop user's own,
  // found when it is needed and asked as that user.
  PulseAudioRouter named_router(parameters.sound_server);
  UserSoundRouter user_router(parameters.console_user, platform::ProgramFolder() / "KVP_AHSA");
  AudioRouter& router = parameters.sound_server.empty() ? static_cast<AudioRouter&>(user_router) : named_router;
  AhsaServer server(parameters, services, router);
  if (std::error_code ec = server.Start()) {
    std::fprintf(stderr, "KVP_AHSA: cannot serve: %s\n", ec.message().c_str());
    watcher.StopThread();
    return 1;
  }
  KeyArrivalLauncher launcher(parameters, server.loop(), &server.pool());
  server.loop().Watch(signal_fd, [&] {
    signalfd_siginfo info;
    (void)!::read(signal_fd, &info, sizeof info);
    server.Stop();
  });
  LogEvent("Service started");
  platform::ReportServiceReady();
  server.Run();
  server.loop().Unwatch(signal_fd);
  ::close(signal_fd);
  watcher.StopThread();
  LogEvent("Service stopped");
  return 0;
}

}  // namespace

ModuleCommand ParseCommandLine(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.empty() || (a[0] != '-' && a[0] != '/')) continue;
    std::string rest = a.substr(1);
    for (std::size_t j = i + 1; j < arguments.size(); ++j) rest += " " + arguments[j];
    if (platform::EqualsIgnoreCase(rest, "UnregServer")) return ModuleCommand::kUnregServer;
    if (platform::EqualsIgnoreCase(rest, "RegServer")) return ModuleCommand::kRegServer;
    if (platform::EqualsIgnoreCase(rest, "Service")) return ModuleCommand::kService;
  }
  return ModuleCommand::kRun;
}

int RunModule(const std::vector<std::string>& arguments) {
  const ModuleCommand command = ParseCommandLine(arguments);
  if (command == ModuleCommand::kRun) return RunService();
  platform::ScmClient services;
  const std::filesystem::path program = platform::ProgramFolder() / "KVP_AHSA";
  switch (command) {
    case ModuleCommand::kUnregServer:
      return UnregisterServer(services) ? 0 : 1;
    case ModuleCommand::kRegServer:
      return RegisterServer(services, program, false) ? 0 : 1;
    default:
      return RegisterServer(services, program, true) ? 0 : 1;
  }
}

}  // namespace airhop::service
