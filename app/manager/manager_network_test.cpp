// The manager's network operations on its own state: the records rapid-start networks make, the
// added address the manager's address checks take, and the wireless steps of the connect sequence.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "app/faststart/rapid_start.h"
#include "app/manager/projector_manager.h"
#include "app/network/testing/network_fakes.h"
#include "app/network/testing/rapid_start_ssid.h"
#include "service/client/fake_ahsa.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::Ip;

struct ManagerOnFakes {
  ManagerOnFakes() {
    ::setenv("AIRHOP_WINVER", "7", 1);
    rs_set_diagnostic_stream(nullptr);
    service.Install();
    adapters.Add(1, {{Ip("192.0.2.10"), Ip("255.255.255.0"), true}});
    vista.nic = &adapters.nics.front();
    CProjectorManager::Options o;
    o.adapterSource = adapters.Source();
    o.ndis = &adapters;
    o.haveTunables = true;
    // The wait returns false at once, so every wait in the code under test takes no time and is
    // never cancelled.
    o.wait = [](std::uint32_t) { return false; };
    o.network.vistaLibrary = &vista;
    manager = std::make_unique<CProjectorManager>(o);
    manager->SetConnectionMode(kModeFastStart);
    EXPECT_EQ(manager->EnumNetworkAdapterInto(), 1);
    EXPECT_EQ(manager->SelectAdapter(0), 1);
  }
  std::vector<CProjectorProp> Records() const { return manager->CopyProjectors(); }

  ::airhop::testing::TempSysRoot root;
  FakeAHSAService service;
  testing::FakeAdapters adapters;
  testing::FakeVistaLibrary vista;
  std::unique_ptr<CProjectorManager> manager;
};

// The typed record and the projector's network make two records, with the rapid-start one at the
// front, while "office" makes none. The expected address and mask come from the SSID that
// MakeRapidStartSsid builds.
TEST(ManagerNetwork, ARapidStartNetworkMakesOneRecordAtTheFrontAndUpdatesItLater) {
  ManagerOnFakes f;
  ASSERT_EQ(f.manager->AddSearchProjector("typed", "192.0.2.99"), 1);
  const std::string pj = testing::MakeRapidStartSsid("PJ-ROOM1", 0, 9, 1, 0x000203);
  f.vista.networks = {{pj, true, false, -60}, {"office", false, true, -40}};
  ASSERT_EQ(f.manager->ScanEnumCase(kScanEnumCaseAhFirst), 1);
  auto records = f.Records();
  ASSERT_EQ(records.size(), 2u);
  const CProjectorProp& r = records.front();
  EXPECT_EQ(r.name, "PJ-ROOM1");
  EXPECT_STREQ(r.ssid, pj.c_str());
  EXPECT_EQ(r.displayType, 9u);
  EXPECT_EQ(r.status, static_cast<std::uint32_t>(kStatusSeenOnNetwork));
  EXPECT_EQ(r.address, Ip("169.254.56.3"));
  EXPECT_EQ(r.subnetMask, Ip("255.255.255.0"));
  EXPECT_EQ(r.known, 1);
  EXPECT_EQ(r.uniDirectional, 1);
  EXPECT_EQ(r.engineState, static_cast<std::uint32_t>(kEngineStatePlaying));

  // Seen again with another signal: the same record, updated.
  f.vista.networks[0].signal = -50;
  ASSERT_EQ(f.manager->ScanEnumCase(kScanEnumCaseAhFirst), 1);
  records = f.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.front().signalLevel, -55);  // the average of -60 and -50
}

// The infrastructure entry is recorded with type 383. The standby entry finds no existing record
// to update, so the sighting is dropped.
TEST(ManagerNetwork, InfrastructureAndStandbyProjectorsAreRecordedAsThePartSays) {
  ManagerOnFakes f;
  const std::string infra = testing::MakeRapidStartSsid("PJ-INFRA", 0, 9, 1, 0x000204);
  const std::string standby = testing::MakeRapidStartSsid("PJ-SLEEP", 1, 9, 1, 0x000205);
  f.vista.networks = {{infra, false, false, -60}, {standby, true, false, -60}};
  ASSERT_EQ(f.manager->ScanEnumCase(kScanEnumCaseAhFirst), 1);
  const auto records = f.Records();
  ASSERT_EQ(records.size(), 1u) << "a projector in standby makes no record";
  EXPECT_EQ(records[0].name, "PJ-INFRA");
  EXPECT_EQ(records[0].displayType, 383u);
}

