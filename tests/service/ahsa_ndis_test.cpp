// The NDIS channel against the in-memory protocol driver: OID sizes, sizes that are refused, and
// clients whose sequences interleave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "outside/drivers/ndis_protocol_driver.h"
#include "platform/services/fake_service_manager.h"
#include "service/client/iahsa.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/platform/netns.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::Connect;
using testing::Ip;

// kOidSsid is the OID the tests may query and set. Sets on kOidRssi, and on 0x00010101 further
// down, are refused with kE_ACCESSDENIED.
constexpr std::uint32_t kOidSsid = 0x0D010102;
constexpr std::uint32_t kOidRssi = 0x0D010206;
// Device names put the backslash DEVICE prefix before the link name. ahnC's device is also known
// to the driver but is absent from the adapters the service is given.
constexpr char kDeviceA[] = "\\DEVICE\\ahnA";
constexpr char kDeviceB[] = "\\DEVICE\\ahnB";

// An audio router whose every call fails or does nothing, so the service runs with no sound
// server.
class NoSound : public service::AudioRouter {
 public:
  bool Scan(service::AudioRouting*) override { return false; }
  bool RouteAllTo(const std::string&, service::StreamSinks*) override { return false; }
  void Restore(const std::string&, const service::StreamSinks&) override {}
};

