// The service and the desktop user's own sound server: a PulseAudio that the user (uid 65534) runs
// with its ordinary configuration (cookie authentication, nothing loaded by the test) in their
// runtime folder below the test root (tests/support/user_pulse_server.h). No sound server is named in the parameters: the service must
// find the user's at run time and ask it as the user, since the server turns root away. A tone the
// user plays while switched is in what the projector's device captures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/services/fake_service_manager.h"
#include "service/client/iahsa.h"
#include "platform/core/sysroot.h"
#include "platform/process/spawn.h"
#include "service/daemon/user_sound_router.h"
#include "setup/uninstaller/uninstaller_app.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/installed_programs.h"
#include "tests/support/pulse_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/whole_file.h"
#include "tests/support/user_pulse_server.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

constexpr uid_t kDesktopUser = 65534;
constexpr char kMusic[] = "music";
constexpr double kToneLevel = 0.25;  // of full scale

// A connection to the service held by a process of `uid`, which makes the calls it is sent one at a
// time and sends back each HRESULT and result: connections of several users, interleaved.
class Caller {
 public:
  enum Method : char { kOpen = 'o', kClose = 'c', kEnable = 'e', kDisable = 'd' };
  struct Reply {
    std::int32_t hr = -1, result = -1;
  };

  explicit Caller(uid_t uid) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    child_ = testing::StartAsUser(uid, [to, from] {
      ::close(to[1]);
      ::close(from[0]);
      auto client = testing::Connect();
      if (client == nullptr) return 1;
      for (char method; ::read(to[0], &method, 1) == 1;) {
        Reply reply;
        switch (method) {
          case kOpen: reply.hr = client->OpenAudio(TextArray(outside::kVirtualAudioControlDevice), &reply.result); break;
          case kClose: reply.hr = client->CloseAudio(&reply.result); break;
          case kEnable: reply.hr = client->EnableAudio(&reply.result); break;
          case kDisable: reply.hr = client->DisableAudio(&reply.result); break;
          default: return 2;
        }
        if (::write(from[1], &reply, sizeof reply) != sizeof reply) return 3;
      }
      return 0;
    });
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Caller() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool Send(Method method) { return to_ >= 0 && ::write(to_, &method, 1) == 1; }
  // The reply to what was sent, once it came within `seconds` (which only bound a failure).
  std::optional<Reply> Receive(int seconds = 60) {
    pollfd p{from_, POLLIN, 0};
    Reply reply;
    if (::poll(&p, 1, seconds * 1000) != 1 || ::read(from_, &reply, sizeof reply) != sizeof reply) return std::nullopt;
    return reply;
  }
  // Whether a reply is there now.
  bool Answered() {
    pollfd p{from_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  std::optional<Reply> Call(Method method) { return Send(method) ? Receive() : std::nullopt; }

 private:
  std::unique_ptr<testing::ChildProcess> child_;
  int to_ = -1, from_ = -1;
};

class UserSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/usr/bin/pulseaudio", X_OK) != 0 || ::access("/usr/bin/pactl", X_OK) != 0)
      GTEST_SKIP() << "no PulseAudio";
    ::chmod(root_.path().c_str(), 0755);
    sound_ = std::make_unique<testing::UserPulseServer>(root_.path(), kDesktopUser);
    ASSERT_EQ(sound_->failure(), "") << "the user's sound server did not come up";
    runtime_ = sound_->runtime();
    home_ = sound_->home();
    parameters_ = testing::TestParameters({});
    parameters_.console_user = std::to_string(kDesktopUser);
    ASSERT_TRUE(parameters_.sound_server.empty());
  }

  void TearDown() override {
    music_.reset();
    sound_.reset();
  }

  // pactl as the user; its exit code, its output in *text.
  int Pactl(std::vector<std::string> args, std::string* text = nullptr) const { return sound_->Pactl(args, text); }

  std::string DefaultSink() const { return sound_->DefaultSink(); }

