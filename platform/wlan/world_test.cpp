/*
 * Exercises World against one small scenario of two adapters, five networks and two profiles. The
 * fixture records every LinkControl call and every log line. Helpers build join requests and raw
 * OID buffers for adapter 0. Each test drives the world through native calls, OIDs, events and
 * time, then checks interface state, link calls, logs and byte layouts. Network indices follow the
 * order of the scenario's network sections, which is how the attach lines name them.
 */
#include "platform/wlan/world.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/wlan/ndis_80211.h"

namespace airhop::platform::wlan {
namespace {

// open and open2 share one SSID, and open2 is stronger only from wlan0 (-50 against -70). pj is ad
// hoc and has an RSSI only for wlan0, so wlan1 cannot see it. wlan0 has two PHYs and two profiles,
// in this order: Home for the wpa network's SSID, then a manual one for the shared open SSID.
// Networks get indices in section order, from open at 0 to pj at 4.
constexpr char kWorld[] = R"(
[world]
wzc_takeback_ms = 1000
[adapter wlan0]
mac = 02:00:00:00:01:01
phys = 2
[adapter wlan1]
mac = 02:00:00:00:01:02
[network open]
ssid = 4f70656e
bssid = 02:00:00:00:02:01
rssi = -70
[network open2]
ssid = 4f70656e
bssid = 02:00:00:00:02:02
rssi = -70
rssi.wlan0 = -50
[network wpa]
ssid = 57504132
bssid = 02:00:00:00:02:03
security = wpa2psk
key = right-key-123
rssi = -60
[network wep]
ssid = 574550
bssid = 02:00:00:00:02:04
security = wep
key = abcde
rssi = -65
[network pj]
ssid = 504a
bssid = 02:00:00:00:02:05
type = ibss
rssi.wlan0 = -40
[profile wlan0 Home]
ssid = 57504132
authentication = WPA2PSK
encryption = AES
key = right-key-123
[profile wlan0 Manual]
ssid = 4f70656e
mode = manual
)";

// Builds an event naming one network; every other field keeps its default.
WorldEvent Event(WorldEvent::Kind kind, const char* network) {
  WorldEvent e;
  e.kind = kind;
  e.network = network;
  return e;
}

// Records each call as "attach adapter network" or "detach adapter". failAttach makes Attach
// report failure, so a join over a refused data path can be tested.
class RecordingLinks : public LinkControl {
 public:
  bool Attach(std::size_t adapter, std::size_t network) override {
    calls.push_back("attach " + std::to_string(adapter) + " " + std::to_string(network));
    return !failAttach;
  }
  void Detach(std::size_t adapter) override { calls.push_back("detach " + std::to_string(adapter)); }
  std::vector<std::string> calls;
  bool failAttach = false;
};

class WorldTest : public ::testing::Test {
 protected:
  // A scenario that fails to parse is reported as a test failure. The log lambda appends each line
  // to log_, so tests can search it for keys.
  explicit WorldTest(const char* text = kWorld) {
    auto parsed = ParseScenario(text);
    if (auto* e = std::get_if<ScenarioError>(&parsed)) ADD_FAILURE() << e->line << ": " << e->reason;
    world_ = std::make_unique<World>(std::get<Scenario>(parsed), &links_, [this](const std::string& l) { log_ += l + "\n"; });
  }

  // A join request for one SSID. It defaults to open authentication, no encryption and no key, and
  // its type stays kAny.
  JoinRequest Request(const std::string& ssid, const std::string& auth = "open", const std::string& enc = "none",
                      const std::string& key = "") {
    JoinRequest r;
    r.ssid = ssid;
    r.authentication = auth;
    r.encryption = enc;
    r.key = key;
    return r;
  }
  InterfaceState State(std::size_t adapter = 0) const { return world_->Interface(adapter).state; }

