// Reconnects and the end of the desktop session, through the whole session script.
#include <gtest/gtest.h>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/fixtures.h"
#include "session/client/session_defs.h"

namespace airhop {
namespace {

using testing::AppHarness;
using testing::DefaultText;
using testing::FastEntry;
using testing::PostEvent;
using testing::Projector;
using testing::RecordingManager;

// Each test builds its own harness on a recording manager that offers one wired adapter (the
// `false` flag) and one projector, PJ1, answering at 192.0.2.10.
class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.SetAdapters({testing::Adapter("eth0", false)});
    manager_.SetAnswers({Projector("PJ1", "192.0.2.10")});
  }
  // Replaces any earlier harness. The ASSERT only leaves this helper, so a caller that must stop
  // on failure has to check the result itself.
  void StartConnected(AppHarness::Options options = {}) {
    h_ = std::make_unique<AppHarness>(manager_, options);
    h_->Start();
    ASSERT_TRUE(Connected(1));
  }
  // Waits for the `n`-th connection (first connect or reconnect) to stream, with the dialog's
  // reconnect control idle again (an error before it is would count as part of the reconnect).
  bool Connected(int n) {
    // The first connect records Connect(1,1) and each reconnect records Connect(4,1), so their sum
    // counts every connection so far. With n = 3, one first connect and two reconnects satisfy the
    // count, but only while the worker streams in stage 3 and the dialog is neither reconnecting
    // nor handling an error.
    return h_->WaitFor([&] {
      CDlgConnectProgress& dialog = h_->app().dialog();
      return manager_.Count("Connect(1,1)") + manager_.Count("Connect(4,1)") >= n &&
             h_->app().m_nThreadState.load() == kThreadConnected && h_->app().m_nStage.load() == 3 &&
             !dialog.m_bReconnecting.load() && !dialog.m_bErrorHandled.load();
    });
  }
  ::testing::AssertionResult AskedFor(int id) {
    // The wait succeeds only when a visible dialog's text starts with message `id`'s default text
    // and the reconnect control is shown. On timeout, the failure reports the dialog text and
    // visibility, the result, the thread state and how many calls were recorded.
    if (h_->WaitFor([&] {
          return h_->view() != nullptr && h_->view()->visible() && h_->view()->text().starts_with(DefaultText(id)) &&
                 h_->view()->control(kControlReconnect).shown;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the dialog shows \"" << h_->OnGui([&] {
             return h_->view() ? h_->view()->text() + (h_->view()->visible() ? " (shown)" : " (hidden)") : "none";
           }) << "\", result " << h_->app().m_nResult.load() << ", thread " << h_->app().m_nThreadState.load()
                                     << ", calls " << ::testing::PrintToString(manager_.calls().size());
  }

  // Declared before h_, so it is destroyed after the harness that was built on it.
  RecordingManager manager_;
  std::unique_ptr<AppHarness> h_;
};

TEST_F(ReconnectTest, ANetworkErrorReconnectsAndTheFourthInTenMinutesEndsWithMessage60) {
  StartConnected();
  // The loop waits for connections 2, 3 and 4 in turn, so each error's reconnect must finish
  // before the next event is posted.
  for (int i = 1; i <= 3; ++i) {
    PostEvent(manager_, kMsgSessionEvent, e_networkerr);
    ASSERT_TRUE(Connected(i + 1)) << i;
  }
  // The old session was given up with the engine kept, then connected anew.
  EXPECT_EQ(manager_.CallsOf({"Disconnect", "ConnectPrepare", "Connect("}).at(2), "Disconnect(1)");
  // Each of the three reconnects is prepared with ConnectPrepare(1,1) and then connected with
  // Connect(5,0).
  EXPECT_EQ(manager_.Count("ConnectPrepare(1,1)"), 3);
  EXPECT_EQ(manager_.Count("Connect(5,0)"), 3);
  PostEvent(manager_, kMsgSessionEvent, e_networkerr);
  // Three reconnects have already happened within the window, so the fourth network error asks
  // with message 60 instead of reconnecting.
  ASSERT_TRUE(AskedFor(60));
  EXPECT_EQ(h_->app().m_nResult.load(), kResultNetworkError);
  h_->Press(kControlCancel);
  ASSERT_TRUE(h_->Finish());
  // The count is still 3: the fourth error started no reconnect of its own.
  EXPECT_EQ(manager_.Count("Connect(4,1)"), 3);
}

TEST_F(ReconnectTest, AnEngineErrorAfterAReconnectReconnectsAgain) {
  StartConnected();
  PostEvent(manager_, kMsgSessionEvent, e_networkerr);
  ASSERT_TRUE(Connected(2));
  PostEvent(manager_, kMsgEngineError, 0, 5);
  // The wait's outcome is kept, and the calls are read after it, so the failure message describes
  // the state once the wait is over.
  const bool third = Connected(3);
  const auto calls = manager_.calls();
  ASSERT_TRUE(third) << ::testing::PrintToString(std::vector<std::string>(calls.begin() + 29, calls.end())) << " thread " << h_->app().m_nThreadState.load()
                            << " stage " << h_->app().m_nStage.load() << " reconnecting "
                            << h_->app().dialog().m_bReconnecting.load() << " handled "
                            << h_->app().dialog().m_bErrorHandled.load() << " result " << h_->app().m_nResult.load();
  // Removing the key ends the streaming session normally, which leaves result 0.
  h_->RemoveKey();
  ASSERT_TRUE(h_->Finish());
  EXPECT_EQ(h_->app().m_nResult.load(), 0);
}

TEST_F(ReconnectTest, AReconnectThatNeverSucceedsEndsWithMessage60) {
  AppHarness::Options options;
  // A 300 ms reconnect timeout keeps the failing reconnect short.
  options.timings.reconnectTimeoutMs = 300;
  StartConnected(options);
  // Every Connect from here on fails with 42, so no reconnect round can succeed.
  manager_.Script("Connect", std::vector<RecordingManager::Reply>(10000, {0, 42}));
  PostEvent(manager_, kMsgSessionEvent, e_networkerr);
  ASSERT_TRUE(AskedFor(60));
  // Running out of reconnect time gives kResultReconnectFailed, not the network-error result of
  // the fourth-error case.
  EXPECT_EQ(h_->app().m_nResult.load(), kResultReconnectFailed);
  // Failing rounds pause between each other: a few rounds in the reconnect's time, not thousands.
  EXPECT_LT(manager_.Count("Connect(5,0)"), 100);
  h_->Press(kControlCancel);
  ASSERT_TRUE(h_->Finish());
}

TEST_F(ReconnectTest, ARetriedSessionStillReactsToItsEvents) {
  StartConnected();
  // The projector ending the session asks with message 59. Pressing reconnect there starts the
  // second connection.
  PostEvent(manager_, kMsgSessionEvent, e_disconclient);
  ASSERT_TRUE(AskedFor(59));
  h_->Press(kControlReconnect);
  ASSERT_TRUE(Connected(2));
  PostEvent(manager_, kMsgSessionEvent, e_networkerr);
  // The reconnect must be over before the next event: one arriving during it belongs to it.
  ASSERT_TRUE(Connected(3));
  // The network error on the retried session took the reconnect path, Connect(4,1).
  EXPECT_TRUE(manager_.Called("Connect(4,1)"));
  // An interrupt on the same session asks with message 61.
  PostEvent(manager_, kMsgSessionEvent, e_interrupt);
  ASSERT_TRUE(AskedFor(61));
  h_->Press(kControlCancel);
  ASSERT_TRUE(h_->Finish());
}

// ---- the end of the desktop session ----


TEST(EndOfSessionTest, RestoresTheNetworkOnceAndEndsTheProgram) {
  RecordingManager manager;
  // A wireless adapter and a fast-start entry make the run change the network, so the end of
  // session has something to restore.
  manager.SetAdapters({testing::Adapter("wlan0", true)});
  manager.SetAnswers({Projector("PJ1", "192.0.2.10")});
  AppHarness::Options options;
  options.fastStart = FastEntry("PJ1", "", "02:00:00:00:00:01");
  AppHarness h(manager, options);
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
  h.app().PostEndSession();
  // The second signal is posted before Finish, so the check below shows that it adds no second
  // restore sequence.
  h.app().PostEndSession();  // a second signal changes nothing
  ASSERT_TRUE(h.Finish());
  EXPECT_TRUE(h.app().EndSessionHandled());
  EXPECT_EQ(h.exitCode(), 0);
  // Exactly these six calls, in this order: the session and wireless LAN are dropped, then the
  // fixed IP, the wireless profile, WZC and Ndisprot are restored, each once.
  EXPECT_EQ(manager.CallsOf({"Disconnect", "SetFixedIP(1,0)", "RestoreWirelessProfile", "StartWZC", "StopNdisprot"}),
            (std::vector<std::string>{"Disconnect(0)", "DisconnectWirelessLAN()", "SetFixedIP(1,0)",
                                      "RestoreWirelessProfile()", "StartWZC()", "StopNdisprot()"}));
}

// A question of the worker that nobody answers: the GUI thread sits in its modal loop.
class UnansweredAdapterChoice final : public AppPeriphery {
 public:
  // A getter is taken instead of a GuiThread reference because the harness is built after this
  // object and linked through the pointer the getter reads.
  explicit UnansweredAdapterChoice(std::function<ui::GuiThread&()> gui) : gui_(std::move(gui)) {}
  int CheckFirewall() override { return 1; }
  void RestoreFirewall(int) override {}
  int CheckUpdate() override { return 1; }
  void ReadStoppedUtilities() override {}
  // Reports nothing stopped and no counts, and returns 1 like the other check stubs.
  int ProcessControl(int, bool* s, int* w, int* c) override {
    *s = false;
    *w = 0;
    *c = 0;
    return 1;
  }
  // Runs the question on the GUI thread with a pump whose predicate is never true, so the loop
  // stays up until something else ends it.
  int ChooseAdapter(const std::vector<std::string>&) override {
    gui_().Invoke([this] {
      // Told from inside the question's loop: an end of session posted once this is seen arrives
      // while the loop runs, not before it starts.
      asked = true;
      gui_().PumpUntil([] { return false; });
    });
    return 0;
  }
  void CreateLayered() override {}
  void ShowLayered(int, int, int, int) override {}
  void HideLayered() override {}
  bool IsLayeredActive() override { return false; }
  void DestroyLayered() override {}
  void ShowRivalAudioWarning(bool) override {}
  int PhotoGalleryInit(int) override { return 0; }
  int PhotoGalleryApply() override { return 0; }
  void PhotoGalleryRestore() override {}
  bool IsAccessoryPresent() override { return false; }
  bool IsKeyDevicePresent() override { return false; }
  // Set on the GUI thread and polled from the test thread, hence atomic.
  std::atomic<bool> asked{false};

 private:
  std::function<ui::GuiThread&()> gui_;
};

// Two wireless adapters make the worker ask ChooseAdapter, which is never answered. The end of
// session must still finish the run within endSessionWaitMs (300 ms) and leave kResultCancelled.
TEST(EndOfSessionTest, EndsWithinTheBoundedWaitWhileTheWorkerWaitsForAQuestion) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("wlan0", true), testing::Adapter("wlan1", true)});
  AppHarness* harness = nullptr;
  // Captures `harness` by reference, so the getter sees the address stored once the harness
  // exists, before Start.
  UnansweredAdapterChoice periphery([&]() -> ui::GuiThread& { return harness->gui(); });
  AppHarness::Options options;
  options.fastStart = FastEntry("PJ1", "", "02:00:00:00:00:01");
  options.periphery = &periphery;
  options.timings.endSessionWaitMs = 300;
  AppHarness h(manager, options);
  harness = &h;
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return periphery.asked.load(); }));
  h.app().PostEndSession();
  ASSERT_TRUE(h.Finish());
  EXPECT_TRUE(h.app().EndSessionHandled());
  EXPECT_EQ(h.app().m_nResult.load(), kResultCancelled);
}

}  // namespace
}  // namespace airhop
