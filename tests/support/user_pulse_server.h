// A desktop user's own PulseAudio, as their session starts it: run as that user with the system's
// configuration (cookie authentication; nothing loaded by the test while it runs) in their runtime
// folder <root>/run/user/<uid>, with their HOME <root>/home/<uid>. The user's own default.pa adds a
// "speakers" null sink and makes it the default, as a PC with speakers has: this machine has no sound
// card, and without a second sink PulseAudio's fallback would go when another sink appears. Programs
// run as the user (pactl, pacat, parec) reach it by the runtime folder alone, as in a session. Root
// only; the server is killed when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace airhop::testing {

class UserPulseServer {
 public:
  UserPulseServer(const std::filesystem::path& root, uid_t uid);
  ~UserPulseServer();
  UserPulseServer(const UserPulseServer&) = delete;
  UserPulseServer& operator=(const UserPulseServer&) = delete;

  // Empty once the server answers; else why not.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  const std::filesystem::path& home() const { return home_; }

  // `args` (args[0] absolute) as the user in their session's environment, returning at once; its
  // standard output to `out` when >= 0.
  std::unique_ptr<ChildProcess> StartAsTheUser(const std::vector<std::string>& args, int out = -1) const;
  // pactl as the user; its exit code, its output in *text.
  int Pactl(const std::vector<std::string>& args, std::string* text = nullptr) const;
  std::string DefaultSink() const;

 private:
  uid_t uid_;
  std::filesystem::path runtime_, home_;
  std::unique_ptr<ChildProcess> server_;
  std::string failure_;
};

}  // namespace airhop::testing