  // Queries adapter 0 with a large default buffer. error is optional, and the returned string
  // stays empty when the query fails.
  std::string NdisQuery(std::uint32_t oid, std::uint32_t size = 0x4000, std::uint32_t* error = nullptr) {
    std::string out;
    std::uint32_t e = world_->NdisQuery(0, oid, size, &out);
    if (error) *error = e;
    return out;
  }
  // Writes the value's four bytes to an OID of adapter 0.
  std::uint32_t NdisSetDword(std::uint32_t oid, std::uint32_t value) {
    return world_->NdisSet(0, oid, std::string_view(reinterpret_cast<const char*>(&value), 4));
  }
  // Sends the full SSID structure, zero-padded after the SSID bytes, so it passes NdisSet's size
  // check.
  std::uint32_t NdisSetSsid(const std::string& ssid) {
    ndis::NDIS_802_11_SSID s{};
    s.SsidLength = static_cast<std::uint32_t>(ssid.size());
    std::memcpy(s.Ssid, ssid.data(), ssid.size());
    return world_->NdisSet(0, ndis::kOid802_11Ssid, std::string_view(reinterpret_cast<const char*>(&s), sizeof s));
  }

  RecordingLinks links_;
  std::string log_;
  std::unique_ptr<World> world_;
};

// Every case starts disconnected, because the loop ends with Disconnect. Each checks that state,
// the last link call and media state agree. Connect returns 0 even when the join fails; the
// outcome shows only in the state.
TEST_F(WorldTest, JoinsOnlyWithFittingCredentials) {
  struct Case {
    JoinRequest request;
    InterfaceState state;
    const char* network;
  };
  const Case cases[] = {
      {Request("Open"), InterfaceState::kConnected, "open2"},  // the stronger of two BSSs
      {Request("WPA2", "WPA2PSK", "AES", "right-key-123"), InterfaceState::kConnected, "wpa"},
      {Request("WPA2", "WPA2PSK", "AES", "wrong-key-123"), InterfaceState::kDisconnected, nullptr},
      {Request("WPA2"), InterfaceState::kDisconnected, nullptr},
      {Request("WEP", "shared", "WEP", "abcde"), InterfaceState::kConnected, "wep"},
      {Request("WEP", "open", "WEP", "abcdf"), InterfaceState::kDisconnected, nullptr},
      {Request("Open", "open", "WEP", "abcde"), InterfaceState::kDisconnected, nullptr},
      {Request("Nowhere"), InterfaceState::kDisconnected, nullptr},
  };
  for (const Case& c : cases) {
    links_.calls.clear();
    ASSERT_EQ(world_->Connect(0, c.request), 0u);
    const InterfaceView v = world_->Interface(0);
    EXPECT_EQ(v.state, c.state) << c.request.ssid << " " << c.request.key;
    // Attached means the last recorded call is an attach. A failed join may have recorded a detach
    // or nothing at all.
    const bool attached = !links_.calls.empty() && links_.calls.back().rfind("attach", 0) == 0;
    EXPECT_EQ(attached, c.state == InterfaceState::kConnected) << c.request.ssid;
    EXPECT_EQ(world_->IsMediaConnected(0), c.state == InterfaceState::kConnected);
    world_->Disconnect(0);
  }
  // No key, right or wrong, may reach the log; "abcd" covers both WEP keys.
  EXPECT_EQ(log_.find("right-key"), std::string::npos);
  EXPECT_EQ(log_.find("wrong-key"), std::string::npos);
  EXPECT_EQ(log_.find("abcd"), std::string::npos);
}

// pj is ad hoc, so an infrastructure request misses it, and wlan1 cannot see it at all. Only wlan0
// with kIndependent joins it, attaching index 4 at its wlan0 RSSI of -40.
TEST_F(WorldTest, TypeAndVisibilitySelectTheNetwork) {
  JoinRequest pj = Request("PJ");
  pj.type = BssType::kInfrastructure;
  world_->Connect(0, pj);
  EXPECT_EQ(State(), InterfaceState::kDisconnected);  // it is an ad hoc network
  pj.type = BssType::kIndependent;
  world_->Connect(1, pj);
  EXPECT_EQ(State(1), InterfaceState::kDisconnected);  // out of wlan1's range
  world_->Connect(0, pj);
  EXPECT_EQ(State(), InterfaceState::kConnected);
  EXPECT_EQ(links_.calls.back(), "attach 0 4");
  EXPECT_EQ(world_->Interface(0).rssi, -40);
}

TEST_F(WorldTest, VanishingAndHangingNetworks) {
  world_->Connect(0, Request("Open"));
  ASSERT_EQ(State(), InterfaceState::kConnected);
  // open2 vanishing under the joined adapter makes it leave and detach. The next join falls back
  // to open, index 0.
  EXPECT_EQ(world_->Apply(Event(WorldEvent::Kind::kVanish, "open2")), "");
  EXPECT_EQ(State(), InterfaceState::kDisconnected);
  EXPECT_EQ(links_.calls.back(), "detach 0");
  world_->Connect(0, Request("Open"));  // the weaker BSS is still there
  EXPECT_EQ(links_.calls.back(), "attach 0 0");

  // With pj stuck associating, Connect leaves open (the lone detach) and attaches nothing. Putting
  // pj back to normal completes the pending join.
  world_->Apply(Event(WorldEvent::Kind::kStaysAssociating, "pj"));
  JoinRequest pj = Request("PJ");
  links_.calls.clear();
  world_->Connect(0, pj);
  EXPECT_EQ(State(), InterfaceState::kAssociating);
  EXPECT_EQ(links_.calls, std::vector<std::string>{"detach 0"});
  world_->Apply(Event(WorldEvent::Kind::kNormal, "pj"));
  EXPECT_EQ(State(), InterfaceState::kConnected);
  EXPECT_EQ(links_.calls.back(), "attach 0 4");

  // A rejecting network refuses the join. An event naming an unknown network returns an error
  // text.
  world_->Apply(Event(WorldEvent::Kind::kRejects, "pj"));
  world_->Connect(0, pj);
  EXPECT_EQ(State(), InterfaceState::kDisconnected);
  EXPECT_NE(world_->Apply(Event(WorldEvent::Kind::kVanish, "ghost")), "");

  // If the data path refuses Attach, the join ends disconnected.
  links_.failAttach = true;
  world_->Connect(0, Request("Open"));
  EXPECT_EQ(State(), InterfaceState::kDisconnected);
}

// The rssi event is due first, though it is written second. Before it, open2 (BSSID ending 2) is
// stronger from wlan0; after it, open at -20 (ending 1) wins. Once the vanish at 300 applies, no
// deadline remains and four BSSs are left.
TEST_F(WorldTest, ScenarioEventsApplyWhenDue) {
  auto parsed = ParseScenario(std::string(kWorld) + "[events]\nevent = 300 vanish open2\nevent = 100 rssi open wlan0 -20\n");
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed));
  World w(std::get<Scenario>(parsed), &links_, nullptr);
  EXPECT_EQ(w.NextDeadlineMs(), 100u);
  w.Advance(99);
  w.Connect(0, Request("Open"));
  EXPECT_EQ(w.Interface(0).bssid[5], 2);
  w.Advance(150);
  EXPECT_EQ(w.NextDeadlineMs(), 300u);
  w.Connect(0, Request("Open"));
  EXPECT_EQ(w.Interface(0).bssid[5], 1);  // now the stronger one
  w.Connect(0, JoinRequest{Request("Open")});
  w.Advance(300);
  EXPECT_FALSE(w.NextDeadlineMs().has_value());
  std::vector<BssView> bss;
  w.ListBss(0, &bss);
  EXPECT_EQ(bss.size(), 4u);  // open2 is gone
}