// The first AddIPAddr call sets the server address at once. Once the adapter lists the added
// address second, CheckNICStateSelected picks it over the first address. After the second
// AddIPAddr call, the check goes back to the adapter's first valid address.
TEST(ManagerNetwork, TheAddedAddressIsTheOneTheManagerSearchesFrom) {
  ManagerOnFakes f;
  ASSERT_EQ(f.manager->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  std::uint32_t address = 0, mask = 0, gateway = 0;
  f.manager->GetServerAddress(&address, &mask, &gateway);
  EXPECT_EQ(address, Ip("169.254.56.20"));
  // Once the adapter shows it (beside its own, first address), the address check takes it.
  f.adapters.nics.front().adapter.addresses.push_back({Ip("169.254.56.20"), Ip("255.255.255.0"), false});
  EXPECT_EQ(f.manager->CheckNICStateSelected(), kNicAddressFound);
  f.manager->GetServerAddress(&address, &mask, &gateway);
  EXPECT_EQ(address, Ip("169.254.56.20"));
  // After this call there is no added address, and the adapter lists two addresses, so the drop
  // wait can run. The fixture's wait makes each of its steps take no time.
  ASSERT_EQ(f.manager->AddIPAddr(4, 0, 0, 0), 1);
  EXPECT_EQ(f.manager->CheckNICStateSelected(), kNicAddressFound);
  f.manager->GetServerAddress(&address, &mask, &gateway);
  EXPECT_EQ(address, Ip("192.0.2.10")) << "without an added address, the adapter's first";
}

// The fake's wireless flag decides IsSelectedAdapterWireless. CheckESSID gives 1 after SetESSID
// and 0 once the system is connected to another, non-ad-hoc network.
TEST(ManagerNetwork, TheConnectSequencesWirelessStepsAreTheNetworkOperations) {
  ManagerOnFakes f;
  EXPECT_TRUE(f.manager->IsSelectedAdapterWireless());
  f.adapters.nics.front().wireless = false;
  EXPECT_FALSE(f.manager->IsSelectedAdapterWireless());
  f.adapters.nics.front().wireless = true;
  ASSERT_EQ(f.manager->SetESSID("PJ-NET", 0), 1);
  EXPECT_EQ(f.manager->CheckESSID(), 1);
  f.vista.connected = "office";
  f.vista.connectedAdhoc = false;
  f.vista.networks = {{"office", false, true}};
  EXPECT_EQ(f.manager->CheckESSID(), 0);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

// A second thread reads the radio power and copies both lists while the main thread scans 20
// times. At the end there is exactly one record, which shows that repeated scans update that
// record rather than adding new ones.
TEST(ManagerNetwork, TheDialogsRadioCallsAndListCopiesMeetTheWorkersScansSafely) {
  ManagerOnFakes f;
  f.vista.networks = {{testing::MakeRapidStartSsid("PJ-ROOM1", 0, 9, 1, 0x000203), true, false, -60},
                      {"office", false, true, -40}};
  std::atomic<bool> done{false};
  std::thread dialog([&] {
    while (!done) {
      int hardware = 0, software = 0;
      f.manager->GetWlanPower(&hardware, &software);
      f.manager->CopyScannedNetworks();
      f.manager->CopyProjectors();
    }
  });
  for (int i = 0; i < 20; ++i) f.manager->ScanEnumCase(kScanEnumCaseAhNormal);
  done = true;
  dialog.join();
  EXPECT_EQ(f.manager->CopyProjectors().size(), 1u);
  EXPECT_EQ(f.manager->CopyScannedNetworks().size(), 2u);
}

}  // namespace
}  // namespace airhop
