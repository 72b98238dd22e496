/*
 * Tests the scenario reader from outside. One full file that touches every section must read back
 * value by value. A table of bad texts must each be refused with the expected line and a reason
 * containing the expected words. A refused key must not show up in its reason.
 */
#include "platform/wlan/scenario.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace airhop::platform::wlan {
namespace {

// The events are written out of time order so the test sees the sort, the profile's 13-character
// AES key should become a passphrase, and the ssid "ff01" checks that ssid bytes need not be text.
constexpr char kFull[] = R"(# a world with two adapters
[world]
prefix = t42
wzc_takeback_ms = 1500

[adapter wlan0]
mac = 02:00:00:00:01:01
phys = 3

[adapter wlan1]
mac = 02:00:00:00:01:02
radio = hwoff
autoconf = no

[network office]
ssid = 4f6666696365
bssid = 02:00:00:00:02:01
security = wpa2psk
key = correct horse
rssi = -60
rssi.wlan1 = -80

[network pj]
ssid = ff01
bssid = 02:00:00:00:02:02
type = ibss
frequency = 2462
rssi.wlan0 = -45
present = no
behaviour = associating

[profile wlan0 Office Net]
ssid = 4f6666696365
authentication = WPA2PSK
encryption = AES
key = correct horse

[host gw]
network = office
address = 192.0.2.1/24
gateway = 192.0.2.254

[events]
event = 2000 appear pj
event = 500 rssi office * -70
)";

TEST(Scenario, ReadsEverySection) {
  auto parsed = ParseScenario(kFull);
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed)) << std::get<ScenarioError>(parsed).reason;
  const Scenario& s = std::get<Scenario>(parsed);
  EXPECT_EQ(s.prefix, "t42");
  EXPECT_EQ(s.wzcTakebackMs, 1500u);
  ASSERT_EQ(s.adapters.size(), 2u);
  EXPECT_EQ(s.adapters[0].phys, 3u);
  EXPECT_EQ(s.adapters[1].hardwareRadio, RadioState::kOff);
  EXPECT_EQ(s.adapters[1].softwareRadio, RadioState::kOn);
  EXPECT_FALSE(s.adapters[1].autoconf);
  ASSERT_EQ(s.networks.size(), 2u);
  EXPECT_EQ(s.networks[0].ssid, "Office");
  EXPECT_EQ(s.networks[0].security, Security::kWpa2Psk);
  EXPECT_EQ(s.networks[0].rssi, -60);
  EXPECT_EQ(s.networks[0].adapterRssi.at("wlan1"), -80);
  // The ssid keeps its raw bytes, 0xff included, with the explicit length of 2.
  EXPECT_EQ(s.networks[1].ssid, std::string("\xff\x01", 2));
  EXPECT_EQ(s.networks[1].type, BssType::kIndependent);
  EXPECT_FALSE(s.networks[1].present);
  EXPECT_EQ(s.networks[1].behaviour, JoinBehaviour::kStaysAssociating);
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0].profile.name, "Office Net");
  EXPECT_EQ(s.profiles[0].profile.keyType, "passPhrase");
  ASSERT_EQ(s.hosts.size(), 1u);
  // inet_addr returns network byte order, the same order ParseAddress stores.
  EXPECT_EQ(s.hosts[0].address, ::inet_addr("192.0.2.1"));
  EXPECT_EQ(s.hosts[0].prefixLength, 24u);
  ASSERT_EQ(s.events.size(), 2u);  // sorted by time
  EXPECT_EQ(s.events[0].atMs, 500u);
  EXPECT_EQ(s.events[0].event.kind, WorldEvent::Kind::kRssi);
  // The "*" in the rssi event left the adapter empty, meaning every adapter.
  EXPECT_TRUE(s.events[0].event.adapter.empty());
  EXPECT_EQ(s.events[1].event.kind, WorldEvent::Kind::kAppear);
}

