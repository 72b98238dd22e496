// The NDIS protocol driver's stand-in and the network query on the running simulation, in a network
// namespace of the test's own: the device opens only while "AHNdisprot" runs, binds to simulated
// adapters by device name, and answers and sets OIDs in their published layouts; the network query
// sees a native 802.11 adapter whose media follows the association.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/system/ndis_query.h"
#include "app/system/wlansim_ndis_backend.h"
#include "outside/drivers/wlansim_ndis_driver.h"
#include "platform/core/text.h"
#include "platform/wlan/ndis_80211.h"
#include "tests/platform/netns.h"
#include "tests/support/temp_sysroot.h"
#include "tests/wlan/wlan_world.h"

namespace airhop {
namespace {

using namespace platform::wlan::ndis;
using testing::WlanWorld;

// One adapter and one ad hoc network with rssi -40, the value the query at 669 reads back.
constexpr char kScenario[] = R"(
[adapter wlan0]
mac = 02:00:00:00:01:01
[network pj]
ssid = 504a
bssid = 02:00:00:00:02:05
type = ibss
rssi = -40
)";

// The device name goes as UTF-16 code units without a terminator: two bytes per unit.
bool Bind(outside::DriverDevice& device, const std::string& name) {
  const std::u16string wide = platform::Utf8ToUtf16(name);
  std::uint32_t returned = 0;
  return device.Control(outside::kIoctlNdisprotOpenDevice, wide.data(), static_cast<std::uint32_t>(wide.size() * 2),
                        nullptr, 0, &returned);
}

bool SetDword(outside::DriverDevice& device, std::uint32_t oid, std::uint32_t value) {
  // A set takes the OID followed by its value: 8 bytes in all.
  std::uint32_t buffer[2] = {oid, value};
  std::uint32_t returned = 0;
  return device.Control(outside::kIoctlNdisprotSetOid, buffer, sizeof buffer, nullptr, 0, &returned);
}

TEST(WlanNdisDriver, OpensWhileItsServiceRunsAndAnswersFromTheSimulation) {
  if (::geteuid() != 0) GTEST_SKIP() << "the simulation needs root";
  testing::TempSysRoot root;
  std::string why;
  bool ran = testing::RunInNewNetns(
      [&] {
        WlanWorld world(kScenario, {});
        ASSERT_TRUE(world.ok()) << world.error();
        // The device of `fallback` is opened only once the simulation itself is gone, as at 679.
        outside::FakeNdisProtocolDriver fallback;
        outside::WlanSimNdisProtocolDriver driver(&world.scm(), &fallback);
        std::uint32_t error = 0;
        // Open fails while the AHNdisprot service is stopped.
        EXPECT_EQ(driver.Open(&error), nullptr);
        EXPECT_EQ(error, outside::kDriverErrorFileNotFound);  // the driver's service is stopped
        ASSERT_TRUE(world.StartService("AHNdisprot"));
        auto device = driver.Open(&error);
        ASSERT_NE(device, nullptr) << error;
        // A second open while the first handle lives fails with a sharing violation.
        EXPECT_EQ(driver.Open(&error), nullptr);
        EXPECT_EQ(error, outside::kDriverErrorSharingViolation);

        std::uint32_t returned = 0;
        // The OID and then 9 dwords: room for the 4-byte length and 32 bytes of an
        // NDIS_802_11_SSID, 40 bytes in all, as `returned` confirms at 661.
        std::uint32_t query[1 + 9] = {kOid802_11Ssid};
        // Queries fail until the handle is bound to an adapter.
        EXPECT_FALSE(device->Control(outside::kIoctlNdisprotQueryOid, query, sizeof query, query, sizeof query, &returned));
        EXPECT_TRUE(device->Control(outside::kIoctlNdisprotBindWait, nullptr, 0, nullptr, 0, &returned));
        EXPECT_FALSE(Bind(*device, "\\DEVICE\\wlan9"));
        EXPECT_EQ(device->LastError(), outside::kDriverErrorFileNotFound);
        EXPECT_FALSE(Bind(*device, "wlan0"));
        ASSERT_TRUE(Bind(*device, "\\Device\\wlan0"));

        WlanSimNdisBackend backend;
        // Built before association, and read again at 658 without being rebuilt, so the media
        // state is queried live.
        CNdisQuery before("wlan0", &backend);
        EXPECT_EQ(before.IsWireless(), 1);
        EXPECT_EQ(before.IsMediaConnected(), 0);

        EXPECT_TRUE(SetDword(*device, kOid802_11InfrastructureMode, kNdis802_11Ibss));
        EXPECT_TRUE(SetDword(*device, kOid802_11AuthenticationMode, kNdis802_11AuthModeOpen));
        EXPECT_TRUE(SetDword(*device, kOid802_11WepStatus, kNdis802_11EncryptionDisabled));
        // The OID followed by the whole 36-byte SSID structure.
        std::uint8_t set[4 + sizeof(NDIS_802_11_SSID)] = {};
        std::memcpy(set, &kOid802_11Ssid, 4);
        NDIS_802_11_SSID ssid{2, {'P', 'J'}};
        std::memcpy(set + 4, &ssid, sizeof ssid);
        ASSERT_TRUE(device->Control(outside::kIoctlNdisprotSetOid, set, sizeof set, nullptr, 0, &returned));
        EXPECT_EQ(before.IsMediaConnected(), 1);

        ASSERT_TRUE(device->Control(outside::kIoctlNdisprotQueryOid, query, sizeof query, query, sizeof query, &returned));
        EXPECT_EQ(returned, 40u);
        EXPECT_EQ(query[0], kOid802_11Ssid);
        EXPECT_EQ(query[1], 2u);
        // Two dwords cannot hold a BSSID list, and the driver reports an insufficient buffer.
        std::uint32_t small[2] = {kOid802_11BssidList};
        EXPECT_FALSE(device->Control(outside::kIoctlNdisprotQueryOid, small, sizeof small, small, sizeof small, &returned));
        EXPECT_EQ(device->LastError(), outside::kDriverErrorInsufficientBuffer);
        std::uint32_t rssi[2] = {kOid802_11Rssi};
        ASSERT_TRUE(device->Control(outside::kIoctlNdisprotQueryOid, rssi, sizeof rssi, rssi, sizeof rssi, &returned));
        // The RSSI travels as an unsigned dword and must be read back as signed.
        EXPECT_EQ(static_cast<std::int32_t>(rssi[1]), -40);
        EXPECT_FALSE(Bind(*device, "\\DEVICE\\wlan0"));  // a handle binds once
        // Closing the handle frees the device for a new open.
        device.reset();
        EXPECT_NE(driver.Open(&error), nullptr);  // closed, it opens again

        ASSERT_TRUE(world.StopService("AHNdisprot"));
        // With the service stopped again, Open fails although the simulation still runs.
        EXPECT_EQ(driver.Open(&error), nullptr);

        // Without a simulation the fallback's device opens (and knows no adapter).
        ASSERT_TRUE(world.StopService(WlanWorld::kSimulationService));
        auto other = driver.Open(&error);
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(Bind(*other, "\\DEVICE\\wlan0"));
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace airhop
