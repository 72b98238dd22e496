// The NDIS wireless LAN library's operations on a service in memory whose OID answers come from the
// simulated world, so that the records are those the simulated adapters give.
#include "wlan/ahwl/ndis_wireless_lan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/wlan/scenario.h"
#include "platform/wlan/world.h"
#include "service/client/fake_ahsa.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::wlan {
namespace {

namespace proto = airhop::service::protocol;
namespace sim = airhop::platform::wlan;

// Records each requested wait instead of sleeping, so tests run at once and can check which waits
// happened and in what order.
class RecordingWaiter : public Waiter {
 public:
  void WaitMs(std::uint32_t ms) override { waits.push_back(ms); }
  std::vector<std::uint32_t> waits;
};

// A world of access points; `networks` lines are "name ssid-hex rssi [ibss]".
sim::World MakeWorld(const std::vector<std::string>& networks) {
  // Every world has the one adapter wlan0, and each network line adds one network section.
  std::string text = "[adapter wlan0]\nmac = 02:00:00:00:01:01\n";
  int n = 0;
  for (const std::string& line : networks) {
    char name[32], ssid[80], type[8] = "";
    int rssi = 0;
    // A missing fourth field leaves type empty, so only lines ending in ibss make an independent
    // network.
    std::sscanf(line.c_str(), "%31s %79s %d %7s", name, ssid, &rssi, type);
    char bssid[32];
    // BSSIDs count from 1 in line order, so the first network's BSSID ends in 01, which the merge
    // test checks.
    std::snprintf(bssid, sizeof bssid, "02:00:00:00:02:%02x", ++n);
    text += std::string("[network ") + name + "]\nssid = " + ssid + "\nbssid = " + bssid +
            "\nrssi = " + std::to_string(rssi) + (std::string(type) == "ibss" ? "\ntype = ibss\n" : "\n");
  }
  auto parsed = sim::ParseScenario(text);
  if (auto* e = std::get_if<sim::ScenarioError>(&parsed)) ADD_FAILURE() << e->reason;
  return sim::World(std::get<sim::Scenario>(parsed), nullptr, nullptr);
}

ByteArray Answer(const sim::World& world, std::uint32_t oid, std::uint32_t size) {
  std::string answer;
  // The world's query must give status 0, and the answer's bytes become the fake service's reply.
  EXPECT_EQ(world.NdisQuery(0, oid, size, &answer), 0u);
  return ByteArray(answer.begin(), answer.end());
}

class NdisLanTest : public ::testing::Test {
 protected:
  // The factory gives a fresh fake object on each call, and the debug lines are appended to debug_
  // so tests can count them.
  NdisLanTest() : lan_([this] { return service_.NewObject(); }, waiter_, [this](std::string_view l) { debug_ += l; }) {}

  void UseWorld(const sim::World& world) {
    // Only the BSSID list OID is answered from the world; other OIDs keep whatever the test set on
    // the fake.
    service_.SetOidAnswer(kOid802_11BssidList, Answer(world, kOid802_11BssidList, kBssidListQueryBytes));
  }
  std::vector<std::uint32_t> Methods() const { return service_.methods(); }
  std::size_t Count(std::uint32_t method) const {
    auto m = Methods();
    return static_cast<std::size_t>(std::count(m.begin(), m.end(), method));
  }
  std::string Ssid(int row) {
    // The 33 bytes are zeroed, so a 32-byte SSID copied without a NUL still reads as a string.
    char out[33] = {};
    EXPECT_EQ(lan_.GetESSIDFromIndex(row, out, sizeof out), 1);
    return out;
  }
  LONG Rssi(int row) {
    LONG rssi = 0;
    EXPECT_EQ(lan_.GetRSSIFromIndex(row, &rssi), 1);
    return rssi;
  }

