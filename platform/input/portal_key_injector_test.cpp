// The Wayland back end against a fake remote-desktop portal (platform/screen/testing) on a private
// session bus of the test's own.
#include "platform/input/portal_key_injector.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/screen/testing/portal_stand.h"

namespace airhop::platform {
namespace {

using namespace std::chrono_literals;
using testing::PortalStand;
using Status = PortalKeyInjector::Status;

// Bounds a failure only.
constexpr auto kLimit = 30s;

class PortalKeyInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_.busReady()); }
  // Waits until the portal has been told `text` (a part of its state file).
  bool WaitState(const std::string& text) {
    for (const auto end = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < end;) {
      if (stand_.State().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  PortalStand stand_;
};

// The desktop is asked once, for the keyboard alone, when the injector is made; each key is pressed
// and released by its keysym, in order (a key pressed while the question is open waits for the
// answer); the session is closed at the portal when the injector goes.
TEST_F(PortalKeyInjectorTest, PressesThroughAnAllowedSession) {
  ASSERT_TRUE(stand_.StartPortal()) << stand_.Errors();
  {
    auto keys = CreatePortalKeyInjector();
    EXPECT_TRUE(keys->PressAndRelease(InjectedKey::kPageDown));
    ASSERT_TRUE(keys->WaitFor(Status::kOpen, kLimit)) << stand_.Errors();
    EXPECT_TRUE(keys->PressAndRelease(InjectedKey::kPageUp));
    EXPECT_TRUE(WaitState("\"keysyms\": [[65366, 1], [65366, 0], [65365, 1], [65365, 0]]"))
        << stand_.State() << stand_.Errors();
    EXPECT_EQ(stand_.Count("rd_asked"), 1);
    EXPECT_TRUE(WaitState("\"rd_types\": [1]")) << stand_.State();
    EXPECT_EQ(stand_.Count("closed"), 0);
  }
  EXPECT_EQ(stand_.Count("closed"), 1);
}

// Where the desktop will not let the keys through, every press is refused and none reaches it.
struct Refusal {
  const char* name;
  const char* option;  // the portal's answer; none: no portal on the bus
  const char* value;
};

class PortalKeyRefusalTest : public PortalKeyInjectorTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalKeyRefusalTest, RefusesEveryPress) {
  const Refusal& r = GetParam();
  if (r.option != nullptr) ASSERT_TRUE(stand_.StartPortal({r.option, r.value})) << stand_.Errors();
  auto keys = CreatePortalKeyInjector();
  ASSERT_TRUE(keys->WaitFor(Status::kFailed, kLimit));
  EXPECT_FALSE(keys->PressAndRelease(InjectedKey::kPageDown));
  EXPECT_EQ(stand_.State().find("keysyms"), std::string::npos) << stand_.State();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalKeyRefusalTest,
                         ::testing::Values(Refusal{"NoPortal", nullptr, nullptr},
                                           Refusal{"PersonCancelled", "--rd-response", "1"},
                                           Refusal{"KeyboardNotGranted", "--rd-devices", "2"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// When the desktop ends the session (the person stopped it), later presses are refused.
TEST_F(PortalKeyInjectorTest, ASessionTheDesktopClosedRefusesLaterPresses) {
  ASSERT_TRUE(stand_.StartPortal({"--rd-close-after", "2"})) << stand_.Errors();
  auto keys = CreatePortalKeyInjector();
  ASSERT_TRUE(keys->WaitFor(Status::kOpen, kLimit)) << stand_.Errors();
  EXPECT_TRUE(keys->PressAndRelease(InjectedKey::kPageDown));
  ASSERT_TRUE(keys->WaitFor(Status::kFailed, kLimit)) << stand_.State();
  EXPECT_FALSE(keys->PressAndRelease(InjectedKey::kPageUp));
  EXPECT_TRUE(WaitState("\"keysyms\": [[65366, 1], [65366, 0]]")) << stand_.State();
  EXPECT_EQ(stand_.State().find("65365"), std::string::npos) << stand_.State();
}

}  // namespace
}  // namespace airhop::platform