TEST_F(WorldTest, ServicesJoinPreferredProfiles) {
  // No service runs yet, so time alone joins nothing.
  world_->Advance(0);
  EXPECT_EQ(State(), InterfaceState::kDisconnected);  // no service runs
  world_->SetServiceRunning(kServiceWlanApi, true);
  // Under the native service, wlan0 joins its first profile, Home, in auto mode; wlan1 has no
  // profile and stays idle.
  world_->Advance(1);
  EXPECT_EQ(State(), InterfaceState::kConnected);
  EXPECT_EQ(world_->Interface(0).profileName, "Home");
  EXPECT_EQ(world_->Interface(0).mode, ConnectionMode::kAuto);
  EXPECT_EQ(State(1), InterfaceState::kDisconnected);  // wlan1 has no profile

  world_->Disconnect(0);
  // Turning automatic configuration off stops the native service's joins, but the older service
  // joins anyway.
  world_->SetAutoconf(0, false);
  world_->Advance(2);
  EXPECT_EQ(State(), InterfaceState::kDisconnected);  // automatic configuration is off
  world_->SetServiceRunning(kServiceWzc, true);
  world_->Advance(3);
  EXPECT_EQ(State(), InterfaceState::kConnected);  // the older configuration service ignores that switch

  // An OID change is taken back once the delay has passed.
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11InfrastructureMode, 0), 0u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11AuthenticationMode, ndis::kNdis802_11AuthModeOpen), 0u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11WepStatus, ndis::kNdis802_11EncryptionDisabled), 0u);
  // The SSID set joins pj at once. With the clock at 3 and a 1000 ms take-back, the deadline is
  // 1003, and at 1002 nothing has changed yet.
  EXPECT_EQ(NdisSetSsid("PJ"), 0u);
  EXPECT_EQ(world_->Interface(0).ssid, "PJ");
  EXPECT_EQ(world_->NextDeadlineMs(), 1003u);
  world_->Advance(1002);
  EXPECT_EQ(world_->Interface(0).ssid, "PJ");
  // At 1003 the service takes the change back and the adapter is on Home's network again.
  world_->Advance(1003);
  EXPECT_EQ(world_->Interface(0).ssid, "WPA2");

  // Without the service, OID changes stay.
  world_->SetServiceRunning(kServiceWzc, false);
  // With the older service stopped, OID changes arm no deadline and survive any amount of time.
  NdisSetDword(ndis::kOid802_11AuthenticationMode, ndis::kNdis802_11AuthModeOpen);
  NdisSetDword(ndis::kOid802_11WepStatus, ndis::kNdis802_11EncryptionDisabled);
  NdisSetDword(ndis::kOid802_11InfrastructureMode, 0);
  NdisSetSsid("PJ");
  EXPECT_FALSE(world_->NextDeadlineMs().has_value());
  world_->Advance(5000);
  EXPECT_EQ(world_->Interface(0).ssid, "PJ");
}

