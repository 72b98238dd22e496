// The progress dialog on its own: the layout of its states, its widening for the Troubleshooting
// button, the sessions' events and the reconnect control, on the scripted GUI thread and view.
#include "app/ah/progress_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/recording_manager.h"
#include "app/ah/testing/scripted_progress_view.h"
#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/scripted_toolkit.h"
#include "session/client/session_defs.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::RecordingManager;
using testing::ScriptedProgressView;

// Each test gets an app on a temporary system root with a recording manager, fast timings and a
// scripted toolkit, and a dialog already created and shown.
class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }

  // Make can run again with a language file, which is written as language.ini before the app loads
  // it; app_ and view_ are then replaced.
  void Make(const std::string& languageFile = "") {
    folder_ = root_.path() / "opt/airhop";
    std::filesystem::create_directories(folder_);
    if (!languageFile.empty()) std::ofstream(folder_ / "language.ini") << languageFile;
    CAHApp::Environment env;
    env.toolkit = &toolkit_;
    env.manager = &manager_;
    env.timings = testing::FastTimings();
    env.programFolder = folder_;
    app_ = std::make_unique<CAHApp>(std::move(env));
    app_->LoadLanguage();
    auto view = std::make_unique<ScriptedProgressView>();
    view_ = view.get();
    // An ASSERT in this helper returns only from Make, and the test goes on.
    ASSERT_TRUE(app_->dialog().Create(std::move(view)));
    app_->dialog().ShowFirst();
  }

  std::string T(int id) { return app_->language().Text(id); }
  CDlgConnectProgress& dialog() { return app_->dialog(); }
  // Hands a message to the dialog's window through the scripted GUI thread, as a session or the
  // engine would.
  void Send(std::uint32_t message, std::uintptr_t w, std::intptr_t l) { ui::GuiThread::Dispatch(dialog().id(), message, w, l); }

  testing::TempSysRoot root_;
  std::filesystem::path folder_;
  ui::ScriptedGuiThread gui_;
  ui::ScriptedToolkit toolkit_{gui_};
  RecordingManager manager_;
  // Declared after the toolkit and the manager, so the app is destroyed before them.
  std::unique_ptr<CAHApp> app_;
  ScriptedProgressView* view_ = nullptr;
};

TEST_F(ProgressDialogTest, EachStateShowsItsTextButtonsFocusAndBar) {
  struct Case {
    int state, id;
    std::string text;  // empty: the text stays as it was
    bool reconnectShown;
    int reconnectText;
    int cancelText;
    ProgressControl focus;
    bool barShown;
    bool troubleshooting;
  };
  // Messages 58, 32 and 79 have help pages and 57 has none, as the Troubleshooting column shows.
  const Case cases[] = {
      {kStateFailure, 58, T(58) + "\r\n" + T(87) + "(XA0000)", true, 47, 11, kControlReconnect, false, true},
      {kStateFailure, 57, T(57) + "(XA0000)", true, 47, 11, kControlReconnect, false, false},
      {kStateNothingFound, 32, T(32) + "\r\n" + T(87) + "\r\n" + T(33) + "(XA0000)", true, 48, 46, kControlReconnect,
       false, true},
      {kStateProgress, 0, "", false, 0, 11, kControlCancel, true, false},
      {kStateSettingsChanged, 79, T(79) + "\r\n" + T(87) + "(XA0000)", true, 91, 11, kControlReconnect, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " message " << c.id);
    // The text is reset each time so that the progress state is seen to keep it.
    view_->SetText("before");
    dialog().SetState(c.state, c.id);
    EXPECT_EQ(view_->text(), c.text.empty() ? "before" : c.text);
    EXPECT_EQ(view_->control(kControlReconnect).shown, c.reconnectShown);
    // The Reconnect button is enabled exactly when it is shown.
    EXPECT_EQ(view_->control(kControlReconnect).enabled, c.reconnectShown);
    if (c.reconnectShown) EXPECT_EQ(view_->control(kControlReconnect).text, T(c.reconnectText));
    EXPECT_EQ(view_->control(kControlCancel).text, T(c.cancelText));
    EXPECT_EQ(view_->focus(), c.focus);
    EXPECT_EQ(view_->control(kControlBar).shown, c.barShown);
    EXPECT_EQ(view_->control(kControlTroubleshooting).shown, c.troubleshooting);
    if (c.troubleshooting) EXPECT_EQ(view_->control(kControlTroubleshooting).text, T(82));
    // Visible since ShowFirst, including the nothing-found state, which does not call Show itself.
    EXPECT_TRUE(view_->visible());
  }
}

TEST_F(ProgressDialogTest, TheErrorCodeCarriesModeStageAndManagerError) {
  // With the mode, stage, sub-stage and manager error set, the code reads ME0024 instead of
  // XA0000.
  app_->m_nSearchMode = 1;
  app_->m_nStage = 2;
  manager_.SetSubStage(3);
  manager_.SetError(24);
  dialog().SetState(kStateFailure, 57);
  EXPECT_EQ(view_->text(), T(57) + "(ME0024)");
}

