// The WLAN-API library's core on an in-memory WLAN API that counts handles and can fail any call.
#include "wlan/rvwlv/rvwlv_function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/core/text.h"
#include "platform/wlan/profile_xml.h"

namespace airhop::wlan {
namespace {

// The caller must keep bytes within ucSSID's size, because the memcpy is not bounded.
DOT11_SSID Ssid(std::string_view bytes) {
  DOT11_SSID s{};
  s.uSSIDLength = static_cast<ULONG>(bytes.size());
  std::memcpy(s.ucSSID, bytes.data(), bytes.size());
  return s;
}

// The entry starts zeroed, so the copied profile name ends with a NUL as long as it is shorter
// than the field.
WLAN_AVAILABLE_NETWORK Network(std::string_view ssid, DWORD type, DWORD flags = 0, const char16_t* profile = u"") {
  WLAN_AVAILABLE_NETWORK n{};
  std::u16string_view name(profile);
  std::copy(name.begin(), name.end(), n.strProfileName);
  n.dot11Ssid = Ssid(ssid);
  n.dot11BssType = type;
  n.dwFlags = flags;
  return n;
}

// Every call except CloseHandle counts toward State::calls, and the one whose count equals failAt
// fails. The State belongs to the fixture and outlives the fake.
class FakeWlanApi : public IWlanApi {
 public:
  struct State {
    std::vector<WLAN_AVAILABLE_NETWORK> networks;
    std::vector<WLAN_BSS_ENTRY> bss;
    WLAN_CONNECTION_ATTRIBUTES connection{};
    WLAN_RADIO_STATE radio{};
    // Tests shrink this to hand back a radio-state reply shorter than the full structure.
    std::size_t radioBytes = sizeof(WLAN_RADIO_STATE);
    BOOL autoconf = 1;
    std::u16string profileXml;
    std::vector<WlanConnectionParameters> connects;
    std::vector<WLAN_PHY_RADIO_STATE> radioSets;
    std::vector<std::pair<std::u16string, BOOL>> stored;
    // Holds the interface id of every counted interface call, which shows what ParseGuid produced.
    std::vector<std::string> ids;
    int calls = 0;
    int failAt = 0;  // the failAt-th call (CloseHandle aside) fails
    // Goes up on each successful open and down on each close. TearDown expects it back at 0.
    int openHandles = 0;
  };
  explicit FakeWlanApi(State* s) : s_(s) {}