TEST_F(WorldTest, AvailableNetworksGroupBssAndMarkProfiles) {
  world_->Connect(0, Request("Open"));
  // Profile names clash regardless of case. Storing "open" beside "Open" fails without overwrite
  // and replaces it with overwrite.
  world_->StoreProfile(0, ProfileSpec{.name = "Open", .ssid = "Open"}, false);
  EXPECT_EQ(world_->StoreProfile(0, ProfileSpec{.name = "open", .ssid = "Open"}, false), 183u);
  EXPECT_EQ(world_->StoreProfile(0, ProfileSpec{.name = "open", .ssid = "Open"}, true), 0u);
  std::vector<NetworkView> list;
  ASSERT_EQ(world_->ListNetworks(0, &list), 0u);
  // There is one entry per profile on a visible network, plus one for a network without a profile.
  // The first entry counts both BSSs of the shared SSID and shows the stronger RSSI.
  ASSERT_EQ(list.size(), 5u);  // Open as Manual, Open as open, WPA2 as Home, WEP, PJ
  EXPECT_EQ(list[0].profileName, "Manual");
  EXPECT_EQ(list[0].bssCount, 2u);
  EXPECT_EQ(list[0].rssi, -50);
  EXPECT_FALSE(list[0].connected);  // joined without a profile, so no profile entry is the connected one
  EXPECT_EQ(list[1].profileName, "open");
  EXPECT_EQ(list[2].profileName, "Home");
  EXPECT_EQ(list[2].security, Security::kWpa2Psk);
  EXPECT_TRUE(list[4].profileName.empty());

  // Profile lookup by name ignores case here too, and the Home entry becomes the connected one. An
  // unknown name is refused.
  world_->ConnectProfile(0, "HOME", ConnectionMode::kProfile);
  world_->ListNetworks(0, &list);
  EXPECT_TRUE(list[2].connected);
  EXPECT_EQ(world_->ConnectProfile(0, "Absent", ConnectionMode::kProfile), 1168u);
}