TEST_F(ProgressDialogTest, WidensForTroubleshootingOnceAndNarrowsBack) {
  const ui::Rect first = view_->WindowRect();
  const ui::Rect firstText = view_->ControlRect(kControlText);
  dialog().SetState(kStateFailure, 58);
  const int grow = first.width() * 46 / 100, shift = first.width() * 23 / 100;
  EXPECT_EQ(view_->WindowRect(), (ui::Rect{first.left - shift, first.top, first.left - shift + first.width() + grow,
                                           first.bottom}));
  EXPECT_EQ(view_->ControlRect(kControlText).right, firstText.right + grow);
  const ui::Rect reconnect = view_->ControlRect(kControlReconnect), cancel = view_->ControlRect(kControlCancel);
  EXPECT_EQ(view_->ControlRect(kControlTroubleshooting).left, 2 * cancel.left - reconnect.left);
  // The scripted Troubleshooting button is 100 wide and keeps that width when moved.
  EXPECT_EQ(view_->ControlRect(kControlTroubleshooting).width(), 100);

  dialog().SetState(kStateFailure, 60);  // another message with a page: no second widening
  EXPECT_EQ(view_->WindowRect().width(), first.width() + grow);

  // The progress state has no page, so the window and text return to their first rectangles
  // exactly.
  dialog().SetState(kStateProgress, 0);
  EXPECT_EQ(view_->WindowRect(), first);
  EXPECT_EQ(view_->ControlRect(kControlText), firstText);
  EXPECT_FALSE(view_->control(kControlTroubleshooting).shown);
  EXPECT_FALSE(view_->control(kControlTroubleshooting).enabled);
}

TEST_F(ProgressDialogTest, NarrowingThatWouldLeaveTheScreenCentresOnTheOldMonitor) {
  view_->SetMonitors({ui::Rect{0, 0, 1024, 768}, ui::Rect{1024, 0, 2048, 768}});
  dialog().SetState(kStateFailure, 58);
  const ui::Rect wide = view_->WindowRect();
  // The user drags it almost off the left edge of the first monitor.
  view_->MoveWindow(ui::Rect{-wide.width() + 8, 200, 8, 200 + wide.height()});
  // Message 57 has no page, so the window narrows; moved right by the shift it would still touch
  // no monitor, so it is centred on the first one.
  dialog().SetState(kStateFailure, 57);
  const ui::Rect narrow = view_->WindowRect();
  // 320 is the scripted view's first width.
  EXPECT_EQ(narrow.width(), 320);
  EXPECT_EQ(narrow.left, (1024 - 320) / 2);
  // The top is centred as well, although only the left edge was off screen.
  EXPECT_EQ(narrow.top, (768 - wide.height()) / 2);
}

TEST_F(ProgressDialogTest, RightToLeftPutsTheErrorCodeOnItsOwnLine) {
  Make("[SYSTEM]\r\nLanguage=Hebrew\r\nRTL=TRUE\r\n[MESSAGE]\r\n57=no address\r\n");
  dialog().SetState(kStateFailure, 57);
  // The text comes from the file's [MESSAGE] section, with the code on its own line.
  EXPECT_EQ(view_->text(), "no address\r\n(XA0000)");
  // The reading direction reaches the view through the setup given at Create.
  EXPECT_EQ(view_->setup().direction, ui::ReadingDirection::kRightToLeft);
}

TEST_F(ProgressDialogTest, CancelStopsTheManagersSearch) {
  dialog().SetState(kStateProgress, 0);
  view_->Press(kControlCancel);
  EXPECT_TRUE(dialog().m_bCancelClicked.load());
  EXPECT_TRUE(manager_.stopped());
  view_->Press(kControlReconnect);  // hidden in the progress state: nothing
  EXPECT_FALSE(dialog().m_bReconnectClicked.load());
}

TEST_F(ProgressDialogTest, ProjectorPauseAndPlayReachOnlyTheSelectedProjectorWithThatUniqueValue) {
  ProjectorView a, b;
  a.name = "A";
  a.uniqueInfo = {2, 0, 0, 0, 0, 1};
  b.name = "B";
  b.uniqueInfo = {2, 0, 0, 0, 0, 2};
  manager_.SetAnswers({a, b});
  // The refresh fills in the two answers, and index 1 (B) is selected.
  manager_.ManualModeRefresh(0);
  manager_.SelectProjector(1);
  Send(kMsgSessionEvent, e_servercontrolstop, PackUniqueInfo(UniqueInfo{2, 0, 0, 0, 0, 1}));  // not selected
  Send(kMsgSessionEvent, e_servercontrolstop, PackUniqueInfo(UniqueInfo{2, 0, 0, 0, 0, 9}));  // nobody's
  EXPECT_FALSE(manager_.Called("Pause"));
  Send(kMsgSessionEvent, e_servercontrolstop, PackUniqueInfo(UniqueInfo{2, 0, 0, 0, 0, 2}));
  Send(kMsgSessionEvent, e_servercontrolplay, PackUniqueInfo(UniqueInfo{2, 0, 0, 0, 0, 2}));
  // Only the selected B, at index 1, is paused and then played.
  EXPECT_EQ(manager_.CallsOf({"Pause", "Play"}), (std::vector<std::string>{"Pause(1)", "Play(1)"}));
}

