// The NDIS wireless LAN library end to end: a user who is not root loads it by absolute path, and
// its requests go through the privileged service (under the supervisor) and the NDIS protocol
// driver's stand-in to the simulated adapters, in a network namespace of the test's own.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/net/icmp_echo.h"
#include "service/daemon/parameters.h"
#include "tests/platform/netns.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"
#include "tests/wlan/wlan_world.h"
#include "wlan/abi/rvwl.h"
#include "wlan/abi/rvwlv.h"

namespace airhop::wlan {
namespace {

using testing::RunProgram;
using testing::WaitUntil;
using testing::WlanWorld;

// The uid the service's parameters admit at 874 and that the children switch to.
constexpr uid_t kUser = 4111;

// Every network waits for an event to appear, so each step of the test sees the ones it asks for.
constexpr char kScenario[] = R"(
[adapter wlan0]
mac = 02:00:00:00:01:01
[network dup1]
ssid = 445550
bssid = 02:00:00:00:02:01
rssi = -60
present = no
[network dup2]
ssid = 445550
bssid = 02:00:00:00:02:02
rssi = -45
present = no
[network a]
ssid = 41
bssid = 02:00:00:00:02:03
rssi = -70
present = no
[network b]
ssid = 42
bssid = 02:00:00:00:02:04
rssi = -40
present = no
[network c]
ssid = 43
bssid = 02:00:00:00:02:05
rssi = -55
present = no
[network e]
ssid = 45
bssid = 02:00:00:00:02:06
rssi = -50
present = no
[network f]
ssid = 46
bssid = 02:00:00:00:02:07
rssi = -50
present = no
[network lower]
ssid = 4e6574
bssid = 02:00:00:00:02:08
rssi = -52
present = no
[network upper]
ssid = 4e4554
bssid = 02:00:00:00:02:09
rssi = -52
present = no
[network pj]
ssid = 504a
bssid = 02:00:00:00:02:0a
type = ibss
rssi = -60
present = no
[host pj1]
network = pj
address = 192.0.2.3/24
)";

// The NDIS library's exports the test calls, bound by name from its absolute path.
struct Ndis {
  // The exports are bound in Load; the fields stay unset when it fails.
  RVWL_EnumESSID_Fn EnumESSID;
  RVWL_GetESSIDFromIndex_Fn GetESSIDFromIndex;
  RVWL_GetRSSIFromIndex_Fn GetRSSIFromIndex;
  RVWL_GetBSSIDFromIndex_Fn GetBSSIDFromIndex;
  RVWL_GetBSSIDListEx_Fn GetBSSIDListEx;
  RVWL_IsESSIDScanPossible_Fn IsESSIDScanPossible;
  RVWL_SetESSID_Fn SetESSID;
  RVWL_GetESSID_Fn GetESSID;
  RVWL_SetInfrastructureMode_Fn SetInfrastructureMode;
  RVWL_SetAuthenticationMode_Fn SetAuthenticationMode;
  RVWL_SetWEPStatus_Fn SetWEPStatus;
  RVWL_GetRSSI_Fn GetRSSI;

  bool Load() {
    // The handle is never closed; each load happens in a child that exits after its body.
    void* handle = ::dlopen(KVP_AHWL_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      return fn != nullptr;
    };
    return bind(EnumESSID, "RVWL_EnumESSID") && bind(GetESSIDFromIndex, "RVWL_GetESSIDFromIndex") &&
           bind(GetRSSIFromIndex, "RVWL_GetRSSIFromIndex") && bind(GetBSSIDFromIndex, "RVWL_GetBSSIDFromIndex") &&
           bind(GetBSSIDListEx, "RVWL_GetBSSIDListEx") && bind(IsESSIDScanPossible, "RVWL_IsESSIDScanPossible") &&
           bind(SetESSID, "RVWL_SetESSID") && bind(GetESSID, "RVWL_GetESSID") &&
           bind(SetInfrastructureMode, "RVWL_SetInfrastructureMode") &&
           bind(SetAuthenticationMode, "RVWL_SetAuthenticationMode") && bind(SetWEPStatus, "RVWL_SetWEPStatus") &&
           bind(GetRSSI, "RVWL_GetRSSI");
  }

