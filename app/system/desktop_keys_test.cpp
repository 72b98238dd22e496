// Which desktop back end presses the remote's keys, and the single report when none can: a Wayland
// session goes to the portal, never to XTest (Xwayland would send the key to the wrong window), a
// session without an X display ignores the keys, and a failing back end is reported once however
// many keys follow.
#include "app/system/desktop_keys.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.h"

namespace airhop {
namespace {

using platform::InjectedKey;

// The session's variables for one case; put back when it goes.
class SessionEnvironment {
 public:
  SessionEnvironment(const char* sessionType, const char* waylandDisplay, const char* display) {
    const std::pair<const char*, const char*> wanted[] = {
        {"XDG_SESSION_TYPE", sessionType}, {"WAYLAND_DISPLAY", waylandDisplay}, {"DISPLAY", display}};
    for (const auto& [name, value] : wanted)
      env_.Set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

 private:
  testing::ScopedEnvironment env_;
};

// A back end that presses (keeping the keys) or refuses every key.
class FakeBackend : public platform::KeyInjector {
 public:
  explicit FakeBackend(bool works) : works_(works) {}
  bool PressAndRelease(InjectedKey key) override {
    if (!works_) return false;
    return recorded.PressAndRelease(key);
  }
  platform::RecordingKeyInjector recorded;

 private:
  const bool works_;
};

struct Case {
  const char* name;
  const char* sessionType;
  const char* waylandDisplay;
  const char* display;
  bool x11Works;
  bool portalWorks;
  const char* pressedBy;  // "x11", "portal", or none
  const char* reasonHas;  // in the one report when no key is pressed
};

class DesktopKeysTest : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopKeysTest, PressesThroughTheSessionsBackEndOrReportsWhyOnce) {
  const Case& c = GetParam();
  SessionEnvironment env(c.sessionType, c.waylandDisplay, c.display);
  auto x11 = std::make_shared<FakeBackend>(c.x11Works);
  auto portal = std::make_shared<FakeBackend>(c.portalWorks);
  std::vector<std::string> reports;
  auto keys = CreateDesktopKeys([&](const std::string& why) { reports.push_back(why); }, [x11] { return x11; },
                                [portal] { return portal; });
  ASSERT_NE(keys, nullptr);

  const bool pressed = c.pressedBy != nullptr;
  EXPECT_EQ(keys->PressAndRelease(InjectedKey::kPageDown), pressed);
  EXPECT_EQ(keys->PressAndRelease(InjectedKey::kPageUp), pressed);
  EXPECT_EQ(keys->PressAndRelease(InjectedKey::kPageDown), pressed);
  const std::vector<InjectedKey> all = {InjectedKey::kPageDown, InjectedKey::kPageUp, InjectedKey::kPageDown};
  const std::string by = pressed ? c.pressedBy : "";
  EXPECT_EQ(x11->recorded.keys(), by == "x11" ? all : std::vector<InjectedKey>{});
  EXPECT_EQ(portal->recorded.keys(), by == "portal" ? all : std::vector<InjectedKey>{});
  if (pressed) {
    EXPECT_TRUE(reports.empty());
  } else {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(c.reasonHas), std::string::npos) << reports[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopKeysTest,
    ::testing::Values(Case{"X11", "x11", nullptr, ":7", true, true, "x11", ""},
                      Case{"X11WithoutXTest", "x11", nullptr, ":7", false, true, nullptr, "X display :7"},
                      Case{"X11WithoutDisplay", "x11", nullptr, nullptr, true, true, nullptr, "no X display"},
                      // Xwayland's $DISPLAY is there, but a key pressed in it misses the Wayland windows.
                      Case{"WaylandByType", "wayland", nullptr, ":0", true, true, "portal", ""},
                      Case{"WaylandByDisplay", nullptr, "wayland-0", ":0", true, true, "portal", ""},
                      Case{"WaylandPortalRefused", "wayland", nullptr, ":0", true, false, nullptr, "remote-desktop portal"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each projector's session presses from its own thread: with several projectors whose keys cannot be
// pressed the reason is still reported once, and every press is refused.
TEST(DesktopKeys, SessionsOnSeveralThreadsReportOnce) {
  SessionEnvironment env("x11", nullptr, ":7");
  auto x11 = std::make_shared<FakeBackend>(false);
  std::atomic<int> reports{0};
  auto keys = CreateDesktopKeys([&](const std::string&) { ++reports; }, [x11] { return x11; });
  std::atomic<int> pressed{0};
  std::vector<std::thread> sessions;
  for (int i = 0; i < 4; ++i) {
    sessions.emplace_back([&] {
      for (int k = 0; k < 50; ++k) pressed += keys->PressAndRelease(InjectedKey::kPageDown) ? 1 : 0;
    });
  }
  for (std::thread& t : sessions) t.join();
  EXPECT_EQ(pressed.load(), 0);
  EXPECT_EQ(reports.load(), 1);
}

}  // namespace
}  // namespace airhop
