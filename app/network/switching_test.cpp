// The switch to a projector's network on the fake clock, with fake libraries and a fake service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/faststart/rapid_start.h"
#include "app/network/testing/network_fixture.h"
#include "app/network/testing/rapid_start_ssid.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop {
namespace {

using testing::FakeNetwork;
using testing::JoinBehaviour;
using testing::NetworkFixture;

// Counts exact matches only, so an entry such as "Connect PJ-NET" is not matched by a prefix.
int Count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// GoogleTest runs the SetUp of each registered environment before the first test, so every test
// runs with null passed to rs_set_diagnostic_stream.
class Quiet : public ::testing::Environment {
  void SetUp() override { rs_set_diagnostic_stream(nullptr); }
};
// Registered during static initialisation; GoogleTest takes ownership of the environment object.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new Quiet);

TEST(ScanEnum, TheTwoCasesEnumerateAsOftenAsTheirPeriodsSayAndSkipARecentScan) {
  NetworkFixture f;
  f.vistaLib.networks = {{"office", false, true}};
  ASSERT_EQ(f.network->ScanEnumCase(kScanEnumCaseAhFirst), 1);
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 0);  // the first case asks for no scan
  EXPECT_EQ(Count(f.vistaLib.calls, "List"), 1);
  // The fake clock advances only in Sleep, so an empty sleeps list means the first case did not
  // wait at all.
  EXPECT_TRUE(f.clock.sleeps.empty());

  f.vistaLib.calls.clear();
  const std::uint64_t scanned = f.clock.now;  // the scan comes first, before the sleeps
  ASSERT_EQ(f.network->ScanEnumCase(kScanEnumCaseAhNormal), 1);
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 1);
  EXPECT_EQ(Count(f.vistaLib.calls, "List"), 4);  // passes 2, 4, 6 and 8 of 9
  EXPECT_EQ(f.clock.sleeps, std::vector<std::uint32_t>(9, 500u));  // the sleep first, then between passes

  // A scan alone (flag 2): within 6001 ms of the last one it is skipped.
  f.vistaLib.calls.clear();
  ASSERT_EQ(f.network->ScanEnumSSID(kScanPreScan, 0, 1, 1, 0), 1);
  // The normal case's nine sleeps of 500 ms moved the clock to 4500 ms after its scan. The Scan
  // counts below accumulate from the clear before this call.
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 0) << "4500 ms after the scan";
  f.clock.now = scanned + 6000;
  f.network->ScanEnumSSID(kScanPreScan, 0, 1, 1, 0);
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 0) << "6000 ms after the scan";
  f.clock.now = scanned + 6001;
  f.network->ScanEnumSSID(kScanPreScan, 0, 1, 1, 0);
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 1) << "6001 ms after the scan";
  // 12001 is 6000 ms after the scan made at 6001, so the limit is measured from the latest scan
  // and needs more than 6000 ms.
  f.clock.now = scanned + 12001;
  f.network->ScanEnumSSID(kScanPreScan, 0, 1, 1, 0);
  EXPECT_EQ(Count(f.vistaLib.calls, "Scan"), 1) << "6000 ms after the second scan";
}

TEST(ScanEnum, ACancelEndsTheScanAtItsNextWait) {
  NetworkFixture f;
  f.clock.cancelled = true;  // set before: the scan clears it
  f.clock.onSleep = [&](std::uint32_t) {
    // Sleep calls the hook after recording the sleep and reads cancelled afterwards, so the third
    // sleep itself reports the cancel.
    if (f.clock.sleeps.size() == 3) f.clock.cancelled = true;
  };
  f.network->ScanEnumCase(kScanEnumCaseAhNormal);
  // Trace: sleep 1, pass 1 without a list, sleep 2, pass 2 with its List, sleep 3 cancelled, so
  // passes 3 to 9 never run.
  EXPECT_EQ(f.clock.sleeps.size(), 3u);
  EXPECT_EQ(Count(f.vistaLib.calls, "List"), 1);  // pass 2 only
}

