// The WLAN-API library on NetworkManager: its core (CRVWLVFunction) on NmWlanApi against
// NetworkManager's stand-in on a private system bus, and KVP_RVWLV.so choosing it at run time.
#include "wlan/rvwlv/nm_wlan_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/core/text.h"
#include "platform/wlan/profile_xml.h"
#include "tests/support/child_process.h"
#include "tests/support/nm_stand_in.h"
#include "tests/support/temp_sysroot.h"
#include "wlan/abi/rvwlv.h"
#include "wlan/rvwlv/rvwlv_function.h"

namespace airhop::wlan {
namespace {

namespace sim = platform::wlan;
using testing::NmStandIn;

constexpr char kWpaKey[] = "correct horse battery";
constexpr char kWepKey[] = "abcde";
constexpr char kHomeKey[] = "home sweet home";

// Reads exactly uSSIDLength bytes, because ucSSID carries no terminator. An SSID of the full 32
// bytes therefore converts whole.
std::string SsidOf(const DOT11_SSID& s) { return std::string(reinterpret_cast<const char*>(s.ucSSID), s.uSSIDLength); }

// Builds the SSID field of a connect request from plain text, copying the bytes without a
// terminator. The zero-initialised struct leaves the rest of ucSSID as zeros.
DOT11_SSID Dot11(std::string_view text) {
  DOT11_SSID s{};
  s.uSSIDLength = static_cast<ULONG>(text.size());
  std::memcpy(s.ucSSID, text.data(), text.size());
  return s;
}

// Renders a profile the way a caller of WlanSetProfile or a temporary-profile connect would supply
// it. Auto-connect is off, so the profile never joins by itself.
std::u16string ProfileXml(const std::string& name, const std::string& ssid, sim::BssType type,
                          const std::string& auth, const std::string& enc, const std::string& key) {
  sim::ProfileSpec p;
  p.name = name;
  p.ssid = ssid;
  p.type = type;
  p.autoConnect = false;
  p.authentication = auth;
  p.encryption = enc;
  // An empty key leaves the profile with no key section at all, which is how open networks and the
  // "no key" failure case are expressed.
  if (!key.empty()) {
    p.key = key;
    // WEP keys go in as a raw network key; every other encryption takes a passphrase.
    p.keyType = enc == "WEP" ? "networkKey" : "passPhrase";
  }
  return platform::Utf8ToUtf16(sim::RenderProfileXml(p, true));
}

class NmWlanApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a NetworkManager on the private bus, every test is skipped, not failed, and the
    // reason is reported.
    if (!nm_.ready()) GTEST_SKIP() << nm_.error();
    // The PC's adapter, with the user's own network joined; a second adapter elsewhere.
    Must("adapter wlan0 02:00:00:00:01:01");
    Must("adapter wlan1 02:00:00:00:01:02");
    // Office is served by two BSSs, office1 at quality 80 and office2 at 40, so the listings must
    // merge them into one network.
    Must(std::string("network wlan0 office1 Office 02:00:00:00:02:01 infra 2412 80 wpa '") + kWpaKey + "'");
    Must(std::string("network wlan0 office2 Office 02:00:00:00:02:02 infra 2437 40 wpa '") + kWpaKey + "'");
    Must("network wlan0 cafe Cafe 02:00:00:00:02:03 infra 5180 60 open");
    Must(std::string("network wlan0 lab OldLab 02:00:00:00:02:04 infra 2462 50 wep ") + kWepKey);
    Must("network wlan0 proj AH-Proj 02:00:00:00:02:05 adhoc 2412 70 open");
    Must(std::string("network wlan0 adwep AdhocWep 02:00:00:00:02:06 adhoc 2412 30 wep ") + kWepKey);
    Must(std::string("network wlan0 adwpa AdhocWpa 02:00:00:00:02:07 adhoc 2412 20 wpa '") + kWpaKey + "'");
    Must(std::string("network wlan0 home HomeNet 02:00:00:00:02:08 infra 2412 90 wpa '") + kHomeKey + "'");
    Must("network wlan1 other Elsewhere 02:00:00:00:03:01 infra 2412 55 open");
    // The "stored" command answers with the connection's identifier, and the next command
    // activates the connection by that identifier. The user therefore starts joined to Home on
    // wlan0.
    const std::string home = Must(std::string("stored Home HomeNet infra '") + kHomeKey + "'");
    Must("activate " + home + " wlan0");
    // ASSERT ends SetUp here, so no test runs unless Home is really active.
    ASSERT_EQ(nm_.Control("active wlan0"), "Home");
  }

