/*
 * Tests the in-memory NDIS driver through the calls the service makes: opening through the
 * process-wide hook, the bind wait, binding by UTF-16 name, and OID queries and sets in raw byte
 * buffers. The fixture adds one adapter with a known SSID answer and registers the driver. It
 * clears the hook in TearDown, so the test without the fixture sees no driver.
 */
#include "outside/drivers/ndis_protocol_driver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace airhop::outside {
namespace {

constexpr char kAdapter[] = "\\DEVICE\\{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr std::uint32_t kOidSsid = 0x0D010102;  // OID_802_11_SSID

// ASCII only: each character is followed by a zero byte, giving little-endian UTF-16 with no
// terminator, so "AB" becomes {'A',0,'B',0}.
std::vector<std::uint8_t> Utf16(const char* text) {
  std::vector<std::uint8_t> out;
  for (; *text; ++text) {
    out.push_back(static_cast<std::uint8_t>(*text));
    out.push_back(0);
  }
  return out;
}

// Gives Control a zeroed buffer of room bytes and returns only the first returned bytes, so out is
// empty after a failure.
bool Call(DriverDevice& device, std::uint32_t code, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>* out,
          std::uint32_t room = 64) {
  std::vector<std::uint8_t> buffer(room);
  std::uint32_t returned = 0;
  bool ok = device.Control(code, in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(), room, &returned);
  if (out != nullptr) out->assign(buffer.begin(), buffer.begin() + returned);
  return ok;
}

// The OID in host byte order followed by data; the same layout serves as query input, where the
// data is room for the answer, as set input and as expected output.
std::vector<std::uint8_t> OidBuffer(std::uint32_t oid, std::vector<std::uint8_t> data = {}) {
  std::vector<std::uint8_t> out(4);
  std::memcpy(out.data(), &oid, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

class NdisDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.AddAdapter(kAdapter);
    // An 8-byte answer: four length bytes, then four characters.
    driver.SetAnswer(kAdapter, kOidSsid, {4, 0, 0, 0, 'P', 'J', '0', '1'});
    SetNdisProtocolDriver(&driver);
  }
  void TearDown() override { SetNdisProtocolDriver(nullptr); }
  FakeNdisProtocolDriver driver;
};

// No fixture runs here, so no driver is set.
TEST(NdisProtocolDriver, MissingDriverDoesNotOpen) {
  std::uint32_t error = 0;
  EXPECT_EQ(OpenNdisProtocolDevice(&error), nullptr);
  EXPECT_EQ(error, kDriverErrorFileNotFound);
}

TEST_F(NdisDriverTest, OpenedWithoutSharingBoundToOneAdapterAndQueried) {
  std::uint32_t error = 1;
  auto device = OpenNdisProtocolDevice(&error);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(error, kDriverErrorSuccess);
  // The first device is still alive, so the driver refuses a second open.
  EXPECT_EQ(OpenNdisProtocolDevice(&error), nullptr);
  EXPECT_EQ(error, kDriverErrorSharingViolation);

  std::vector<std::uint8_t> out;
  EXPECT_TRUE(Call(*device, kIoctlNdisprotBindWait, {}, &out));
  // A query before binding fails even though the bind wait succeeded.
  EXPECT_FALSE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(kOidSsid, std::vector<std::uint8_t>(8)), &out));
  EXPECT_EQ(device->LastError(), kDriverErrorInvalidFunction);  // not bound to an adapter yet

  EXPECT_FALSE(Call(*device, kIoctlNdisprotOpenDevice, Utf16("\\DEVICE\\{nope}"), nullptr));
  EXPECT_EQ(device->LastError(), kDriverErrorFileNotFound);
  // A lowercase name still matches, because Find ignores case.
  std::vector<std::uint8_t> with_nul = Utf16("\\device\\{6b29fc40-ca47-1067-b31d-00dd010662da}");
  with_nul.insert(with_nul.end(), {0, 0});
  EXPECT_FALSE(Call(*device, kIoctlNdisprotOpenDevice, with_nul, nullptr));  // the name goes without NUL
  ASSERT_TRUE(Call(*device, kIoctlNdisprotOpenDevice, Utf16("\\device\\{6b29fc40-ca47-1067-b31d-00dd010662da}"), nullptr));
  EXPECT_FALSE(Call(*device, kIoctlNdisprotOpenDevice, Utf16(kAdapter), nullptr));
  EXPECT_EQ(device->LastError(), kDriverErrorBusy);

  // The answer comes right after the OID.
  ASSERT_TRUE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(kOidSsid, std::vector<std::uint8_t>(60)), &out));
  EXPECT_EQ(out, OidBuffer(kOidSsid, {4, 0, 0, 0, 'P', 'J', '0', '1'}));
  // With room 8, only 4 bytes remain after the OID, and the answer needs 8.
  EXPECT_FALSE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(kOidSsid), &out, 8));
  EXPECT_EQ(device->LastError(), kDriverErrorInsufficientBuffer);
  // An OID with no answer in the table.
  EXPECT_FALSE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(0x0D010101), &out));
  EXPECT_EQ(device->LastError(), kDriverErrorNotSupported);
  // 2 bytes of input cannot hold an OID, so the driver gives InvalidParameter.
  EXPECT_FALSE(Call(*device, kIoctlNdisprotQueryOid, {1, 2}, &out));
  // An unknown control code falls to the default case.
  EXPECT_FALSE(Call(*device, 0x12C8FF, {}, &out));
  EXPECT_EQ(device->LastError(), kDriverErrorInvalidFunction);

  // Destroying the device clears the driver's open flag.
  device.reset();
  EXPECT_NE(OpenNdisProtocolDevice(&error), nullptr);  // closed: opens again
}