TEST(ParseSSID, OnlyTheProjectorsOwnAdHocNetworkMakesARecord) {
  for (bool vista : {true, false}) {
    // Both fake libraries are fed the same networks, and each run must give the same result.
    NetworkFixture f(vista);
    const std::string pj = testing::MakeRapidStartSsid("PJ-ROOM1", 0, 9, 5, 0x123456);
    std::string control = testing::MakeRapidStartSsid("PJ-ROOM2", 0, 9, 5, 0x654321);
    // Byte 2 becomes 0x01, so this SSID holds a control character.
    control[2] = '\x01';
    const std::vector<FakeNetwork> networks = {
        {pj, false, false, -30},       // a decoy: the projector's SSID on an infrastructure network, louder
        {pj, true, false, -60},        // the projector's own network
        {control, true, false, -50},   // an SSID with a control character
        {"office", false, true, -40},  // the PC's usual network
    };
    f.vistaLib.networks = networks;
    f.xpLib.networks = networks;
    ASSERT_EQ(f.network->ScanEnumCase(kScanEnumCaseAhFirst), 1) << vista;
    // Of the four networks, only the ad hoc projector SSID without control characters reaches the
    // host, although the infrastructure decoy is louder.
    ASSERT_EQ(f.host.sightings.size(), 1u) << vista;
    EXPECT_EQ(f.host.sightings[0].name, "PJ-ROOM1");
    EXPECT_EQ(f.host.sightings[0].ssid, pj);
    EXPECT_EQ(f.host.sightings[0].mask, testing::Ip("255.255.255.0"));
    // Only the network part of the address is compared, so the host part may vary.
    EXPECT_EQ(f.host.sightings[0].address & f.host.sightings[0].mask, testing::Ip("169.254.56.0"));
    EXPECT_EQ(f.host.notifications, 1);
    const auto scanned = f.network->CopyScannedNetworks();
    ASSERT_EQ(scanned.size(), 4u);
    // The entries follow the fake's order. The decoy carries the infrastructure-or-secured flag,
    // and only the projector's own entry has the valid rapid-start mark.
    EXPECT_TRUE(scanned[0].invalid);
    EXPECT_NE(scanned[0].flags & kScanFlagInfraOrSecured, 0u);
    EXPECT_FALSE(scanned[1].invalid);
    EXPECT_NE(scanned[1].rapidStart & kRapidStartValidMark, 0u);
    EXPECT_TRUE(scanned[2].invalid);
    EXPECT_TRUE(scanned[3].invalid);
    // Seen again: the record is not made twice, so the list did not grow.
    f.network->ScanEnumCase(kScanEnumCaseAhFirst);
    // The host is notified once only; the fake host would also refuse the repeated name and SSID
    // pair.
    EXPECT_EQ(f.host.notifications, 1);
  }
}

TEST(SetESSID, TheNewerLibraryTriesAsOftenAsTheAdapterAnswerAllows) {
  struct Case {
    JoinBehaviour behaviour;
    int result, connects, checks;
  } cases[] = {
      {JoinBehaviour::kJoins, 1, 1, 1},
      {JoinBehaviour::kStaysAssociating, 0, 1, 14},  // associating after 14 checks: no retry
      {JoinBehaviour::kStaysDisconnected, 0, 2, 2},  // disconnected: a retry at once, then the end
      {JoinBehaviour::kJoinsOther, 0, 2, 2},
  };
  // After each connect the fake sets the adapter state: 1 joined, 5 associating, 4 disconnected.
  // The cases show that a 4, or a join to another SSID, is retried after one 300 ms check, while a
  // 5 is polled through all 14 checks.
  for (const Case& c : cases) {
    NetworkFixture f;
    f.vistaLib.behaviour = c.behaviour;
    EXPECT_EQ(f.network->SetESSID("PJ-NET", 0), c.result) << static_cast<int>(c.behaviour);
    EXPECT_EQ(f.vistaLib.connects, c.connects) << static_cast<int>(c.behaviour);
    EXPECT_EQ(f.clock.sleeps, std::vector<std::uint32_t>(static_cast<std::size_t>(c.checks), 300u))
        << static_cast<int>(c.behaviour);
    // A failed switch reports error 4 once, however many connects it made.
    if (c.result == 0) EXPECT_EQ(f.host.errors, std::vector<int>{4});
  }
}