  FakeAHSAService service_;
  RecordingWaiter waiter_;
  std::string debug_;
  // lan_ is declared last, so the fake service, waiter and debug string it uses are built before
  // it and destroyed after it.
  NdisWirelessLan lan_;
};

TEST_F(NdisLanTest, EnumerationMergesBySsidAndSortsStrongestFirst) {
  struct Case {
    std::vector<std::string> networks;
    std::vector<std::string> ssids;
    std::vector<LONG> rssis;
  };
  // Two access points with one SSID merge into one row with the stronger RSSI, and distinct SSIDs
  // sort by RSSI. Equal RSSIs already in order keep scan order, SSIDs differing only in case stay
  // apart, and in the last case the exchange sort puts C before B.
  const Case cases[] = {
      {{"a 41 -60", "b 41 -45"}, {"A"}, {-45}},
      {{"a 41 -70", "b 42 -40", "c 43 -55"}, {"B", "C", "A"}, {-40, -55, -70}},
      {{"a 41 -50", "b 42 -50", "c 43 -60"}, {"A", "B", "C"}, {-50, -50, -60}},
      {{"a 4e6574 -50", "b 4e4554 -50"}, {"Net", "NET"}, {-50, -50}},
      {{"a 41 -70", "b 42 -50", "c 43 -50", "d 44 -40"}, {"D", "C", "B", "A"}, {-40, -50, -50, -70}},
  };
  for (const Case& c : cases) {
    UseWorld(MakeWorld(c.networks));
    ASSERT_EQ(lan_.EnumESSID("wlan0"), static_cast<int>(c.ssids.size()));
    for (std::size_t i = 0; i < c.ssids.size(); ++i) {
      EXPECT_EQ(Ssid(static_cast<int>(i)), c.ssids[i]) << c.networks[0] << " row " << i;
      EXPECT_EQ(Rssi(static_cast<int>(i)), c.rssis[i]) << c.networks[0] << " row " << i;
    }
  }
  // The merged row keeps the MAC of the access point listed first.
  UseWorld(MakeWorld({"a 41 -60", "b 41 -45"}));
  ASSERT_EQ(lan_.EnumESSID("wlan0"), 1);
  BYTE mac[6];
  ASSERT_EQ(lan_.GetBSSIDFromIndex(0, mac), 1);
  // The first network listed has the BSSID ending in 01, so the merged row kept that MAC, not the
  // stronger one's.
  EXPECT_EQ(mac[5], 1);
  int mode = -1, privacy = -1;
  EXPECT_EQ(lan_.GetInfrastructureModeFromIndex(0, &mode), 1);
  // A network line without ibss gives mode 1 and privacy 0 from the simulated world.
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(lan_.GetPrivacyFromIndex(0, &privacy), 1);
  EXPECT_EQ(privacy, 0);
  EXPECT_EQ(lan_.GetRSSIFromIndex(1, nullptr), 0);
  // Row 1 does not exist, so both calls fail before writing through the pointer, whatever it
  // points to.
  EXPECT_EQ(lan_.GetRSSIFromIndex(1, reinterpret_cast<LONG*>(mac)), 0);
  // One service object for the library's life; the scan asked, waited and listed on an opened adapter.
  EXPECT_EQ(waiter_.waits.front(), CNdisChannelClient::kComStartWaitMs);
  EXPECT_EQ(waiter_.waits.back(), NdisWirelessLan::kEnumScanWaitMs);
  // Six enumerations used one service object, and each OpenDevice had its CloseDevice.
  EXPECT_EQ(service_.live_objects(), 1u);
  EXPECT_EQ(Count(proto::kOpenDevice), Count(proto::kCloseDevice));
  EXPECT_EQ(lan_.FreeESSIDInfo(), 1);
  EXPECT_EQ(lan_.rows(), 0u);
}

TEST_F(NdisLanTest, SsidCopies) {
  // The SSID is 32 bytes with no zero byte in it.
  UseWorld(MakeWorld({"long 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20 -50"}));
  ASSERT_EQ(lan_.EnumESSID("wlan0"), 1);
  char out[40];
  std::memset(out, 'x', sizeof out);
  // 31 is below the 32 bytes that are always copied, so it is refused.
  EXPECT_EQ(lan_.GetESSIDFromIndex(0, out, 31), 0);
  EXPECT_EQ(lan_.GetESSIDFromIndex(0, out, 32), 1);
  // The last SSID byte is copied into out[31].
  EXPECT_EQ(out[31], 0x20);
  EXPECT_EQ(out[32], 'x');  // 32 bytes, no NUL
  EXPECT_EQ(lan_.GetESSIDFromIndex(1, out, 33), 0);
  EXPECT_EQ(lan_.GetESSIDFromIndex(-1, out, 33), 0);

  // The current SSID: at most size - 1 bytes and a NUL, whatever length the driver claims.
  NDIS_802_11_SSID ssid{};
  // A claimed length of 200 must be cut both to the 32-byte field and to size - 1.
  ssid.SsidLength = 200;
  std::memset(ssid.Ssid, 'S', sizeof ssid.Ssid);
  service_.SetOidAnswer(kOid802_11Ssid, ByteArray(reinterpret_cast<std::uint8_t*>(&ssid),
                                                  reinterpret_cast<std::uint8_t*>(&ssid) + sizeof ssid));
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(lan_.GetESSID("wlan0", out, 32), 1);
  EXPECT_EQ(std::string(out), std::string(31, 'S'));
  ASSERT_EQ(lan_.GetESSID("wlan0", out, 33), 1);
  EXPECT_EQ(std::string(out), std::string(32, 'S'));
  // A size of 31 fails before any request, even though 30 bytes and a NUL would fit.
  EXPECT_EQ(lan_.GetESSID("wlan0", out, 31), 0);
}

TEST_F(NdisLanTest, SetsSendThePublishedLayouts) {
  // The empty SSID goes as length 32 and 32 zero bytes, 36 bytes in all.
  ASSERT_EQ(lan_.SetESSID("wlan0", ""), 1);
  // The 35 characters are cut to their first 32 by strnlen.
  ASSERT_EQ(lan_.SetESSID("wlan0", "0123456789abcdef0123456789abcdefXYZ"), 1);
  const int auth = 7;
  ASSERT_EQ(lan_.SetAuthenticationMode("wlan0", &auth), 1);
  // The null mode never reaches the service, so only three SetOIDData calls are recorded.
  EXPECT_EQ(lan_.SetAuthenticationMode("wlan0", nullptr), 0);
  const auto calls = service_.calls();
  std::vector<ByteArray> sets;
  for (const auto& c : calls)
    if (c.method == proto::kSetOIDData) sets.push_back(c.data);
  ASSERT_EQ(sets.size(), 3u);
  // The expected bytes are the 4-byte length, here 32, followed by the SSID field.
  ByteArray empty = {32, 0, 0, 0};
  empty.resize(36, 0);
  EXPECT_EQ(sets[0], empty);
  ByteArray cut = {32, 0, 0, 0};
  for (char c : std::string("0123456789abcdef0123456789abcdef")) cut.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(sets[1], cut);
  EXPECT_EQ(sets[2], (ByteArray{7, 0, 0, 0}));
  for (const auto& c : calls)
    if (c.method == proto::kOpenNdisDevice) EXPECT_EQ(c.texts.at(0), "\\DEVICE\\wlan0");
}

// Replays the library's SetOIDData bytes into the simulated world, to check that these four sets,
// in this order, make the adapter join the independent network PJ.
TEST_F(NdisLanTest, AnOidSwitchJoinsAsTheNativeOneDoes) {
  sim::World world = MakeWorld({"office 4f6666696365 -60", "pj 504a -40 ibss"});
  const int open = 0;
  ASSERT_EQ(lan_.SetAuthenticationMode("wlan0", &open), 1);
  ASSERT_EQ(lan_.SetWEPStatus("wlan0", 1), 1);
  ASSERT_EQ(lan_.SetInfrastructureMode("wlan0", 0), 1);
  ASSERT_EQ(lan_.SetESSID("wlan0", "PJ"), 1);
  for (const auto& c : service_.calls())
    if (c.method == proto::kSetOIDData)
      ASSERT_EQ(world.NdisSet(0, static_cast<std::uint32_t>(c.numbers[0]), std::string(c.data.begin(), c.data.end())), 0u);
  EXPECT_EQ(world.Interface(0).state, sim::InterfaceState::kConnected);
  EXPECT_EQ(world.Interface(0).ssid, "PJ");
  EXPECT_EQ(world.Interface(0).type, sim::BssType::kIndependent);
}

TEST_F(NdisLanTest, BssidListCopiesAndItsCodes) {
  UseWorld(MakeWorld({"a 41 -50", "b 42 -50", "c 43 -50", "d 44 -50"}));
  std::vector<std::vector<std::uint8_t>> buffers(4, std::vector<std::uint8_t>(1500, 0xEE));
  std::vector<void*> items;
  for (auto& b : buffers) items.push_back(b.data());
  int count = 0;
  // maxItems 3 is one short of the four items, so the call gives -3 while count still reports 4.
  EXPECT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 3, 1500), -3);
  EXPECT_EQ(count, 4);
  // 100 bytes is smaller than one item, so the first copy already fails with -4.
  EXPECT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 4, 100), -4);
  ASSERT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 4, 1500), 4);
  NDIS_WLAN_BSSID_EX_HEADER h;
  std::memcpy(&h, buffers[3].data(), sizeof h);
  EXPECT_EQ(h.Ssid.Ssid[0], 'D');
  EXPECT_EQ(buffers[3][h.Length], 0xEE);  // each item copied whole, and no more
  service_.SetResult(proto::kGetOIDData, 0);
  // Each later SetResult makes an earlier step fail, so the codes go -2, then -1 from the adapter,
  // then -1 from the channel.
  EXPECT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 4, 1500), -2);
  service_.SetResult(proto::kOpenNdisDevice, 0);
  EXPECT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 4, 1500), -1);
  service_.SetResult(proto::kOpenDevice, 0);
  const std::size_t closes = Count(proto::kCloseDevice);
  EXPECT_EQ(lan_.GetBSSIDListEx("wlan0", items.data(), &count, 4, 1500), -1);
  EXPECT_EQ(Count(proto::kCloseDevice), closes);  // no channel, nothing to close
}