  std::string Must(const std::string& command) {
    std::string answer = nm_.Control(command);
    // rfind with position 0 only matches at the start, so this checks that the answer does not
    // begin with "error:". The answer is still returned so callers can use the identifiers it
    // carries.
    EXPECT_EQ(answer.rfind("error:", 0), std::string::npos) << command << ": " << answer;
    return answer;
  }

  // What NetworkManager holds once the suite has given everything back.
  void ExpectGivenBack() {
    EXPECT_EQ(nm_.Control("active wlan0"), "Home");
    EXPECT_EQ(nm_.Control("connections"), "Home\t-1");  // the user's own one only
    // An empty answer means nothing the suite did was written to disk.
    EXPECT_EQ(nm_.Control("disk-writes"), "");
  }

  // Opens and closes its own handle, so it can run between library calls without disturbing their
  // state. It also stores the joined SSID in connected_ for the caller to check next.
  DWORD State(IWlanApi& api) {
    WlanHandle h = 0;
    DWORD version = 0;
    EXPECT_EQ(api.OpenHandle(2, &version, &h), kErrorSuccess);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(api.QueryInterface(h, "wlan0", kWlanIntfOpcodeCurrentConnection, &data), kErrorSuccess);
    api.CloseHandle(h);
    WLAN_CONNECTION_ATTRIBUTES a{};
    // If the returned buffer has an unexpected size, the attributes stay zeroed, giving an empty
    // connected_ and a state of 0.
    if (data.size() == sizeof a) std::memcpy(&a, data.data(), sizeof a);
    connected_ = SsidOf(a.wlanAssociationAttributes.dot11Ssid);
    return a.isState;
  }

  NmStandIn nm_;
  std::string connected_;
};

TEST_F(NmWlanApiTest, ListsNetworksAndBssesWithTheirStrengths) {
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(5000));
  ASSERT_EQ(fn.Scan("{wlan0}"), 1);
  int count = 0;
  ASSERT_EQ(fn.GetESSIDInfo("wlan0", -1, nullptr, &count), 1);
  // wlan0 has 8 BSSs, and the two named Office collapse into one network, leaving 7.
  ASSERT_EQ(count, 7);  // Office's two BSSs are one network
  std::map<std::string, WLAN_AVAILABLE_NETWORK> byName;
  for (int i = 0; i < count; ++i) {
    WLAN_AVAILABLE_NETWORK n{};
    ASSERT_EQ(fn.GetESSIDInfo("wlan0", i, &n, nullptr), 1);
    byName[SsidOf(n.dot11Ssid)] = n;
  }
  const auto& office = byName["Office"];
  EXPECT_EQ(office.uNumberOfBssids, 2u);
  // Office reports 80, the quality of office1, its stronger BSS, not that of office2 at 40.
  EXPECT_EQ(office.wlanSignalQuality, 80u);
  EXPECT_TRUE(office.bSecurityEnabled);
  EXPECT_EQ(office.dot11DefaultAuthAlgorithm, kDot11AuthAlgoRsnaPsk);
  EXPECT_EQ(office.dot11BssType, kDot11BssTypeInfrastructure);
  EXPECT_EQ(byName["AH-Proj"].dot11BssType, kDot11BssTypeIndependent);
  EXPECT_FALSE(byName["AH-Proj"].bSecurityEnabled);
  EXPECT_EQ(byName["OldLab"].dot11DefaultCipherAlgorithm, kDot11CipherAlgoWep);
  const auto& home = byName["HomeNet"];
  // Home is both joined and backed by a NetworkManager connection, so both flags are set and the
  // profile name is the connection's name.
  EXPECT_EQ(home.dwFlags, kWlanAvailableNetworkConnected | kWlanAvailableNetworkHasProfile);
  EXPECT_EQ(platform::Utf16ToUtf8(home.strProfileName), "Home");
  EXPECT_EQ(byName.count("Elsewhere"), 0u);  // another adapter's

  ASSERT_EQ(fn.GetBSSIDInfo("wlan0", -1, nullptr, &count), 1);
  // Unlike the network list, the BSS list keeps both Office BSSs: 8 entries.
  ASSERT_EQ(count, 8);
  EXPECT_EQ(fn.network_count(), 0u);  // a BSS listing empties the network cache
  bool sawOffice1 = false, sawProjector = false;
  for (int i = 0; i < count; ++i) {
    WLAN_BSS_ENTRY e{};
    ASSERT_EQ(fn.GetBSSIDInfo("wlan0", i, &e, nullptr), 1);
    const std::uint8_t office1[6] = {2, 0, 0, 0, 2, 1};
    if (std::memcmp(e.dot11Bssid, office1, 6) == 0) {
      sawOffice1 = true;
      // The expected values follow rssi = quality / 2 − 100. Quality 80 gives −60 here, and
      // quality 70 gives −65 for AH-Proj.
      EXPECT_EQ(e.lRssi, -60);
      EXPECT_EQ(e.uLinkQuality, 80u);
      EXPECT_EQ(e.usCapabilityInformation, 0x0011);  // ESS, privacy
      // The adapter is configured with 2412 MHz, and the centre frequency is reported in kHz:
      // 2412000.
      EXPECT_EQ(e.ulChCenterFrequency, 2412000u);
    }
    if (SsidOf(e.dot11Ssid) == "AH-Proj") {
      sawProjector = true;
      EXPECT_EQ(e.usCapabilityInformation, 0x0002);  // IBSS, no privacy
      EXPECT_EQ(e.lRssi, -65);
    }
  }
  EXPECT_TRUE(sawOffice1 && sawProjector);

  ASSERT_EQ(fn.GetESSIDInfo("wlan1", -1, nullptr, &count), 1);
  EXPECT_EQ(count, 1);
  // An unknown adapter name makes Scan report failure (0), not an empty list.
  EXPECT_EQ(fn.Scan("wlan9"), 0);  // no such adapter
}

