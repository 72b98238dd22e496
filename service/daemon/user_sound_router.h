// The sound routing in the desktop user's own sound server, as that user.
//
// The service runs as root, the sound server as the desktop user: PulseAudio lets in its own user
// (by the socket's credentials), or a client that shows the user's cookie, which libpulse reads only
// from the process's environment and files (a threaded root process cannot switch those per
// connection); PipeWire's pulse server is served on the user's socket alike. So each
// routing question or change runs in a short-lived child: this service's own program, started by
// argument vector with kUserSoundSwitch, as the console user (their groups, gid and uid, each step
// checked before anything runs) with their HOME and XDG_RUNTIME_DIR, on the server found at that
// moment in their runtime folder ("<root>/run/user/<uid>/pulse/native", which PipeWire's pulse
// server serves too). The child answers on a pipe; one that does not answer in time is killed.
//
// The console user is the one at the screen at that moment (console_user.h: the active seat's
// user, else the parameters' one); without either, the only user whose runtime folder holds a
// sound server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/user_account.h"
#include "service/client/sound_device_question.h"
#include "service/daemon/audio_router.h"

namespace airhop::service {

inline constexpr char kUserSoundSwitch[] = "--user-sound";

// "unix:<root>/run/user/<uid>/pulse/native".
std::string UserSoundServer(uid_t uid);

class UserSoundRouter : public AudioRouter {
 public:
  UserSoundRouter(std::string console_user, std::filesystem::path program,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));

  bool Scan(AudioRouting* out) override;
  bool RouteAllTo(const std::string& sink, StreamSinks* moved) override;
  void Restore(const std::string& default_sink, const StreamSinks& moved) override;
  // The user whose sound is switched now, else the console user (or the one with a sound server).
  std::optional<uid_t> Owner() override;

  // The virtual audio driver's in-use answer in the user's server: true when it was given (a user
  // without a running server, or a server without the projector's sink, has it not in use); false
  // when nobody could be asked or no answer came.
  bool DeviceInUse(bool* in_use);

 private:
  // Runs the child with `operation` as `as` (by default the console user now); its output in *out;
  // true when it ran and succeeded.
  bool Run(const std::vector<std::string>& operation, std::string* out, const platform::Account* as = nullptr);

  std::string console_user_;
  std::filesystem::path program_;
  std::chrono::milliseconds deadline_;
  // The user whose sound the last switch moved, until it is given back: the person at the screen may
  // change meanwhile (a switch of user), and the streams and sinks to put back are that user's.
  // Replaying the journal after a restart has no such user and gives back to the console user.
  std::optional<platform::Account> routed_;
};

// The child's side: `arguments` are those after kUserSoundSwitch (the server, the operation and its
// values); writes the answer to standard output; the process's exit code.
int RunUserSoundOperation(const std::vector<std::string>& arguments);

// The answer to kSoundDeviceInUseSwitch (service/client/sound_device_question.h), as an exit code: the server named at installation asked
// directly, else the console user's own as that user (through `program`, the service program).
int AnswerSoundDeviceInUse(const std::string& console_user, const std::string& sound_server,
                           const std::filesystem::path& program);

}  // namespace airhop::service
