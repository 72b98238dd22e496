// The next start's recovery from what a killed run left: the records in the product key and the
// service's own state, as the run left them.
#include <gtest/gtest.h>

#include <functional>

#include "app/network/testing/network_fixture.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::Ip;
using testing::NetworkFixture;

// The key where tests write and check the service-state values (kWLANSVC, kWZCSVC) that recovery
// reads and removes.
CRegistryKey Product() { return CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath); }

// What a run killed after adding an address leaves: the service's address and token, and the record.
std::uint32_t LeaveAddedAddress(NetworkFixture& f) {
  std::uint32_t token = 0, instance = 0;
  std::int32_t result = -1;
  // The address goes through a fresh service object, so the service holds it under the token that
  // the record then carries. Recovery must delete it by that token.
  f.service.NewObject()->AddIPAddressSV(Ip("169.254.56.20"), Ip("255.255.255.0"), 11, &token, &instance, &result);
  EXPECT_EQ(result, 0);
  AddressRecord record;
  record.adapter = "wlan1";
  record.action = AddressRecord::kAdded;
  record.address = Ip("169.254.56.20");
  record.prefix = 24;
  record.token = token;
  EXPECT_TRUE(NetworkRecords::WriteAddress(record));
  return token;
}

// Builds records shaped like RecordSwitch's. Only the NDIS one carries settings, here "office"
// with authentication 7, infrastructure 1 and WEP 6.
void LeaveSwitch(WirelessRecord::Library library) {
  WirelessRecord record;
  record.adapter = "wlan1";
  record.library = library;
  if (library == WirelessRecord::kNdis) {
    record.haveSettings = true;
    record.ssid = "office";
    record.authentication = 7;
    record.infrastructure = 1;
    record.wepStatus = 6;
  }
  EXPECT_TRUE(NetworkRecords::WriteWireless(record));
}

TEST(RecoverNetwork, TheNewerPathGivesTheAddressBackBeforeTheProfileAndStopsWhatItStarted) {
  NetworkFixture f;
  const std::uint32_t token = LeaveAddedAddress(f);
  LeaveSwitch(WirelessRecord::kWlanApi);
  // With kWLANSVC 0 and wlansvc active, the test expects recovery to stop wlansvc and remove the
  // value.
  Product().WriteDword(regvalue::kWLANSVC, 0);
  f.service.SetServiceActive("wlansvc", true);
  // Starts at 99 so an undo that never disconnects fails the check below instead of matching by
  // chance.
  std::size_t deletesAtDisconnect = 99;
  f.vistaLib.observer = [&](const std::string&) { deletesAtDisconnect = f.Methods(proto::kDeleteIPAddressSV).size(); };
  f.vistaLib.connected = "PJ-NET";
  f.vistaLib.state = 1;

  ASSERT_EQ(f.network->RecoverNetwork(), 1);
  EXPECT_EQ(deletesAtDisconnect, 1u) << "the address goes first";
  EXPECT_EQ(f.vistaLib.connected, "");
  bool deleted = false, stopped = false;
  for (const auto& call : f.service.calls()) {
    if (call.method == proto::kDeleteIPAddressSV) deleted = call.numbers.at(0) == token;
    if (call.method == proto::kSCStopService) stopped = call.texts.at(0) == "wlansvc";
  }
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
  EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
  EXPECT_FALSE(Product().ValueExists(regvalue::kWLANSVC));

  // A second recovery finds nothing to do.
  const std::size_t calls = f.service.calls().size();
  f.vistaLib.calls.clear();
  // Restart gives a new object over the same key and service. The unchanged call counts show that
  // a recovery with no records touches neither the service nor the library.
  f.Restart();
  EXPECT_EQ(f.network->RecoverNetwork(), 1);
  EXPECT_EQ(f.service.calls().size(), calls);
  EXPECT_TRUE(f.vistaLib.calls.empty());
}

TEST(RecoverNetwork, TheOlderPathGivesTheSettingsBackBeforeTheAddressAndRestartsItsServices) {
  NetworkFixture f(false);
  LeaveAddedAddress(f);
  LeaveSwitch(WirelessRecord::kNdis);
  Product().WriteDword(regvalue::kWZCSVC, 1);
  f.xpLib.ssid = "PJ-NET";
  f.xpLib.infrastructure = 0;
  std::size_t deletesAtSsid = 99;
  // "SSID office" is the last setter UndoSwitch calls, so a delete count of 0 there means the
  // address is deleted after the settings.
  f.xpLib.observer = [&](const std::string& call) {
    if (call == "SSID office") deletesAtSsid = f.Methods(proto::kDeleteIPAddressSV).size();
  };
  ASSERT_EQ(f.network->RecoverNetwork(), 1);
  EXPECT_EQ(deletesAtSsid, 0u) << "the settings go first";
  EXPECT_EQ(f.xpLib.calls, (std::vector<std::string>{"INFRA 1", "AUTH 7", "WEP 6", "SSID office"}));
  EXPECT_EQ(f.Methods(proto::kDeleteIPAddressSV).size(), 1u);
  std::vector<std::string> services;
  for (const auto& call : f.service.calls()) {
    if (call.method == proto::kSCStartService || call.method == proto::kSCStopService) {
      services.push_back((call.method == proto::kSCStartService ? "start " : "stop ") + call.texts.at(0));
    }
  }
  // With kWZCSVC 1, recovery is expected to start wzcsvc and then stop AHNdisprot, in that order.
  EXPECT_EQ(services, (std::vector<std::string>{"start wzcsvc", "stop AHNdisprot"}));
  EXPECT_FALSE(Product().ValueExists(regvalue::kWZCSVC));
  f.Restart();
  const std::size_t calls = f.service.calls().size();
  EXPECT_EQ(f.network->RecoverNetwork(), 1);
  EXPECT_EQ(f.service.calls().size(), calls);
}

