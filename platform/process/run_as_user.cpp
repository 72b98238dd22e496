#include "platform/process/run_as_user.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/process/user_account.h"

namespace airhop::platform {

std::vector<std::string> AccountEnvironment(const Account& account) {
  std::vector<std::string> env = {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                                  "PATH=/usr/local/bin:/usr/bin:/bin"};
  const std::filesystem::path runtime = SysRoot::Root() / "run/user" / std::to_string(account.uid);
  if (::access(runtime.c_str(), F_OK) == 0) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  if (const char* root = std::getenv("AIRHOP_SYSROOT"); root != nullptr && *root != '\0') {
    env.push_back(std::string("AIRHOP_SYSROOT=") + root);
  }
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

bool StartAsAccount(const Account& account, const AccountProgram& request, std::string* failure) {
  const auto fail = [&](const std::string& why) {
    if (failure != nullptr) *failure = why;
    return false;
  };
  if (account.uid == 0) return fail("refused: uid 0");
  if (!request.program.is_absolute()) return fail("program path is not absolute");

  // Everything the child needs is prepared before the fork: after it only system calls run.
  std::vector<std::string> args{request.program.string()};
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = AccountEnvironment(account);
  env.insert(env.end(), request.environment.begin(), request.environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = request.working_directory.empty() ? std::string("/") : request.working_directory.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::strerror(errno));
  }
  if (child == 0) {
    ::close(report[0]);
    if (::fork() != 0) ::_exit(0);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    // The identity is taken and checked (the ids asked, no way back to root) by the one drop every
    // start as a user goes through; a drop that did not wholly take starts nothing.
    ExecAsAccount(account, {.folder = dir.c_str(), .argv = argv.data(), .envp = envp.data(), .report = report[1]});
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);  // nothing: exec closed the pipe
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("could not fork");
  if (got != 0) return fail(std::string("could not start as the user: ") + std::strerror(error));
  return true;
}

bool StartAsUser(const UserProgram& request, std::string* failure) {
  Account account;
  if (request.uid == 0 || !LookUpAccount(std::to_string(request.uid), &account)) {
    if (failure != nullptr) *failure = "refused: uid 0";
    return false;
  }
  return StartAsAccount(account, request, failure);
}

std::optional<std::string> OutputAsUser(const Account& account, const UserCommand& command) {
  if (account.uid == 0 || !command.program.is_absolute()) return std::nullopt;
  // Everything the child needs is prepared before the fork: after it only system calls run.
  std::vector<std::string> args{command.program.string()};
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = command.environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int output[2];
  if (null < 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    if (null >= 0) ::close(null);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ExecAsAccount(account, {.argv = argv.data(), .envp = envp.data(), .output = output[1], .errors = null});
  }
  ::close(null);
  ::close(output[1]);
  if (child < 0) {
    ::close(output[0]);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + command.timeout;
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  };
  std::string text;
  bool whole = false;  // its output ended (it closed it, or ended) within the bounds
  for (;;) {
    pollfd ready{output[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, left_ms());
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;  // the time-out
    char chunk[4096];
    const ssize_t got = ::read(output[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    if (text.size() + static_cast<std::size_t>(got) > command.output_limit) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  // Its end, within what is left of the time; then, ended or not, its session goes.
  int status = 0;
  bool ended = false;
  while (whole && !ended) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) {
      ended = true;
    } else if ((got < 0 && errno != EINTR) || left_ms() == 0) {
      break;
    } else if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!ended) {
    ::kill(-child, SIGKILL);  // its session, of which it is the leader
    ::kill(child, SIGKILL);   // in case it ended before it could lead one
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace airhop::platform
