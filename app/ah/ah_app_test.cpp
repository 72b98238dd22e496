// The session script end to end in one process: CAHApp with its worker and progress dialog, on the
// scripted GUI thread, against a recording projector manager. The test plays the user and the
// projectors' sessions.
#include "app/ah/ah_app.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/ah/result_table.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/fixtures.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "session/client/session_defs.h"

namespace airhop {
namespace {

using testing::AppHarness;
using testing::DefaultText;
using testing::FastEntry;
using testing::ManualEntry;
using testing::PostEvent;
using testing::Projector;
using testing::RecordingManager;

// What a box showed, whichever kind of box it was.
std::string Text(const ui::ScriptedToolkit::Shown& shown) {
  return shown.troubleshooting ? shown.layout.text : shown.box.text;
}

// A manager with one wired adapter and the key's manual-start projector answering.
void OneProjector(RecordingManager& m, std::uint32_t status = 1) {
  m.SetAdapters({testing::Adapter("eth0", false)});
  m.SetAnswers({Projector("PJ1", "192.0.2.10", status)});
}

// Waits until the session loop runs: connected, and the session's set-up done on the GUI thread.
bool Streaming(AppHarness& h) {
  return h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected && h.app().m_nStage.load() == 3; });
}

// Waits until the program shows a failure with message `id` in its progress dialog.
::testing::AssertionResult Asked(AppHarness& h, int id) {
  if (h.WaitFor([&] {
        return h.view() != nullptr && h.view()->visible() && h.view()->text().starts_with(DefaultText(id)) &&
               h.view()->control(kControlReconnect).shown;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the dialog shows \"" << h.OnGui([&] {
           return h.view() ? h.view()->text() : std::string("(none)");
         }) << "\", result " << h.app().m_nResult.load() << ", finished " << h.finished();
}

TEST(AppStartUpTest, EndsWithItsMessageOrSilently) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(AppHarness&)> before;
    int message;  // 0: nothing shown
    std::uint32_t icon;
  };
  platform::NamedMutex running;
  const Case cases[] = {
      {"another instance, started by the service",
       {"/DEV_ARRVAL", "/DRIVE", "E:"},
       [&](AppHarness&) { ASSERT_FALSE(running.Create(kOwnInstanceMutex)); },
       9, ui::MB_ICONINFORMATION},
      {"another instance, started by hand", {}, [&](AppHarness&) { ASSERT_FALSE(running.Create(kOwnInstanceMutex)); },
       0, 0},
      {"another connection program, by switch",
       {"/AHCONNECT"},
       [&](AppHarness&) { ASSERT_FALSE(running.Create(kConnectionMutex)); },
       80, ui::MB_ICONINFORMATION},
      {"the uninstaller runs", {}, [&](AppHarness&) { ASSERT_FALSE(running.Create(kUninstallMutex)); }, 0, 0},
      {"a program file is missing",
       {"/DRIVE", "E:"},
       [](AppHarness& h) { std::filesystem::remove(h.programFolder() / "KVP_AHWL.so"); },
       16, ui::MB_ICONSTOP},
      {"an empty fast-start file", {"/DRIVE", "E:"}, [](AppHarness& h) { h.WriteFastStart(""); }, 53,
       ui::MB_ICONINFORMATION},
      {"an illegal fast-start file", {"/DRIVE", "E:"}, [](AppHarness& h) { h.WriteFastStart("[Other]\r\nX=1\r\n"); },
       53, ui::MB_ICONINFORMATION},
      {"no key at all", {}, [](AppHarness& h) { h.RemoveKey(); }, 53, ui::MB_ICONINFORMATION},
      {"a drive argument that names no drive", {"/DRIVE", "E"}, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingManager manager;  // no adapter: a run that gets past the start-up ends with message 49
    AppHarness::Options options;
    options.args = c.args;
    AppHarness h(manager, options);
    if (c.before) c.before(h);
    h.Start();
    ASSERT_TRUE(h.Finish());
    running.Close();
    EXPECT_EQ(h.exitCode(), 0);
    const auto shown = h.toolkit().shown();
    // Only the one instance gives back what a killed run left changed, before anything else.
    const bool oneInstance = c.message != 9 && c.message != 80 && !(c.message == 0 && c.before);
    EXPECT_EQ(manager.Called("RecoverNetwork"), oneInstance);
    if (oneInstance) EXPECT_EQ(manager.calls().front(), "RecoverNetwork()");
    if (c.message == 0 && c.before) {
      EXPECT_TRUE(shown.empty());
      EXPECT_FALSE(manager.Called("EnumNetworkAdapterInto"));
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    const int message = c.message != 0 ? c.message : 49;  // the key was found on the drives: no adapter
    EXPECT_TRUE(Text(shown[0]).starts_with(DefaultText(message))) << Text(shown[0]);
    if (c.message != 0) {
      EXPECT_EQ(shown[0].box.type & ui::MB_ICONMASK, c.icon);
      EXPECT_FALSE(manager.Called("EnumNetworkAdapterInto"));
    }
  }
}

TEST(AppStartUpTest, AFastStartFileThatAppearsWhileTheKeyMountsIsRead) {
  RecordingManager manager;
  OneProjector(manager);
  AppHarness::Options options;
  options.fastStart.clear();
  AppHarness h(manager, options);
  h.Start();
  // The test's first question reaches the program in its first wait for the file.
  h.OnGui([&] { h.WriteFastStart(ManualEntry("PJ1", "192.0.2.10")); });
  ASSERT_TRUE(Streaming(h));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(h.app().m_nResult.load(), 0);
  EXPECT_TRUE(h.toolkit().shown().empty());
}

TEST(AppStartUpTest, TheAudioDriversRestartNoticeIsShownAndTheProgramGoesOn) {
  RecordingManager manager;
  AppHarness h(manager);
  const CRegistryKey key(platform::RegRoot::kLocalMachine,
                         std::string(kProductKeyPath) + "\\" + regvalue::kInstallAudioDriverKey);
  ASSERT_TRUE(key.WriteDword(regvalue::kRebootFlg, 1));
  h.Start();
  ASSERT_TRUE(h.Finish());
  const auto shown = h.toolkit().shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(Text(shown[0]).starts_with(DefaultText(101)));
  EXPECT_TRUE(Text(shown[1]).starts_with(DefaultText(49)));  // no adapter: the run went on to its first attempt
  EXPECT_TRUE(Text(shown[1]).ends_with("(MA0059)"));
}

struct BeforeCase {
  const char* what;
  std::function<void(RecordingManager&, AppHarness::Options&)> setup;
  int result;
  int message;   // 0: none
  bool inDialog;  // asked in the progress dialog (else a box)
};

TEST(AppResultTest, EachResultBeforeASessionActsByTheTable) {
  const BeforeCase cases[] = {
      {"no projector answers", [](RecordingManager& m, auto&) { m.SetAdapters({testing::Adapter("eth0", false)}); },
       kResultNotFound, 0, false},
      {"projectors answer, none of the key's",
       [](RecordingManager& m, auto&) {
         m.SetAdapters({testing::Adapter("eth0", false)});
         m.SetAnswers({Projector("Other", "192.0.2.77")});
       },
       kResultNotFound, 32, true},
      {"the projector is in use", [](RecordingManager& m, auto&) { OneProjector(m, 3); }, kResultProjectorInUse, 52,
       false},
      {"the projector refuses interruption", [](RecordingManager& m, auto&) { OneProjector(m, 4); },
       kResultNoInterruption, 50, false},
      {"the preparation finds no free address",
       [](RecordingManager& m, auto&) {
         OneProjector(m);
         m.Script("ConnectPrepare", {{0, 23}});
       },
       kResultNoFreeAddress, 57, true},
      {"the preparation fails",
       [](RecordingManager& m, auto&) {
         OneProjector(m);
         m.Script("ConnectPrepare", {{0, 42}});
       },
       kResultPrepareFailed, 58, true},
      {"the connect fails",
       [](RecordingManager& m, auto&) {
         OneProjector(m);
         m.Script("Connect", {{0, 42}});
       },
       kResultConnectFailedA, 58, true},
      {"the connect finds the wireless settings changed",
       [](RecordingManager& m, auto&) {
         OneProjector(m);
         m.Script("Connect", {{0, 72}});
       },
       kResultSsidChanged, 79, true},
      {"fast start without a wireless adapter",
       [](RecordingManager& m, AppHarness::Options& o) {
         m.SetAdapters({testing::Adapter("eth0", false)});
         o.fastStart = FastEntry("PJ1", "", "02:00:00:00:00:01");
       },
       kResultNoWirelessAdapter, 49, false},
      {"fast start whose switch fails",
       [](RecordingManager& m, AppHarness::Options& o) {
         m.SetAdapters({testing::Adapter("wlan0", true)});
         m.Script("SetESSID", {{0, 4}});
         o.fastStart = FastEntry("PJ1", "PJNET", "02:00:00:00:00:01");
       },
       kResultSsidSwitchFailed, 62, true},
      {"fast start to a projector that needs a newer program",
       [](RecordingManager& m, AppHarness::Options& o) {
         m.SetAdapters({testing::Adapter("wlan0", true)});
         ProjectorView network = Projector("PJ1", "10.80.80.1", 1, {2, 0, 0, 0, 0, 1});
         network.ssid = "PJ1-x0800001";
         network.displayType = kUnsupportedNetworkType;
         m.SetScanNetworks({network});
         o.fastStart = FastEntry("PJ1", "", "02:00:00:00:00:01");
       },
       kResultNeedsNewerVersion, 88, false},
  };
  for (const BeforeCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingManager manager;
    AppHarness::Options options;
    c.setup(manager, options);
    AppHarness h(manager, options);
    h.Start();
    if (c.inDialog) {
      ASSERT_TRUE(Asked(h, c.message));
      h.Press(kControlCancel);
    }
    ASSERT_TRUE(h.Finish());
    EXPECT_EQ(h.app().m_nResult.load(), c.result);
    const auto shown = h.toolkit().shown();
    if (!c.inDialog && c.message != 0) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_TRUE(Text(shown[0]).starts_with(DefaultText(c.message))) << Text(shown[0]);
    } else {
      EXPECT_TRUE(shown.empty());
    }
    // A failed connect leaves no session behind.
    if (c.result == kResultNoFreeAddress || c.result == kResultPrepareFailed || c.result == kResultConnectFailedA ||
        c.result == kResultSsidChanged) {
      EXPECT_TRUE(manager.Called("Disconnect(0)"));
    }
  }
}

TEST(AppResultTest, TheSwitchFailureCodeNamesTheSwitchingStage) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("wlan0", true)});
  manager.Script("SetESSID", {{0, 4}});
  AppHarness::Options options;
  options.fastStart = FastEntry("PJ1", "PJNET", "02:00:00:00:00:01");
  AppHarness h(manager, options);
  h.Start();
  ASSERT_TRUE(Asked(h, 62));
  EXPECT_TRUE(h.OnGui([&] { return h.view()->text().ends_with("(KC0004)"); }));
  h.Press(kControlCancel);
  ASSERT_TRUE(h.Finish());
}

