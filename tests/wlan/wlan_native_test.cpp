// The WLAN-API library end to end: the simulation as root in a network namespace of the test's own,
// the library loaded by absolute path in a process of a user who is not root, and every join seen
// independently (the kernel's carrier, the network's bridge, a ping to a host on it).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/net/icmp_echo.h"
#include "tests/platform/netns.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"
#include "tests/wlan/wlan_world.h"
#include "wlan/abi/rvwlv.h"

namespace airhop::wlan {
namespace {

using testing::RunProgram;
using testing::WaitUntil;
using testing::WlanWorld;

// The user the library runs as in every child, and the one the world is built to admit; its number
// must match the uid=4101 written in the request log lines the tests look for.
constexpr uid_t kUser = 4101;

// SSIDs are given as hex bytes, so the ones the tests join can hold XML-special and non-UTF-8
// bytes. The office network has two profiles of the same SSID (Good and Bad) that differ only in
// their key, and the hosts give each network a peer to ping.
constexpr char kScenario[] = R"(
[adapter wlan0]
mac = 02:00:00:00:01:01
phys = 2
[network office]
ssid = 4f6666696365
bssid = 02:00:00:00:02:01
security = wpa2psk
key = office-key-2024
rssi = -60
[network cafe]
ssid = 43616665
bssid = 02:00:00:00:02:02
rssi = -70
[network pj1]
ssid = 613c62262263273e
bssid = 02:00:00:00:02:03
type = ibss
rssi = -45
[network pj2]
ssid = ff01
bssid = 02:00:00:00:02:04
type = ibss
rssi = -50
[profile wlan0 Good]
ssid = 4f6666696365
mode = manual
authentication = WPA2PSK
encryption = AES
key = office-key-2024
[profile wlan0 Bad]
ssid = 4f6666696365
mode = manual
authentication = WPA2PSK
encryption = AES
key = wrong-key-2024
[host pj1]
network = pj1
address = 192.0.2.3/24
[host pj2]
network = pj2
address = 192.0.2.5/24
[host gw]
network = office
address = 198.51.100.1/24
)";

// The library's exports, bound by name from its absolute path.
struct Library {
  // Set by Load and closed only where the test process itself loads the library; the children
  // leave it open until they exit.
  void* handle = nullptr;
  // The function pointers have no initial value: when Load returns false, the exports after the
  // first missing one stay unset and must not be called.
  RVWLV_Scan_Fn Scan;
  RVWLV_GetESSIDInfo_Fn GetESSIDInfo;
  RVWLV_SetESSIDInfo_Fn SetESSIDInfo;
  RVWLV_Disconnect_Fn Disconnect;
  RVWLV_GetProfile_Fn GetProfile;
  RVWLV_SetProfile_Fn SetProfile;
  RVWLV_GetBSSIDInfo_Fn GetBSSIDInfo;
  RVWLV_GetWlanPower_Fn GetWlanPower;
  RVWLV_SetWlanPowerOn_Fn SetWlanPowerOn;
  RVWLV_GetRssi_Fn GetRssi;