  // A failing open changes no counter. Handles are numbered by the open count, so they are never
  // 0.
  DWORD OpenHandle(DWORD version, DWORD* negotiated, WlanHandle* handle) override {
    if (Fails()) return kErrorServiceNotActive;
    EXPECT_EQ(version, kWlanApiVersion2);
    *negotiated = version;
    *handle = static_cast<WlanHandle>(++s_->openHandles);
    return 0;
  }
  // Never fails and is not counted, so a failure sweep only covers the calls an export makes
  // itself.
  DWORD CloseHandle(WlanHandle) override {
    --s_->openHandles;
    return 0;
  }
  DWORD Scan(WlanHandle, const InterfaceId& id) override { return Call(id); }
  DWORD GetAvailableNetworkList(WlanHandle, const InterfaceId& id, DWORD flags,
                                std::vector<WLAN_AVAILABLE_NETWORK>* out) override {
    EXPECT_EQ(flags, 0u);
    if (DWORD e = Call(id)) return e;
    *out = s_->networks;
    return 0;
  }
  DWORD GetNetworkBssList(WlanHandle, const InterfaceId& id, const DOT11_SSID* ssid, DWORD type, BOOL security,
                          std::vector<WLAN_BSS_ENTRY>* out) override {
    EXPECT_EQ(ssid, nullptr);
    EXPECT_EQ(type, kDot11BssTypeAny);
    EXPECT_EQ(security, 0);
    if (DWORD e = Call(id)) return e;
    *out = s_->bss;
    return 0;
  }
  // Auto-configuration and RSSI come back as 4 bytes. The radio state comes back as radioBytes
  // bytes. Any other opcode gets kErrorNotSupported.
  DWORD QueryInterface(WlanHandle, const InterfaceId& id, DWORD opcode, std::vector<std::uint8_t>* data) override {
    if (DWORD e = Call(id)) return e;
    auto put = [&](const void* p, std::size_t n) { data->assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n); };
    LONG rssi = -57;
    switch (opcode) {
      case kWlanIntfOpcodeAutoconfEnabled: put(&s_->autoconf, 4); return 0;
      case kWlanIntfOpcodeCurrentConnection: put(&s_->connection, sizeof s_->connection); return 0;
      case kWlanIntfOpcodeRadioState: put(&s_->radio, s_->radioBytes); return 0;
      case kWlanIntfOpcodeRssi: put(&rssi, 4); return 0;
    }
    return kErrorNotSupported;
  }
  DWORD SetInterface(WlanHandle, const InterfaceId& id, DWORD opcode, const void* data, DWORD size) override {
    if (DWORD e = Call(id)) return e;
    // The comma expression copies the flag first and then returns 0.
    if (opcode == kWlanIntfOpcodeAutoconfEnabled && size == 4) return std::memcpy(&s_->autoconf, data, 4), 0;
    if (opcode == kWlanIntfOpcodeRadioState && size == sizeof(WLAN_PHY_RADIO_STATE)) {
      s_->radioSets.push_back(*static_cast<const WLAN_PHY_RADIO_STATE*>(data));
      return 0;
    }
    return kErrorInvalidParameter;
  }
  DWORD Connect(WlanHandle, const InterfaceId& id, const WlanConnectionParameters& p) override {
    if (DWORD e = Call(id)) return e;
    s_->connects.push_back(p);
    return 0;
  }
  DWORD Disconnect(WlanHandle, const InterfaceId& id) override { return Call(id); }
  // "Office" is the profile name the fixture gives its third network, the one GetProfile finds.
  DWORD GetProfile(WlanHandle, const InterfaceId& id, std::u16string_view name, std::u16string* xml) override {
    if (DWORD e = Call(id)) return e;
    EXPECT_EQ(name, u"Office");
    *xml = s_->profileXml;
    return 0;
  }
  DWORD SetProfile(WlanHandle, const InterfaceId& id, DWORD flags, std::u16string_view xml, BOOL overwrite,
                   DWORD*) override {
    if (DWORD e = Call(id)) return e;
    EXPECT_EQ(flags, 0u);
    s_->stored.emplace_back(std::u16string(xml), overwrite);
    return 0;
  }

 private:
  // calls starts at 0 and is incremented before the compare, so failAt 0 never fails and failAt k
  // fails exactly the k-th counted call.
  bool Fails() { return ++s_->calls == s_->failAt; }
  DWORD Call(const InterfaceId& id) {
    s_->ids.push_back(id);
    return Fails() ? kErrorGenFailure : 0;
  }
  State* s_;
};

class RvwlvTest : public ::testing::Test {
 protected:
  // s_ is declared before f_, so it is built first and outlives the object that holds the fake
  // pointing at it.
  RvwlvTest() : f_(std::make_unique<FakeWlanApi>(&s_)) {
    // The third network carries profile name "Office" and is the one GetProfile finds in the
    // fixture's default state.
    s_.networks = {Network("one", 1), Network("two", 2), Network("Office", 1, 3, u"Office")};
    WLAN_BSS_ENTRY e{};
    e.dot11Ssid = Ssid("one");
    s_.bss = {e, e};
    s_.connection.isState = kWlanInterfaceStateConnected;
    s_.connection.wlanAssociationAttributes.dot11Ssid = Ssid("Office");
    // Three PHYs start with both radios on, so power-on has nothing to do until a test turns PHY
    // 0's software radio off.
    s_.radio.dwNumberOfPhys = 3;
    for (DWORD i = 0; i < 3; ++i) s_.radio.PhyRadioState[i] = {i, kDot11RadioStateOn, kDot11RadioStateOn};
  }
  void TearDown() override { EXPECT_EQ(s_.openHandles, 0); }