TEST(AppResultTest, TakingOverAProjectorInUseIsAskedAndNoEndsTheRun) {
  RecordingManager manager;
  OneProjector(manager, 2);
  AppHarness::Options options;
  options.answers = {ui::IDNO};
  AppHarness h(manager, options);
  h.Start();
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(h.app().m_nResult.load(), kResultTakeOverDeclined);
  const auto shown = h.toolkit().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(Text(shown[0]).starts_with(DefaultText(51)));
  EXPECT_FALSE(manager.Called("ConnectPrepare"));
}

TEST(AppResultTest, ARetryIsAFreshAttemptThatChecksTheAdaptersAgainAndConnects) {
  RecordingManager manager;
  OneProjector(manager);
  manager.Script("ConnectPrepare", {{0, 42}});
  AppHarness h(manager);
  h.Start();
  ASSERT_TRUE(Asked(h, 58));
  h.Press(kControlReconnect);
  ASSERT_TRUE(Streaming(h));
  EXPECT_EQ(manager.Count("EnumNetworkAdapterInto"), 2);
  EXPECT_TRUE(h.WaitFor([&] { return !h.view()->visible(); }));  // the worker hides it once connected
  manager.SetPictureStatus(0);  // the engine ended
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(h.app().m_nResult.load(), 0);
  EXPECT_EQ(manager.Count("ConnectPrepare"), 2);
}