  bool Load() {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
    // the first call into the library.
    handle = ::dlopen(KVP_RVWLV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    // Casts to each field's own pointer type through decltype, so one lambda binds all ten
    // exports; the && chain stops at the first name that is not found.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      return fn != nullptr;
    };
    return bind(Scan, "RVWLV_Scan") && bind(GetESSIDInfo, "RVWLV_GetESSIDInfo") &&
           bind(SetESSIDInfo, "RVWLV_SetESSIDInfo") && bind(Disconnect, "RVWLV_Disconnect") &&
           bind(GetProfile, "RVWLV_GetProfile") && bind(SetProfile, "RVWLV_SetProfile") &&
           bind(GetBSSIDInfo, "RVWLV_GetBSSIDInfo") && bind(GetWlanPower, "RVWLV_GetWlanPower") &&
           bind(SetWlanPowerOn, "RVWLV_SetWlanPowerOn") && bind(GetRssi, "RVWLV_GetRssi");
  }
};

// Runs `body` with the library in a child process of kUser; the child's exit code (0: every step
// held; otherwise the number of the step that did not).
int AsUser(const std::function<int(Library&)>& body) {
  // The body runs in a forked child, so setuid below never changes the test process, and a crash
  // shows up only as the child's exit code.
  testing::ChildProcess child([&]() -> int {
    // Groups go first and the gid before the uid, because once the uid is no longer root the
    // process may not change either. 200 and 201 lie outside the step numbers the bodies return.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) return 200;
    Library lib;
    if (!lib.Load()) return 201;
    return body(lib);
  });
  return child.Wait();
}

std::string SsidOf(const WLAN_AVAILABLE_NETWORK& n) {
  // The SSID is a counted byte array, not a NUL-terminated string, so the length field bounds it
  // and bytes like 0xff or NUL are kept.
  return std::string(reinterpret_cast<const char*>(n.dot11Ssid.ucSSID), n.dot11Ssid.uSSIDLength);
}

// The current connection as -2 reports it: the state, and the SSID.
int State(Library& lib, std::string* ssid = nullptr) {
  WLAN_AVAILABLE_NETWORK out{};
  int state = -1;
  // Index -2 asks for the current connection; the last argument receives its state rather than a
  // count. -1 means the call itself failed.
  if (!lib.GetESSIDInfo("{wlan0}", -2, &out, &state)) return -1;
  if (ssid != nullptr) *ssid = SsidOf(out);
  return state;
}

// Lists the networks and joins the first one with that SSID; 0 when nothing was found or it failed.
int Join(Library& lib, const std::string& ssid) {
  int count = 0;
  // Index -1 with no output buffer only fills `count` with the number of listed networks.
  if (!lib.GetESSIDInfo("wlan0", -1, nullptr, &count)) return 0;
  for (int i = 0; i < count; ++i) {
    WLAN_AVAILABLE_NETWORK n;
    // The first listed network with the SSID wins, so for the office SSID, which is listed twice,
    // the earlier entry is joined.
    if (lib.GetESSIDInfo("wlan0", i, &n, nullptr) && SsidOf(n) == ssid) return lib.SetESSIDInfo("wlan0", &n);
  }
  return 0;
}

// An empty `netns` runs ip in the caller's own namespace; LOWER_UP in the JSON flags is the
// kernel's carrier.
bool Carrier(const std::string& netns, const std::string& link) {
  std::string json;
  std::vector<std::string> argv = {"/usr/sbin/ip"};
  if (!netns.empty()) argv.insert(argv.end(), {"-n", netns});
  argv.insert(argv.end(), {"-j", "link", "show", "dev", link});
  return RunProgram(argv, &json) == 0 && json.find("\"LOWER_UP\"") != std::string::npos;
}

// Within that network's namespace the joined side's wp0 must be both enslaved to br0 and carrying,
// so a link that exists but is not attached to the bridge does not count.
bool OnBridge(WlanWorld& world, const std::string& network) {
  std::string json;
  return RunProgram({"/usr/sbin/ip", "-n", world.NetworkNetns(network), "-j", "link", "show", "dev", "wp0"}, &json) ==
             0 &&
         json.find("\"master\":\"br0\"") != std::string::npos && json.find("\"LOWER_UP\"") != std::string::npos;
}

bool Answers(const char* address) {
  platform::net::IcmpEcho echo;
  // Each ping waits up to 500 ms, and WaitUntil repeats them, so a link that comes up late still
  // answers.
  return echo.Open() && WaitUntil([&] { return echo.Ping(::inet_addr(address), 500) == platform::net::IcmpEcho::Result::kReply; });
}

std::string RequestLog(WlanWorld& world) {
  std::string text;
  // The log is read with cat, and the text stays empty when cat prints nothing.
  RunProgram({"/bin/cat", (world.LogDir() / "requests.log").string()}, &text);
  return text;
}

// Runs `body` in a network namespace of its own with a world built from kScenario (or `scenario`).
void InWorld(const std::function<void(WlanWorld&)>& body, const std::string& scenario = kScenario) {
  // GTEST_SKIP here returns from InWorld only, but InWorld is the whole of each test's body, so
  // nothing runs after it.
  if (::geteuid() != 0) GTEST_SKIP() << "the simulation needs root";
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  std::string why;
  bool ran = testing::RunInNewNetns(
      [&] {
        // The world admits kUser, so AsUser's children may reach the simulation.
        WlanWorld world(scenario, {kUser});
        // An ASSERT inside the lambda leaves only the lambda; RunInNewNetns still returns
        // normally.
        ASSERT_TRUE(world.ok()) << world.error();
        body(world);
      },
      &why);
  // `ran` is false when a namespace could not be made; `why` then holds the reason.
  if (!ran) GTEST_SKIP() << why;
}

TEST(WlanNative, ListsAndCachesOnlyWhileTheServiceRuns) {
  InWorld([](WlanWorld& world) {
    EXPECT_EQ(AsUser([](Library& lib) {
                // -7 is a value no call would write, so an unchanged count proves the failing call
                // left it alone.
                int count = -7;
                if (lib.Scan("wlan0") != 0) return 1;
                // Without the service, Scan returns 0 and the listing fails without touching
                // `count`.
                if (lib.GetESSIDInfo("wlan0", -1, nullptr, &count) != 0 || count != -7) return 2;
                return 0;
              }),
              0);
    ASSERT_TRUE(world.StartService("wlansvc"));
    EXPECT_EQ(AsUser([](Library& lib) {
                int count = 0;
                // The adapter may be named with or without braces.
                if (lib.Scan("{wlan0}") != 1) return 1;
                if (lib.GetESSIDInfo("wlan0", -1, nullptr, &count) != 1 || count != 5) return 2;  // office twice
                WLAN_AVAILABLE_NETWORK out;
                // The last index holds the network with the ff01 SSID; one past it, at 407, fails.
                if (lib.GetESSIDInfo("wlan0", count - 1, &out, &count) != 1 || SsidOf(out) != "\xff\x01") return 3;
                if (lib.GetESSIDInfo("wlan0", count, &out, &count) != 0) return 4;
                if (lib.GetESSIDInfo("wlan0", -3, &out, &count) != 0) return 5;
                // Filling with 0xAA shows which fields the -2 call writes: when not connected it
                // writes only a zero SSID length and leaves the flags and profile name untouched,
                // with state 4 in `count`.
                std::memset(&out, 0xAA, sizeof out);
                if (lib.GetESSIDInfo("wlan0", -2, &out, &count) != 1 || count != 4) return 6;
                if (out.dot11Ssid.uSSIDLength != 0 || out.dwFlags != 0xAAAAAAAA || out.strProfileName[0] != 0xAAAA)
                  return 7;
                if (lib.GetESSIDInfo("wlan0", 0, &out, &count) != 1) return 8;
                // The BSS listing counts 4 entries: one per BSSID, where the network listing had 5
                // rows.
                if (lib.GetBSSIDInfo("wlan0", -1, nullptr, &count) != 1 || count != 4) return 9;
                if (lib.GetESSIDInfo("wlan0", 0, &out, &count) != 0) return 10;  // the BSS listing emptied it
                WLAN_BSS_ENTRY bss;
                // Index 2 is the ad hoc network with rssi -45, whose link quality reads 100.
                if (lib.GetBSSIDInfo("wlan0", 2, &bss, &count) != 1 || bss.lRssi != -45 || bss.uLinkQuality != 100)
                  return 11;
                return 0;
              }),
              0);
    // Each child has exited by now, and the service counts no handles left open.
    EXPECT_NE(world.Status().find("open handles 0"), std::string::npos) << world.Status();
    ASSERT_TRUE(world.StopService("wlansvc"));
    // With the service stopped, Scan fails again, as it did before the service started.
    EXPECT_EQ(AsUser([](Library& lib) { return lib.Scan("wlan0") == 0 ? 0 : 1; }), 0);
  });
}

TEST(WlanNative, AdHocJoinsAreRealLinks) {
  InWorld([](WlanWorld& world) {
    ASSERT_TRUE(world.StartService("wlansvc"));
    // An address on the projectors' /24 lets the pings at 442 and 453 leave through wlan0.
    ASSERT_TRUE(testing::Ip({"addr", "add", "192.0.2.10/24", "dev", "wlan0"}));
    // No carrier before any join: the link comes up only through the library.
    EXPECT_FALSE(Carrier("", "wlan0"));
    EXPECT_EQ(AsUser([](Library& lib) {
                std::string ssid;
                if (Join(lib, "a<b&\"c'>") != 1) return 1;
                if (State(lib, &ssid) != 1 || ssid != "a<b&\"c'>") return 2;
                return 0;
              }),
              0);
    EXPECT_TRUE(WaitUntil([] { return Carrier("", "wlan0"); }));
    EXPECT_TRUE(OnBridge(world, "pj1"));
    EXPECT_TRUE(Answers("192.0.2.3"));

    EXPECT_EQ(AsUser([](Library& lib) {
                std::string ssid;
                if (Join(lib, "\xff\x01") != 1) return 1;
                if (State(lib, &ssid) != 1 || ssid != "\xff\x01") return 2;
                return 0;
              }),
              0);
    // Joining the second ad hoc network moves wp0 to its bridge, and 452 shows it leaves the first
    // bridge.
    EXPECT_TRUE(OnBridge(world, "pj2"));
    EXPECT_FALSE(OnBridge(world, "pj1"));
    EXPECT_TRUE(Answers("192.0.2.5"));

    // The profiles as the simulation received them, read by an XML parser of another make.
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c",
        "import sys, glob, xml.etree.ElementTree as ET\n"
        "ns = {'w': 'http://www.microsoft.com/networking/WLAN/profile/v1'}\n"
        "for path in sorted(glob.glob(sys.argv[1] + '/*.xml')):\n"
        "    r = ET.fromstring(open(path, 'rb').read().decode('utf-16-le'))\n"
        "    print('|'.join(r.find(p, ns).text for p in ('w:name', 'w:SSIDConfig/w:SSID/w:hex',\n"
        "        'w:SSIDConfig/w:SSID/w:name', 'w:connectionType', 'w:MSM/w:security/w:authEncryption/w:encryption')))\n",
        (world.LogDir() / "profiles").string()};
    // The script prints one line per profile file in path order, reading each file as UTF-16LE:
    // name, SSID hex, SSID name, connection type and encryption.
    std::string parsed;
    ASSERT_EQ(RunProgram(argv, &parsed), 0);
    // The printable SSID keeps its text as the profile name, while the ff01 SSID uses its hex in
    // both the name and the SSID name.
    EXPECT_EQ(parsed,
              "a<b&\"c'>|613C62262263273E|a<b&\"c'>|IBSS|none\n"
              "FF01|FF01|FF01|IBSS|none\n");
    // The request log records the caller's uid, the temporary-profile mode and the SSID as
    // written.
    EXPECT_NE(RequestLog(world).find("uid=4101 Connect adapter=wlan0 mode=temporary_profile (1) ssid=a<b&\"c'> type=IBSS -> 0"),
              std::string::npos)
        << RequestLog(world);
  });
}