TEST_F(NdisDriverTest, SetsReachTheHandlerOrBecomeTheAnswer) {
  auto device = OpenNdisProtocolDevice(nullptr);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(Call(*device, kIoctlNdisprotOpenDevice, Utf16(kAdapter), nullptr));
  // With no handler, the set data becomes the answer.
  ASSERT_TRUE(Call(*device, kIoctlNdisprotSetOid, OidBuffer(kOidSsid, {2, 0, 0, 0, 'X', 'Y'}), nullptr));
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(kOidSsid, std::vector<std::uint8_t>(32)), &out));
  EXPECT_EQ(out, OidBuffer(kOidSsid, {2, 0, 0, 0, 'X', 'Y'}));

  // A handler sees the data and may change the answers itself, or refuse.
  driver.SetHandler([&](const std::string& adapter, std::uint32_t oid, const std::vector<std::uint8_t>& data) {
    if (data.empty()) return false;
    driver.SetAnswer(adapter, oid, {data[0]});
    return true;
  });
  ASSERT_TRUE(Call(*device, kIoctlNdisprotSetOid, OidBuffer(kOidSsid, {9, 8}), nullptr));
  // The full set data is recorded even though the answer became only its first byte.
  EXPECT_EQ(driver.LastSet(kAdapter, kOidSsid), (std::vector<std::uint8_t>{9, 8}));
  ASSERT_TRUE(Call(*device, kIoctlNdisprotQueryOid, OidBuffer(kOidSsid, std::vector<std::uint8_t>(32)), &out));
  EXPECT_EQ(out, OidBuffer(kOidSsid, {9}));
  // Empty data makes the handler return false, which gives GenFailure.
  EXPECT_FALSE(Call(*device, kIoctlNdisprotSetOid, OidBuffer(kOidSsid), nullptr));
  EXPECT_EQ(device->LastError(), kDriverErrorGenFailure);

  // The bind wait reads the flag on each call.
  driver.SetBound(false);
  EXPECT_FALSE(Call(*device, kIoctlNdisprotBindWait, {}, nullptr));
}

}  // namespace
}  // namespace airhop::outside