TEST_F(NmWlanApiTest, AScanThatDoesNotFinishLeavesTheLastListAndARefusalFails) {
  // A 300 ms scan timeout keeps the "stuck" case short.
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(300));
  const struct {
    const char* behaviour;
    int result;
  } cases[] = {{"stuck", 1}, {"busy", 1}, {"denied", 0}, {"ok", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Must(std::string("scan wlan0 ") + c.behaviour);
    EXPECT_EQ(fn.Scan("wlan0"), c.result);
    int count = 0;
    ASSERT_EQ(fn.GetESSIDInfo("wlan0", -1, nullptr, &count), 1);
    EXPECT_EQ(count, 7);
  }
}

struct JoinCase {
  const char* name;
  const char* ssid;
  sim::BssType type;
  const char* auth;
  const char* enc;
  const char* key;
  bool joins;
};

TEST_F(NmWlanApiTest, JoinsWithATemporaryProfileAndGivesEverythingBack) {
  const JoinCase cases[] = {
      {"open infrastructure", "Cafe", sim::BssType::kInfrastructure, "open", "none", "", true},
      {"WEP infrastructure", "OldLab", sim::BssType::kInfrastructure, "open", "WEP", kWepKey, true},
      {"WPA infrastructure", "Office", sim::BssType::kInfrastructure, "WPA2PSK", "AES", kWpaKey, true},
      {"open ad hoc", "AH-Proj", sim::BssType::kIndependent, "open", "none", "", true},
      {"WEP ad hoc", "AdhocWep", sim::BssType::kIndependent, "open", "WEP", kWepKey, true},
      {"WPA ad hoc", "AdhocWpa", sim::BssType::kIndependent, "WPA2PSK", "AES", kWpaKey, true},
      {"wrong WPA key", "Office", sim::BssType::kInfrastructure, "WPA2PSK", "AES", "not the key", false},
      {"wrong WEP key", "OldLab", sim::BssType::kInfrastructure, "open", "WEP", "zzzzz", false},
      {"no key for a secured network", "Office", sim::BssType::kInfrastructure, "open", "none", "", false},
      {"ad hoc asked of an infrastructure network", "Cafe", sim::BssType::kIndependent, "open", "none", "", false},
  };
  // One NmWlanApi serves every case, so the restore check after each case also shows that one case
  // leaves nothing behind for the next.
  NmWlanApi api(5000);
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    WlanHandle h = 0;
    DWORD version = 0;
    ASSERT_EQ(api.OpenHandle(2, &version, &h), kErrorSuccess);
    WlanConnectionParameters p;
    p.connectionMode = kWlanConnectionModeTemporaryProfile;
    // The temporary profile is named "t-" plus the SSID, which is the name the connection listing
    // below must show.
    p.profile = ProfileXml(std::string("t-") + c.ssid, c.ssid, c.type, c.auth, c.enc, c.key);
    p.bssType = c.type == sim::BssType::kIndependent ? kDot11BssTypeIndependent : kDot11BssTypeInfrastructure;
    // Connect reports success even for the cases that cannot join. Whether the join succeeded
    // shows only in the interface state read afterwards.
    EXPECT_EQ(api.Connect(h, "wlan0", p), kErrorSuccess);
    api.CloseHandle(h);
    if (c.joins) {
      EXPECT_EQ(State(api), kWlanInterfaceStateConnected);
      EXPECT_EQ(connected_, c.ssid);
    } else {
      EXPECT_EQ(State(api), kWlanInterfaceStateDisconnected);
    }
    // Held in memory only, not activated by NetworkManager by itself, and without IPv4 of its own.
    EXPECT_EQ(nm_.Control("connections"), std::string("Home\t-1\nt-") + c.ssid + "\t34");
    // "disabled" is the IPv4 method expected of the suite's connection, and the mode follows the
    // BSS type asked for. So the failing ad hoc request on Cafe still yields an adhoc connection.
    EXPECT_EQ(nm_.Control(std::string("mode t-") + c.ssid),
              std::string(c.type == sim::BssType::kIndependent ? "adhoc" : "infrastructure") + " disabled");

    // Each case disconnects on a fresh handle, because the connect handle is already closed.
    ASSERT_EQ(api.OpenHandle(2, &version, &h), kErrorSuccess);
    EXPECT_EQ(api.Disconnect(h, "wlan0"), kErrorSuccess);
    api.CloseHandle(h);
    ExpectGivenBack();
  }
}