  FakeWlanApi::State s_;
  CRVWLVFunction f_;
};

TEST_F(RvwlvTest, NetworkListIndexes) {
  // Starting count at -9 shows that the listing really writes it.
  int count = -9;
  ASSERT_EQ(f_.GetESSIDInfo("{wlan0}", -1, nullptr, &count), 1);
  EXPECT_EQ(count, 3);
  WLAN_AVAILABLE_NETWORK out;
  count = 0;
  EXPECT_EQ(f_.GetESSIDInfo("wlan0", 2, &out, &count), 1);  // size - 1: the last one
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.dot11Ssid.ucSSID), out.dot11Ssid.uSSIDLength), "Office");
  EXPECT_EQ(f_.GetESSIDInfo("wlan0", 3, &out, &count), 0);  // size
  EXPECT_EQ(f_.GetESSIDInfo("wlan0", 0, nullptr, &count), 0);
  EXPECT_EQ(f_.GetESSIDInfo("wlan0", -3, &out, &count), 0);
  // Only the listing reached the API, once, with "{wlan0}" parsed to "wlan0". The indexed reads
  // made no calls.
  EXPECT_EQ(s_.ids, std::vector<std::string>{"wlan0"});

  // -2 writes the state and only the SSID of `out`.
  std::memset(&out, 0xAA, sizeof out);
  // The 0xAA fill lets the loop below prove that every byte outside dot11Ssid is left as the
  // caller had it.
  ASSERT_EQ(f_.GetESSIDInfo("wlan0", -2, &out, &count), 1);
  EXPECT_EQ(count, static_cast<int>(kWlanInterfaceStateConnected));
  // 6 is the length of "Office", the SSID of the fixture's connection.
  EXPECT_EQ(out.dot11Ssid.uSSIDLength, 6u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
  for (std::size_t i = 0; i < sizeof out; ++i) {
    if (i >= offsetof(WLAN_AVAILABLE_NETWORK, dot11Ssid) && i < offsetof(WLAN_AVAILABLE_NETWORK, dot11BssType)) continue;
    ASSERT_EQ(bytes[i], 0xAA) << "byte " << i;
  }
  EXPECT_EQ(f_.network_count(), 3u);  // -2 keeps the cache
}

TEST_F(RvwlvTest, EitherListingEmptiesBothCaches) {
  int count = 0;
  ASSERT_EQ(f_.GetESSIDInfo("wlan0", -1, nullptr, &count), 1);
  ASSERT_EQ(f_.GetBSSIDInfo("wlan0", -1, nullptr, &count), 1);
  // 2 is the number of fixture BSS entries, and the network listing was emptied along the way.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f_.network_count(), 0u);
  WLAN_BSS_ENTRY e;
  EXPECT_EQ(f_.GetBSSIDInfo("wlan0", 1, &e, &count), 1);
  EXPECT_EQ(f_.GetBSSIDInfo("wlan0", 2, &e, &count), 0);
  ASSERT_EQ(f_.GetESSIDInfo("wlan0", -1, nullptr, nullptr), 1);
  EXPECT_EQ(f_.bss_count(), 0u);
  // A failed listing leaves both empty.
  s_.failAt = s_.calls + 2;
  EXPECT_EQ(f_.GetBSSIDInfo("wlan0", -1, nullptr, &count), 0);
  EXPECT_EQ(f_.network_count() + f_.bss_count(), 0u);
}

