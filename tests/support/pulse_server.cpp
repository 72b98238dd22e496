/*
 * Starts pulseaudio and its client programs (pactl, pacat) as child processes with posix_spawn,
 * each with its output sent to a pipe or /dev/null. PulseServer makes the temporary folder, then
 * Start spawns the server and polls `pactl info` until it answers. Kill, Restart and the
 * destructor end it with SIGKILL and reap it. The queries parse pactl's text output, and PcmPlayer
 * feeds pacat from a file or through a pipe that Write fills.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace airhop::testing {
namespace {

namespace fs = std::filesystem;

// Spawns `args` with `env` (the process's own when empty), its output to `out_fd` when >= 0 or
// /dev/null, standard input from `in_fd` when >= 0.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in_fd, int out_fd,
            int close_fd = -1) {
  // Copies are taken because posix_spawn needs non-const char pointers, which data() on a
  // non-const string gives.
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 does not carry O_CLOEXEC over, so a close-on-exec pipe end still reaches the child as its
  // standard input or output.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  // Closing the pipe's write end in the child leaves the parent as its only holder, so the child's
  // input ends when the parent closes it.
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit code of a normal exit, minus the signal number when a signal ended the process (-9 for
// SIGKILL), -1 when waitpid fails.
int Reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

PulseServer::PulseServer() {
  char pattern[] = "/tmp/airhop-pulse-XXXXXX";
  // When mkdtemp fails, dir_ stays empty and ready_ false, and the destructor has no folder to
  // remove.
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  fs::create_directories(dir_ / "runtime");
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  // Without pulseaudio the folder still exists, but ready_ stays false.
  if (::access("/usr/bin/pulseaudio", X_OK) != 0) return;
  ready_ = Start();
}

bool PulseServer::Start() {
  const std::string socket = (dir_ / "pa.sock").string();
  pid_ = Spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                "--use-pid-file=no", "--log-target=stderr", "-L",
                "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
               {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "PATH=/usr/bin:/bin"}, -1,
               -1);
  if (pid_ < 0) return false;
  // Set before the first poll because Pactl refuses to run while server_ is empty.
  server_ = "unix:" + socket;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Pactl({"info"}) == 0) return true;
    int status = 0;
    // A server that exited early is reaped here, so Kill has nothing left to do. After the 20
    // seconds run out, pid_ keeps the live process for Kill to end.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool PulseServer::Restart() {
  // Only a server that came up once is restarted. dir_ is unchanged, so the new one listens on the
  // same socket path.
  if (!ready_) return false;
  Kill();
  ready_ = Start();
  return ready_;
}

PulseServer::~PulseServer() {
  Kill();
  // PULSE_SERVER is put back only if Use changed it, to the value it had before the first Use.
  if (used_) {
    if (had_env_)
      ::setenv("PULSE_SERVER", previous_env_.c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void PulseServer::Use() {
  // Only the first call records the previous value, so repeated calls still restore what the
  // process had before any of them.
  if (!used_) {
    const char* previous = std::getenv("PULSE_SERVER");
    had_env_ = previous != nullptr;
    if (had_env_) previous_env_ = previous;
    used_ = true;
  }
  ::setenv("PULSE_SERVER", server_.c_str(), 1);
}

void PulseServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Reap(pid_);
  pid_ = -1;
}

int PulseServer::Pactl(const std::vector<std::string>& args, std::string* out) const {
  if (server_.empty() || ::access("/usr/bin/pactl", X_OK) != 0) return -1;
  std::vector<std::string> argv = {"/usr/bin/pactl", "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2] = {-1, -1};
  // The pipe is made only when the output is wanted; otherwise pactl writes to /dev/null.
  if (out != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, {}, -1, out != nullptr ? fds[1] : -1);
  if (out != nullptr) {
    ::close(fds[1]);
    out->clear();
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
  }
  return pid < 0 ? -1 : Reap(pid);
}

bool PulseServer::AddNullSink(const std::string& name, const std::string& description) {
  // The result of load-module is not checked; success is judged only by whether the sink is listed
  // afterwards.
  Pactl({"load-module", "module-null-sink", "sink_name=" + name,
         "sink_properties='device.description=\"" + description + "\"'"});
  std::string list;
  Pactl({"list", "short", "sinks"}, &list);
  // Short list lines are "INDEX\tNAME\t...", so the tabs on both sides match the whole name and
  // not a longer name that contains it.
  return list.find("\t" + name + "\t") != std::string::npos;
}

std::string PulseServer::DefaultSink() const {
  std::string out;
  if (Pactl({"get-default-sink"}, &out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string PulseServer::SinkOfStream(const std::string& media) const {
  std::string inputs, sinks;
  if (Pactl({"list", "sink-inputs"}, &inputs) != 0 || Pactl({"list", "short", "sinks"}, &sinks) != 0) return {};
  // Blocks of "Sink Input #N" with "Sink: INDEX" and "media.name = "...""; the sink's name from the
  // short list ("INDEX\tNAME\t...").
  std::istringstream in(inputs);
  std::string line, sinkIndex;
  bool match = false;
  std::string found;
  // Keeps the sink index of the first block whose media name matched; later matching blocks do not
  // replace it.
  auto finish = [&] {
    if (match && found.empty()) found = sinkIndex;
  };
  while (std::getline(in, line)) {
    if (line.rfind("Sink Input #", 0) == 0) {
      finish();
      match = false;
      sinkIndex.clear();
    }
    const auto s = line.find("Sink: ");
    // The header line "Sink Input #N" also contains "Sink", so it is kept from being read as the
    // index line.
    if (s != std::string::npos && line.find("Sink Input") == std::string::npos) sinkIndex = line.substr(s + 6);
    if (line.find("media.name = \"" + media + "\"") != std::string::npos) match = true;
  }
  finish();
  if (found.empty()) return {};
  // Maps the index to a name: a stream in a block with "Sink: 2" and a short-list line
  // "2\tspeakers\t..." gives "speakers".
  std::istringstream list(sinks);
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string index, name;
    std::getline(fields, index, '\t');
    std::getline(fields, name, '\t');
    if (index == found) return name;
  }
  return {};
}

PcmPlayer::PcmPlayer(const std::string& server, const std::string& sink, Format format, const std::string& file,
                     const std::string& name) {
  // Without pacat, pid_ stays -1, so ok() is false and Write fails on the closed descriptor.
  if (::access("/usr/bin/pacat", X_OK) != 0) return;
  std::vector<std::string> args = {"/usr/bin/pacat", "--playback", "--server=" + server, "--format=s16le",
                                   "--rate=" + std::to_string(format.rate),
                                   "--channels=" + std::to_string(format.channels), "--raw",
                                   // A file's sound goes into the server's buffer whole (the tests play a
                                   // few seconds at most), so a player kept off the CPU cannot run dry in
                                   // the middle of it.
                                   "--latency-msec=" + std::string(file.empty() ? "50" : "5000"),
                                   "--stream-name=" + name};
  if (!sink.empty()) args.push_back("--device=" + sink);
  if (!file.empty()) {
    args.push_back(file);
    pid_ = Spawn(args, {}, -1, -1);
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // The read end becomes pacat's standard input; the parent keeps only the write end, in input_.
  pid_ = Spawn(args, {}, fds[0], -1, fds[1]);
  ::close(fds[0]);
  input_ = fds[1];
}

PcmPlayer::~PcmPlayer() { Kill(); }

// Writes until every byte is taken, since a pipe may take only part of a buffer; false on the
// first failed write.
bool PcmPlayer::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(input_, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int PcmPlayer::Finish() {
  // Closing the input ends pacat's stream, so Reap waits for it to play the rest and exit.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return -1;
  const int status = Reap(pid_);
  pid_ = -1;
  return status;
}

void PcmPlayer::Kill() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Reap(pid_);
  pid_ = -1;
}

std::vector<std::int16_t> SineFrames(std::uint32_t rate, int channels, double hz, double amplitude, std::size_t frames) {
  std::vector<std::int16_t> out;
  out.reserve(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    // Sample i is round(amplitude × sin(2π·hz·i/rate)). At rate 48000 and 12000 Hz, frame 1 is a
    // quarter period and gives the full amplitude. Each value is copied to every channel of the
    // interleaved frame.
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

}  // namespace airhop::testing