TEST_F(NmWlanApiTest, FastStartSwitchesToTheProjectorAndRestores) {
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(5000));
  // Saving: the profile of the network joined now, key included for root.
  std::vector<char16_t> saved(0x4000);
  BOOL found = 0;
  // The size argument is in bytes: 0x4000 char16_t elements at 2 bytes each.
  ASSERT_EQ(fn.GetProfile("wlan0", saved.data(), static_cast<int>(saved.size() * 2), &found), 1);
  ASSERT_TRUE(found);
  const std::string savedXml = platform::Utf16ToUtf8(saved.data());
  EXPECT_NE(savedXml.find("<name>Home</name>"), std::string::npos) << savedXml;
  EXPECT_NE(savedXml.find(kHomeKey), std::string::npos);

  // Switching: the ad hoc request the main program makes; a retry makes a second attempt.
  WLAN_AVAILABLE_NETWORK request{};
  request.dot11Ssid = Dot11("AH-Proj");
  request.dot11BssType = kDot11BssTypeIndependent;
  // The same request is repeated so that the restore has to cope with one switch replacing an
  // earlier one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_EQ(fn.SetESSIDInfo("wlan0", &request), 1);
    int state = 0;
    WLAN_AVAILABLE_NETWORK current{};
    // Index −2 asks for the network currently joined, with the interface state returned through
    // the count argument.
    ASSERT_EQ(fn.GetESSIDInfo("wlan0", -2, &current, &state), 1);
    EXPECT_EQ(state, static_cast<int>(kWlanInterfaceStateConnected));
    EXPECT_EQ(SsidOf(current.dot11Ssid), "AH-Proj");
  }
  // Only one AH-Proj connection remains after two attempts, so the second replaced the first
  // instead of adding another.
  EXPECT_EQ(nm_.Control("connections"), "Home\t-1\nAH-Proj\t34");
  LONG rssi = 0;
  ASSERT_EQ(fn.GetRssi("wlan0", &rssi), 1);
  EXPECT_EQ(rssi, -65);

  // Restoring gives the user's network back, even though the second attempt replaced the first.
  ASSERT_EQ(fn.Disconnect("wlan0"), 1);
  ExpectGivenBack();
}

