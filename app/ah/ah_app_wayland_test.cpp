// The session script on a Wayland desktop: the screen cast is opened before the first search, while
// the progress dialog shows; a refusal ends the run with the connection-failed message and why, and
// nothing is connected. Against the fake screen-cast portal on a private session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/fixtures.h"
#include "platform/screen/testing/portal_stand.h"
#include "platform/screen/wayland_session.h"

namespace airhop {
namespace {

using testing::AppHarness;
using testing::DefaultText;
using testing::Projector;
using testing::RecordingManager;

// XDG_SESSION_TYPE=wayland while the object lives.
class WaylandSession {
 public:
  WaylandSession() {
    if (const char* old = std::getenv("XDG_SESSION_TYPE")) old_ = old;
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  }
  ~WaylandSession() {
    if (old_)
      ::setenv("XDG_SESSION_TYPE", old_->c_str(), 1);
    else
      ::unsetenv("XDG_SESSION_TYPE");
  }

 private:
  std::optional<std::string> old_;
};

std::string BoxText(const ui::ScriptedToolkit::Shown& shown) {
  return shown.troubleshooting ? shown.layout.text : shown.box.text;
}

TEST(AppOnWaylandTest, ARefusedCastEndsTheRunWithItsMessageBeforeAnyConnect) {
  WaylandSession wayland;
  platform::testing::PortalStand stand;
  ASSERT_TRUE(stand.busReady());
  ASSERT_TRUE(stand.StartPortal({"--response", "1"})) << stand.Errors();
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  manager.SetAnswers({Projector("PJ1", "192.0.2.10", 1)});
  AppHarness h(manager);
  h.Start();
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(h.app().m_nResult.load(), kResultScreenCastRefused);
  const auto shown = h.toolkit().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(BoxText(shown[0]).starts_with(DefaultText(58))) << BoxText(shown[0]);
  EXPECT_NE(BoxText(shown[0]).find("Sharing the screen was not allowed"), std::string::npos) << BoxText(shown[0]);
  EXPECT_FALSE(manager.Called("Connect"));
  EXPECT_EQ(stand.Count("closed"), 1) << "a session stayed open at the desktop";
  platform::PublishedCast cast;
  EXPECT_FALSE(platform::FindPublishedCast(&cast));
}

TEST(AppOnWaylandTest, AnAllowedCastIsPublishedAndTheRunConnects) {
  WaylandSession wayland;
  platform::testing::PortalStand stand;
  ASSERT_TRUE(stand.busReady());
  ASSERT_TRUE(stand.StartPortal()) << stand.Errors();
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  manager.SetAnswers({Projector("PJ1", "192.0.2.10", 1)});
  AppHarness h(manager);
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return manager.Called("Connect"); }));
  EXPECT_EQ(stand.Count("asked"), 1);
  platform::PublishedCast cast;
  EXPECT_TRUE(platform::FindPublishedCast(&cast));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
}

}  // namespace
}  // namespace airhop