// Answers no driver should give: the walk stays inside the bytes and counts what is there.
TEST_F(NdisLanTest, MalformedBssidListsGiveBoundedResults) {
  const ByteArray good = Answer(MakeWorld({"a 41 -50", "b 42 -40"}), kOid802_11BssidList, kBssidListQueryBytes);
  std::uint32_t first = 0;
  // The first item's length sits right after the 4-byte item count.
  std::memcpy(&first, good.data() + 4, 4);
  auto with = [&](std::size_t offset, std::uint32_t value) {
    // Each case copies the good answer and overwrites 4 bytes at the given offset.
    ByteArray bad = good;
    std::memcpy(bad.data() + offset, &value, 4);
    return bad;
  };
  const struct {
    const char* what;
    ByteArray answer;
    int rows;
  } cases[] = {
      {"an item of length 0", with(4, 0), 0},
      {"an item past the end", with(4 + first, 0x4000), 1},
      {"a count above the items", with(0, 1000), 2},
      {"a count of zero", with(0, 0), 0},
      {"an item shorter than its header", with(4 + first, 50), 1},
      {"the whole buffer one item", [&] {
         // The buffer holds count 1 and one item claiming every byte after the count, filled with
         // 0x41 so that its SSID is not empty.
         ByteArray b(kBssidListQueryBytes, 0x41);
         std::uint32_t one = 1, all = kBssidListQueryBytes - 4;
         std::memcpy(b.data(), &one, 4);
         std::memcpy(b.data() + 4, &all, 4);
         return b;
       }(), 1},
  };
  std::vector<std::uint8_t> buffer(1500);
  // All eight slots point at one buffer, since only bounds and return codes are checked.
  std::vector<void*> items(8, buffer.data());
  for (const auto& c : cases) {
    service_.SetOidAnswer(kOid802_11BssidList, c.answer);
    EXPECT_EQ(lan_.EnumESSID("wlan0"), c.rows) << c.what;
    int count = -1;
    const int result = lan_.GetBSSIDListEx("wlan0", items.data(), &count, 8, 1500);
    EXPECT_LE(count, 2 + (c.rows == 1 ? 1 : 0)) << c.what;
    // Even when the walk stops on a malformed item, the call reports either the count or -4 for an
    // item beyond 1500 bytes.
    EXPECT_TRUE(result == count || result == -4) << c.what << " " << result;
  }
}

