/*
 * Runs a PulseAudio server as a given user below a test root, and runs pactl and other programs as
 * that user against it. The constructor, which needs root, makes the user's runtime folder and
 * home below the root. It writes a default.pa that adds a null sink named "speakers" as the
 * default, hands those paths to the user, and starts pulseaudio through StartAsUser with its
 * standard error in pulseaudio.log. The server counts as up once "pactl info" succeeds, polled
 * every 50 ms for up to 30 seconds. Each program is prepared as a Command before the fork, and a
 * lambda holding it runs it in the child.
 */
#include "tests/support/user_pulse_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace airhop::testing {

namespace fs = std::filesystem;

namespace {

// A program and the user's environment, made before the fork: the child of a threaded process may
// only make system calls until it executes the program.
struct Command {
  // argv and envp point into this object's own vectors, so a Command is shared by pointer and
  // never copied.
  Command(const std::vector<std::string>& args, const fs::path& home, const fs::path& runtime)
      : args(args), env({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "PATH=/usr/bin:/bin", "LC_ALL=C"}) {
    for (auto& a : this->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // In the child, already the user: standard output to `out` when >= 0 (standard error then goes),
  // standard error to `err` when >= 0.
  int Exec(int out, int err) const {
    // With `out` set, standard error goes to /dev/null, so only standard output reaches the
    // caller, as Pactl reads it.
    if (out >= 0) {
      ::dup2(out, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
    }
    if (err >= 0) ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    return 127;
  }
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

bool Own(const fs::path& path, uid_t uid) { return ::chown(path.c_str(), uid, uid) == 0; }

}  // namespace

UserPulseServer::UserPulseServer(const fs::path& root, uid_t uid)
    : uid_(uid), runtime_(root / "run/user" / std::to_string(uid)), home_(root / "home" / std::to_string(uid)) {
  if (::geteuid() != 0) {
    failure_ = "a user's own server is started by root";
    return;
  }
  if (::access("/usr/bin/pulseaudio", X_OK) != 0 || ::access("/usr/bin/pactl", X_OK) != 0) {
    failure_ = "no PulseAudio";
    return;
  }
  std::error_code ec;
  fs::create_directories(runtime_, ec);
  fs::create_directories(home_ / ".config/pulse", ec);
  // The folders above are the system's, which anyone passes through.
  for (auto dir = runtime_.parent_path(); dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod(home_.parent_path().c_str(), 0755);
  // The system's configuration is included first, so the user's server has the usual modules plus
  // a default sink named "speakers" that does not depend on sound hardware.
  std::ofstream(home_ / ".config/pulse/default.pa")
      << ".include /etc/pulse/default.pa\n"
      << "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
      << "set-default-sink speakers\n";
  // Own is called before `&&` in the loop, so every path is handed over even after one fails.
  bool owned = Own(runtime_, uid) && ::chmod(runtime_.c_str(), 0700) == 0 && ::chmod(home_.c_str(), 0700) == 0;
  for (const fs::path& mine : {home_, home_ / ".config", home_ / ".config/pulse", home_ / ".config/pulse/default.pa"}) {
    owned = Own(mine, uid) && owned;
  }
  if (!owned) {
    failure_ = "the user's folders could not be given to the user";
    return;
  }
  const fs::path log = home_ / "pulseaudio.log";
  // Opened by root before the fork; dup2 onto standard error clears close-on-exec on the copy, so
  // the log outlives execve. If the open fails, log_fd is -1 and the server keeps the standard
  // error it inherits.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto command = std::make_shared<const Command>(
      std::vector<std::string>{"/usr/bin/pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr"},
      home_, runtime_);
  server_ = StartAsUser(uid, [command, log_fd] { return command->Exec(-1, log_fd); });
  // The child has its own copy by now.
  if (log_fd >= 0) ::close(log_fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Exit code 0 from "pactl info" means the server answers; until then the loop retries.
  while (Pactl({"info"}) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::ifstream in(log);
      failure_ = "the user's sound server did not come up: " + std::string(std::istreambuf_iterator<char>(in), {});
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

UserPulseServer::~UserPulseServer() = default;  // the server's child is killed with its object

std::unique_ptr<ChildProcess> UserPulseServer::StartAsTheUser(const std::vector<std::string>& args, int out) const {
  auto command = std::make_shared<const Command>(args, home_, runtime_);
  return StartAsUser(uid_, [command, out] { return command->Exec(out, -1); });
}

int UserPulseServer::Pactl(const std::vector<std::string>& args, std::string* text) const {
  int fds[2];
  // Returns -1 without running anything when no pipe can be made.
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> command = {"/usr/bin/pactl"};
  command.insert(command.end(), args.begin(), args.end());
  auto child = StartAsTheUser(command, fds[1]);
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // `text` is filled even when pactl fails.
  const int code = child->Wait();
  if (text != nullptr) *text = got;
  return code;
}

std::string UserPulseServer::DefaultSink() const {
  std::string out;
  Pactl({"get-default-sink"}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace airhop::testing