TEST_F(WorldTest, RadioOffLeavesAndHidesEverything) {
  world_->Connect(0, Request("Open"));
  // wlan0 has two PHYs, so index 2 is refused. The adapter keeps its link while any PHY is on.
  EXPECT_EQ(world_->SetSoftwareRadio(0, 2, RadioState::kOff), 87u);
  EXPECT_EQ(world_->SetSoftwareRadio(0, 1, RadioState::kOff), 0u);
  EXPECT_EQ(State(), InterfaceState::kConnected);  // PHY 0 still on
  EXPECT_EQ(world_->SetSoftwareRadio(0, 0, RadioState::kOff), 0u);
  // With both PHYs off it leaves, sees no network, and refuses joins and both kinds of scan until
  // a PHY is back on.
  EXPECT_EQ(State(), InterfaceState::kDisconnected);
  std::vector<NetworkView> list;
  world_->ListNetworks(0, &list);
  EXPECT_TRUE(list.empty());
  EXPECT_NE(world_->Connect(0, Request("Open")), 0u);
  EXPECT_NE(world_->Scan(0), 0u);
  EXPECT_NE(world_->NdisSet(0, ndis::kOid802_11BssidListScan, std::string(1024, '\0')), 0u);
  world_->SetSoftwareRadio(0, 0, RadioState::kOn);
  EXPECT_EQ(world_->Scan(0), 0u);
}

TEST_F(WorldTest, NdisSwitchToAdHocAsTheOlderLibraryDoes) {
  std::uint32_t error = 0;
  // Before any join, the BSSID and RSSI queries fail with kGenFailure's number.
  NdisQuery(ndis::kOid802_11Bssid, 6, &error);
  EXPECT_EQ(error, 31u);  // not associated
  NdisQuery(ndis::kOid802_11Rssi, 4, &error);
  EXPECT_EQ(error, 31u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11InfrastructureMode, ndis::kNdis802_11Ibss), 0u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11AuthenticationMode, ndis::kNdis802_11AuthModeOpen), 0u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11WepStatus, ndis::kNdis802_11EncryptionDisabled), 0u);
  // Mode, authentication and encryption are written first; then the SSID set runs the join.
  EXPECT_EQ(NdisSetSsid("PJ"), 0u);
  EXPECT_EQ(State(), InterfaceState::kConnected);
  // The reply is the whole 36-byte structure: a little-endian length of 2, then the SSID bytes.
  std::string ssid = NdisQuery(ndis::kOid802_11Ssid, 36);
  ASSERT_EQ(ssid.size(), 36u);
  EXPECT_EQ(ssid.substr(0, 6), std::string("\x02\0\0\0PJ", 6));
  std::string rssi = NdisQuery(ndis::kOid802_11Rssi, 4);
  EXPECT_EQ(rssi, std::string("\xd8\xff\xff\xff", 4));  // -40
  // The BSSID reply is pj's BSSID from the scenario.
  EXPECT_EQ(NdisQuery(ndis::kOid802_11Bssid, 6), std::string("\x02\0\0\0\x02\x05", 6));
  // A buffer one byte short of the structure gets the insufficient-buffer number.
  NdisQuery(ndis::kOid802_11Ssid, 35, &error);
  EXPECT_EQ(error, 122u);

  // The all-zero SSID leaves.
  EXPECT_EQ(world_->NdisSet(0, ndis::kOid802_11Ssid, std::string("\x20\0\0\0", 4) + std::string(32, '\0')), 0u);
  EXPECT_EQ(State(), InterfaceState::kDisconnected);

  // WPA2 through the driver takes the key the configuration service installed from the profile.
  NdisSetDword(ndis::kOid802_11InfrastructureMode, ndis::kNdis802_11Infrastructure);
  NdisSetDword(ndis::kOid802_11AuthenticationMode, ndis::kNdis802_11AuthModeWpa2Psk);
  NdisSetDword(ndis::kOid802_11WepStatus, ndis::kNdis802_11Encryption3Enabled);
  NdisSetSsid("WPA2");
  EXPECT_EQ(State(), InterfaceState::kConnected);
  // Clearing encryption and rejoining builds an open request, which no longer fits the WPA2
  // network, so the adapter ends disconnected.
  NdisSetDword(ndis::kOid802_11WepStatus, ndis::kNdis802_11EncryptionDisabled);
  NdisSetSsid("WPA2");
  EXPECT_EQ(State(), InterfaceState::kDisconnected);

  // A native join shows in the driver's configuration.
  world_->ConnectProfile(0, "Home", ConnectionMode::kProfile);
  // SyncNdisConfig has written Home's WPA2PSK and AES settings into the driver values.
  EXPECT_EQ(NdisQuery(ndis::kOid802_11AuthenticationMode, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(NdisQuery(ndis::kOid802_11WepStatus, 4), std::string("\x06\0\0\0", 4));
}

TEST_F(WorldTest, NdisRefusesBadSetsAndUnknownOids) {
  // 35 bytes is short of the SSID structure, and a length of 33 exceeds the maximum. Each DWORD
  // OID refuses a value past its range or data shorter than four bytes.
  EXPECT_EQ(world_->NdisSet(0, ndis::kOid802_11Ssid, std::string(35, '\0')), 87u);
  EXPECT_EQ(world_->NdisSet(0, ndis::kOid802_11Ssid, std::string("\x21\0\0\0", 4) + std::string(32, 'a')), 87u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11InfrastructureMode, 3), 87u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11AuthenticationMode, 8), 87u);
  EXPECT_EQ(NdisSetDword(ndis::kOid802_11WepStatus, 8), 87u);
  EXPECT_EQ(world_->NdisSet(0, ndis::kOid802_11WepStatus, "ab"), 87u);
  // Unknown OIDs get the not-supported number for both set and query. The refused sets left the
  // stored mode at its default of 1.
  EXPECT_EQ(NdisSetDword(0x0D010203, 1), 50u);
  std::uint32_t error = 0;
  NdisQuery(0x01010101, 4, &error);
  EXPECT_EQ(error, 50u);
  EXPECT_EQ(NdisQuery(ndis::kOid802_11InfrastructureMode, 4), std::string("\x01\0\0\0", 4));  // unchanged
}

