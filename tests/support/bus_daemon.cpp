/*
 * Starts the processes behind the tests' private buses and builds their configuration.
 * StartLoggedChild forks and execs with redirected output and a kill on the parent's death.
 * KillChild ends and reaps one child. PrivateBusConfig returns the XML text a bus daemon reads.
 */
#include "tests/support/bus_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace airhop::testing {

pid_t StartLoggedChild(const std::vector<std::string>& args, int outFd, const std::filesystem::path& errFile) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may die between fork and prctl, and then no death signal would ever come, so a
  // changed parent pid ends the child at once.
  if (::getppid() != parent) ::_exit(127);
  const int out = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void KillChild(pid_t* pid) {
  // Pids of zero and below are skipped, so a second call after the reset to -1 does nothing.
  if (*pid <= 0) return;
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  *pid = -1;
}

std::string PrivateBusConfig(const char* type, const std::filesystem::path& socket) {
  return std::string("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>") +
         type + "</type><listen>unix:path=" + socket.string() +
         "</listen><auth>EXTERNAL</auth>\n"
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy>"
         "</busconfig>\n";
}

}  // namespace airhop::testing
