#include "platform/window/window_channel.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

WindowEndpoint::Handler Echo() {
  return [](const WindowMessage& m, bool* handled) -> std::int64_t {
    if (m.name != "Add") return 0;
    *handled = true;
    return static_cast<std::int64_t>(m.wParam) + m.lParam;
  };
}

TEST(WindowChannelTest, MessagesReachTheHandlerAndCarryItsAnswer) {
  testing::TempSysRoot root;
  WindowEndpoint window;
  ASSERT_TRUE(window.Create("RV Connection", Echo()));
  struct stat st {};
  ASSERT_EQ(::lstat(WindowSocketPath("RV Connection").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::int64_t result = 0;
  bool handled = false;
  ASSERT_TRUE(SendWindowMessage("RV Connection", {"Add", 40, -2}, &result, &handled));
  EXPECT_TRUE(handled);
  EXPECT_EQ(result, 38);
  ASSERT_TRUE(SendWindowMessage("RV Connection", {"Other", 1, 1}, &result, &handled));
  EXPECT_FALSE(handled);

  window.Destroy();
  EXPECT_FALSE(SendWindowMessage("RV Connection", {"Add", 1, 1}, &result, &handled, 200));
}

TEST(WindowChannelTest, ALiveWindowKeepsItsNameAndAStaleSocketIsReplaced) {
  testing::TempSysRoot root;
  WindowEndpoint first, second;
  ASSERT_TRUE(first.Create("W", Echo()));
  EXPECT_FALSE(second.Create("W", Echo()));
  std::int64_t result = 0;
  EXPECT_TRUE(SendWindowMessage("W", {"Add", 1, 2}, &result));
  EXPECT_EQ(result, 3);

  // A socket left behind by an engine that died.
  first.Destroy();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, WindowSocketPath("W").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_TRUE(second.Create("W", Echo()));
  EXPECT_TRUE(SendWindowMessage("W", {"Add", 2, 2}, &result));
  EXPECT_EQ(result, 4);
}

// A live window whose thread is busy with a message answers late; it still keeps its name.
TEST(WindowChannelTest, ABusyWindowKeepsItsName) {
  testing::TempSysRoot root;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  WindowEndpoint first, second;
  ASSERT_TRUE(first.Create("W", [&](const WindowMessage&, bool* handled) -> std::int64_t {
    entered.set_value();
    released.wait();
    *handled = true;
    return 7;
  }));
  std::int64_t result = 0;
  std::thread client([&] { SendWindowMessage("W", {"Busy", 0, 0}, &result, nullptr, 60000); });
  entered.get_future().wait();
  EXPECT_FALSE(second.Create("W", Echo()));
  release.set_value();
  client.join();
  EXPECT_EQ(result, 7);
}

TEST(WindowChannelTest, UnsafeNamesAreRefused) {
  testing::TempSysRoot root;
  WindowEndpoint w;
  for (const char* name : {"", "..", "a/b"}) EXPECT_FALSE(w.Create(name, Echo())) << name;
}

// Connects to the socket itself and sends an "Add" request: 1 when an answer comes, 0 when none
// does, 3 when the socket cannot be reached.
int AskedDirectly(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
  std::uint8_t request[4 + 4 + 3 + 16] = {'A', 'H', 'W', 'M', 3, 0, 0, 0, 'A', 'd', 'd'};
  (void)!::send(fd, request, sizeof request, MSG_NOSIGNAL);
  std::uint8_t answer[16];
  pollfd in{fd, POLLIN, 0};
  const bool answered = ::poll(&in, 1, 3000) == 1 && ::recv(fd, answer, sizeof answer, 0) > 0;
  return answered ? 1 : 0;
}

// Another user: a stranger (uid 65534) who tries to take the window's name first, a stranger whose
// socket stands in the user's folder under the window's name, and a stranger who reaches the socket.
TEST(WindowChannelTest, AStrangerCanNeitherTakeNorAnswerNorUseAWindow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  const std::string mine = std::to_string(::geteuid());
  auto asStranger = [](std::function<int()> body) {
    return [body] { return ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ? 90 : body(); };
  };

  // Before the user's engine starts, with the shared folder made (as the service makes it).
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::SocketsDir(), 01777));
  testing::ChildProcess squatter(asStranger([&] {
    WindowEndpoint w;
    if (w.Create("RV Connection", Echo())) return 1;
    if (::mkdir((SysRoot::SocketsDir() / mine).c_str(), 0777) == 0) return 2;
    return 0;
  }));
  EXPECT_EQ(squatter.Wait(), 0);
  WindowEndpoint window;
  ASSERT_TRUE(window.Create("RV Connection", Echo()));
  std::int64_t result = 0;
  ASSERT_TRUE(SendWindowMessage("RV Connection", {"Add", 1, 2}, &result));
  EXPECT_EQ(result, 3);

  // A stranger's server, its socket moved into the user's folder: the client sends it nothing and
  // takes no answer from it.
  const fs::path drop = root.path() / "drop";
  fs::create_directory(drop);
  ::chmod(drop.c_str(), 0777);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  testing::ChildProcess impostor(asStranger([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (drop / "w").c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return 91;
    (void)!::write(ready[1], "r", 1);
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20000) != 1) return 0;  // nobody came: nothing was sent
    const int client = ::accept(fd, nullptr, nullptr);
    // Answer at once, as a stranger would to be believed; then see what the client sent.
    const std::uint8_t answer[16] = {'A', 'H', 'W', 'R', 1, 0, 0, 0, 99};
    (void)!::send(client, answer, sizeof answer, MSG_NOSIGNAL);
    char byte;
    pollfd in{client, POLLIN, 0};
    if (::poll(&in, 1, 5000) == 1 && ::recv(client, &byte, 1, 0) == 1) return 1;
    return 0;
  }));
  ::close(ready[1]);  // the read below ends when the child does
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "impostor ended with " << impostor.Wait();
  ASSERT_EQ(::rename((drop / "w").c_str(), WindowSocketPath("Impostor").c_str()), 0);
  result = 0;
  EXPECT_FALSE(SendWindowMessage("Impostor", {"Add", 1, 1}, &result, nullptr, 2000));
  EXPECT_NE(result, 99);
  EXPECT_EQ(impostor.Wait(), 0) << "the client sent its request to another user";
  ::close(ready[0]);

  // A stranger who reaches the socket itself, once the user's folder is opened up, gets no answer.
  const fs::path socket = WindowSocketPath("RV Connection");
  ::chmod(socket.parent_path().c_str(), 0755);
  ::chmod(socket.c_str(), 0666);
  testing::ChildProcess caller(asStranger([&] { return AskedDirectly(socket); }));
  EXPECT_EQ(caller.Wait(), 0);
}