TEST_F(WorldTest, BssidListItemsCarryTheirLengthsAndLayout) {
  // Walks the list the way a driver client would, stepping from item to item by each item's
  // Length.
  std::string list = NdisQuery(ndis::kOid802_11BssidList);
  std::uint32_t count = 0;
  std::memcpy(&count, list.data(), 4);
  ASSERT_EQ(count, 5u);
  std::size_t offset = 4;
  std::vector<std::string> ssids;
  for (std::uint32_t i = 0; i < count; ++i) {
    ndis::NDIS_WLAN_BSSID_EX_HEADER h;
    ASSERT_LE(offset + sizeof h, list.size());
    std::memcpy(&h, list.data() + offset, sizeof h);
    // Each Length is a multiple of four and covers the header and the IEs.
    ASSERT_EQ(h.Length % 4, 0u);
    ASSERT_GE(h.Length, ndis::kWlanBssidExIesOffset + h.IELength);
    ssids.emplace_back(reinterpret_cast<const char*>(h.Ssid.Ssid), h.Ssid.SsidLength);
    // The SSID element follows the 12 fixed bytes.
    const char* ies = list.data() + offset + ndis::kWlanBssidExIesOffset;
    EXPECT_EQ(ies[12], 0);
    EXPECT_EQ(std::string(ies + 14, static_cast<std::size_t>(ies[13])), ssids.back());
    if (ssids.back() == "WPA2") {
      EXPECT_EQ(h.Privacy, 1u);
      EXPECT_EQ(h.Rssi, -60);
    }
    if (ssids.back() == "PJ") {
      EXPECT_EQ(h.InfrastructureMode, ndis::kNdis802_11Ibss);
      EXPECT_EQ(h.Configuration.DSConfig, 2412000u);
    }
    offset += h.Length;
  }
  // The last item ends exactly at the list's end, and items come in the scenario's network order.
  // A buffer one byte short is refused.
  EXPECT_EQ(offset, list.size());
  EXPECT_EQ(ssids, (std::vector<std::string>{"Open", "Open", "WPA2", "WEP", "PJ"}));
  std::uint32_t error = 0;
  NdisQuery(ndis::kOid802_11BssidList, static_cast<std::uint32_t>(list.size() - 1), &error);
  EXPECT_EQ(error, 122u);
}

}  // namespace
}  // namespace airhop::platform::wlan