  // The sink the music plays to, by its index in "pactl list short sink-inputs"; empty when none.
  std::string SinkOfMusic() const {
    std::string inputs, sinks;
    if (Pactl({"list", "short", "sink-inputs"}, &inputs) != 0 || Pactl({"list", "short", "sinks"}, &sinks) != 0)
      return {};
    // Only the music plays in this server, so the one stream is it.
    const auto first_tab = inputs.find('\t');
    if (first_tab == std::string::npos) return {};
    const std::string sink_index = inputs.substr(first_tab + 1, inputs.find('\t', first_tab + 1) - first_tab - 1);
    std::size_t at = 0;
    while (at < sinks.size()) {
      const auto end = sinks.find('\n', at);
      const std::string line = sinks.substr(at, end - at);
      const auto tab = line.find('\t');
      if (line.substr(0, tab) == sink_index) return line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      at = end == std::string::npos ? sinks.size() : end + 1;
    }
    return {};
  }

  void PlayMusic() {
    music_ = sound_->StartAsTheUser({"/usr/bin/pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=2", std::string("--stream-name=") + kMusic, "/dev/zero"});
    ASSERT_TRUE(WaitUntil([&] { return !SinkOfMusic().empty(); }));
  }

  // What the main program does at its start, as the user: the projector's sink in their server.
  bool MakeProjectorSink() const {
    return testing::AsUser(kDesktopUser, [this] {
             ::setenv("HOME", home_.c_str(), 1);
             ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
             ::unsetenv("PULSE_SERVER");
             return outside::VirtualAudioDriver().Install() ? 0 : 1;
           }) == 0;
  }

