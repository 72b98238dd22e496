// The portal client against a fake portal (testing/fake_screencast_portal.py) on a private session
// bus of the test's own.
#include "platform/screen/screencast_portal.h"
#include "platform/screen/testing/portal_stand.h"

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

using testing::PortalStand;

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
