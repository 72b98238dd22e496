#include "service/daemon/user_sound_router.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/core/sysroot.h"
#include "service/daemon/console_user.h"
#include "service/daemon/pulse_audio_router.h"
#include "platform/process/user_account.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;

fs::path SocketOf(uid_t uid) { return UserRuntimeFolder(uid) / "pulse/native"; }

bool IsSocket(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The console user now (the seat's, else the installed one), or the one user (not root) whose
// runtime folder holds a sound server.
bool FindUser(const std::string& installed_user, platform::Account* account) {
  const std::string console_user = ConsoleUser(installed_user);
  if (!console_user.empty()) return platform::LookUpAccount(console_user, account);
  std::error_code ec;
  std::string only;
  for (const auto& e : fs::directory_iterator(platform::SysRoot::Root() / "run/user", ec)) {
    const std::string name = e.path().filename().string();
    char* end = nullptr;
    const unsigned long uid = std::strtoul(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || uid == 0 || !IsSocket(SocketOf(static_cast<uid_t>(uid)))) continue;
    if (!only.empty()) return false;  // two desktops: whose sound is meant is not known
    only = name;
  }
  return !only.empty() && platform::LookUpAccount(only, account);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "word\tvalue" -> value, when the line starts with that word.
bool Field(const std::string& line, const std::string& word, std::string* value) {
  if (line.size() < word.size() + 1 || line.compare(0, word.size(), word) != 0 || line[word.size()] != '\t')
    return false;
  *value = line.substr(word.size() + 1);
  return true;
}

// "index\tsink"
bool StreamOf(const std::string& text, std::pair<std::uint32_t, std::string>* stream) {
  const auto tab = text.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  char* end = nullptr;
  const unsigned long index = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + tab) return false;
  *stream = {static_cast<std::uint32_t>(index), text.substr(tab + 1)};
  return true;
}

}  // namespace

std::string UserSoundServer(uid_t uid) { return "unix:" + SocketOf(uid).string(); }

UserSoundRouter::UserSoundRouter(std::string console_user, fs::path program, std::chrono::milliseconds deadline)
    : console_user_(std::move(console_user)), program_(std::move(program)), deadline_(deadline) {}

bool UserSoundRouter::Run(const std::vector<std::string>& operation, std::string* out,
                          const platform::Account* as) {
  platform::Account account;
  if (as != nullptr) {
    account = *as;
  } else if (!FindUser(console_user_, &account)) {
    return false;
  }
  if (!program_.is_absolute()) return false;
  const fs::path runtime = UserRuntimeFolder(account.uid);
  if (!IsSocket(SocketOf(account.uid))) return false;  // the user has no sound server now
  // Everything the child needs is prepared before the fork: after it only system calls run.
  std::vector<std::string> args{program_.string(), kUserSoundSwitch, UserSoundServer(account.uid)};
  args.insert(args.end(), operation.begin(), operation.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                                  "XDG_RUNTIME_DIR=" + runtime.string(), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(answer[0]);
    ::close(answer[1]);
    return false;
  }
  if (child == 0) {
    if (!platform::BecomeAccount(account)) ::_exit(126);
    if (::dup2(answer[1], 1) < 0) ::_exit(126);
    // libpulse's complaints about a missing cookie (the user is let in by their uid) would fill
    // the service's log at every switch.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    (void)!::chdir("/");
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(answer[1]);
  out->clear();
  const auto until = std::chrono::steady_clock::now() + deadline_;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{answer[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(answer[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      out->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(answer[0]);
  if (!ended) ::kill(child, SIGKILL);  // a server that hangs must not hang the service
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool UserSoundRouter::Scan(AudioRouting* out) {
  std::string text;
  if (!Run({"scan"}, &text)) return false;
  AudioRouting routing;
  for (const auto& line : Lines(text)) {
    std::string value;
    std::pair<std::uint32_t, std::string> stream;
    if (Field(line, "default", &value)) {
      routing.default_sink = value;
    } else if (Field(line, "projector", &value)) {
      routing.projector_sink = value;
    } else if (Field(line, "sinks", &value)) {
      routing.sinks = std::strtoul(value.c_str(), nullptr, 10);
    } else if (Field(line, "stream", &value) && StreamOf(value, &stream)) {
      routing.streams.push_back(std::move(stream));
    }
  }
  *out = std::move(routing);
  return true;
}

bool UserSoundRouter::RouteAllTo(const std::string& sink, StreamSinks* moved) {
  moved->clear();
  platform::Account account;
  if (!FindUser(console_user_, &account)) return false;
  // Given back in this user's server, whoever is at the screen by then.
  routed_ = account;
  std::string text;
  const bool ok = Run({"route", sink}, &text, &account);
  for (const auto& line : Lines(text)) {
    std::string value;
    std::pair<std::uint32_t, std::string> stream;
    if (Field(line, "moved", &value) && StreamOf(value, &stream)) moved->push_back(std::move(stream));
  }
  return ok;
}

void UserSoundRouter::Restore(const std::string& default_sink, const StreamSinks& moved) {
  std::vector<std::string> operation{"restore", default_sink};
  for (const auto& [index, sink] : moved) operation.push_back(std::to_string(index) + "\t" + sink);
  std::string text;
  Run(operation, &text, routed_ ? &*routed_ : nullptr);
  routed_.reset();
}

bool UserSoundRouter::DeviceInUse(bool* in_use) {
  *in_use = false;
  platform::Account account;
  if (!FindUser(console_user_, &account)) return false;
  if (!IsSocket(SocketOf(account.uid))) return true;  // no server: nothing can play to the device
  std::string text;
  if (!Run({"in-use"}, &text, &account)) return false;
  for (const auto& line : Lines(text)) {
    std::string value;
    if (Field(line, "in-use", &value)) {
      *in_use = value == "1";
      return value == "0" || value == "1";
    }
  }
  return false;
}

namespace {

// The driver's own answer on `server`; kDeviceInUseUnknown when the open device gave none.
int AskDriver(const std::string& server) {
  outside::VirtualAudioDriver driver(server);
  std::uint32_t error = 0;
  const auto device = driver.Open(&error);
  // No sink (or no server to hold one): there is no device to be in use.
  if (!device) return kDeviceNotInUse;
  std::uint32_t in_use = 0, returned = 0;
  if (!device->Control(outside::kIoctlAudioInUse, nullptr, 0, &in_use, sizeof in_use, &returned) || returned != 4)
    return kDeviceInUseUnknown;
  return in_use != 0 ? kDeviceInUse : kDeviceNotInUse;
}

}  // namespace

int AnswerSoundDeviceInUse(const std::string& console_user, const std::string& sound_server, const fs::path& program) {
  if (!sound_server.empty()) return AskDriver(sound_server);
  UserSoundRouter router(console_user, program);
  bool in_use = false;
  if (!router.DeviceInUse(&in_use)) return kDeviceInUseUnknown;
  return in_use ? kDeviceInUse : kDeviceNotInUse;
}

int RunUserSoundOperation(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  if (arguments[1] == "in-use" && arguments.size() == 2) {
    const int answer = AskDriver(arguments[0]);
    if (answer == kDeviceInUseUnknown) return 1;
    std::printf("in-use\t%d\n", answer == kDeviceInUse ? 1 : 0);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  PulseAudioRouter router(arguments[0]);
  const std::string& operation = arguments[1];
  if (operation == "scan" && arguments.size() == 2) {
    AudioRouting routing;
    if (!router.Scan(&routing)) return 1;
    std::printf("default\t%s\nprojector\t%s\nsinks\t%zu\n", routing.default_sink.c_str(),
                routing.projector_sink.c_str(), routing.sinks);
    for (const auto& [index, sink] : routing.streams) std::printf("stream\t%u\t%s\n", index, sink.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (operation == "route" && arguments.size() == 3) {
    StreamSinks moved;
    const bool ok = router.RouteAllTo(arguments[2], &moved);
    for (const auto& [index, sink] : moved) std::printf("moved\t%u\t%s\n", index, sink.c_str());
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
  }
  if (operation == "restore" && arguments.size() >= 3) {
    StreamSinks moved;
    for (std::size_t i = 3; i < arguments.size(); ++i) {
      std::pair<std::uint32_t, std::string> stream;
      if (!StreamOf(arguments[i], &stream)) return 2;
      moved.push_back(std::move(stream));
    }
    router.Restore(arguments[2], moved);
    return 0;
  }
  return 2;
}

}  // namespace airhop::service
