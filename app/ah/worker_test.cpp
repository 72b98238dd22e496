// The search-and-connect worker's choices and its calls into the manager, through the session script.
#include <gtest/gtest.h>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/fixtures.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"

namespace airhop {
namespace {

using testing::Adapter;
using testing::AppHarness;
using testing::FastEntry;
using testing::ManualEntry;
using testing::Projector;
using testing::RecordingManager;

// The MAC that FastStartKey names; both the rapid-start network and one projector carry it as
// their unique info.
constexpr std::array<std::uint8_t, 6> kKeyMac{2, 0, 0x5E, 0, 0, 7};

// The projector's rapid-start network as the scan lists it, and the projector on it.
ProjectorView Network() {
  ProjectorView n = Projector("PJ1", "10.80.80.7", 1, kKeyMac);
  n.subnetMask = testing::Ip("255.255.240.0");
  n.ssid = "PJ1-x08000CAFE1@3z";
  n.displayType = 9;
  return n;
}

// Runs until connected, then removes the key and waits for the end.
void RunToTheEnd(AppHarness& h) {
  // Waits for the connected state, removes the key to end the session, and fails the test if the
  // run does not finish.
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
}

// An entry naming PJ1 with an empty SSID, so FastStart takes the SSID from the scanned network
// that carries the MAC.
AppHarness::Options FastStartKey() {
  AppHarness::Options o;
  o.fastStart = FastEntry("PJ1", "", "02:00:5E:00:00:07");
  return o;
}

TEST(WorkerFastStartTest, TakesTheAdapterOverSwitchesAddsAnAddressAndRestoresInTheSystemsOrder) {
  // Windows 7 and XP are both run because the restore at the end orders the address and the
  // profile differently on them.
  for (platform::WinVersion version : {platform::WinVersion::k7, platform::WinVersion::kXP}) {
    SCOPED_TRACE(static_cast<int>(version));
    RecordingManager m;
    // The wired adapter at index 0 is skipped, so the only wireless one, index 1, is selected.
    m.SetAdapters({Adapter("eth0", false), Adapter("wlan0", true)});
    m.SetScanNetworks({Network()});
    ProjectorView answer = Network();
    answer.ssid = Network().ssid;
    m.SetAnswers({answer});
    AppHarness::Options options = FastStartKey();
    options.os.version = version;
    AppHarness h(m, options);
    RunToTheEnd(h);
    const bool vista = version == platform::WinVersion::k7;
    // On Vista or later the fixed address is undone before the profile; on XP the profile is
    // restored first.
    const std::vector<std::string> restore =
        vista ? std::vector<std::string>{"SetFixedIP(1,0)", "RestoreWirelessProfile()"}
              : std::vector<std::string>{"RestoreWirelessProfile()", "SetFixedIP(1,0)"};
    std::vector<std::string> expected = {
        "SelectAdapter(1)", "StopWZC(1)", "StartWLANSVC()", "StartNdisprot()", "SaveWirelessProfile()",
        "ScanEnumCase(FIRST)", "SelectProjector(0)", "SetESSID(" + Network().ssid + ")",
        // The network 10.80.80.0/20 decoded from the SSID: a free address in it replaces any added before.
        "FindFreeIP(173035520,4294963200)", "AddIPAddr(4,0,0)", "AddIPAddr(3,173035562,4294963200)",
        "AddFixedESSID(" + Network().ssid + ")", "SearchBeforeConnection()", "SelectProjector(0)",
        "ConnectPrepare(1,0)", "Connect(1,1)", "Disconnect(0)", "DisconnectWirelessLAN()"};
    expected.insert(expected.end(), restore.begin(), restore.end());
    // After the restore, the services and the adapter go back to the system in this order.
    for (const char* c : {"StartWZC()", "StopWLANSVC()", "StopNdisprot()", "ResetAdapter()"}) expected.push_back(c);
    EXPECT_EQ(m.CallsOf({"SelectAdapter", "StopWZC", "StartWLANSVC", "StartNdisprot", "SaveWireless", "ScanEnumCase",
                         "SelectProjector", "SetESSID", "FindFreeIP", "AddIPAddr", "AddFixedESSID", "Search",
                         "ConnectPrepare", "Connect(", "Disconnect", "SetFixedIP", "RestoreWireless", "StartWZC",
                         "StopWLANSVC", "StopNdisprot", "ResetAdapter"}),
              expected);
    EXPECT_TRUE(m.Called("SetTransferParam(0,3,0,1,1)"));  // connected by fast start
    std::string used;
    // The selected adapter's name is saved in the settings for the next run.
    EXPECT_TRUE(CAHSettings().GetAdapterName(&used));
    EXPECT_EQ(used, "wlan0");
  }
}

// The first SetESSID is scripted to fail; pressing the dialog's reconnect control starts the
// second pass.
TEST(WorkerFastStartTest, AFailedFirstSwitchIsUndoneAndTheRetrySavesTheOriginalProfileOnce) {
  RecordingManager m;
  m.SetAdapters({Adapter("wlan0", true)});
  m.SetScanNetworks({Network()});
  m.SetAnswers({Network()});
  m.Script("SetESSID", {{0, 4}});
  AppHarness h(m, FastStartKey());
  h.Start();
  // The reconnect control shows once the failed run has ended.
  ASSERT_TRUE(h.WaitFor([&] { return h.view() && h.view()->control(kControlReconnect).shown; }));
  EXPECT_EQ(m.Count("RestoreWirelessProfile"), 1);  // the failed switch, undone at once
  h.Press(kControlReconnect);
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  // TakeOverAdapter works only on its first call, so the retry neither saves the profile again nor
  // repeats StopWZC(1).
  EXPECT_EQ(m.Count("SaveWirelessProfile"), 1);
  EXPECT_EQ(m.Count("StopWZC(1)"), 1);
  // The retry scans as NORMAL because the first scan already ran.
  EXPECT_EQ(m.CallsOf({"ScanEnumCase"}), (std::vector<std::string>{"ScanEnumCase(FIRST)", "ScanEnumCase(NORMAL)"}));
  EXPECT_EQ(m.Count("RestoreWirelessProfile"), 2);  // and the end restores the profile saved first
}

// No rapid-start network is scanned, so network stays -1 and the address setup follows the
// original address, DHCP state and version.
TEST(WorkerFastStartTest, WithoutTheProjectorsNetworkTheAddressFollowsTheAdapter) {
  struct Case {
    platform::WinVersion version;
    const char* address;
    bool dhcp;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {platform::WinVersion::k7, "169.254.3.4", true, {"SetFixedIP(0,0)"}},
      {platform::WinVersion::k7, "0.0.0.0", true, {"SetFixedIP(0,0)"}},
      {platform::WinVersion::k7, "192.0.2.5", true, {"SetFixedIP(1,1)", "SetFixedIP(0,1)"}},
      {platform::WinVersion::k7, "169.254.3.4", false, {"SetFixedIP(1,1)", "SetFixedIP(0,1)"}},
      {platform::WinVersion::kXP, "169.254.3.4", true, {"SetFixedIP(1,1)", "SetFixedIP(0,1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    RecordingManager m;
    m.SetAdapters({Adapter("wlan0", true, c.address, c.dhcp)});
    m.SetAnswers({Projector("PJ1", "169.254.10.10")});
    AppHarness::Options options = FastStartKey();
    options.os.version = c.version;
    AppHarness h(m, options);
    h.Start();
    ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
    EXPECT_EQ(m.CallsOf({"SetFixedIP", "FindFreeIP", "AddIPAddr"}), c.calls);
    // Without the projector's network, the search goes by name over the fixed ESSIDs.
    EXPECT_TRUE(m.Called("SearchFixedESSID"));
    h.RemoveKey();
    ASSERT_TRUE(h.Finish());
  }
}

TEST(WorkerFastStartTest, TheAdapterIsTheOnlyWirelessOneOrTheOneUsedBefore) {
  RecordingManager m;
  // The wireless adapters sit at indexes 0 and 2; the saved name wlan1 picks the second of them,
  // SelectAdapter(2).
  m.SetAdapters({Adapter("wlan0", true), Adapter("eth0", false), Adapter("wlan1", true)});
  m.SetAnswers({Projector("PJ1", "169.254.10.10")});
  AppHarness h(m, FastStartKey());
  // Written before the run starts, as a previous run would have saved it.
  ASSERT_TRUE(CAHSettings().SetAdapterName("wlan1"));
  RunToTheEnd(h);
  EXPECT_EQ(m.CallsOf({"SelectAdapter"}), std::vector<std::string>{"SelectAdapter(2)"});
}

TEST(WorkerFastStartTest, TheRadioIsCheckedWhenTheAdapterChanges) {
  struct Case {
    int hardware, software, answer;
    int message;
    bool switchedOn;
  };
  // Hardware off shows message 111 and never switches; software off shows 112 and switches on only
  // on IDYES; both on show nothing.
  for (const Case c : {Case{0, 1, 0, 111, false}, Case{1, 0, ui::IDYES, 112, true}, Case{1, 0, ui::IDNO, 112, false},
                       Case{1, 1, 0, 0, false}}) {
    SCOPED_TRACE(c.message);
    RecordingManager m;
    m.SetAdapters({Adapter("wlan0", true)});
    m.SetAnswers({Projector("PJ1", "169.254.10.10")});
    m.SetWlanPower(1, c.hardware, c.software);
    AppHarness::Options options = FastStartKey();
    // An answer is queued only for the cases that ask a question.
    if (c.answer != 0) options.answers.push_back(c.answer);
    AppHarness h(m, options);
    RunToTheEnd(h);
    const auto shown = h.toolkit().shown();
    ASSERT_EQ(shown.size(), c.message == 0 ? 0u : 1u);
    if (c.message != 0) {
      CLanguageTable t;
      t.LoadDefaultTable();
      // The shown text begins with text 110 and contains the case's message.
      EXPECT_EQ(shown[0].box.text.substr(0, t.Text(110).size()), t.Text(110));
      EXPECT_NE(shown[0].box.text.find(t.Text(c.message)), std::string::npos);
    }
    EXPECT_EQ(m.Called("SetWlanPowerOn"), c.switchedOn);
  }
}

TEST(WorkerManualStartTest, ChoosesByAddressThenByNameAndUniqueValue) {
  struct Case {
    const char* what;
    std::string key;
    std::vector<ProjectorView> answers;
    int chosen;  // the index of the list chosen, -1: the run ends with `result`
    int result;
  };
  const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 0x33};
  // The entry's address decides first, then the name together with the MAC; in the last case the
  // address picks the projector in use, and the run ends in kResultProjectorInUse although the
  // other one is free.
  const Case cases[] = {
      {"a projector at the entry's address, named otherwise",
       ManualEntry("PJ1", "192.0.2.10"),
       {Projector("PJ1", "192.0.2.20"), Projector("Renamed", "192.0.2.10")},
       1, 0},
      {"of two with the entry's name, the one with its MAC",
       ManualEntry("PJ1", "", "02:00:00:00:00:33"),
       {Projector("PJ1", "192.0.2.20"), Projector("PJ1", "192.0.2.21", 1, mac)},
       1, 0},
      {"the chosen one is in use though another is free",
       ManualEntry("PJ1", "192.0.2.10"),
       {Projector("PJ1", "192.0.2.10", 3), Projector("PJ1", "192.0.2.11", 1)},
       -1, kResultProjectorInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingManager m;
    m.SetAdapters({Adapter("eth0", false)});
    m.SetAnswers(c.answers);
    AppHarness::Options options;
    // The manual entry goes in through the same key option as a fast-start entry.
    options.fastStart = c.key;
    AppHarness h(m, options);
    h.Start();
    if (c.chosen >= 0) {
      ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
      EXPECT_TRUE(m.Called("SetKeyword(" + std::to_string(c.chosen) + ")"));
      EXPECT_EQ(m.CallsOf({"SelectProjector"}), std::vector<std::string>{"SelectProjector(" + std::to_string(c.chosen) + ")"});
      h.RemoveKey();
    }
    ASSERT_TRUE(h.Finish());
    EXPECT_EQ(h.app().m_nResult.load(), c.result);
  }
}

// Both same-named projectors get the keyword in the first matching pass; the second pass with the
// key's MAC picks index 0.
TEST(WorkerFastStartTest, OfTwoProjectorsWithTheEntrysNameBothGetTheKeywordAndTheOneWithItsMacIsChosen) {
  RecordingManager m;
  m.SetAdapters({Adapter("wlan0", true)});
  ProjectorView a = Projector("PJ1", "169.254.10.10", 1, kKeyMac);
  ProjectorView b = Projector("PJ1", "169.254.10.11", 1, {2, 0, 0, 0, 0, 9});
  m.SetAnswers({a, b});
  AppHarness h(m, FastStartKey());
  RunToTheEnd(h);
  EXPECT_TRUE(m.Called("SetKeyword(1)"));
  EXPECT_EQ(m.CallsOf({"SelectProjector"}), std::vector<std::string>{"SelectProjector(0)"});
}

// Movie quality 4 in the product key and type mask 8 together decide the expected SetParam calls,
// in this order.
TEST(WorkerTest, TheParametersAfterConnectingFollowTheMovieQualityAndTheProjectorTypes) {
  RecordingManager m;
  m.SetAdapters({Adapter("eth0", false)});
  m.SetAnswers({Projector("PJ1", "192.0.2.10")});
  m.SetTypeMask(8);
  AppHarness h(m);
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  ASSERT_TRUE(product.WriteDword(regvalue::kMovieQuality, 4));
  RunToTheEnd(h);
  EXPECT_EQ(m.CallsOf({"SetParam"}),
            (std::vector<std::string>{"SetParam(1001,25)", "SetParam(1102,100)", "SetParam(1309,1)",
                                      "SetParam(1204,0)", "SetParam(1205,1)"}));
}

}  // namespace
}  // namespace airhop
