#include "service/daemon/user_sound_router.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/core/sysroot.h"
#include "service/daemon/console_user.h"
#include "platform/process/run_as_user.h"
#include "platform/process/user_account.h"
#include "service/daemon/pulse_audio_router.h"
#include "service/daemon/user_sound_exchange.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;

// The most a child may print: a scan's lines for a few thousand streams.
constexpr std::size_t kLongestAnswer = 1024 * 1024;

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
  if (!IsSocket(SocketOf(account.uid))) return false;  // the user has no sound server now
  platform::UserCommand command{.program = program_, .arguments = {kUserSoundSwitch, UserSoundServer(account.uid)}};
  command.arguments.insert(command.arguments.end(), operation.begin(), operation.end());
  // The runtime folder is where the server was found; libpulse's complaints about a missing cookie
  // (the user is let in by their uid) go nowhere, not into the service's log at every switch.
  command.environment = platform::AccountEnvironment(account);
  command.environment.push_back("LC_ALL=C");
  command.timeout = deadline_;  // a server that hangs must not hang the service
  command.output_limit = kLongestAnswer;
  std::optional<std::string> answer = platform::OutputAsUser(account, command);
  if (!answer) return false;
  *out = std::move(*answer);
  return true;
}

bool UserSoundRouter::Scan(AudioRouting* out) {
  std::string text;
  if (!Run({"scan"}, &text)) return false;
  *out = ParseScanAnswer(text);
  return true;
}

bool UserSoundRouter::RouteAllTo(const std::string& sink, StreamSinks* moved) {
  moved->clear();
  // Given back in this user's server, whoever is at the screen by then; and while it is switched,
  // a further switch moves this user's streams again, not those of whoever is at the screen now.
  if (!routed_) {
    platform::Account account;
    if (!FindUser(console_user_, &account)) return false;
    routed_ = account;
  }
  std::string text;
  const bool ok = Run({"route", sink}, &text, &*routed_);
  *moved = ParseMovedAnswer(text);
  return ok;
}

void UserSoundRouter::Restore(const std::string& default_sink, const StreamSinks& moved) {
  UserSoundOperation restore{.kind = UserSoundOperation::Kind::kRestore, .sink = default_sink, .moved = moved};
  std::vector<std::string> operation = UserSoundArguments(restore);
  operation.erase(operation.begin());  // the server is the user's, put first by Run
  std::string text;
  Run(operation, &text, routed_ ? &*routed_ : nullptr);
  routed_.reset();
}

std::optional<uid_t> UserSoundRouter::Owner() {
  if (routed_) return routed_->uid;  // switched: it is that user's sound until it is given back
  platform::Account account;
  if (!FindUser(console_user_, &account)) return std::nullopt;
  return account.uid;
}

bool UserSoundRouter::DeviceInUse(bool* in_use) {
  *in_use = false;
  platform::Account account;
  if (!FindUser(console_user_, &account)) return false;
  if (!IsSocket(SocketOf(account.uid))) return true;  // no server: nothing can play to the device
  std::string text;
  if (!Run({"in-use"}, &text, &account)) return false;
  const std::optional<bool> answer = ParseInUseAnswer(text);
  *in_use = answer.value_or(false);
  return answer.has_value();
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
  const std::optional<UserSoundOperation> operation = ParseUserSoundOperation(arguments);
  if (!operation) return 2;
  const auto answer = [](const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  };
  if (operation->kind == UserSoundOperation::Kind::kInUse) {
    const int in_use = AskDriver(operation->server);
    if (in_use == kDeviceInUseUnknown) return 1;
    return answer(FormatInUseAnswer(in_use == kDeviceInUse)) ? 0 : 1;
  }
  PulseAudioRouter router(operation->server);
  switch (operation->kind) {
    case UserSoundOperation::Kind::kScan: {
      AudioRouting routing;
      if (!router.Scan(&routing)) return 1;
      return answer(FormatScanAnswer(routing)) ? 0 : 1;
    }
    case UserSoundOperation::Kind::kRoute: {
      StreamSinks moved;
      const bool ok = router.RouteAllTo(operation->sink, &moved);
      return answer(FormatMovedAnswer(moved)) && ok ? 0 : 1;
    }
    case UserSoundOperation::Kind::kRestore:
      router.Restore(operation->sink, operation->moved);
      return 0;
    case UserSoundOperation::Kind::kInUse:
      break;
  }
  return 2;
}

}  // namespace airhop::service
