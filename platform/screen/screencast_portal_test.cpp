// The portal client against a fake portal (testing/fake_screencast_portal.py) on a private session
// bus of the test's own.
#include "platform/screen/screencast_portal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& args, int outFd, const fs::path& errFile) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int out = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  *pid = -1;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A session bus on a socket of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it lives, and
// the fake portal on it (started again for each run, as a desktop's portal outlives a program).
class PortalStand {
 public:
  PortalStand() {
    char pattern[] = "/tmp/airhop-portal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const fs::path socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                 -1, dir_ / "bus.err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket)) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    busReady_ = true;
  }
  ~PortalStand() {
    Stop(&portal_);
    Stop(&bus_);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool busReady() const { return busReady_; }

  // (Re)starts the portal with `options` (fake_screencast_portal.py's); true once it is on the bus.
  bool StartPortal(std::initializer_list<std::string> options = {}) {
    Stop(&portal_);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {"/usr/bin/python3", FAKE_PORTAL, (dir_ / "state.json").string()};
    args.insert(args.end(), options);
    portal_ = Spawn(args, pipe[1], dir_ / "portal.err");
    ::close(pipe[1]);
    std::string line;
    pollfd p{pipe[0], POLLIN, 0};
    char buffer[16];
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    return line == "ready\n";
  }
  // The portal's state: how many times it asked, sessions closed, the modes asked for.
  std::string State() const { return ReadAll(dir_ / "state.json"); }
  int Count(const std::string& key) const {
    const std::string s = State();
    const auto at = s.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + key.size() + 4);
  }
  std::string Errors() const { return ReadAll(dir_ / "portal.err"); }

 private:
  fs::path dir_;
  pid_t bus_ = -1, portal_ = -1;
  bool busReady_ = false;
};

class ScreenCastPortalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_.busReady()); }
  PortalStand stand_;
};

// A session that starts gives the monitors with their places, a restore token and a PipeWire
// remote; it asks to be kept, with the cursor in the picture where no metadata is offered, and is
// closed at the portal when the object goes.
TEST_F(ScreenCastPortalTest, StartsAndClosesASession) {
  ASSERT_TRUE(stand_.StartPortal()) << stand_.Errors();
  ScreenCastPortal::Result result;
  {
    auto cast = ScreenCastPortal::Start({}, &result);
    ASSERT_TRUE(cast) << result.detail << stand_.Errors();
    EXPECT_EQ(result.outcome, CastOutcome::kStarted);
    ASSERT_EQ(result.streams.size(), 2u);
    EXPECT_EQ(result.streams[0].node, 57u);
    EXPECT_EQ(result.streams[0].width, 1280);
    EXPECT_EQ(result.streams[0].height, 720);
    EXPECT_EQ(result.streams[1].node, 58u);
    EXPECT_EQ(result.streams[1].x, 1280);
    EXPECT_EQ(result.streams[1].width, 800);
    EXPECT_FALSE(result.restoreToken.empty());
    EXPECT_EQ(result.cursorMode, CastCursor::kEmbedded);
    const int fd = cast->OpenPipeWireRemote();
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_FALSE(cast->Closed());
    EXPECT_EQ(stand_.Count("closed"), 0);
  }
  EXPECT_EQ(stand_.Count("closed"), 1);
  EXPECT_NE(stand_.State().find("\"persist_modes\": [2]"), std::string::npos) << stand_.State();
  EXPECT_NE(stand_.State().find("\"cursor_modes\": [2]"), std::string::npos) << stand_.State();
}

TEST_F(ScreenCastPortalTest, CursorMetadataIsTakenWhereOffered) {
  ASSERT_TRUE(stand_.StartPortal({"--cursor-modes", "7"})) << stand_.Errors();
  ScreenCastPortal::Result result;
  auto cast = ScreenCastPortal::Start({}, &result);
  ASSERT_TRUE(cast) << result.detail;
  EXPECT_EQ(result.cursorMode, CastCursor::kMetadata);
}

// The token of one session lets the next start without asking; a stale one asks again. The portal
// runs anew between the sessions, as the desktop's outlives a program.
TEST_F(ScreenCastPortalTest, RestoreTokenAsksOnce) {
  ASSERT_TRUE(stand_.StartPortal()) << stand_.Errors();
  ScreenCastPortal::Result first;
  ASSERT_TRUE(ScreenCastPortal::Start({}, &first)) << first.detail;
  EXPECT_EQ(stand_.Count("asked"), 1);
  ASSERT_FALSE(first.restoreToken.empty());

  ASSERT_TRUE(stand_.StartPortal()) << stand_.Errors();
  ScreenCastPortal::Result second;
  ScreenCastPortal::Options options;
  options.restoreToken = first.restoreToken;
  ASSERT_TRUE(ScreenCastPortal::Start(options, &second)) << second.detail;
  EXPECT_EQ(stand_.Count("asked"), 1);
  EXPECT_FALSE(second.restoreToken.empty());
  EXPECT_NE(second.restoreToken, first.restoreToken);

  ScreenCastPortal::Result third;  // the first token was used up
  ASSERT_TRUE(ScreenCastPortal::Start(options, &third)) << third.detail;
  EXPECT_EQ(stand_.Count("asked"), 2);
}

// A refusal says which, and leaves no session open at the portal.
TEST_F(ScreenCastPortalTest, RefusalIsReported) {
  const struct {
    const char* response;
    CastOutcome outcome;
  } cases[] = {{"1", CastOutcome::kCancelled}, {"2", CastOutcome::kEnded}};
  int closed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    ASSERT_TRUE(stand_.StartPortal({"--response", c.response})) << stand_.Errors();
    ScreenCastPortal::Result result;
    EXPECT_EQ(ScreenCastPortal::Start({}, &result), nullptr);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_TRUE(result.streams.empty());
    EXPECT_EQ(stand_.Count("closed"), ++closed);
  }
}

// Without a portal on the bus, and with a portal too old to keep a session, the client says so or
// goes on without a token.
TEST_F(ScreenCastPortalTest, NoPortalAndOldPortal) {
  ScreenCastPortal::Result none;
  EXPECT_EQ(ScreenCastPortal::Start({}, &none), nullptr);
  EXPECT_EQ(none.outcome, CastOutcome::kNoPortal);
  EXPECT_FALSE(none.detail.empty());

  ASSERT_TRUE(stand_.StartPortal({"--version", "3"})) << stand_.Errors();
  ScreenCastPortal::Result old;
  ScreenCastPortal::Options options;
  options.restoreToken = "token-from-elsewhere";
  ASSERT_TRUE(ScreenCastPortal::Start(options, &old)) << old.detail;
  EXPECT_TRUE(old.restoreToken.empty());
  EXPECT_NE(stand_.State().find("\"persist_modes\": [0]"), std::string::npos) << stand_.State();
}

}  // namespace
}  // namespace airhop::platform