// Builds the 36-byte SSID value: the text's length in byte 0, the text from offset 4, and zeros
// elsewhere. For "PJ-ONE", byte 0 is 6 and bytes 4 to 9 hold the letters; the text must fit in the
// 32 bytes after the offset.
ByteArray Ssid(const std::string& text) {
  ByteArray ssid(36, 0);
  ssid[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(ssid.data() + 4, text.data(), text.size());
  return ssid;
}

struct Channel {
  outside::FakeNdisProtocolDriver driver;
  platform::FakeServiceManager services;
};

// Links ahnA and ahnB (may be changed) and ahnC (may not), the driver knowing A and B, its
// service running, and the service in this process.
template <typename Body>
void WithChannel(Body body) {
  std::string why;
  // When a new network namespace cannot be made, the reason lands in why and the test is skipped.
  const bool ran = testing::RunInNewNetns(
      [&] {
        testing::TempSysRoot root;
        for (const char* name : {"ahnA", "ahnB", "ahnC"}) {
          // Each link is one end of a veth pair whose peer gets a p suffix, such as ahnAp.
          ASSERT_TRUE(Ip({"link", "add", name, "type", "veth", "peer", "name", (std::string(name) + "p").c_str()}));
        }
        Channel channel;
        channel.driver.AddAdapter(kDeviceA);
        channel.driver.AddAdapter(kDeviceB);
        channel.driver.AddAdapter("\\DEVICE\\ahnC");
        platform::ServiceConfig driver_service;
        driver_service.name = outside::kNdisprotServiceName;
        driver_service.type = platform::kServiceKernelDriver;
        // The driver's service is registered and marked running; the last test stops it to show
        // that OpenDevice then fails.
        channel.services.Add(driver_service);
        channel.services.SetState(outside::kNdisprotServiceName, platform::ServiceState::kRunning);
        // The driver pointer is cleared only after the service's scope closes, so the in-process
        // server has stopped and joined its thread by then.
        outside::SetNdisProtocolDriver(&channel.driver);
        NoSound sound;
        {
          testing::InProcessService service(testing::TestParameters({"ahnA", "ahnB"}), channel.services, sound);
          ASSERT_TRUE(service.ok());
          body(channel);
        }
        outside::SetNdisProtocolDriver(nullptr);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

std::unique_ptr<AhsaSocketClient> OpenOn(const char* device) {
  auto client = Connect();
  std::int32_t result = 0;
  // OpenDevice must come before OpenNdisDevice, and a result other than 1 at either step gives
  // null.
  if (!client || client->OpenDevice(&result) != 0 || result != 1) return nullptr;
  if (client->OpenNdisDevice(TextArray(device), &result) != 0 || result != 1) return nullptr;
  return client;
}

TEST(AhsaNdisTest, QueriesAndSetsCarryTheSizesTheCallerGives) {
  WithChannel([](Channel& channel) {
    channel.driver.SetAnswer(kDeviceA, kOidSsid, Ssid("PJ-ONE"));
    auto client = OpenOn(kDeviceA);
    ASSERT_NE(client, nullptr);
    std::int32_t result = -1;

    ByteArray array(1024, 0x55);
    // The caller's 1024-byte array receives the 36-byte answer, and the byte after it is zero
    // rather than the 0x55 filler.
    ASSERT_EQ(client->GetOIDData(kOidSsid, &array, 36, &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ByteArray(array.begin(), array.begin() + 36), Ssid("PJ-ONE"));
    EXPECT_EQ(array[36], 0);
    ByteArray small(10, 0);
    // With a 10-byte array and size 36, the array keeps its length and holds only the answer's
    // first 10 bytes.
    ASSERT_EQ(client->GetOIDData(kOidSsid, &small, 36, &result), 0);
    EXPECT_EQ(result, 1);
    const ByteArray answer = Ssid("PJ-ONE");
    EXPECT_EQ(small, ByteArray(answer.begin(), answer.begin() + 10));  // no more than the array
    ByteArray failed(36, 0xAA);
    // No answer is set for kOidRssi, so the query fails with result 0.
    ASSERT_EQ(client->GetOIDData(kOidRssi, &failed, 36, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(failed, ByteArray(36, 0));  // a failed query gives zeros

    struct SetCase {
      std::int32_t size;
      std::size_t array;
      std::size_t sent;  // bytes after the OID in the driver's buffer
    };
    // Each case gives the size passed, the array length and the bytes the driver should see. Size
    // 2 with a 36-byte array sends 6 bytes, 2 of 0x7E and 4 zeros; size 0x4000 with a 16-byte
    // array sends 16 bytes of 0x7E, then zeros up to 0x4000.
    for (const SetCase& c : {SetCase{4, 36, 4}, SetCase{2, 36, 6}, SetCase{1024, 36, 1024}, SetCase{0x4000, 16, 0x4000}}) {
      ByteArray data(c.array, 0x7E);
      ASSERT_EQ(client->SetOIDData(kOidSsid, data, c.size, &result), 0) << c.size;
      EXPECT_EQ(result, 1) << c.size;
      const ByteArray set = channel.driver.LastSet(kDeviceA, kOidSsid);
      ASSERT_EQ(set.size(), c.sent) << c.size;
      const std::size_t copied = std::min<std::size_t>(c.array, static_cast<std::size_t>(c.size));
      for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set[i], i < copied ? 0x7E : 0) << c.size << " at " << i;
    }

    const ByteArray before = channel.driver.LastSet(kDeviceA, kOidSsid);
    // Zero, negative and too-large sizes (0x4001 is one past the largest accepted) succeed as
    // calls, but give result 0 and a zeroed output array.
    for (std::int32_t bad : {0, -1, -0x7FFFFFFF, 0x4001, 0x7FFFFFFF}) {
      ByteArray out(64, 0x33);
      ASSERT_EQ(client->GetOIDData(kOidSsid, &out, bad, &result), 0) << bad;
      EXPECT_EQ(result, 0) << bad;
      EXPECT_EQ(out, ByteArray(64, 0)) << bad;
      ASSERT_EQ(client->SetOIDData(kOidSsid, ByteArray(64, 1), bad, &result), 0) << bad;
      EXPECT_EQ(result, 0) << bad;
    }
    EXPECT_EQ(channel.driver.LastSet(kDeviceA, kOidSsid), before);  // none reached the driver
    // A refused OID fails the call itself with kE_ACCESSDENIED instead of setting result.
    EXPECT_EQ(client->SetOIDData(kOidRssi, ByteArray(4, 0), 4, &result), proto::kE_ACCESSDENIED);
    EXPECT_EQ(client->SetOIDData(0x00010101, ByteArray(4, 0), 4, &result), proto::kE_ACCESSDENIED);
  });
}

TEST(AhsaNdisTest, InterleavedClientsEachKeepTheirOwnAdapter) {
  WithChannel([](Channel&) {
    // Returns 0 on success and 1 to 4 for the step that failed, so each thread's value tells where
    // it broke.
    const auto run = [](const char* device, char tag) {
      auto client = OpenOn(device);
      if (!client) return 1;
      for (int i = 0; i < 100; ++i) {
        const std::string ssid = std::string(1, tag) + std::to_string(i);
        std::int32_t result = 0;
        if (client->SetOIDData(kOidSsid, Ssid(ssid), 36, &result) != 0 || result != 1) return 2;
        ByteArray back(36, 0);
        if (client->GetOIDData(kOidSsid, &back, 36, &result) != 0 || result != 1) return 3;
        if (back != Ssid(ssid)) return 4;  // the other client's adapter would answer with its own SSID
      }
      return 0;
    };
    // Both stay -1 unless the threads finish, and they are read only after both joins.
    int a = -1, b = -1;
    std::thread first([&] { a = run(kDeviceA, 'a'); });
    std::thread second([&] { b = run(kDeviceB, 'b'); });
    first.join();
    second.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
  });
}

TEST(AhsaNdisTest, TheChannelOpensOnlyInOrderOnTheDriversOwnAdapters) {
  WithChannel([](Channel& channel) {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    std::int32_t result = -1;
    ByteArray array(36, 0);
    // Before OpenDevice, the NDIS open and queries answer with result 0 rather than an error code.
    EXPECT_EQ(client->OpenNdisDevice(TextArray(kDeviceA), &result), 0);
    EXPECT_EQ(result, 0);  // the device is not open
    EXPECT_EQ(client->GetOIDData(kOidSsid, &array, 36, &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(client->OpenDevice(&result), 0);
    ASSERT_EQ(result, 1);
    // Names without the prefix, names unknown to the driver, an empty name after the prefix, or a
    // name holding a slash all give result 0, not a denial.
    for (const char* device : {"ahnA", "\\DEVICE\\nosuch", "\\DEVICE\\", "\\DEVICE\\ahn/A"}) {
      EXPECT_EQ(client->OpenNdisDevice(TextArray(device), &result), 0) << device;
      EXPECT_EQ(result, 0) << device;
    }
    // ahnC exists on the driver but is not among the service's adapters, so the call is denied.
    EXPECT_EQ(client->OpenNdisDevice(TextArray("\\DEVICE\\ahnC"), &result), proto::kE_ACCESSDENIED);
    EXPECT_EQ(client->OpenNdisDevice(TextArray("\\device\\AHNA"), &result), 0);
    EXPECT_EQ(result, 0);  // the adapter name itself keeps its case
    ASSERT_EQ(client->OpenNdisDevice(TextArray(kDeviceA), &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client->CloseDevice(&result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client->SetOIDData(kOidSsid, Ssid("x"), 36, &result), 0);
    EXPECT_EQ(result, 0);

    channel.services.SetState(outside::kNdisprotServiceName, platform::ServiceState::kStopped);
    EXPECT_EQ(client->OpenDevice(&result), 0);
    EXPECT_EQ(result, 0);  // without its service the driver has no device
  });
}

}  // namespace
}  // namespace airhop