TEST(RvwlvGuid, ParseGuid) {
  const std::pair<const char*, const char*> cases[] = {
      {"{wlan0}", "wlan0"},
      {"wlan0", "wlan0"},
      {"{wlan0", "wlan0"},
      {"{ab}cd", "ab"},
      {"{12345678-1234-1234-1234-123456789012}", "12345678-1234-1234-1234-123456789012"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CRVWLVFunction::ParseGuid(in), out) << in;
  // With the leading "{" dropped, 41 characters remain and the brace sits at position 40, outside
  // the 38-character window, so the brace is kept.
  const std::string late = "{" + std::string(40, 'x') + "}";  // the brace lies past the 38 characters
  EXPECT_EQ(CRVWLVFunction::ParseGuid(late.c_str()), std::string(40, 'x') + "}");
  const std::string longId(100, 'y');
  EXPECT_EQ(CRVWLVFunction::ParseGuid(longId.c_str()), std::string(63, 'y'));
}

TEST_F(RvwlvTest, AdHocJoinSendsAWellFormedTemporaryProfile) {
  // The three SSIDs cover XML special characters, non-printable bytes and a full 32-byte name.
  const std::string ssids[] = {"a<b&\"c'>", std::string("\xff\x01", 2), std::string(32, 'z')};
  for (const std::string& ssid : ssids) {
    WLAN_AVAILABLE_NETWORK n = Network(ssid, kDot11BssTypeIndependent);
    ASSERT_EQ(f_.SetESSIDInfo("wlan0", &n), 1);
    const WlanConnectionParameters& p = s_.connects.back();
    EXPECT_EQ(p.connectionMode, kWlanConnectionModeTemporaryProfile);
    EXPECT_EQ(p.bssType, kDot11BssTypeIndependent);
    EXPECT_FALSE(p.ssid.has_value());
    const std::string text = platform::Utf16ToUtf8(p.profile);
    auto parsed = platform::wlan::ParseProfileXmlUtf8(text);
    ASSERT_TRUE(std::holds_alternative<platform::wlan::ProfileSpec>(parsed))
        << std::get<std::string>(parsed) << "\n" << text;
    const auto& profile = std::get<platform::wlan::ProfileSpec>(parsed);
    EXPECT_EQ(profile.ssid, ssid);
    EXPECT_EQ(profile.type, platform::wlan::BssType::kIndependent);
    EXPECT_FALSE(profile.autoConnect);
    EXPECT_EQ(profile.authentication, "open");
    EXPECT_EQ(profile.encryption, "none");
    EXPECT_NE(text.find("encoding=\"US-ASCII\""), std::string::npos);
    // Besides the newlines, the profile text may hold only printable ASCII, which matches its
    // declared encoding.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
  }
  const std::string first = platform::Utf16ToUtf8(s_.connects[0].profile);
  EXPECT_NE(first.find("<name>a&lt;b&amp;&quot;c&apos;&gt;</name>\n<SSIDConfig>"), std::string::npos) << first;
  EXPECT_NE(first.find("<hex>613C62262263273E</hex>\n<name>a&lt;b&amp;&quot;c&apos;&gt;</name>"), std::string::npos);
  // The second SSID is not printable, so its hex digits serve as the name.
  EXPECT_NE(platform::Utf16ToUtf8(s_.connects[1].profile).find("<name>FF01</name>"), std::string::npos);
}

TEST_F(RvwlvTest, InfrastructureJoinsByDiscoveryAndOtherTypesDoNothing) {
  WLAN_AVAILABLE_NETWORK n = Network("Office", kDot11BssTypeInfrastructure);
  n.dot11Ssid.uSSIDLength = 200;  // a length past the SSID field is cut to 32
  ASSERT_EQ(f_.SetESSIDInfo("wlan0", &n), 1);
  n.bSecurityEnabled = 1;
  ASSERT_EQ(f_.SetESSIDInfo("wlan0", &n), 1);
  ASSERT_EQ(s_.connects.size(), 2u);
  EXPECT_EQ(s_.connects[0].connectionMode, kWlanConnectionModeDiscoveryUnsecure);
  EXPECT_EQ(s_.connects[1].connectionMode, kWlanConnectionModeDiscoverySecure);
  EXPECT_EQ(s_.connects[1].ssid->uSSIDLength, 32u);
  EXPECT_EQ(s_.connects[1].bssType, kDot11BssTypeInfrastructure);
  EXPECT_TRUE(s_.connects[1].profile.empty());
  n.dot11BssType = kDot11BssTypeAny;
  // kDot11BssTypeAny takes the branch that returns 1 without opening a handle.
  EXPECT_EQ(f_.SetESSIDInfo("wlan0", &n), 1);
  EXPECT_EQ(s_.calls, 4);  // two opens and two connects: nothing for the third
  EXPECT_EQ(f_.SetESSIDInfo("wlan0", nullptr), 0);
  EXPECT_EQ(f_.SetESSIDInfo(nullptr, &n), 0);
}

TEST_F(RvwlvTest, ProfileOfTheConnectedNetwork) {
  s_.profileXml = u"<WLANProfile><name>Office</name></WLANProfile>";
  // The buffer is filled with 'x' so that both the zeroing and the copied text can be seen. 64
  // units make 128 bytes.
  std::vector<char16_t> xml(64, u'x');
  BOOL found = 7;
  ASSERT_EQ(f_.GetProfile("wlan0", xml.data(), static_cast<int>(xml.size() * 2), &found), 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::u16string(xml.data()), s_.profileXml);
  // Exactly the text and its NUL fit; one byte less does not, and nothing is handed over cut short.
  const int exact = static_cast<int>((s_.profileXml.size() + 1) * 2);
  EXPECT_EQ(f_.GetProfile("wlan0", xml.data(), exact, &found), 1);
  // One byte too few makes the call fail, and the zeroing already done leaves an empty string.
  EXPECT_EQ(f_.GetProfile("wlan0", xml.data(), exact - 1, &found), 0);
  EXPECT_EQ(std::u16string(xml.data()), u"");

  // With the connected bit gone, no network matches. The call still succeeds, but found is 0 and
  // the buffer is all zeros.
  s_.networks[2].dwFlags = kWlanAvailableNetworkHasProfile;  // not connected
  std::fill(xml.begin(), xml.end(), u'x');
  ASSERT_EQ(f_.GetProfile("wlan0", xml.data(), static_cast<int>(xml.size() * 2), &found), 1);
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(std::all_of(xml.begin(), xml.end(), [](char16_t c) { return c == 0; }));
}

TEST_F(RvwlvTest, SetProfileStoresOrConnectsByName) {
  // A non-zero store sends the text to SetProfile with overwrite 1, whatever the text contains.
  ASSERT_EQ(f_.SetProfile("wlan0", u"<x>", 1), 1);
  ASSERT_EQ(s_.stored.size(), 1u);
  EXPECT_EQ(s_.stored[0].second, 1);
  ASSERT_EQ(f_.SetProfile("wlan0", u"<WLANProfile><name>Office Net</name></WLANProfile>", 0), 1);
  EXPECT_EQ(s_.connects.back().connectionMode, kWlanConnectionModeProfile);
  EXPECT_EQ(s_.connects.back().profile, u"Office Net");
  EXPECT_EQ(s_.connects.back().bssType, kDot11BssTypeAny);
  const int calls = s_.calls;
  // There is no "</name>" here. The next case places the close tag past the 136-unit window, and
  // the one after passes a null text.
  EXPECT_EQ(f_.SetProfile("wlan0", u"<name>Office Net", 0), 0);
  const std::u16string far = u"<name>" + std::u16string(140, u'n') + u"</name>";
  EXPECT_EQ(f_.SetProfile("wlan0", far.c_str(), 0), 0);
  EXPECT_EQ(f_.SetProfile("wlan0", nullptr, 0), 0);
  EXPECT_EQ(s_.calls, calls);  // none of them reached the API
}

TEST_F(RvwlvTest, RadioStateAndPowerOn) {
  BOOL hw = 9, sw = 9;
  ASSERT_EQ(f_.GetWlanPower("wlan0", &hw, &sw), 1);
  EXPECT_EQ(hw, 1);
  EXPECT_EQ(sw, 1);
  EXPECT_EQ(f_.GetWlanPower("wlan0", &hw, nullptr), 0);
  // PHY 0's software radio is already on, so 0 is returned and no radio state is written.
  EXPECT_EQ(f_.SetWlanPowerOn("wlan0"), 0);  // already on: nothing changes
  EXPECT_TRUE(s_.radioSets.empty());

  s_.radio.PhyRadioState[0].dot11SoftwareRadioState = kDot11RadioStateOff;
  // Turning PHY 1's hardware off has no effect on what GetWlanPower reports, because only PHY 0 is
  // read.
  s_.radio.PhyRadioState[1].dot11HardwareRadioState = kDot11RadioStateOff;
  ASSERT_EQ(f_.GetWlanPower("wlan0", &hw, &sw), 1);
  EXPECT_EQ(sw, 0);
  ASSERT_EQ(f_.SetWlanPowerOn("wlan0"), 1);
  ASSERT_EQ(s_.radioSets.size(), 3u);
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(s_.radioSets[i].dwPhyIndex, i);
    EXPECT_EQ(s_.radioSets[i].dot11SoftwareRadioState, kDot11RadioStateOn);
  }
  // The reply is 12 bytes short of the full structure, and the exact-size check rejects it for
  // both exports.
  s_.radioBytes = sizeof(WLAN_RADIO_STATE) - 12;  // a reply for fewer PHYs does not count
  EXPECT_EQ(f_.GetWlanPower("wlan0", &hw, &sw), 0);
  EXPECT_EQ(f_.SetWlanPowerOn("wlan0"), 0);
}