// One refusal: the input text, the line expected (0 for the whole-file checks) and a substring the
// reason must contain.
struct Refused {
  std::string text;
  unsigned line;
  const char* reason;
};

TEST(Scenario, RefusesWithLineAndReason) {
  // net supplies a valid adapter and network, so the whole-file checks get as far as the rule each
  // later case breaks; without it, those cases would first fail for a missing mac or bssid.
  const std::string net = "[adapter w0]\nmac = 02:00:00:00:00:01\n[network n]\nbssid = 02:00:00:00:00:09\n";
  const Refused cases[] = {
      {"key = value\n", 1, "outside any section"},
      {"[world\n", 1, "must end with"},
      {"[planet]\n", 1, "unknown section"},
      {"[world]\nprefix = Has-Caps\n", 2, "prefix"},
      {"[world]\nprefix = a\nprefix = b\n", 3, "given twice"},
      {"[adapter a-name-that-is-too-long]\n", 1, "1 to 15"},
      {"[adapter w0]\nmac = 03:00:00:00:00:01\n", 2, "unicast"},
      {"[adapter w0]\nradio = maybe\n", 2, "radio"},
      {"[network n]\nssid = 4\n", 2, "hex"},
      {"[network n]\nssid = 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20\n", 2, "0 to 32"},
      {"[network n]\nrssi = 5\n", 2, "-120 to 0"},
      {"[network n]\nsecurity = wpa3\n", 2, "security"},
      {"[events]\nevent = soon vanish n\n", 2, "time"},
      {"[events]\nevent = 5 explode n\n", 2, "unknown event"},
      {"[events]\nevent = 5 rssi n\n", 2, "rssi NETWORK"},
      {"[adapter w0]\n", 0, "has no mac"},
      {"[adapter w0]\nmac = 02:00:00:00:00:01\n[adapter w1]\nmac = 02:00:00:00:00:01\n", 0, "already used"},
      {(net + "security = wpa2psk\nkey = short\n"), 0, "the key does not fit"},
      {(net + "key = stray\n"), 0, "the key does not fit"},
      {(net + "rssi.w9 = -50\n"), 0, "unknown adapter w9"},
      {(net + "[profile w9 P]\n"), 0, "unknown adapter w9"},
      {(net + "[profile w0 P]\nencryption = AES\nauthentication = WPA2PSK\n"), 0, "a key goes with"},
      {(net + "[profile w0 P]\n[profile w0 p]\n"), 0, "given twice"},
      {(net + "[host h]\nnetwork = other\naddress = 192.0.2.1/24\n"), 0, "unknown network"},
      {(net + "[host h]\nnetwork = n\naddress = 192.0.2.1/24\n[host h]\nnetwork = n\naddress = 192.0.2.2/24\n"), 0,
       "given twice"},
      {(net + "[events]\nevent = 1 vanish ghost\n"), 0, "unknown network 'ghost'"},
  };
  for (const Refused& c : cases) {
    auto parsed = ParseScenario(c.text);
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(parsed)) << c.text;
    const ScenarioError& e = std::get<ScenarioError>(parsed);
    EXPECT_EQ(e.line, c.line) << c.text;
    // Only a substring is compared, so a reason passes whenever it contains c.reason anywhere.
    EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.text << " -> " << e.reason;
  }
}

// The 17-character key fits neither WEP length, so Check refuses it, and the reason must not
// contain any part of the key.
TEST(Scenario, KeysNeverAppearInReasons) {
  auto parsed = ParseScenario("[adapter w0]\nmac = 02:00:00:00:00:01\n[network n]\nbssid = 02:00:00:00:00:09\n"
                              "security = wep\nkey = secretkey12345678\n");
  ASSERT_TRUE(std::holds_alternative<ScenarioError>(parsed));
  EXPECT_EQ(std::get<ScenarioError>(parsed).reason.find("secretkey"), std::string::npos);
}

}  // namespace
}  // namespace airhop::platform::wlan
