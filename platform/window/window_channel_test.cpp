#include "platform/window/window_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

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

TEST(WindowChannelTest, AnotherUserIsNotAnswered) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempSysRoot root;
  WindowEndpoint window;
  ASSERT_TRUE(window.Create("W", Echo()));
  // Even with the socket opened up, the peer check keeps another user out.
  ::chmod(WindowSocketPath("W").c_str(), 0666);
  ::chmod(root.path().c_str(), 0755);
  testing::ChildProcess child([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    // The socket itself is reachable; only the answer is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, WindowSocketPath("W").c_str());
    const bool reachable = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (!reachable) return 3;
    std::int64_t result = 0;
    return SendWindowMessage("W", {"Add", 1, 1}, &result, nullptr, 500) ? 1 : 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace airhop::platform