TEST(AppSessionTest, ASessionTheProjectorEndsIsAskedAgainWithTheKindOfEntriesThatConnected) {
  struct Case {
    std::uint32_t event;
    int result, message;
  };
  for (const Case c : {Case{e_disconclient, kResultProjectorEnded, 59}, Case{e_interrupt, kResultInterrupted, 61}}) {
    SCOPED_TRACE(c.message);
    RecordingManager manager;
    OneProjector(manager);
    manager.SetAdapters({testing::Adapter("eth0", false), testing::Adapter("wlan0", true)});
    AppHarness::Options options;
    options.fastStart = ManualEntry("PJ1", "192.0.2.10") + FastEntry("PJ1", "PJNET", "02:00:00:00:00:01");
    AppHarness h(manager, options);
    h.Start();
    ASSERT_TRUE(Streaming(h));
    ASSERT_TRUE(platform::NamedMutex::Exists(kAudioOnPcMutex));
    PostEvent(manager, kMsgSessionEvent, c.event, testing::Ip("192.0.2.10"));
    ASSERT_TRUE(Asked(h, c.message));
    EXPECT_EQ(h.app().m_nResult.load(), c.result);
    EXPECT_FALSE(platform::NamedMutex::Exists(kAudioOnPcMutex));
    EXPECT_TRUE(h.OnGui([&] { return h.view()->text().ends_with("(MG0000)"); }));
    // The question waits for the user through many of the program's key checks (20 ms here): the
    // projector's end must not read as the key's removal and answer it.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.WaitFor([&] { return h.finished(); }, std::chrono::milliseconds(300)))
        << "the program ended on its own while asking";
    ASSERT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    h.Press(kControlReconnect);
    // The retry searches the manual-start entries only, as the session that connected did.
    ASSERT_TRUE(h.WaitFor([&] { return manager.Count("ManualModeRefresh") == 2 &&
                                       h.app().m_nThreadState.load() == kThreadConnected; }))
        << manager.Count("ManualModeRefresh") << " searches, state " << h.app().m_nThreadState.load() << ", finished "
        << h.finished() << ", the dialog shows \"" << h.OnGui([&] { return h.view() ? h.view()->text() : std::string("(none)"); })
        << "\"";
    EXPECT_EQ(h.app().m_nReConectedMode.load(), 1);
    EXPECT_FALSE(manager.Called("ScanEnumCase"));
    h.RemoveKey();
    ASSERT_TRUE(h.Finish());
  }
}