TEST(SetESSID, SuccessSetsTheExpectedNetworkAndFailureClearsIt) {
  NetworkFixture f;
  f.vistaLib.networks = {{"PJ-NET", true}, {"office", false, true}};
  EXPECT_EQ(f.network->CheckESSID(), 1);  // nothing expected yet
  ASSERT_EQ(f.network->SetESSID("PJ-NET", 0), 1);
  EXPECT_EQ(f.network->CheckESSID(), 1);
  f.vistaLib.connected = "office";  // someone switched the adapter behind the program
  f.vistaLib.connectedAdhoc = false;
  // CheckESSID returns 0 once the adapter holds a network other than the one the switch set.
  EXPECT_EQ(f.network->CheckESSID(), 0);
  f.vistaLib.behaviour = JoinBehaviour::kStaysDisconnected;
  EXPECT_EQ(f.network->SetESSID("PJ-NET", 0), 0);
  EXPECT_EQ(f.network->CheckESSID(), 1);  // a failed switch expects nothing
}

TEST(SetESSID, WithTheAddressCheckTheAdapterMustAlsoHaveAnAddress) {
  NetworkFixture f;
  f.host.nicState = 1;  // no address yet
  f.clock.onSleep = [&](std::uint32_t) {
    // nicState returns to 0 during the fifth sleep, so the switch succeeds right after it.
    if (f.clock.sleeps.size() == 5) f.host.nicState = 0;
  };
  EXPECT_EQ(f.network->SetESSID("PJ-NET", 1), 1);
  EXPECT_EQ(f.clock.sleeps.size(), 5u);
}

TEST(SetESSID, ACancelEndsTheSwitchUnswitched) {
  NetworkFixture f;
  f.vistaLib.behaviour = JoinBehaviour::kStaysAssociating;
  // cancelled is true only in the hook of the second sleep, so that sleep ends the switch.
  f.clock.onSleep = [&](std::uint32_t) { f.clock.cancelled = f.clock.sleeps.size() == 2; };
  EXPECT_EQ(f.network->SetESSID("PJ-NET", 0), 0);
  EXPECT_EQ(f.clock.sleeps.size(), 2u);
  // A cancelled switch leaves nothing expected, as a failed one does.
  EXPECT_EQ(f.network->CheckESSID(), 1);
}

TEST(SetESSID, TheOlderLibrarySetsOpenAdHocInItsOrder) {
  for (int dummy : {0, 1}) {
    NetworkFixture f(false);
    f.tunables.SetDummySSID = static_cast<std::uint32_t>(dummy);
    f.Restart();
    f.xpLib.networks = {{"PJ-NET", true}};
    ASSERT_EQ(f.network->SetESSID("PJ-NET", 0), 1) << dummy;
    // The fake logs each setter with its value in call order. An SSID whose first byte is 0 is
    // logged as "SSID (zeros)", and with SetDummySSID set, that call comes first.
    std::vector<std::string> expected = {"AUTH 6", "WEP 6", "WEP 4", "WEP 1", "INFRA 0", "AUTH 0", "WEP 1", "SSID PJ-NET"};
    if (dummy != 0) expected.insert(expected.begin(), "SSID (zeros)");
    EXPECT_EQ(f.xpLib.calls, expected) << dummy;
    // The fake counts Open up and Close down, so 0 means the opens and closes balanced.
    EXPECT_EQ(f.xpLib.opens, 0) << "every open is closed";
  }
}

TEST(SetESSID, TheOlderLibraryRetriesWithTheDummySsidBeforeEveryAttempt) {
  NetworkFixture f(false);
  f.tunables.SetDummySSID = 1;
  f.Restart();
  f.xpLib.joins = false;
  EXPECT_EQ(f.network->SetESSID("PJ-NET", 0), 0);
  // joins is false, so no attempt connects: there are two attempts, each after its dummy SSID,
  // with 14 sleeps per attempt.
  EXPECT_EQ(Count(f.xpLib.calls, "SSID (zeros)"), 2);
  EXPECT_EQ(Count(f.xpLib.calls, "SSID PJ-NET"), 2);
  EXPECT_EQ(f.clock.sleeps.size(), 28u);
  EXPECT_EQ(f.host.errors, std::vector<int>{4});

  NetworkFixture g(false);
  // SetInfrastructureMode fails here, and that failure is reported as error 5 instead of 4.
  g.xpLib.failInfrastructureSet = true;
  EXPECT_EQ(g.network->SetESSID("PJ-NET", 0), 0);
  EXPECT_EQ(g.host.errors, std::vector<int>{5});
}