// Root's window kept for user 65534: it stands in that user's folder and answers that user, who
// accepts root's answer only when asking for it; a third user (65533) who reaches it gets none.
TEST(WindowChannelTest, AWindowKeptForAGuestAnswersTheGuestAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  auto as = [](uid_t uid, std::function<int()> body) {
    return [uid, body] { return ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ? 90 : body(); };
  };
  WindowEndpoint window;
  ASSERT_TRUE(window.Create("Tool", Echo(), 65534u));
  const fs::path socket = SysRoot::SocketsDir() / "65534" / "Tool";
  struct stat st {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  testing::ChildProcess guest(as(65534, [] {
    std::int64_t result = 0;
    if (SendWindowMessage("Tool", {"Add", 1, 2}, &result, nullptr, 2000)) return 1;  // root, not asked for
    if (!SendWindowMessage("Tool", {"Add", 1, 2}, &result, nullptr, 5000, 0u)) return 2;
    return result == 3 ? 0 : 3;
  }));
  EXPECT_EQ(guest.Wait(), 0);

  ::chmod(socket.parent_path().c_str(), 0755);
  testing::ChildProcess third(as(65533, [&] { return AskedDirectly(socket); }));
  EXPECT_EQ(third.Wait(), 0);

  window.Destroy();
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace airhop::platform