TEST(AppSessionTest, RemovingTheKeyEndsTheSessionAndReleasesTheAudioMarker) {
  RecordingManager manager;
  OneProjector(manager);
  manager.SetEnableAudio(1);
  AppHarness h(manager);
  h.Start();
  ASSERT_TRUE(Streaming(h));
  EXPECT_TRUE(platform::NamedMutex::Exists(kAudioToProjectorMutex));
  EXPECT_FALSE(platform::NamedMutex::Exists(kAudioOnPcMutex));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(h.app().m_nResult.load(), 0);
  EXPECT_EQ(h.exitCode(), 0);
  EXPECT_FALSE(platform::NamedMutex::Exists(kAudioToProjectorMutex));
  EXPECT_TRUE(manager.Called("Disconnect(0)"));
  EXPECT_TRUE(h.toolkit().shown().empty());
  // A manual start changed no network: nothing of it is restored.
  EXPECT_FALSE(manager.Called("DisconnectWirelessLAN"));
  EXPECT_FALSE(manager.Called("RestoreWirelessProfile"));
}

// The key watch follows the key's volume, not its letter: another volume that takes the letter once
// the key is gone (a stick plugged in next, where letters follow mount order) is not the key, and
// the session ends as when the letter goes.
TEST(AppSessionTest, AnotherVolumeAtTheKeysLetterEndsTheSession) {
  RecordingManager manager;
  OneProjector(manager);
  AppHarness h(manager);
  h.Start();
  ASSERT_TRUE(Streaming(h));
  const std::filesystem::path other = h.root() / "other-stick";
  std::filesystem::create_directories(other / "System");
  h.ReplaceKey(other);
  ASSERT_TRUE(h.Finish()) << "the session went on with another volume at the key's letter";
  EXPECT_EQ(h.app().m_nResult.load(), 0);
  EXPECT_TRUE(manager.Called("Disconnect(0)"));
}