  // "SSID:RSSI" per row, strongest first, as the enumeration left them; or the error code.
  std::string Rows(const char* adapter) {
    // A negative count is the library's error code and is reported as such.
    const int rows = EnumESSID(adapter);
    if (rows < 0) return "error " + std::to_string(rows);
    std::string text;
    for (int i = 0; i < rows; ++i) {
      // 32 bytes of SSID plus a terminating NUL.
      char ssid[33] = {};
      LONG rssi = 0;
      if (!GetESSIDFromIndex(i, ssid, sizeof ssid) || !GetRSSIFromIndex(i, &rssi)) return "bad row";
      // Rows are joined by single spaces, in the index order the enumeration left.
      text += (i ? " " : "") + std::string(ssid) + ":" + std::to_string(rssi);
    }
    return text;
  }
};

// Runs `body` in a child process of kUser and returns the text it produced ("child failed: N" when
// the child could not run it).
std::string AsUser(const std::function<std::string()>& body) {
  // The child writes its text into the pipe, and the parent reads it once the child is done.
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  testing::ChildProcess child([&]() -> int {
    ::close(pipe[0]);
    // 100 and 101 are the child's own failure codes and are reported as "child failed: N".
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) return 100;
    const std::string text = body();
    return ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 101;
  });
  ::close(pipe[1]);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  // The exit code decides whether the text counts; a child that fails returns its code instead.
  const int code = child.Wait();
  return code == 0 ? text : "child failed: " + std::to_string(code);
}

// Runs ip in the current namespace; LOWER_UP marks carrier.
bool Carrier() {
  std::string json;
  return RunProgram({"/usr/sbin/ip", "-j", "link", "show", "dev", "wlan0"}, &json) == 0 &&
         json.find("\"LOWER_UP\"") != std::string::npos;
}

std::string File(const std::filesystem::path& path) {
  std::string text;
  RunProgram({"/bin/cat", path.string()}, &text);
  return text;
}

