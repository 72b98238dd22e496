// The systemctl stand-in program (see systemctl_stand_in.h). Run by root inside the test's own mount
// namespace only, where it is bound over systemctl.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Read by Start, which passes the caller's AIRHOP_* variables on to the started program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// How long Stop waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(90);  // systemd's default, and the unit's

// Reports the reason on standard error and returns 1, the exit code of every failed call.
int Fail(const std::string& why) {
  std::fprintf(stderr, "systemctl stand-in: %s\n", why.c_str());
  return 1;
}

// Appends one line per call: the arguments after the program name joined by NUL bytes, so "enable
// --now a.service" becomes "enable\0--now\0a.service\n". A single write in append mode keeps each
// line whole, and O_NOFOLLOW refuses a link in the file's place; false on a failed open or a short
// write.
bool Record(const fs::path& root, int argc, char** argv) {
  std::string record;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) record += '\0';
    record += argv[i];
  }
  record += '\n';
  const fs::path calls = root / "systemctl.calls";
  const int fd = ::open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  const bool written = fd >= 0 && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// The value of the first "key=" line of a unit file, empty when there is none.
std::string UnitValue(const fs::path& unit, const std::string& key) {
  std::ifstream in(unit);
  for (std::string line; std::getline(in, line);) {
    // A prefix test at column zero, so "ExecStart=/usr/bin/x" gives "/usr/bin/x", while an
    // indented line or "ExecStart = x" is not found.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// Whether the process is gone or has ended (a zombie its parent has not reaped yet).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // No stat file means the process is gone.
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  // The state letter follows ") " after the command name; the last ')' is taken because the name
  // may itself contain parentheses. A line too short to hold the letter also counts as ended.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

int Start(const fs::path& unit, const fs::path& state) {
  const std::string exec = UnitValue(unit, "ExecStart");
  // The program runs with no arguments and no shell, so only an absolute path without spaces is
  // accepted.
  if (exec.empty() || exec[0] != '/' || exec.find(' ') != std::string::npos) return Fail("no plain ExecStart in " + unit.string());
  std::error_code ec;
  fs::create_directories(state, ec);
  const fs::path log = state / (unit.filename().string() + ".log");
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  for (char** e = environ; *e != nullptr; ++e) {
    // AIRHOP_READY_FD is left out, so a descriptor number of the caller's is not passed on to the
    // started program.
    if (std::strncmp(*e, "AIRHOP_", 7) == 0 && std::strncmp(*e, "AIRHOP_READY_FD=", 16) != 0) env.emplace_back(*e);
  }
  // Built before the fork; envp and argv point into `env` and `program`, which live until execve.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = exec;
  char* argv[] = {program.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return Fail("fork");
  if (pid == 0) {
    ::setsid();
    // Standard input reads /dev/null and both outputs append to the unit's log; a failed open
    // leaves the inherited descriptor.
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null >= 0) ::dup2(null, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Exit code 200 when the root folder cannot be entered.
    if (::chdir("/") != 0) ::_exit(200);
    ::execve(argv[0], argv, envp.data());
    ::_exit(203);  // systemd's "could not execute"
  }
  // Written even if the child's execve later fails with 203, so Stop may find a pid that has
  // already ended.
  std::ofstream(state / (unit.filename().string() + ".pid")) << pid << "\n";
  return 0;
}

int Stop(const std::string& name, const fs::path& state) {
  const fs::path pid_file = state / (name + ".pid");
  std::ifstream in(pid_file);
  pid_t pid = 0;
  // A missing pid file or a pid of 0 or 1 means nothing to stop, and still succeeds; kill would
  // reach the process group or init with those.
  if (!(in >> pid) || pid <= 1) return 0;  // not running: nothing to stop
  in.close();
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Removed in every case, so a second "disable --now" does nothing.
  fs::remove(pid_file);
  return 0;
}

int Enable(const fs::path& units, const std::string& name, bool now, const fs::path& state) {
  const fs::path unit = units / name;
  struct stat st {};
  // A '/' would leave the units folder; lstat rejects a link in place of the unit, and only a
  // regular file counts.
  if (name.find('/') != std::string::npos || ::lstat(unit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("Unit file " + name + " does not exist.");
  }
  const std::string wanted_by = UnitValue(unit, "WantedBy");
  if (!wanted_by.empty()) {
    const fs::path wants = units / (wanted_by + ".wants");
    std::error_code ec;
    fs::create_directories(wants, ec);
    // An old link is removed first because create_symlink fails on an existing path; each call
    // with `ec` resets it, so the check below sees only the link's error.
    fs::remove(wants / name, ec);
    fs::create_symlink(unit, wants / name, ec);
    if (ec) return Fail("the link in " + wants.string() + ": " + ec.message());
  }
  return now ? Start(unit, state) : 0;
}

int Disable(const fs::path& units, const std::string& name, bool now, const fs::path& state) {
  std::error_code ec;
  // Every ".wants" folder is searched, not only the one WantedBy names, and only links are
  // removed; without a units folder the loop is empty and the call still succeeds.
  for (const auto& entry : fs::directory_iterator(units, ec)) {
    const std::string folder = entry.path().filename().string();
    // More than six characters, so a folder named just ".wants" does not match.
    if (folder.size() > 6 && folder.compare(folder.size() - 6, 6, ".wants") == 0 && fs::is_symlink(entry.path() / name)) {
      fs::remove(entry.path() / name);
    }
  }
  return now ? Stop(name, state) : 0;
}

// "--user show-environment", run by the user whose manager is asked: the manager lives in the
// caller's runtime folder (below the test's root), as systemd's user instance does.
int ShowUserEnvironment(const fs::path& root) {
  const char* runtime_text = std::getenv("XDG_RUNTIME_DIR");
  const std::string below = root.string() + "/";
  // The runtime folder must lie below the test root followed by '/', so the call never touches a
  // real user's folder.
  if (runtime_text == nullptr || std::strncmp(runtime_text, below.c_str(), below.size()) != 0) {
    return Fail("Failed to connect to bus: $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined");
  }
  const fs::path runtime = runtime_text;
  // Same NUL-joined format as Record, with the caller's uid first.
  const std::string record = std::to_string(::getuid()) + '\0' + "--user" + '\0' + "show-environment\n";
  const fs::path calls = runtime / "systemctl.calls";
  const int fd = ::open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  if (fd >= 0) ::close(fd);
  if (!written) return Fail("the call could not be recorded");
  // A manager that never answers, until whoever asked gives up and kills the call.
  // Its pid, in the file "systemctl-stand-in.hanging" beside, tells that it hangs now.
  if (fs::exists(runtime / "systemctl-stand-in.hang")) {
    const std::string pid = std::to_string(::getpid());
    const fs::path hanging = runtime / "systemctl-stand-in.hanging";
    const int out = ::open(hanging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    const bool told = out >= 0 && ::write(out, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    if (out >= 0) ::close(out);
    if (!told) return Fail("could not tell that it hangs");
    // Only a signal ends the process from here.
    for (;;) ::pause();
  }
  std::ifstream environment(runtime / "systemctl-stand-in.environment", std::ios::binary);
  if (!environment) return Fail("Failed to connect to bus: No such file or directory");
  // Printed byte for byte as the test wrote it.
  std::cout << environment.rdbuf();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root_text = std::getenv("AIRHOP_SYSROOT");
  if (root_text == nullptr || root_text[0] != '/' || std::strcmp(root_text, "/") == 0) return Fail("no test system root");
  const fs::path root = root_text;
  // Matched before Record, because this call is recorded in the user's runtime folder instead.
  if (argc == 3 && std::strcmp(argv[1], "--user") == 0 && std::strcmp(argv[2], "show-environment") == 0) {
    return ShowUserEnvironment(root);
  }
  // Recorded before parsing, so unknown options and commands appear in the calls too.
  if (!Record(root, argc, argv)) return Fail("the call could not be recorded");
  bool now = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // "--now" anywhere applies to every unit named.
    if (word == "--now") {
      now = true;
    } else if (word.rfind("-", 0) == 0) {
      return Fail("option " + word + " is not known here");
    } else {
      words.push_back(word);
    }
  }
  if (words.empty()) return Fail("no command");
  const fs::path units = root / "etc/systemd/system";
  const fs::path state = root / "run/systemctl-stand-in";
  // "daemon-reload" succeeds only with no other word.
  if (words[0] == "daemon-reload" && words.size() == 1) return 0;
  if ((words[0] == "enable" || words[0] == "disable") && words.size() >= 2) {
    int code = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const int one = words[0] == "enable" ? Enable(units, words[i], now, state) : Disable(units, words[i], now, state);
      // Every unit is tried and the first nonzero code is kept: in "enable a b" with a missing,
      // the call exits 1, yet b is still enabled.
      code = code != 0 ? code : one;
    }
    return code;
  }
  return Fail("command " + words[0] + " is not known here");
}