TEST(NdisLanScanPossible, ReportsTheFailingStepAndClosesTheChannel) {
  const std::uint32_t queried[] = {kOid802_11Ssid, kOid802_11InfrastructureMode, kOid802_11WepStatus};
  const struct {
    const char* what;
    int answered;                 // how many of the three queries the driver answers
    std::uint32_t failing = 0;    // a method whose result is 0
    int result;
  } cases[] = {
      {"every step works", 3, 0, 1},
      {"the adapter does not exist", 3, proto::kOpenNdisDevice, -1},
      {"the channel does not open", 3, proto::kOpenDevice, -1},
      {"the scan request fails", 3, proto::kSetOIDData, -2},
      {"the SSID query fails", 0, 0, -3},
      {"the infrastructure mode query fails", 1, 0, -4},
      {"the WEP status query fails", 2, 0, -5},
  };
  for (const auto& c : cases) {
    FakeAHSAService service;
    // An OID without a set answer fails its query, so answering only the first n queries makes
    // query n+1 fail.
    for (int i = 0; i < c.answered; ++i) service.SetOidAnswer(queried[i], ByteArray(36, 0));
    if (c.failing != 0) service.SetResult(c.failing, 0);
    RecordingWaiter waiter;
    std::string debug;
    NdisWirelessLan lan([&] { return service.NewObject(); }, waiter, [&](std::string_view l) { debug += l; });
    EXPECT_EQ(lan.IsESSIDScanPossible("wlan0"), c.result) << c.what;
    // Whatever step fails, CloseDevice is the last method called, even when OpenDevice failed.
    EXPECT_EQ(service.methods().back(), proto::kCloseDevice) << c.what;
    // A debug line before each step tried.
    const int tried = c.result == 1 ? 5 : -c.result;
    EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), tried) << c.what;
  }
}

