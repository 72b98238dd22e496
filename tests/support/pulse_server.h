// A private PulseAudio server for one test: a user instance with its own HOME and XDG_RUNTIME_DIR in
// a temporary folder, reached on a Unix socket there with anonymous access (also when the test runs
// as root). The server is stopped and its folder removed when the object goes.
//
// Children that should use it get PULSE_SERVER=server() in their environment; Use() sets it for the
// test process itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // False when pulseaudio is missing or did not come up.
  bool ready() const { return ready_; }
  // "unix:/.../pa.sock"
  const std::string& server() const { return server_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Sets PULSE_SERVER for this process until the object goes.
  void Use();
  // Ends the server at once (a sound server that dies mid-session).
  void Kill();
  // Ends the server and starts it again on the same socket, as a desktop restarts the user's sound
  // server: it forgets what was loaded at run time. False when the new one did not come up.
  bool Restart();
  // Runs `pactl` against this server; its exit status, and its output in *out when given.
  int Pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // A null sink of this name, as a PC's own speakers; true when it exists afterwards.
  bool AddNullSink(const std::string& name, const std::string& description);
  std::string DefaultSink() const;
  // The sink a playing stream of this media name plays to, empty when there is none.
  std::string SinkOfStream(const std::string& media) const;

 private:
  bool Start();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string server_;
  std::string previous_env_;
  bool had_env_ = false;
  bool used_ = false;
  bool ready_ = false;
};

// Plays raw PCM to a sink of the server from a separate process (pacat), as another application
// would: from a file (which may be /dev/zero for endless silence) or from what Write gives it.
class PcmPlayer {
 public:
  struct Format {
    std::uint32_t rate = 48000;
    int channels = 2;
  };
  // `sink` empty: the default sink. `file` empty: the player reads Write's bytes. `name` is the
  // stream's media name.
  PcmPlayer(const std::string& server, const std::string& sink, Format format, const std::string& file = {},
            const std::string& name = "airhop test player");
  ~PcmPlayer();
  PcmPlayer(const PcmPlayer&) = delete;
  PcmPlayer& operator=(const PcmPlayer&) = delete;
  bool ok() const { return pid_ > 0; }
  bool Write(const void* data, std::size_t size);
  // Closes the input and waits until the player has played it out; its exit status.
  int Finish();
  void Kill();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// `frames` sample frames of a sine of 16-bit samples, every channel alike.
std::vector<std::int16_t> SineFrames(std::uint32_t rate, int channels, double hz, double amplitude, std::size_t frames);

}  // namespace airhop::testing