TEST(WlanNdisService, TheLibraryThroughTheServiceOnTheSimulatedAdapter) {
  if (::geteuid() != 0) GTEST_SKIP() << "the simulation and the service need root";
  testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  ::setenv("AIRHOP_WLAN_WAIT_PERCENT", "0", 1);  // the library's waits, in the children too
  std::string why;
  bool ran = testing::RunInNewNetns(
      [&] {
        WlanWorld world(kScenario, {kUser});
        ASSERT_TRUE(world.ok()) << world.error();
        // Stores the adapter and uid lists the service serves, before the service starts.
        service::Parameters parameters;
        parameters.adapters = {"wlan0"};
        parameters.uids = {kUser};
        ASSERT_TRUE(parameters.Store());
        // Registers the service binary with the world's service manager; Create returns 0 when it
        // succeeds.
        platform::ServiceConfig ahsa;
        ahsa.name = service::kServiceName;
        ahsa.command = {(testing::BinDir() / "KVP_AHSA").string()};
        ASSERT_EQ(world.scm().Create(ahsa), 0u);
        ASSERT_TRUE(world.StartService(service::kServiceName));
        ASSERT_TRUE(world.StartService("AHNdisprot"));

        // Every network is hidden first and then only the listed ones appear, so each listing sees
        // exactly those.
        auto show = [&](std::initializer_list<const char*> networks) {
          for (const char* n : {"dup1", "dup2", "a", "b", "c", "e", "f", "lower", "upper", "pj"})
            EXPECT_EQ(world.Event(std::string("vanish ") + n), "");
          for (const char* n : networks) EXPECT_EQ(world.Event(std::string("appear ") + n), "");
        };
        auto rows = [] {
          return AsUser([] {
            Ndis lib;
            return lib.Load() ? lib.Rows("wlan0") : std::string("no library");
          });
        };
        show({"dup1", "dup2"});
        // Two access points share the SSID: a single row with the stronger -45 of dup2.
        EXPECT_EQ(rows(), "DUP:-45");
        EXPECT_EQ(AsUser([] {
                    Ndis lib;
                    BYTE mac[6] = {};
                    if (!lib.Load() || lib.EnumESSID("wlan0") != 1 || !lib.GetBSSIDFromIndex(0, mac)) return std::string("failed");
                    // mac[5] of 1 is dup1's BSSID, although the row carries dup2's signal.
                    return std::to_string(mac[5]);  // the access point listed first
                  }),
                  "1");
        show({"a", "b", "c"});
        // Rows come strongest first: -40, -55, -70.
        EXPECT_EQ(rows(), "B:-40 C:-55 A:-70");
        show({"e", "f"});
        // Equal signals both appear, E before F.
        EXPECT_EQ(rows(), "E:-50 F:-50");
        show({"lower", "upper"});
        // SSIDs that differ only in case stay separate rows.
        EXPECT_EQ(rows(), "Net:-52 NET:-52");

        show({"a", "b", "c", "e"});
        EXPECT_EQ(AsUser([] {
                    Ndis lib;
                    if (!lib.Load()) return std::string("no library");
                    std::vector<std::vector<std::uint8_t>> buffers(4, std::vector<std::uint8_t>(1500));
                    std::vector<void*> items;
                    for (auto& b : buffers) items.push_back(b.data());
                    int count = 0;
                    // Room for 3 entries where 4 exist: -3, with `count` set to the 4 needed.
                    std::string text = std::to_string(lib.GetBSSIDListEx("wlan0", items.data(), &count, 3, 1500));
                    text += " " + std::to_string(count);
                    // Entries of 120 bytes are too small: -4. With 4 entries of 1500 bytes, 4 are
                    // returned.
                    text += " " + std::to_string(lib.GetBSSIDListEx("wlan0", items.data(), &count, 4, 120));
                    text += " " + std::to_string(lib.GetBSSIDListEx("wlan0", items.data(), &count, 4, 1500));
                    // An unknown adapter answers -1, and wlan0 answers 1.
                    text += " " + std::to_string(lib.IsESSIDScanPossible("wlan9"));
                    text += " " + std::to_string(lib.IsESSIDScanPossible("wlan0"));
                    return text;
                  }),
                  "-3 4 -4 4 -1 1");

        // The switch of the older library's callers: open authentication, no WEP, ad hoc, the SSID.
        show({"pj"});
        // An address on the projector's /24 lets the ping at 946 go out through wlan0.
        ASSERT_TRUE(testing::Ip({"addr", "add", "192.0.2.10/24", "dev", "wlan0"}));
        EXPECT_EQ(AsUser([] {
                    Ndis lib;
                    const int open = 0;
                    char ssid[33] = {};
                    LONG rssi = 0;
                    if (!lib.Load() || !lib.SetAuthenticationMode("wlan0", &open) || !lib.SetWEPStatus("wlan0", 1) ||
                        !lib.SetInfrastructureMode("wlan0", 0) || !lib.SetESSID("wlan0", "PJ"))
                      return std::string("the switch failed");
                    if (!lib.GetESSID("wlan0", ssid, sizeof ssid) || !lib.GetRSSI("wlan0", &rssi)) return std::string("no answer");
                    return std::string(ssid) + " " + std::to_string(rssi);
                  }),
                  "PJ -60");
        EXPECT_TRUE(WaitUntil([] { return Carrier(); }));
        platform::net::IcmpEcho echo;
        ASSERT_TRUE(echo.Open());
        EXPECT_TRUE(WaitUntil([&] { return echo.Ping(::inet_addr("192.0.2.3"), 500) == platform::net::IcmpEcho::Result::kReply; }));

        // The same network shows the same signal through the native library.
        ASSERT_TRUE(world.StartService("wlansvc"));
        EXPECT_EQ(AsUser([] {
                    void* native = ::dlopen(KVP_RVWLV_PATH, RTLD_NOW | RTLD_LOCAL);
                    if (native == nullptr) return std::string("no native library");
                    auto info = reinterpret_cast<RVWLV_GetESSIDInfo_Fn>(::dlsym(native, "RVWLV_GetESSIDInfo"));
                    int count = 0;
                    if (!info("wlan0", -1, nullptr, &count)) return std::string("no list");
                    for (int i = 0; i < count; ++i) {
                      WLAN_AVAILABLE_NETWORK n;
                      if (info("wlan0", i, &n, nullptr) && n.dot11Ssid.uSSIDLength == 2 && n.dot11Ssid.ucSSID[0] == 'P')
                        return std::to_string(static_cast<int>(n.wlanSignalQuality) / 2 - 100);
                    }
                    return std::string("not listed");
                  }),
                  "-60");

        // An empty SSID leaves the network: 32 zero bytes of length 32.
        EXPECT_EQ(AsUser([] {
                    Ndis lib;
                    return lib.Load() && lib.SetESSID("wlan0", "") ? std::string("ok") : std::string("failed");
                  }),
                  "ok");
        // Leaving the network drops the carrier.
        EXPECT_TRUE(WaitUntil([] { return !Carrier(); }));
        const std::string log = File(world.LogDir() / "requests.log");
        // uid=0 shows the privileged service made the set. 36 bytes are the 4-byte length plus 32
        // SSID bytes, and the 64 zeros are those bytes in hex.
        EXPECT_NE(log.find("uid=0 NdisSet adapter=wlan0 oid=0x0D010102 bytes=36 ssid=<" + std::string(64, '0') + "> -> 0"),
                  std::string::npos)
            << log;
        // The earlier join to PJ is logged with the same OID and size.
        EXPECT_NE(log.find("NdisSet adapter=wlan0 oid=0x0D010102 bytes=36 ssid=PJ -> 0"), std::string::npos);
      },
      &why);
  ::unsetenv("AIRHOP_WLAN_WAIT_PERCENT");
  // `ran` is false when no namespace could be made; `why` then holds the reason.
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace airhop::wlan