  // Records the projector sink's monitor as the user while the user plays a tone of kToneLevel to
  // the default sink; the loudest sample recorded.
  int LoudestCapturedWhilePlayingATone() {
    const auto frames = testing::SineFrames(48000, 2, 1000, kToneLevel * 32767, 48000 * 2);
    const fs::path tone = home_ / "tone.raw";
    {
      std::ofstream out(tone, std::ios::binary);
      out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
    }
    if (::chown(tone.c_str(), kDesktopUser, kDesktopUser) != 0) return -1;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    auto recorder = sound_->StartAsTheUser({"/usr/bin/parec", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                            std::string("--device=") + outside::VirtualAudioDriver::kSinkName + ".monitor"},
                                           pipe_fds[1]);
    ::close(pipe_fds[1]);
    auto player = sound_->StartAsTheUser({"/usr/bin/pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                          "--channels=2", "--stream-name=tone", tone.string()});
    // Read until the tone shows or the deadline, which only bounds a failure.
    int loudest = 0;
    std::int16_t samples[2048];
    std::size_t carry = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loudest < kToneLevel * 32767 * 0.8 && std::chrono::steady_clock::now() < until) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(pipe_fds[0], reinterpret_cast<char*>(samples) + carry, sizeof samples - carry);
      if (n <= 0) break;
      const std::size_t bytes = carry + static_cast<std::size_t>(n);
      for (std::size_t i = 0; i < bytes / 2; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
      carry = bytes % 2;
      if (carry != 0) reinterpret_cast<char*>(samples)[0] = reinterpret_cast<char*>(samples)[bytes - 1];
    }
    ::close(pipe_fds[0]);
    recorder->Kill();
    player->Kill();
    return loudest;
  }

  service::UserSoundRouter Router(const std::string& user) const {
    return service::UserSoundRouter(user, testing::BinDir() / "KVP_AHSA");
  }

  testing::TempSysRoot root_;
  fs::path runtime_, home_;
  std::unique_ptr<testing::UserPulseServer> sound_;
  std::unique_ptr<testing::ChildProcess> music_;
  service::Parameters parameters_;
};

TEST_F(UserSoundTest, TheServiceSwitchesTheUsersSoundToTheSinkTheUserMadeAndBack) {
  PlayMusic();
  const std::string speakers = DefaultSink();
  ASSERT_EQ(speakers, "speakers");
  ASSERT_EQ(SinkOfMusic(), speakers);
  platform::FakeServiceManager services;
  auto router = Router(parameters_.console_user);
  std::int32_t result = -1;
  {
    // Before the main program made the sink there is no projector device to open.
    testing::InProcessService service(parameters_, services, router);
    ASSERT_TRUE(service.ok());
    auto client = testing::Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->OpenAudio(TextArray(outside::kVirtualAudioControlDevice), &result), 0);
    EXPECT_EQ(result, 0);
  }
  ASSERT_TRUE(MakeProjectorSink());
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  auto client = testing::Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->OpenAudio(TextArray(outside::kVirtualAudioControlDevice), &result), 0);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(client->EnableAudio(&result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(DefaultSink(), outside::VirtualAudioDriver::kSinkName);
  EXPECT_EQ(SinkOfMusic(), outside::VirtualAudioDriver::kSinkName);
  // A tone the user plays now (to the default sink, as any application does) is in what the
  // projector's device captures.
  EXPECT_GT(LoudestCapturedWhilePlayingATone(), kToneLevel * 32767 * 0.8);
  ASSERT_EQ(client->DisableAudio(&result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(DefaultSink(), speakers);
  EXPECT_EQ(SinkOfMusic(), speakers);
}

TEST_F(UserSoundTest, TheUsersServerIsFoundByTheConsoleUserOrAsTheOnlyOne) {
  ASSERT_TRUE(MakeProjectorSink());
  struct Case {
    const char* name;
    std::string user;
    bool found;
  };
  const Case cases[] = {
      {"the console user by uid", std::to_string(kDesktopUser), true},
      {"no console user: the one user with a sound server", "", true},
      {"a console user without a sound server", "4801", false},
      {"root is never asked as", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service::AudioRouting routing;
    auto router = Router(c.user);
    EXPECT_EQ(router.Scan(&routing), c.found);
    if (c.found) {
      EXPECT_EQ(routing.projector_sink, outside::VirtualAudioDriver::kSinkName);
      EXPECT_GE(routing.sinks, 2u);
    }
  }
  // The server asked directly as root is the fault this avoids: it turns root away.
  EXPECT_FALSE(outside::VirtualAudioDriver(service::UserSoundServer(kDesktopUser)).IsInstalled());
}

// The sound switched is that of the person at the screen (the active session's user on the first
// seat, as the login manager records it), not the installed console user's; and it is given back
// in that person's server even when someone else is at the screen by then.
TEST_F(UserSoundTest, TheUserAtTheScreensSoundIsSwitchedAndGivenBackToThem) {
  ASSERT_TRUE(MakeProjectorSink());
  PlayMusic();
  const std::string speakers = DefaultSink();
  // The desktop user's account counts as a person's here, and their session is the active one.
  fs::create_directories(root_.path() / "etc");
  std::ofstream(root_.path() / "etc/login.defs") << "UID_MIN 1000\nUID_MAX 65534\n";
  const fs::path seat = root_.path() / "run/systemd/seats/seat0";
  fs::create_directories(seat.parent_path());
  std::ofstream(seat) << "IS_SEAT0=1\nACTIVE=2\nACTIVE_UID=" << kDesktopUser << "\n";
  ::chmod(seat.c_str(), 0644);  // as logind leaves it: a record others could write is not believed
  auto router = Router("4801");  // installed for an account without a sound server
  service::AudioRouting routing;
  ASSERT_TRUE(router.Scan(&routing));
  ASSERT_EQ(routing.projector_sink, outside::VirtualAudioDriver::kSinkName);
  service::StreamSinks moved;
  EXPECT_TRUE(router.RouteAllTo(routing.projector_sink, &moved));
  EXPECT_EQ(DefaultSink(), outside::VirtualAudioDriver::kSinkName);
  EXPECT_EQ(SinkOfMusic(), outside::VirtualAudioDriver::kSinkName);
  // The user switched away: the login screen's session is the active one now.
  std::ofstream(seat) << "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=117\n";
  service::StreamSinks to_restore;
  for (const auto& stream : routing.streams) {
    if (stream.second != routing.projector_sink) to_restore.push_back(stream);
  }
  router.Restore(routing.default_sink, to_restore);
  EXPECT_EQ(DefaultSink(), speakers);
  EXPECT_EQ(SinkOfMusic(), speakers);
}

TEST_F(UserSoundTest, AServerThatDoesNotAnswerIsGivenUpAtTheDeadline) {
  // A stopped server keeps its socket and never answers.
  std::ifstream pid_file(runtime_ / "pulse/pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  service::UserSoundRouter router(parameters_.console_user, testing::BinDir() / "KVP_AHSA",
                                  std::chrono::milliseconds(500));
  service::AudioRouting routing;
  EXPECT_FALSE(router.Scan(&routing));
  ::kill(pid, SIGCONT);
}

// Only the programs of the user at the screen (and root) switch that user's sound: another account
// the service admits is refused, and the presenter's sound stays where it plays.
TEST_F(UserSoundTest, AnotherAdmittedAccountCannotSwitchThePresentersSound) {
  ASSERT_TRUE(MakeProjectorSink());
  PlayMusic();
  parameters_.uids.push_back(kDesktopUser);
  platform::FakeServiceManager services;
  auto router = Router(parameters_.console_user);
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  Caller stranger(testing::kUserA);  // admitted, not at the screen
  const auto refused = stranger.Call(Caller::kEnable);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->hr, service::protocol::kE_ACCESSDENIED);
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_EQ(SinkOfMusic(), "speakers");
  const auto nothing_saved = stranger.Call(Caller::kDisable);
  ASSERT_TRUE(nothing_saved.has_value());
  EXPECT_EQ(nothing_saved->result, -4);
}

// Switches are counted over every connection: the routing before the first is what the last gives
// back, and none in between puts the sound back while another still projects it.
TEST_F(UserSoundTest, NestedSwitchesGiveTheSoundBackAfterTheLastOne) {
  ASSERT_TRUE(MakeProjectorSink());
  PlayMusic();
  parameters_.uids.push_back(kDesktopUser);
  platform::FakeServiceManager services;
  auto router = Router(parameters_.console_user);
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  Caller stranger(testing::kUserA), first(kDesktopUser), second(kDesktopUser);
  const std::string projector = outside::VirtualAudioDriver::kSinkName;
  struct Step {
    const char* what;
    Caller& caller;
    Caller::Method method;
    std::int32_t hr;
    std::string plays_to;  // the default sink and the music's, after the step
  };
  const Step steps[] = {
      {"another account tries to switch", stranger, Caller::kEnable, service::protocol::kE_ACCESSDENIED, "speakers"},
      {"the presenter's program switches", first, Caller::kEnable, 0, projector},
      {"a second program of theirs switches", second, Caller::kEnable, 0, projector},
      {"the first gives its switch back", first, Caller::kDisable, 0, projector},
      {"the first gives it back again", first, Caller::kDisable, 0, projector},
      {"the last gives its switch back", second, Caller::kDisable, 0, "speakers"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto reply = step.caller.Call(step.method);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->hr, step.hr);
    EXPECT_EQ(DefaultSink(), step.plays_to);
    EXPECT_EQ(SinkOfMusic(), step.plays_to);
  }
}

// OpenAudio asks the user's own server in a child run as the user, which may take the router's
// whole deadline: meanwhile the service answers everyone else.
TEST_F(UserSoundTest, TheServiceAnswersOthersWhileTheUsersServerDoesNotAnswer) {
  ASSERT_TRUE(MakeProjectorSink());
  parameters_.uids.push_back(kDesktopUser);
  platform::FakeServiceManager services;
  // Longer than any wait below: an answer that comes only after it is a loop that waited for it.
  service::UserSoundRouter router(parameters_.console_user, testing::BinDir() / "KVP_AHSA", std::chrono::minutes(5));
  testing::InProcessService service(parameters_, services, router);
  ASSERT_TRUE(service.ok());
  Caller presenter(kDesktopUser), other(testing::kUserA);
  // A stopped server keeps its socket and never answers.
  std::ifstream pid_file(runtime_ / "pulse/pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(presenter.Send(Caller::kOpen));
  // Its question is under way once the child asks the server as the user.
  const bool asking = WaitUntil([] {
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
      const std::string arguments = testing::ReadWholeFile(process.path() / "cmdline");
      if (arguments.find(std::string(service::kUserSoundSwitch) + '\0') != std::string::npos) return true;
    }
    return false;
  });
  const auto answered = other.Call(Caller::kClose);
  const bool presenter_waits = !presenter.Answered();
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(asking) << "no child asked the user's server";
  ASSERT_TRUE(answered.has_value()) << "the other user's request waited for the hung server";
  EXPECT_EQ(answered->result, 1);
  EXPECT_TRUE(presenter_waits);
  const auto opened = presenter.Receive();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->result, 1);
}

// The uninstaller, as root, refuses while the projector's sound device is in use in the user's own
// server (which turns root away) and goes on when nothing uses it: it asks through the installed
// service program, which asks the server as the user. PULSE_SERVER is not set, as on a desktop.
TEST_F(UserSoundTest, TheUninstallerRefusesWhileTheUserPlaysToTheProjectorsDevice) {
  ASSERT_TRUE(parameters_.Store());
  ASSERT_EQ(testing::InstallBuiltPrograms({"KVP_AHUi", "KVP_AHSA"}), "");
  ASSERT_TRUE(MakeProjectorSink());
  const fs::path log = root_.path() / "dialogs.log";
  testing::ScopedEnvironment environment;
  environment.Set("PULSE_SERVER", std::nullopt);
  environment.Set("AIRHOP_INSTALLER_ANSWERS", "cancel");
  environment.Set("AIRHOP_INSTALLER_LOG", log.string());
  environment.Set("AIRHOP_SETUP_SHORT_WAITS", "1");
  environment.Set("AIRHOP_WINVER", "7");
  // The uninstaller as the administrator starts it; its exit code and the first dialog it showed.
  const auto uninstall = [&](std::string* shown) {
    fs::remove(log);
    auto process = platform::SpawnedProcess::Spawn({.program = platform::SysRoot::InstallDir() / "KVP_AHUi"});
    if (!process) return -1;
    const platform::ExitStatus status = process->Wait(120000);
    const std::string text = testing::ReadWholeFile(log);
    *shown = text.substr(0, text.find(' ', text.find(' ') + 1));
    return status.kind == platform::ExitStatus::Kind::kExited ? status.code : -1;
  };
  std::string shown;
  EXPECT_EQ(uninstall(&shown), setup::kUninstallCancelled) << "nothing plays: the confirmation is asked";
  EXPECT_EQ(shown, "message 1");

  auto player = sound_->StartAsTheUser({"/usr/bin/pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                         "--channels=2", std::string("--device=") + outside::VirtualAudioDriver::kSinkName,
                                         "/dev/zero"});
  ASSERT_TRUE(WaitUntil([&] {
    std::string inputs;
    return Pactl({"list", "short", "sink-inputs"}, &inputs) == 0 && !inputs.empty();
  }));
  EXPECT_EQ(uninstall(&shown), setup::kUninstallRefused) << "the user plays to the projector's device";
  EXPECT_EQ(shown, "message 10");
  player.reset();
  ASSERT_TRUE(WaitUntil([&] {
    std::string inputs;
    return Pactl({"list", "short", "sink-inputs"}, &inputs) == 0 && inputs.empty();
  }));
  EXPECT_EQ(uninstall(&shown), setup::kUninstallCancelled) << "the player ended";
  EXPECT_TRUE(fs::exists(platform::SysRoot::InstallDir() / "KVP_AHSA")) << "cancelled: nothing removed";
}

}  // namespace
}  // namespace airhop