TEST_F(ProgressDialogTest, SessionEndsSetTheirResultOnceAndEndTheSession) {
  struct Case {
    std::uint32_t event;
    int result;
  };
  for (const Case c : {Case{e_disconclient, kResultProjectorEnded}, Case{e_interrupt, kResultInterrupted},
                       Case{e_disconclientOldVer, kResultNeedsNewerVersion}}) {
    // Reset each round so the error gate is open again.
    dialog().ResetForFreshAttempt();
    app_->m_bDisconnectFlg = false;
    app_->m_nResult = 0;
    Send(kMsgSessionEvent, c.event, 0);
    Send(kMsgSessionEvent, e_interrupt, 0);  // a second one while the first is handled: ignored
    EXPECT_EQ(app_->m_nResult.load(), c.result);
    EXPECT_TRUE(app_->m_bDisconnectFlg.load());
  }
}

TEST_F(ProgressDialogTest, NetworkErrorsReconnectThreeTimesThenEndTheSession) {
  manager_.SetAllowReconnect(1);
  for (int i = 0; i < 3; ++i) {
    Send(kMsgSessionEvent, e_networkerr, 0);
    ASSERT_TRUE(dialog().m_bReconnecting.load()) << i;
    // Starting a reconnect wakes the worker with the reconnect signal.
    EXPECT_EQ(app_->workerSignals().Wait(0), WorkerSignals::Wake::kReconnect);
    Send(kMsgSessionEvent, e_networkerr, 0);  // during the reconnect: ignored
    // A successful result reopens the gate without ending the session.
    Send(kMsgReconnectResult, 1, 0);
    EXPECT_FALSE(dialog().m_bReconnecting.load());
    EXPECT_FALSE(app_->m_bDisconnectFlg.load());
  }
  // The fourth error is refused a reconnect and ends the session with the network error 64.
  Send(kMsgSessionEvent, e_networkerr, 0);
  EXPECT_FALSE(dialog().m_bReconnecting.load());
  EXPECT_EQ(app_->m_nResult.load(), kResultNetworkError);
  EXPECT_EQ(manager_.GetError(), 64);
  EXPECT_TRUE(app_->m_bDisconnectFlg.load());
}

TEST_F(ProgressDialogTest, AFailedReconnectResendsItsErrorWhichEndsTheSession) {
  manager_.SetAllowReconnect(1);
  manager_.SetCheckESSID(0);  // the adapter left the projector's network meanwhile
  // An engine error starts the reconnect, since the manager allows one.
  Send(kMsgEngineError, 0, 7);
  ASSERT_TRUE(dialog().m_bReconnecting.load());
  // The timeout only marks the run as ended; the run goes on until its result arrives.
  ASSERT_TRUE(gui_.FireTimer(dialog().id(), kTimerReconnect));
  EXPECT_TRUE(dialog().IsReconnectEnded());
  // The failure replays the engine error, which ends the session; the SSID check replaces its
  // result and error.
  Send(kMsgReconnectResult, 0, 0);
  EXPECT_EQ(app_->m_nResult.load(), kResultSsidChanged);
  EXPECT_EQ(manager_.GetError(), 72);
  EXPECT_TRUE(app_->m_bDisconnectFlg.load());
  EXPECT_FALSE(dialog().m_bReconnecting.load());
  // The replayed error's DecideReconnect cleared the failure mark again.
  EXPECT_FALSE(dialog().m_bReconnectFailed.load());
}

TEST_F(ProgressDialogTest, WithoutReconnectsAllowedAnEngineErrorEndsTheSessionAtOnce) {
  // The manager allows no reconnect by default, so the error ends the session at once with error
  // 73.
  Send(kMsgEngineError, 0, 7);
  EXPECT_FALSE(dialog().m_bReconnecting.load());
  EXPECT_EQ(app_->m_nResult.load(), kResultEngineError);
  EXPECT_EQ(manager_.GetError(), 73);
}

TEST_F(ProgressDialogTest, TheEnginesAudioNoticeReachesTheProjectors) {
  // The notice's wParam is passed on as the audio state.
  Send(kMsgEngineAudio, 1, 0);
  EXPECT_TRUE(manager_.Called("NotifyAudioState(1)"));
}

}  // namespace
}  // namespace airhop
