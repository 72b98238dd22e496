// The manager's wireless switching end to end: the WLAN simulation in a network namespace of the
// test's own, the real WLAN-API library loaded from the build's folder, the adapter's network seen
// independently (the kernel's carrier, the projector network's bridge, the simulation's state).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/faststart/rapid_start.h"
#include "app/network/adapter_lookup.h"
#include "app/network/manager_network.h"
#include "app/network/testing/rapid_start_ssid.h"
#include "app/system/wlansim_ndis_backend.h"
#include "platform/core/event.h"
#include "tests/platform/netns.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"
#include "tests/wlan/wlan_world.h"

namespace airhop {
namespace {

using testing::RunProgram;
using testing::WaitUntil;
using testing::WlanWorld;

// Each byte becomes two lowercase hex digits, so "of" gives "6f66". The scenario's ssid keys take
// this form, which lets an SSID carry any byte, including the control character set below.
std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The projector announces network type 9 (169.254.56.0/24) and MAC low bytes 00:02:03: 169.254.56.3.
const std::string kProjectorSsid = testing::MakeRapidStartSsid("PJ-ROOM1", 0, 9, 42, 0x000203);

// Overwrites the fourth byte of a second projector's SSID with a control character; the test
// expects no sighting from it. "pj" and "decoy" share kProjectorSsid and differ only in type, so
// only one of them may be recorded.
std::string Scenario() {
  std::string control = testing::MakeRapidStartSsid("PJ-ROOM2", 0, 9, 42, 0x000204);
  control[3] = '\x07';
  return "[adapter wlan0]\nmac = 02:00:00:00:01:01\n"
         "[network office]\nssid = " + Hex("office") + "\nbssid = 02:00:00:00:02:01\nsecurity = wpa2psk\n"
         "key = office-key-2024\nrssi = -60\n"
         "[network pj]\nssid = " + Hex(kProjectorSsid) + "\nbssid = 02:00:00:00:02:03\ntype = ibss\nrssi = -55\n"
         // A decoy: the projector's SSID on an infrastructure network, and louder.
         "[network decoy]\nssid = " + Hex(kProjectorSsid) + "\nbssid = 02:00:00:00:02:04\nrssi = -40\n"
         "[network control]\nssid = " + Hex(control) + "\nbssid = 02:00:00:00:02:05\ntype = ibss\nrssi = -50\n"
         "[profile wlan0 Office]\nssid = " + Hex("office") + "\nmode = auto\nauthentication = WPA2PSK\n"
         "encryption = AES\nkey = office-key-2024\n"
         "[host pj]\nnetwork = pj\naddress = 169.254.56.3/24\n"
         "[host gw]\nnetwork = office\naddress = 198.51.100.1/24\n";
}

// The manager's side: the adapter wlan0 is selected; sightings are kept.
class Host : public ManagerNetworkHost {
 public:
  explicit Host(NdisBackend* ndis) : ndis_(ndis) {}
  // Reads the adapter list anew on every call and picks wlan0 by name, so the answer follows
  // whatever the backend reports at that moment; false when no adapter has that name.
  bool GetSelectedAdapter(NIC_INFO* out) override {
    CAdapterList list = LoadAdapters({}, ndis_);
    for (int i = 0; i < list.GetCount(); ++i) {
      if (std::strcmp(list.GetName(i), "wlan0") == 0) {
        *out = MakeNicInfo(*list.GetAdapter(i), ndis_);
        return true;
      }
    }
    return false;
  }
  bool IsFastStartMode() override { return true; }
  bool IsCancelled() override { return cancel.IsSet(); }
  void ClearCancel() override { cancel.ResetEvent(); }
  void SetError(int number) override { errors.push_back(number); }
  // Fixed answers: no NIC problem is reported, setting the server address always reports success,
  // and added-address notices are ignored.
  int CheckNICState() override { return 0; }
  int SetServerIP(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
  void SetAddedAddress(bool, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  // Deduplicates by projector name. A repeat sighting returns false and leaves the stored SSID and
  // address unchanged, so after a scan `sightings` holds one entry per name.
  bool AddRapidStartPJtoPJList(const RapidStartSighting& s) override {
    for (const auto& known : sightings) {
      if (known.first == s.name) return false;
    }
    sightings.emplace_back(s.name, s.network->Ssid());
    projectorAddress = s.address;
    return true;
  }
  void NotifyListChanged() override {}

  // Manual reset, so a cancel stays visible to every IsCancelled call and to the network's wait
  // until ClearCancel resets it.
  platform::Event cancel{platform::Event::Reset::kManual};
  std::vector<int> errors;
  std::vector<std::pair<std::string, std::string>> sightings;
  std::uint32_t projectorAddress = 0;

 private:
  NdisBackend* ndis_;
};

// `wait` is declared before `operations`, so it is built first and destroyed last, outliving the
// CManagerNetwork that holds its address. The lambda keeps a reference to `host`, which must
// outlive this object too.
struct Network {
  explicit Network(Host& host, NdisBackend* ndis)
      : wait([&host](std::uint32_t ms) { return host.cancel.Wait(ms); }) {
    CManagerNetwork::Options options;
    options.vista = true;
    // The manager loads its WLAN library from the folder holding the file that KVP_RVWLV_PATH
    // names.
    options.libraryFolder = std::filesystem::path(KVP_RVWLV_PATH).parent_path();
    options.ndis = ndis;
    options.wait = &wait;
    operations = std::make_unique<CManagerNetwork>(host, options);
  }
  SystemNetworkWait wait;
  std::unique_ptr<CManagerNetwork> operations;
};

// The simulation's view of the adapter: "connected <ssid hex>" or the like, from its status.
bool OnNetwork(WlanWorld& world, const std::string& network) {
  std::string json;
  // Looks inside the named network's own namespace. The adapter's link there, wp0, counts as on
  // that network only when it is enslaved to br0 and its lower layer is up.
  return RunProgram({"/usr/sbin/ip", "-n", world.NetworkNetns(network), "-j", "link", "show", "dev", "wp0"}, &json) ==
             0 &&
         json.find("\"master\":\"br0\"") != std::string::npos && json.find("\"LOWER_UP\"") != std::string::npos;
}

bool Carrier() {
  std::string json;
  // Runs without -n, so it reports the kernel's carrier on wlan0 in the test's own namespace, not
  // the simulation's view.
  return RunProgram({"/usr/sbin/ip", "-j", "link", "show", "dev", "wlan0"}, &json) == 0 &&
         json.find("\"LOWER_UP\"") != std::string::npos;
}

void InWorld(const std::function<void(WlanWorld&)>& body) {
  if (::geteuid() != 0) GTEST_SKIP() << "the simulation needs root";
  rs_set_diagnostic_stream(nullptr);
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  std::string why;
  const bool ran = testing::RunInNewNetns(
      [&] {
        // The body starts only after WLAN AutoConfig has joined the adapter to the office network,
        // so every test begins connected there.
        WlanWorld world(Scenario(), {});
        ASSERT_TRUE(world.ok()) << world.error();
        ASSERT_TRUE(world.StartService("wlansvc"));
        ASSERT_TRUE(WaitUntil([&] { return OnNetwork(world, "office"); }, 30000)) << world.AllLogs();
        body(world);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

TEST(NetworkSwitchNetns, FindsTheProjectorsNetworkSwitchesToItAndGivesTheOfficeBack) {
  InWorld([](WlanWorld& world) {
    WlanSimNdisBackend ndis;
    Host host(&ndis);
    Network network(host, &ndis);
    CManagerNetwork& ops = *network.operations;
    // The office profile is saved before any switch; RestoreWirelessProfile returns to it later,
    // and the final check expects no wireless record to be left.
    ASSERT_EQ(ops.SaveWirelessProfile(), 1) << ::testing::PrintToString(host.errors);
    ASSERT_EQ(ops.ScanEnumCase(kScanEnumCaseAhFirst), 1);
    ASSERT_EQ(host.sightings.size(), 1u) << "the decoy and the control-character SSID make no record";
    EXPECT_EQ(host.sightings[0].first, "PJ-ROOM1");
    EXPECT_EQ(host.projectorAddress, ::inet_addr("169.254.56.3"));

    // Both "pj" and "decoy" broadcast this SSID. The checks that follow show the manager joined
    // the ad hoc one, left the office and has carrier on the PC side.
    ASSERT_EQ(ops.SetESSID(kProjectorSsid.c_str(), 0), 1) << ::testing::PrintToString(host.errors) << world.AllLogs();
    EXPECT_TRUE(OnNetwork(world, "pj"));
    EXPECT_FALSE(OnNetwork(world, "decoy"));
    EXPECT_FALSE(OnNetwork(world, "office"));
    EXPECT_TRUE(Carrier());
    EXPECT_EQ(ops.CheckESSID(), 1);

    ASSERT_EQ(ops.RestoreWirelessProfile(), 1);
    // Rejoining the office happens asynchronously, so it is polled for up to 30 seconds.
    EXPECT_TRUE(WaitUntil([&] { return OnNetwork(world, "office"); }, 30000)) << world.AllLogs();
    EXPECT_FALSE(OnNetwork(world, "pj"));
    EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
  });
}

TEST(NetworkSwitchNetns, TheNextStartGivesTheOfficeBackAfterARunThatWasKilled) {
  InWorld([](WlanWorld& world) {
    WlanSimNdisBackend ndis;
    Host host(&ndis);
    {
      // Destroyed at the end of this block without any restore, as a killed run would leave
      // things.
      Network killed(host, &ndis);
      ASSERT_EQ(killed.operations->SaveWirelessProfile(), 1);
      ASSERT_EQ(killed.operations->SetESSID(kProjectorSsid.c_str(), 0), 1) << world.AllLogs();
      ASSERT_TRUE(OnNetwork(world, "pj"));
    }  // nothing of the run undoes the switch: only its record is left
    ASSERT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kFound);
    ASSERT_TRUE(OnNetwork(world, "pj"));

    // A fresh CManagerNetwork with the same host finds the record the first one left, returns the
    // adapter to the office, and removes the record.
    Network next(host, &ndis);
    ASSERT_EQ(next.operations->RecoverNetwork(), 1) << ::testing::PrintToString(host.errors);
    EXPECT_TRUE(WaitUntil([&] { return OnNetwork(world, "office"); }, 30000)) << world.AllLogs();
    EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
    // A second recovery does nothing: the adapter stays on the office network.
    ASSERT_EQ(next.operations->RecoverNetwork(), 1);
    EXPECT_TRUE(OnNetwork(world, "office"));
  });
}

}  // namespace
}  // namespace airhop