TEST_F(NmWlanApiTest, ANetworkThatVanishesLeavesTheAdapterDisconnected) {
  // A separate NmWlanApi reads the state. Both instances see the same NetworkManager, so what fn
  // did is visible through api.
  NmWlanApi api(5000);
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(5000));
  WLAN_AVAILABLE_NETWORK request{};
  request.dot11Ssid = Dot11("AH-Proj");
  request.dot11BssType = kDot11BssTypeIndependent;
  ASSERT_EQ(fn.SetESSIDInfo("wlan0", &request), 1);
  ASSERT_EQ(State(api), kWlanInterfaceStateConnected);
  // Removes the AH-Proj access point while it is joined, which drops the association.
  Must("vanish wlan0 proj");
  EXPECT_EQ(State(api), kWlanInterfaceStateDisconnected);
  int count = 0;
  ASSERT_EQ(fn.GetESSIDInfo("wlan0", -1, nullptr, &count), 1);
  for (int i = 0; i < count; ++i) {
    WLAN_AVAILABLE_NETWORK n{};
    ASSERT_EQ(fn.GetESSIDInfo("wlan0", i, &n, nullptr), 1);
    EXPECT_NE(SsidOf(n.dot11Ssid), "AH-Proj");
  }
  // A second switch to it fails to associate; the restore still gives everything back.
  ASSERT_EQ(fn.SetESSIDInfo("wlan0", &request), 1);
  EXPECT_EQ(State(api), kWlanInterfaceStateDisconnected);
  ASSERT_EQ(fn.Disconnect("wlan0"), 1);
  ExpectGivenBack();
}

TEST_F(NmWlanApiTest, TheNextRunGivesBackWhatAKilledRunLeft) {
  {
    // A run that switched and was killed before its restore: only NetworkManager remembers.
    CRVWLVFunction killed(std::make_unique<NmWlanApi>(5000));
    WLAN_AVAILABLE_NETWORK request{};
    request.dot11Ssid = Dot11("AH-Proj");
    request.dot11BssType = kDot11BssTypeIndependent;
    ASSERT_EQ(killed.SetESSIDInfo("wlan0", &request), 1);
    ASSERT_EQ(nm_.Control("active wlan0"), "AH-Proj");
  }
  // A fresh instance has no memory of the earlier one. Its restore has to rely on the owner and
  // previous-connection records kept in NetworkManager's user data.
  CRVWLVFunction next(std::make_unique<NmWlanApi>(5000));
  ASSERT_EQ(next.Disconnect("wlan0"), 1);
  ExpectGivenBack();
  // With nothing of ours left, a further restore leaves the user's network joined: NetworkManager
  // is where the WLAN service's own profiles would have taken the adapter back to.
  ASSERT_EQ(next.Disconnect("wlan0"), 1);
  ExpectGivenBack();
}

TEST_F(NmWlanApiTest, StoredProfilesStayInMemoryAndOnlyRootReadsTheirKeys) {
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(5000));
  const std::u16string office =
      ProfileXml("Office-AH", "Office", sim::BssType::kInfrastructure, "WPA2PSK", "AES", kWpaKey);
  // With 1 the profile is only stored, and it appears as an in-memory connection next to Home.
  ASSERT_EQ(fn.SetProfile("wlan0", office.c_str(), 1), 1);
  EXPECT_EQ(nm_.Control("connections"), "Home\t-1\nOffice-AH\t34");
  // A restore before any switch deletes the stored profile and leaves the user's network up.
  ASSERT_EQ(fn.Disconnect("wlan0"), 1);
  ExpectGivenBack();
  ASSERT_EQ(fn.SetProfile("wlan0", office.c_str(), 1), 1);
  // Storing the same name again replaces the suite's own connection, whereas a name belonging to
  // the user's connection is refused below.
  ASSERT_EQ(fn.SetProfile("wlan0", office.c_str(), 1), 1);  // overwriting our own
  // The user's own connection is never overwritten.
  const std::u16string home = ProfileXml("Home", "HomeNet", sim::BssType::kInfrastructure, "open", "none", "");
  EXPECT_EQ(fn.SetProfile("wlan0", home.c_str(), 1), 0);

  // With 0 the profile is stored and then activated by its name.
  ASSERT_EQ(fn.SetProfile("wlan0", office.c_str(), 0), 1);  // connect by its name
  EXPECT_EQ(nm_.Control("active wlan0"), "Office-AH");

  std::vector<char16_t> xml(0x4000);
  BOOL found = 0;
  ASSERT_EQ(fn.GetProfile("wlan0", xml.data(), static_cast<int>(xml.size() * 2), &found), 1);
  ASSERT_TRUE(found);
  EXPECT_NE(platform::Utf16ToUtf8(xml.data()).find(kWpaKey), std::string::npos);
  // Anyone else reads the profile without its key.
  testing::ChildProcess other([] {
    // The group is dropped first, since a process that has already left root can no longer change
    // its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    CRVWLVFunction theirs(std::make_unique<NmWlanApi>(5000));
    std::vector<char16_t> text(0x4000);
    BOOL got = 0;
    if (theirs.GetProfile("wlan0", text.data(), static_cast<int>(text.size() * 2), &got) != 1 || !got) return 11;
    const std::string utf8 = platform::Utf16ToUtf8(text.data());
    if (utf8.find("Office-AH") == std::string::npos) return 12;
    // Neither the key itself nor a keyMaterial element may appear.
    return utf8.find(kWpaKey) == std::string::npos && utf8.find("keyMaterial") == std::string::npos ? 0 : 13;
  });
  // Without root, the child cannot change identity and exits 10, so its result is only checked
  // when running as root.
  if (::geteuid() == 0) EXPECT_EQ(other.Wait(), 0);

  ASSERT_EQ(fn.Disconnect("wlan0"), 1);
  ExpectGivenBack();
}

