/*
 * Exercises CNdisQuery and CNICInfoList against a scripted backend that answers each OID from a
 * table, counts every call per OID, and can fail a set number of times or always. Driver builds a
 * backend that answers all five OIDs. Each query is built with a zero retry delay, so retries run
 * without sleeping.
 */
#include "app/system/ndis_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "app/system/nic_info.h"

namespace airhop {
namespace {

// A driver that answers from a table: each OID gives a value, or fails `failures` times first.
class ScriptedBackend : public NdisBackend {
 public:
  struct Answer {
    std::uint32_t value = 0;
    std::uint32_t failures = 0;  // ERROR_GEN_FAILURE this many times, then the value
    std::uint32_t error = 0;     // or always this error
  };
  std::map<std::uint32_t, Answer> answers;
  // Incremented before the OID is looked up, so refused and failed calls count too.
  std::map<std::uint32_t, int> calls;
  bool present = true;

  // Open does not touch calls, so a query that never opened leaves the map empty.
  std::uint32_t Open(const std::string&) override { return present ? 0 : ndis::kErrorFileNotFound; }
  std::uint32_t Query(const std::string&, std::uint32_t oid, void* buffer, std::uint32_t* size) override {
    ++calls[oid];
    auto it = answers.find(oid);
    if (it == answers.end()) return ndis::kErrorNotSupported;
    Answer& a = it->second;
    // A set error is checked before failures, so it wins over any remaining failures on every
    // call.
    if (a.error != 0) return a.error;
    if (a.failures > 0) {
      --a.failures;
      return ndis::kErrorGenFailure;
    }
    // The driver version is answered in 2 bytes, like its OID, and every other OID in 4; only the
    // first width bytes of value are copied.
    const std::uint32_t width = oid == ndis::kOidGenDriverVersion ? 2 : 4;
    // Unlike the Linux backend, a short buffer does not get the needed size back here.
    if (*size < width) return ndis::kErrorInsufficientBuffer;
    std::memcpy(buffer, &a.value, width);
    *size = width;
    return 0;
  }
  bool IsDhcpEnabled(const platform::NetAdapter&) override { return true; }
};

// Every OID starts as a success (hardware ready, media connected, driver version 0x0600), so each
// test only overrides what it checks.
ScriptedBackend Driver(std::uint32_t medium, std::uint32_t physical) {
  ScriptedBackend b;
  b.answers[ndis::kOidGenMediaInUse].value = medium;
  b.answers[ndis::kOidGenPhysicalMedium].value = physical;
  b.answers[ndis::kOidGenHardwareStatus].value = ndis::kHardwareStatusReady;
  b.answers[ndis::kOidGenMediaConnectStatus].value = ndis::kMediaStateConnected;
  b.answers[ndis::kOidGenDriverVersion].value = 0x0600;
  return b;
}

TEST(CNdisQuery, WirelessIsAn8023MediumOnAWirelessPhysicalMedium) {
  struct Case {
    std::uint32_t medium, physical;
    int wireless;
  } cases[] = {
      {ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11, 1},
      {ndis::kMedium802_3, ndis::kPhysicalMediumWirelessLan, 1},
      {ndis::kMedium802_3, ndis::kPhysicalMediumUnspecified, 0},
      {ndis::kMediumWan, ndis::kPhysicalMediumNative802_11, 0},
  };
  // The WAN case shows the medium gate: a native 802.11 physical medium still gives 0 for
  // wireless, ready and connected.
  for (const auto& c : cases) {
    ScriptedBackend driver = Driver(c.medium, c.physical);
    CNdisQuery query("wlan0", &driver, 0);
    EXPECT_EQ(query.IsWireless(), c.wireless) << c.medium << "/" << c.physical;
    EXPECT_EQ(query.IsReady(), c.medium == ndis::kMedium802_3);
    EXPECT_EQ(query.IsMediaConnected(), c.medium == ndis::kMedium802_3);
  }
}

TEST(CNdisQuery, StateQuestionsFollowTheDriversAnswers) {
  ScriptedBackend driver = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumUnspecified);
  driver.answers[ndis::kOidGenHardwareStatus].value = ndis::kHardwareStatusNotReady;
  driver.answers[ndis::kOidGenMediaConnectStatus].value = ndis::kMediaStateDisconnected;
  CNdisQuery query("eth0", &driver, 0);
  EXPECT_EQ(query.IsReady(), 0);
  EXPECT_EQ(query.IsMediaConnected(), 0);
  EXPECT_EQ(query.GetDriverVersion(), 0x0600);
  // This is set after the first read; since error is checked first, the next query is refused and
  // returns 0.
  driver.answers[ndis::kOidGenDriverVersion].error = ndis::kErrorNotSupported;
  EXPECT_EQ(query.GetDriverVersion(), 0);
}

TEST(CNdisQuery, GeneralFailuresAreRetriedTwentyTimesInAll) {
  ScriptedBackend flaky = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11);
  // Nineteen general failures, then a value: the twentieth call, the last one allowed, succeeds,
  // so IsWireless sees 802.3 and the medium is asked 20 times.
  flaky.answers[ndis::kOidGenMediaInUse].failures = 19;
  CNdisQuery recovers("wlan0", &flaky, 0);
  EXPECT_EQ(recovers.IsWireless(), 1);
  EXPECT_EQ(flaky.calls[ndis::kOidGenMediaInUse], 20);