TEST(WlanNative, InfrastructureJoinsKeysAndProfiles) {
  InWorld([](WlanWorld& world) {
    ASSERT_TRUE(world.StartService("wlansvc"));
    ASSERT_TRUE(testing::Ip({"addr", "add", "198.51.100.10/24", "dev", "wlan0"}));
    EXPECT_EQ(AsUser([](Library& lib) {
                // The open network joins first. Selecting the stored Bad profile then returns 1
                // even though its key fails, and the state reads 4.
                if (Join(lib, "Cafe") != 1 || State(lib) != 1) return 1;
                // A stored profile with the wrong key: the association fails.
                if (lib.SetProfile("wlan0", u"<WLANProfile><name>Bad</name></WLANProfile>", 0, 0) != 1) return 2;
                if (State(lib) != 4) return 3;
                return 0;
              }),
              0);
    // The failed association leaves no carrier.
    EXPECT_FALSE(Carrier("", "wlan0"));
    EXPECT_EQ(AsUser([](Library& lib) {
                // A secured network found by discovery takes the key of the stored profile.
                if (Join(lib, "Office") != 1 || State(lib) != 1) return 1;
                LONG rssi = 0;
                // -60 is the office network's rssi in the scenario.
                if (lib.GetRssi("wlan0", &rssi) != 1 || rssi != -60) return 2;
                if (lib.SetProfile("wlan0", u"<WLANProfile><name>Good</name></WLANProfile>", 0, 0) != 1) return 3;
                std::vector<char16_t> xml(0x4000);
                BOOL found = 0;
                // The size is in bytes: 0x8000 bytes are the 0x4000 char16_t of the vector.
                if (lib.GetProfile("wlan0", xml.data(), 0x8000, &found) != 1 || found != 1) return 4;
                const std::u16string text(xml.data());
                if (text.find(u"<name>Good</name>") == std::u16string::npos) return 5;
                if (text.find(u"keyMaterial") != std::u16string::npos) return 6;  // not for this user
                // The all-users store is root's.
                if (lib.SetProfile("wlan0", text.c_str(), 0, 1) != 0) return 7;
                return 0;
              }),
              0);
    EXPECT_TRUE(WaitUntil([] { return Carrier("", "wlan0"); }));
    EXPECT_TRUE(Answers("198.51.100.1"));

    // Loaded in the test process, which runs as root rather than as kUser, so the profile read
    // here includes its key material.
    Library root;
    ASSERT_TRUE(root.Load());
    std::vector<char16_t> xml(0x4000);
    BOOL found = 0;
    ASSERT_EQ(root.GetProfile("wlan0", xml.data(), 0x8000, &found), 1);
    EXPECT_NE(std::u16string(xml.data()).find(u"<keyMaterial>office-key-2024</keyMaterial>"), std::u16string::npos);
    std::u16string extra(xml.data());
    // 17 is the length of "<name>Good</name>": 6 + 4 + 7 characters.
    extra.replace(extra.find(u"<name>Good</name>"), 17, u"<name>Extra</name>");
    EXPECT_EQ(root.SetProfile("wlan0", extra.c_str(), 0, 1), 1);
    ::dlclose(root.handle);

    const std::string log = RequestLog(world);
    // Code 5 on the kUser SetProfile is the refused write to the all-users store; root's write of
    // Extra returns 0.
    for (const char* line : {"Connect adapter=wlan0 mode=discovery_unsecure (3) ssid=Cafe type=1 -> 0",
                             "Connect adapter=wlan0 mode=profile (0) profile=Bad -> 0",
                             "Connect adapter=wlan0 mode=discovery_secure (2) ssid=Office type=1 -> 0",
                             "uid=4101 SetProfile adapter=wlan0 -> 5", "uid=0 SetProfile adapter=wlan0 profile=Extra -> 0"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string all = world.AllLogs();
    // Neither key appears in any of the simulation's logs.
    EXPECT_EQ(all.find("office-key"), std::string::npos);
    EXPECT_EQ(all.find("wrong-key"), std::string::npos);
  });
}

TEST(WlanNative, RadioAndInterfaceStates) {
  std::string scenario = kScenario;
  // 8 is the length of "phys = 2", so the radio line is added right after it.
  scenario.replace(scenario.find("phys = 2"), 8, "phys = 2\nradio = off");
  InWorld(
      [](WlanWorld& world) {
        ASSERT_TRUE(world.StartService("wlansvc"));
        EXPECT_EQ(AsUser([](Library& lib) {
                    BOOL hw = 0, sw = 1;
                    // The hardware switch reads on and the software switch off.
                    if (lib.GetWlanPower("wlan0", &hw, &sw) != 1 || hw != 1 || sw != 0) return 1;
                    int count = 0;
                    // With the radio off, the list is empty but the call succeeds.
                    if (lib.GetESSIDInfo("wlan0", -1, nullptr, &count) != 1 || count != 0) return 2;
                    if (lib.SetWlanPowerOn("wlan0") != 1) return 3;
                    if (lib.GetWlanPower("wlan0", &hw, &sw) != 1 || sw != 1) return 4;
                    // Turning on a radio that is already on returns 0.
                    if (lib.SetWlanPowerOn("wlan0") != 0) return 5;  // already on
                    if (Join(lib, "a<b&\"c'>") != 1 || State(lib) != 1) return 6;
                    return 0;
                  }),
                  0);
        EXPECT_TRUE(WaitUntil([] { return Carrier("", "wlan0"); }));
        // Event returns empty text on success. Removing the joined network drops the state to 4 at
        // 552, and the carrier goes at 553.
        EXPECT_EQ(world.Event("vanish pj1"), "");
        EXPECT_EQ(AsUser([](Library& lib) { return State(lib) == 4 ? 0 : 1; }), 0);
        EXPECT_TRUE(WaitUntil([] { return !Carrier("", "wlan0"); }));

        // Holding the network in association: the join returns 1, but the state reads 5 and there
        // is no carrier until the event at 558.
        EXPECT_EQ(world.Event("associating pj2"), "");
        EXPECT_EQ(AsUser([](Library& lib) { return Join(lib, "\xff\x01") == 1 && State(lib) == 5 ? 0 : 1; }), 0);
        EXPECT_FALSE(Carrier("", "wlan0"));
        EXPECT_EQ(world.Event("normal pj2"), "");
        EXPECT_EQ(AsUser([](Library& lib) { return State(lib) == 1 ? 0 : 1; }), 0);
        EXPECT_TRUE(WaitUntil([] { return Carrier("", "wlan0"); }));
        // An event for a network the scenario does not name returns non-empty text.
        EXPECT_NE(world.Event("vanish nowhere"), "");
      },
      scenario);
}

}  // namespace
}  // namespace airhop::wlan