TEST(RecoverNetwork, AFixedAddressReturnsToTheServicesSnapshot) {
  NetworkFixture f;
  AddressRecord record;
  record.adapter = "wlan1";
  record.action = AddressRecord::kFixed;
  record.address = Ip("169.254.40.41");
  record.prefix = 16;
  ASSERT_TRUE(NetworkRecords::WriteAddress(record));
  ASSERT_EQ(f.network->RecoverNetwork(), 1);
  std::vector<std::uint32_t> methods = f.service.methods();
  // A fixed address is undone by setting the address again, not by deleting it. Exactly these
  // three methods are expected.
  EXPECT_EQ(methods, (std::vector<std::uint32_t>{proto::kGetPnPIDFromGUID, proto::kSetIP, proto::kRefreshTcpip}));
  EXPECT_TRUE(f.Methods(proto::kDeleteIPAddressSV).empty());
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
}

TEST(RecoverNetwork, ARecordStaysUntilItsUndoSucceeds) {
  struct Case {
    const char* what;
    std::function<void(NetworkFixture&)> setUp;
    bool recordStays;
  } cases[] = {
      {"the service cannot delete the address", [](NetworkFixture& f) { f.service.SetResult(proto::kDeleteIPAddressSV, 31); },
       true},
      {"no service", [](NetworkFixture& f) { f.service.set_available(false); }, true},
      {"the adapter is gone", [](NetworkFixture& f) { f.adapters.nics.clear(); }, true},
      {"the address is gone already", [](NetworkFixture& f) { f.service.SetResult(proto::kDeleteIPAddressSV, 1168); },
       false},
      {"the service no longer knows the token", [](NetworkFixture& f) { f.service.SetResult(proto::kDeleteIPAddressSV, 87); },
       false},
  };
  for (const Case& c : cases) {
    NetworkFixture f;
    LeaveAddedAddress(f);
    c.setUp(f);
    EXPECT_EQ(f.network->RecoverNetwork(), c.recordStays ? 0 : 1) << c.what;
    EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), c.recordStays ? RecordRead::kFound : RecordRead::kNone) << c.what;
  }
  // The wireless record too: a library that does not load keeps it for the next start.
  NetworkFixture f;
  LeaveSwitch(WirelessRecord::kWlanApi);
  f.vistaLib.loadable = false;
  EXPECT_EQ(f.network->RecoverNetwork(), 0);
  EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kFound);
  // The same fixture with the library loadable again proves the kept record is used by the next
  // recovery and then deleted.
  f.vistaLib.loadable = true;
  EXPECT_EQ(f.network->RecoverNetwork(), 1);
  EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
}

TEST(RecoverNetwork, TheOperationsOfARunWriteTheRecordsTheRecoveryReads) {
  for (bool vista : {true, false}) {
    NetworkFixture run(vista);
    // Setting the NDIS networks on both passes lets the same setup serve the WLAN-API pass too.
    run.xpLib.networks = {{"PJ-NET", true}, {"office", false, true}};
    ASSERT_EQ(run.network->SaveWirelessProfile(), 1);
    ASSERT_EQ(run.network->SetESSID("PJ-NET", 0), 1);
    ASSERT_EQ(run.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
    // The run is killed here: nothing of it is undone but by the records. The next start's object,
    // over the same service and key, recovers while the killed run's object is never heard of again.
    const std::unique_ptr<CManagerNetwork> nextStart = run.Make();
    ASSERT_EQ(nextStart->RecoverNetwork(), 1) << vista;
    EXPECT_EQ(run.Methods(proto::kDeleteIPAddressSV).size(), 1u) << vista;
    if (vista) {
      EXPECT_EQ(run.vistaLib.connected, "");
    } else {
      // The NDIS pass must return to the settings SaveWirelessProfile read: "office" in
      // infrastructure mode 1.
      EXPECT_EQ(run.xpLib.ssid, "office");
      EXPECT_EQ(run.xpLib.infrastructure, 1);
    }
    EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
    EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
  }
}

}  // namespace
}  // namespace airhop