TEST_F(NmWlanApiTest, RadioAndAutomaticConfiguration) {
  CRVWLVFunction fn(std::make_unique<NmWlanApi>(5000));
  BOOL hardware = 0, software = 0, on = 0;
  ASSERT_EQ(fn.GetWlanPower("wlan0", &hardware, &software), 1);
  EXPECT_TRUE(hardware && software);
  // Returns 0 when the software radio is already on, so 0 here does not mean an error.
  EXPECT_EQ(fn.SetWlanPowerOn("wlan0"), 0);  // already on

  ASSERT_EQ(fn.SetWlanAutoConfig("wlan0", 0), 1);
  EXPECT_EQ(nm_.Control("autoconnect wlan0"), "0");
  ASSERT_EQ(fn.GetWlanAutoConfig("wlan0", &on), 1);
  EXPECT_FALSE(on);

  NmWlanApi api(5000);
  WlanHandle h = 0;
  DWORD version = 0;
  ASSERT_EQ(api.OpenHandle(2, &version, &h), kErrorSuccess);
  // In order: PHY index 0, software radio off, hardware radio on.
  const WLAN_PHY_RADIO_STATE off{0, kDot11RadioStateOff, kDot11RadioStateOn};
  ASSERT_EQ(api.SetInterface(h, "wlan0", kWlanIntfOpcodeRadioState, &off, sizeof off), kErrorSuccess);
  api.CloseHandle(h);
  ASSERT_EQ(fn.GetWlanPower("wlan0", &hardware, &software), 1);
  EXPECT_FALSE(software);
  // Now that the software radio is off, turning it on succeeds with 1.
  EXPECT_EQ(fn.SetWlanPowerOn("wlan0"), 1);
  ASSERT_EQ(fn.GetWlanPower("wlan0", &hardware, &software), 1);
  EXPECT_TRUE(software);
}

TEST_F(NmWlanApiTest, WithoutNetworkManagerTheServiceIsNotActive) {
  nm_.StopNetworkManager();
  NmWlanApi api(5000);
  WlanHandle h = 0;
  DWORD version = 0;
  // With NetworkManager gone, opening a handle fails the same way it would without the WLAN
  // service.
  EXPECT_EQ(api.OpenHandle(2, &version, &h), kErrorServiceNotActive);
}

TEST_F(NmWlanApiTest, TheLibraryChoosesNetworkManagerWhenItIsOnTheBus) {
  testing::TempSysRoot root;  // no simulation below this root
  // RTLD_NOW resolves every symbol at load, so a missing one fails here with dlerror's message.
  // RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* library = ::dlopen(KVP_RVWLV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto info = reinterpret_cast<RVWLV_GetESSIDInfo_Fn>(::dlsym(library, "RVWLV_GetESSIDInfo"));
  ASSERT_NE(info, nullptr);
  int count = 0;
  EXPECT_EQ(info("wlan0", -1, nullptr, &count), 1);
  EXPECT_EQ(count, 7);
  // NetworkManager gone and no simulation: the next call is refused as without the WLAN service.
  nm_.StopNetworkManager();
  count = 0;
  // The same exported function, with no simulation and no NetworkManager available, now fails with
  // 0.
  EXPECT_EQ(info("wlan0", -1, nullptr, &count), 0);
  ::dlclose(library);
}

}  // namespace
}  // namespace airhop::wlan
