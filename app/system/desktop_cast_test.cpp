// The main program's cast of a Wayland desktop against a fake portal on a private session bus: the
// restore token kept in the user's registry asks once, the cast published to the engine and
// listed as the displays, a refusal told apart and leaving nothing open.
#include "app/system/desktop_cast.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/settings/product_keys.h"
#include "app/system/display_list.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/testing/portal_stand.h"
#include "platform/screen/wayland_session.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

// The session type for one test; put back when it goes.
class SessionType {
 public:
  explicit SessionType(const char* type) {
    env_.Set("XDG_SESSION_TYPE", std::nullopt);
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    if (type) env_.Set("XDG_SESSION_TYPE", std::string(type));
  }

 private:
  testing::ScopedEnvironment env_;
};

std::string StoredToken() {
  std::string token;
  CRegistryKey(platform::RegRoot::kCurrentUser, kProductKeyPath).ReadString(CDesktopCast::kRestoreTokenValue, &token);
  return token;
}

TEST(DesktopCast, OutsideWaylandNothingIsAsked) {
  testing::TempSysRoot root;
  SessionType x11(nullptr);
  CDesktopCast cast;
  std::string detail;
  EXPECT_EQ(cast.Ensure(&detail), CDesktopCast::State::kNotNeeded);
  platform::PublishedCast published;
  EXPECT_FALSE(platform::FindPublishedCast(&published));
}

// The first run asks and keeps the token in the user's registry; the cast is published and is the
// display list; the next run asks no question. Each run's session is closed when it ends.
TEST(DesktopCast, AsksOnceAndPublishesTheMonitors) {
  testing::TempSysRoot root;
  SessionType wayland("wayland");
  platform::testing::PortalStand stand;
  ASSERT_TRUE(stand.busReady());
  ASSERT_TRUE(stand.StartPortal()) << stand.Errors();
  {
    CDesktopCast cast;
    std::string detail;
    ASSERT_EQ(cast.Ensure(&detail), CDesktopCast::State::kStarted) << detail;
    EXPECT_EQ(cast.Ensure(&detail), CDesktopCast::State::kStarted);  // one cast for the run
    EXPECT_EQ(stand.Count("asked"), 1);
    EXPECT_FALSE(StoredToken().empty());

    platform::PublishedCast published;
    ASSERT_TRUE(platform::FindPublishedCast(&published));
    ASSERT_EQ(published.streams.size(), 2u);
    EXPECT_EQ(published.streams[1].node, 58u);
    EXPECT_GE(::fcntl(published.pipewireFd, F_GETFD), 0);

    CDisplayList list;
    ASSERT_EQ(list.Enumerate(false), 1);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_TRUE(list.GetAt(0)->primary);
    EXPECT_FALSE(list.GetAt(1)->primary);
    EXPECT_EQ(list.GetAt(1)->x, 1280);
    EXPECT_EQ(list.GetAt(1)->width, 800);
  }
  platform::PublishedCast gone;
  EXPECT_FALSE(platform::FindPublishedCast(&gone));
  EXPECT_EQ(stand.Count("closed"), 1);

  ASSERT_TRUE(stand.StartPortal()) << stand.Errors();
  CDesktopCast again;
  std::string detail;
  ASSERT_EQ(again.Ensure(&detail), CDesktopCast::State::kStarted) << detail;
  EXPECT_EQ(stand.Count("asked"), 1) << "the second run asked again";
}

// A refusal (the person cancelled, or the desktop ended the request) or no portal: nothing is
// published, no session stays open, and a refused token is not offered again.
TEST(DesktopCast, RefusalAndNoPortal) {
  testing::TempSysRoot root;
  SessionType wayland("wayland");
  platform::testing::PortalStand stand;
  ASSERT_TRUE(stand.busReady());
  CRegistryKey(platform::RegRoot::kCurrentUser, kProductKeyPath).WriteString(CDesktopCast::kRestoreTokenValue, "old");
  int closed = 0;
  for (const char* response : {"1", "2"}) {
    SCOPED_TRACE(response);
    ASSERT_TRUE(stand.StartPortal({"--response", response})) << stand.Errors();
    CDesktopCast cast;
    std::string detail;
    EXPECT_EQ(cast.Ensure(&detail), CDesktopCast::State::kRefused);
    EXPECT_FALSE(detail.empty());
    platform::PublishedCast published;
    EXPECT_FALSE(platform::FindPublishedCast(&published));
    EXPECT_EQ(stand.Count("closed"), ++closed);
    EXPECT_EQ(StoredToken(), "");
  }

  platform::testing::PortalStand noPortal;  // a bus without a portal
  ASSERT_TRUE(noPortal.busReady());
  CDesktopCast cast;
  std::string detail;
  EXPECT_EQ(cast.Ensure(&detail), CDesktopCast::State::kFailed);
  EXPECT_FALSE(detail.empty());
}

}  // namespace
}  // namespace airhop