TEST(WirelessProfile, TheOlderLibraryGetsItsSettingsBackInOrderAndTheRecordGoes) {
  NetworkFixture f(false);
  f.xpLib.networks = {{"PJ-NET", true}};
  ASSERT_EQ(f.network->SaveWirelessProfile(), 1);
  WirelessRecord record;
  // Saving with the older library writes a record naming the adapter, the library kind, and the
  // current SSID and authentication mode.
  ASSERT_EQ(NetworkRecords::ReadWireless(&record), RecordRead::kFound);
  EXPECT_EQ(record.adapter, "wlan1");
  EXPECT_EQ(record.library, WirelessRecord::kNdis);
  EXPECT_EQ(record.ssid, "office");
  EXPECT_EQ(record.authentication, 7);
  ASSERT_EQ(f.network->SetESSID("PJ-NET", 0), 1);
  f.xpLib.calls.clear();
  ASSERT_EQ(f.network->RestoreWirelessProfile(), 1);
  // The restore sets the infrastructure mode before authentication and WEP, and the SSID last,
  // then removes the record.
  EXPECT_EQ(f.xpLib.calls, (std::vector<std::string>{"INFRA 1", "AUTH 7", "WEP 6", "SSID office"}));
  EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
  f.xpLib.calls.clear();
  EXPECT_EQ(f.network->RestoreWirelessProfile(), 1);  // nothing saved any more: nothing to do
  EXPECT_TRUE(f.xpLib.calls.empty());
}

TEST(WirelessProfile, TheNewerLibraryDisconnectsAndStoresNoProfile) {
  NetworkFixture f;
  ASSERT_EQ(f.network->SaveWirelessProfile(), 1);
  ASSERT_EQ(f.network->SetESSID("PJ-NET", 0), 1);
  ASSERT_EQ(f.network->RestoreWirelessProfile(), 1);
  EXPECT_EQ(f.vistaLib.calls.back(), "Disconnect");
  // The record named the adapter and the library, and nothing of the profile.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.root.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("WLANProfile"), std::string::npos) << entry.path();
  }
}

TEST(WirelessProfile, FailuresCarryTheirErrors) {
  NetworkFixture none;
  none.host.selected.clear();
  EXPECT_EQ(none.network->SaveWirelessProfile(), 0);
  NetworkFixture wired;
  wired.adapters.nics.front().wireless = false;
  EXPECT_EQ(wired.network->SaveWirelessProfile(), 0);
  NetworkFixture unloadable;
  unloadable.vistaLib.loadable = false;
  EXPECT_EQ(unloadable.network->SaveWirelessProfile(), 0);
  EXPECT_EQ(unloadable.network->SetESSID("PJ-NET", 0), 0);
  NetworkFixture closed(false);
  closed.xpLib.openable = false;
  EXPECT_EQ(closed.network->SetESSID("PJ-NET", 0), 0);
  // Errors are collected per fixture. No selected adapter gives 32, a wired adapter 6, an
  // unloadable newer library 66 for both the save and the switch, and an older library that cannot
  // open gives 3.
  EXPECT_EQ(none.host.errors, std::vector<int>{32});
  EXPECT_EQ(wired.host.errors, std::vector<int>{6});
  EXPECT_EQ(unloadable.host.errors, (std::vector<int>{66, 66}));
  EXPECT_EQ(closed.host.errors, std::vector<int>{3});
}

TEST(NetworkTunables, SwitchWaitsAndRetriesAreBroughtIntoTheirRanges) {
  struct Case {
    std::uint32_t wait, retries, autoIp;
    std::uint32_t expectWait, expectRetries, expectAutoIp;
  } cases[] = {{300, 1, 0, 300, 1, 0}, {0, 0, 0, 50, 0, 0}, {100000, 1000, 3600, 5000, 10, 30}};
  for (const Case& c : cases) {
    NetworkTunables t;
    t.nESSIDCeeckWait = c.wait;
    t.nRetryCount = c.retries;
    t.AutoIPWait = c.autoIp;
    const NetworkTunables clamped = t.Clamped();
    // The cases show the wait raised from 0 to 50 and cut from 100000 to 5000. Retries are cut
    // from 1000 to 10 and AutoIPWait from 3600 to 30. In-range values, and zero retries or
    // AutoIPWait, stay as they are.
    EXPECT_EQ(clamped.nESSIDCeeckWait, c.expectWait);
    EXPECT_EQ(clamped.nRetryCount, c.expectRetries);
    EXPECT_EQ(clamped.AutoIPWait, c.expectAutoIp);
  }
}

}  // namespace
}  // namespace airhop