  ScriptedBackend broken = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11);
  // Twenty failures use up every attempt: Query returns the general failure, IsWireless answers 0,
  // and no twenty-first call is made.
  broken.answers[ndis::kOidGenMediaInUse].failures = 20;
  CNdisQuery gives_up("wlan0", &broken, 0);
  EXPECT_EQ(gives_up.IsWireless(), 0);
  EXPECT_EQ(broken.calls[ndis::kOidGenMediaInUse], 20);

  ScriptedBackend refuses = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11);
  refuses.answers[ndis::kOidGenMediaInUse].error = ndis::kErrorNotSupported;
  CNdisQuery once("wlan0", &refuses, 0);
  EXPECT_EQ(once.IsWireless(), 0);
  EXPECT_EQ(refuses.calls[ndis::kOidGenMediaInUse], 1);  // other errors are final
}

TEST(CNdisQuery, WithoutAHandleEveryAnswerIsNo) {
  ScriptedBackend driver = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11);
  driver.present = false;
  CNdisQuery query("gone0", &driver, 0);
  EXPECT_FALSE(query.HasHandle());
  EXPECT_EQ(query.GetLastOpenError(), ndis::kErrorFileNotFound);
  std::uint32_t value = 0, size = 4;
  // Without a handle, Query returns 1 (invalid function) before any backend call, which the empty
  // call map below confirms.
  EXPECT_EQ(query.Query(ndis::kOidGenMediaInUse, &value, &size), 1u);
  EXPECT_EQ(query.IsWireless() + query.IsReady() + query.IsMediaConnected() + query.GetDriverVersion(), 0);
  EXPECT_TRUE(driver.calls.empty());

  driver.present = true;
  CNdisQuery open("wlan0", &driver, 0);
  // A null buffer or size is refused the same way, even with the adapter open.
  EXPECT_EQ(open.Query(ndis::kOidGenMediaInUse, nullptr, &size), 1u);
  EXPECT_EQ(open.Query(ndis::kOidGenMediaInUse, &value, nullptr), 1u);
}

TEST(NicInfo, RecordsCarryTheListAndTheDriversAnswers) {
  ScriptedBackend driver = Driver(ndis::kMedium802_3, ndis::kPhysicalMediumNative802_11);
  platform::NetAdapter wlan;
  wlan.index = 3;
  // Here 300 characters meet a 260-byte field, so 259 are kept and the last byte is NUL.
  wlan.name = std::string(300, 'n');
  wlan.alias = std::string(130, 'd') + "\xC3\xA9";  // a two-byte character across the field's end
  wlan.mac = {1, 2, 3, 4, 5, 6};
  wlan.mac_length = 6;
  wlan.addresses = {{0x0A02000A, 0x00FFFFFF, false}};
  wlan.gateways = {0x0102000A};
  // The source fills the adapter table and returns an empty error code for success.
  CNICInfoList list([&](std::vector<platform::NetAdapter>* out) {
    *out = {wlan};
    return std::error_code{};
  }, &driver);
  ASSERT_EQ(list.Enumerate(), 1);
  const NIC_INFO* info = list.GetAt(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(list.GetAt(1), nullptr);
  EXPECT_EQ(std::string(info->szName), std::string(259, 'n'));
  // The field holds 131 characters; byte 131 is the second byte of the two-byte character, so
  // CopyText steps back to 130 and drops the whole character.
  EXPECT_EQ(std::string(info->szDescription), std::string(130, 'd'));
  EXPECT_EQ(info->dwAddress, 0x0A02000Au);
  EXPECT_EQ(info->dwMask, 0x00FFFFFFu);
  EXPECT_EQ(info->dwGateway, 0x0102000Au);
  EXPECT_EQ(info->mac[5], 6);
  EXPECT_EQ(info->bWireless, 1);
  EXPECT_EQ(info->bMediaConnected, 1);
  EXPECT_EQ(info->bHardwareReady, 1);
  EXPECT_EQ(info->nDriverVersion, 0x0600);
  // ScriptedBackend answers the DHCP question true for every adapter.
  EXPECT_EQ(info->bDhcpEnabled, 1);

  // A failing source leaves no records: Enumerate returns 0 and GetAt(0) is null.
  CNICInfoList failing([](std::vector<platform::NetAdapter>*) { return std::make_error_code(std::errc::io_error); },
                       &driver);
  EXPECT_EQ(failing.Enumerate(), 0);
  EXPECT_EQ(failing.GetAt(0), nullptr);
}

}  // namespace
}  // namespace airhop