// Every adapter operation, with each channel step failing in turn, reports failure and leaves the
// channel closed.
TEST_F(NdisLanTest, EachFailingStepFailsTheOperation) {
  int value = 0;
  LONG rssi = 0;
  BYTE mac[6] = {};
  char text[40];
  const std::vector<std::pair<const char*, std::function<int(NdisWirelessLan&)>>> operations = {
      {"SetESSID", [](NdisWirelessLan& l) { return l.SetESSID("wlan0", "x"); }},
      {"GetESSID", [&](NdisWirelessLan& l) { return l.GetESSID("wlan0", text, sizeof text); }},
      {"GetInfrastructureMode", [&](NdisWirelessLan& l) { return l.GetInfrastructureMode("wlan0", &value); }},
      {"SetInfrastructureMode", [](NdisWirelessLan& l) { return l.SetInfrastructureMode("wlan0", 1); }},
      {"GetWEPStatus", [&](NdisWirelessLan& l) { return l.GetWEPStatus("wlan0", &value); }},
      {"SetWEPStatus", [](NdisWirelessLan& l) { return l.SetWEPStatus("wlan0", 1); }},
      {"GetBSSID", [&](NdisWirelessLan& l) { return l.GetBSSID("wlan0", mac); }},
      {"SetBSSID", [&](NdisWirelessLan& l) { return l.SetBSSID("wlan0", mac); }},
      {"GetAuthenticationMode", [&](NdisWirelessLan& l) { return l.GetAuthenticationMode("wlan0", &value); }},
      {"SetAuthenticationMode", [&](NdisWirelessLan& l) { return l.SetAuthenticationMode("wlan0", &value); }},
      {"GetRSSI", [&](NdisWirelessLan& l) { return l.GetRSSI("wlan0", &rssi); }},
      {"ScanBSSID", [](NdisWirelessLan& l) { return l.ScanBSSID("wlan0"); }},
  };
  const std::uint32_t steps[] = {proto::kOpenDevice, proto::kOpenNdisDevice, proto::kGetOIDData, proto::kSetOIDData};
  for (const auto& [name, run] : operations) {
    for (std::uint32_t step : steps) {
      for (bool byHresult : {false, true}) {
        FakeAHSAService service;
        // Every queried OID gets 36 bytes of 1, enough for the largest request, the SSID
        // structure.
        for (std::uint32_t oid : {kOid802_11Ssid, kOid802_11InfrastructureMode, kOid802_11WepStatus, kOid802_11Bssid,
                                  kOid802_11AuthenticationMode, kOid802_11Rssi})
          service.SetOidAnswer(oid, ByteArray(36, 1));
        RecordingWaiter waiter;
        NdisWirelessLan lan([&] { return service.NewObject(); }, waiter, [](std::string_view) {});
        // A successful first run records which methods this operation uses.
        ASSERT_EQ(run(lan), 1) << name;
        const auto used = service.methods();
        // A step the operation never calls, such as GetOIDData for a set, cannot make it fail and
        // is skipped.
        if (std::find(used.begin(), used.end(), step) == used.end()) continue;
        // The step fails either by a failing HRESULT or by a result of 0, and both must give 0.
        if (byHresult) service.SetHResult(step, static_cast<HRESULT>(0x80004005));
        else service.SetResult(step, 0);
        const std::size_t before = service.methods().size();
        EXPECT_EQ(run(lan), 0) << name << " with step " << step << (byHresult ? " failing by HRESULT" : "");
        const auto after = service.methods();
        // When OpenDevice fails, OnAdapter sends no CloseDevice, so the closing check is left out
        // for that step.
        if (step != proto::kOpenDevice) EXPECT_EQ(after.back(), proto::kCloseDevice) << name << " step " << step;
        // The failing run must have called the service again rather than returning early.
        EXPECT_GT(after.size(), before);
      }
    }
  }
}

}  // namespace
}  // namespace airhop::wlan