TEST_F(RvwlvTest, SmallQueries) {
  LONG rssi = 0;
  ASSERT_EQ(f_.GetRssi("wlan0", &rssi), 1);
  EXPECT_EQ(rssi, -57);
  BOOL on = 0;
  // The fake keeps the written flag in its state, so the read that follows sees 0.
  ASSERT_EQ(f_.SetWlanAutoConfig("wlan0", 0), 1);
  ASSERT_EQ(f_.GetWlanAutoConfig("wlan0", &on), 1);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(f_.Scan("{wlan0}"), 1);
  EXPECT_EQ(f_.Disconnect("wlan0"), 1);
  EXPECT_EQ(f_.GetRssi("wlan0", nullptr), 0);
  EXPECT_EQ(f_.Scan(nullptr), 0);
}

// Every export, with each API call it makes failing in turn: the export reports 0 and no handle
// stays open.
TEST_F(RvwlvTest, EachFailingCallFailsTheExportAndClosesItsHandle) {
  // An ad hoc network makes SetESSIDInfo open a handle and connect, which gives the sweep calls to
  // fail.
  WLAN_AVAILABLE_NETWORK adhoc = Network("pj", kDot11BssTypeIndependent);
  // The short profile fits the 512-byte buffer, and the fixture's Office network gives GetProfile
  // a match.
  s_.profileXml = u"<x/>";
  std::vector<char16_t> xml(256);
  const std::vector<std::pair<const char*, std::function<int()>>> exports = {
      {"Scan", [&] { return f_.Scan("wlan0"); }},
      {"GetESSIDInfo -1", [&] { return f_.GetESSIDInfo("wlan0", -1, nullptr, nullptr); }},
      {"GetESSIDInfo -2", [&] { WLAN_AVAILABLE_NETWORK o; return f_.GetESSIDInfo("wlan0", -2, &o, nullptr); }},
      {"SetESSIDInfo", [&] { return f_.SetESSIDInfo("wlan0", &adhoc); }},
      {"GetWlanAutoConfig", [&] { BOOL on; return f_.GetWlanAutoConfig("wlan0", &on); }},
      {"SetWlanAutoConfig", [&] { return f_.SetWlanAutoConfig("wlan0", 1); }},
      {"Disconnect", [&] { return f_.Disconnect("wlan0"); }},
      {"GetProfile", [&] { BOOL found; return f_.GetProfile("wlan0", xml.data(), 512, &found); }},
      {"SetProfile 1", [&] { return f_.SetProfile("wlan0", u"<x/>", 1); }},
      {"SetProfile 0", [&] { return f_.SetProfile("wlan0", u"<name>n</name>", 0); }},
      {"GetRssi", [&] { LONG r; return f_.GetRssi("wlan0", &r); }},
      {"GetBSSIDInfo", [&] { return f_.GetBSSIDInfo("wlan0", -1, nullptr, nullptr); }},
      {"GetWlanPower", [&] { BOOL a, b; return f_.GetWlanPower("wlan0", &a, &b); }},
      {"SetWlanPowerOn", [&] {
         // The radio state is set again on every run so that power-on always passes the already-on
         // check and reaches its writes.
         s_.radio.PhyRadioState[0].dot11SoftwareRadioState = kDot11RadioStateOff;
         return f_.SetWlanPowerOn("wlan0");
       }},
  };
  for (const auto& [name, call] : exports) {
    s_.failAt = 0;
    s_.calls = 0;
    // A clean run first counts the calls the export makes: at least the open plus one more.
    ASSERT_EQ(call(), 1) << name;
    const int calls = s_.calls;
    ASSERT_GE(calls, 2) << name;
    // Each counted call is made to fail in turn. Every such run must return 0 and must leave no
    // handle open.
    for (int k = 1; k <= calls; ++k) {
      s_.calls = 0;
      s_.failAt = k;
      EXPECT_EQ(call(), 0) << name << " with call " << k << " failing";
      EXPECT_EQ(s_.openHandles, 0) << name << " with call " << k << " failing";
    }
  }
}

}  // namespace
}  // namespace airhop::wlan
