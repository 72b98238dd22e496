// Drives the built viewer against channels of this process, as a developer would.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log/log_channel.h"
#include "platform/core/shared_memory.h"
#include "tests/support/temp_sysroot.h"

extern char** environ;

namespace airhop {
namespace {

// The viewer as a child process with its standard output and error on pipes.
class Viewer {
 public:
  explicit Viewer(const std::vector<std::string>& args) {
    const std::string program = (testing::BinDir() / "airhop_logviewer").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Viewer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard output until it holds `text` or the guard time has passed.
  bool ReadUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(out_, buffer, sizeof(buffer));
        if (got <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return true;
  }

  void Terminate() { ::kill(pid_, SIGTERM); }

  // Exit code after the child ends; reads what is left of its output.
  int Wait() {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out_, buffer, sizeof(buffer))) > 0) output_.append(buffer, static_cast<std::size_t>(got));
    while ((got = ::read(err_, buffer, sizeof(buffer))) > 0) errors_.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
};

struct ViewerRun {
  int code;
  std::string out;
  std::string err;
};

ViewerRun RunViewer(const std::vector<std::string>& args) {
  Viewer viewer(args);
  const int code = viewer.Wait();
  return {code, viewer.output(), viewer.errors()};
}

TEST(LogViewer, SwitchesAChannelOnAndShowsItsLines) {
  testing::TempSysRoot root;
  CLogChannel channel("VIEWLOG");  // stamps on, switched off
  channel.Print("before");
  EXPECT_EQ(channel.WriteIndex(), 0u);

  ViewerRun run = RunViewer({"VIEWLOG", "on", "date", "off"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(channel.IsEnabled());
  channel.Print("stamped %d", 1);
  run = RunViewer({"VIEWLOG", "time", "off"});
  ASSERT_EQ(run.code, 0) << run.err;
  channel.Print("plain %d", 2);

  run = RunViewer({"VIEWLOG", "show"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} stamped 1\nplain 2\n"));

  // Switched off again: nothing more is written.
  ASSERT_EQ(RunViewer({"VIEWLOG", "off"}).code, 0);
  channel.Print("hidden");
  EXPECT_EQ(channel.WriteIndex(), 2u);
  run = RunViewer({"VIEWLOG", "show"});
  EXPECT_EQ(run.out.find("hidden"), std::string::npos);
}

TEST(LogViewer, FollowHoldsTheRingForAProgramThatStartsLater) {
  testing::TempSysRoot root;
  Viewer viewer({"LATERLOG", "on", "date", "off", "time", "off", "follow"});
  // Wait until the viewer holds the ring (a guard, not a time-out of the code under test).
  platform::SharedMemory probe;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (probe.Open("LATERLOG", CLogChannel::kRingSize, platform::SharedMemory::Mode::kOpenExisting)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Wait for the switch too: the viewer sets it right after opening.
  while (probe.data()[0] == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CLogChannel channel("LATERLOG");  // joins: the viewer's switches stay
  ASSERT_TRUE(channel.IsEnabled());
  for (int i = 1; i <= 3; ++i) channel.Print("line %d", i);
  ASSERT_TRUE(viewer.ReadUntil("line 3\n")) << viewer.output();
  EXPECT_EQ(viewer.output(), "line 1\nline 2\nline 3\n");
  viewer.Terminate();
  EXPECT_EQ(viewer.Wait(), 0);
}

TEST(LogViewer, RefusesWhatItCannotDo) {
  testing::TempSysRoot root;
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"NOPROGRAMLOG", "on"}, 1},  // no program holds it: the switch would be lost
      {{"NOPROGRAMLOG"}, 2},
      {{"NOPROGRAMLOG", "date"}, 2},
      {{"NOPROGRAMLOG", "time", "maybe"}, 2},
      {{"NOPROGRAMLOG", "explode"}, 2},
      {{"../escape", "follow"}, 1},
  };
  for (const auto& c : cases) {
    const ViewerRun run = RunViewer(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back();
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "run/airhop/shm" / std::to_string(::geteuid()) / "NOPROGRAMLOG"));
}

}  // namespace
}  // namespace airhop