TEST(AppSessionTest, EngineStatusThreeEndsTheSessionOnlyAfterItsGraceTimedAnewForEachConnection) {
  testing::ManualClock clock;
  RecordingManager manager;
  OneProjector(manager);
  manager.SetAllowReconnect(1);
  AppHarness::Options options;
  options.clock = &clock;
  AppHarness h(manager, options);
  const std::uint32_t step = options.timings.checkIntervalMs, grace = options.timings.endedStatusGraceMs;
  h.Start();
  ASSERT_TRUE(Streaming(h));
  auto check = [&](int status, std::uint32_t ms) {
    manager.SetPictureStatus(status);
    const int reads = manager.statusReads();
    clock.Advance(ms);
    return h.WaitFor([&] { return manager.statusReads() > reads || h.app().workerSignals().EndRequested(); });
  };
  // Until the session loop has read a status once, it may not have begun counting the clock yet.
  auto sync = [&] {
    manager.SetPictureStatus(2);
    const int reads = manager.statusReads();
    return h.WaitFor([&] {
      clock.Advance(step);
      return manager.statusReads() > reads;
    });
  };
  ASSERT_TRUE(sync());
  ASSERT_TRUE(check(3, step));           // first seen
  ASSERT_TRUE(check(3, grace - step));   // within the grace
  ASSERT_TRUE(check(1, step));           // back to streaming
  EXPECT_FALSE(h.app().workerSignals().EndRequested());

  // A reconnect: the new connection's status 3 gets its own grace.
  PostEvent(manager, kMsgEngineError, 0, 1);
  // The released engine reads 0: the session loop ends, and the reconnected session begins.
  ASSERT_TRUE(h.WaitFor([&] {
    clock.Advance(step);
    return manager.Count("Connect(4,1)") == 1 && h.app().m_nThreadState.load() == kThreadConnected &&
           h.app().m_nStage.load() == 3 && !h.app().workerSignals().EndRequested();
  }));
  ASSERT_TRUE(sync());
  ASSERT_TRUE(check(3, grace + step));  // first seen on this connection: no end yet
  EXPECT_FALSE(h.app().workerSignals().EndRequested());
  ASSERT_TRUE(check(3, grace + step));
  EXPECT_TRUE(h.app().workerSignals().EndRequested());
  ASSERT_TRUE(h.Finish());
}

}  // namespace
}  // namespace airhop
