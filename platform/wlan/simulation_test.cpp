// The simulation's request handling without a socket: who may ask what, handles per connection,
// malformed requests, key material, and what is kept for the record.
#include "platform/wlan/simulation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/text.h"
#include "platform/wlan/profile_xml.h"
#include "platform/wlan/protocol.h"

namespace airhop::platform::wlan {
namespace {

// wlan0 has one stored profile, Home, with the same SSID as the first network; the second network
// is an IBSS. The key appears verbatim so the tests can search replies and logs for it.
constexpr char kScenario[] = R"(
[adapter wlan0]
mac = 02:00:00:00:01:01
[network wpa]
ssid = 57504132
bssid = 02:00:00:00:02:01
security = wpa2psk
key = right-key-123
rssi = -50
[network pj]
ssid = 504a
bssid = 02:00:00:00:02:02
type = ibss
rssi = -40
[profile wlan0 Home]
ssid = 57504132
mode = manual
authentication = WPA2PSK
encryption = AES
key = right-key-123
)";

// A constant clock, so the simulation's elapsed time is always 0.
class StillClock : public Clock {
 public:
  std::uint64_t NowMs() const override { return 5000; }
  std::uint64_t NowUs() const override { return 5000000; }
};

// Builds UTF-16 bytes the way the simulation sends and receives them: each code unit as two raw
// bytes, in host byte order.
std::string Utf16(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class SimulationTest : public ::testing::Test {
 protected:
  // Each test gets its own log folder, named by process id and test name. It is removed before
  // OpenLogs so leftovers from an earlier run are not reused, and removed again in the destructor.
  SimulationTest()
      : logs_(std::filesystem::path(::testing::TempDir()) / ("wlansim-" + std::to_string(::getpid()) + "-" +
                                                              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        world_(std::get<Scenario>(ParseScenario(kScenario)), nullptr, nullptr),
        sim_(&world_, clock_, logs_) {
    std::filesystem::remove_all(logs_);
    std::string error;
    EXPECT_TRUE(sim_.OpenLogs(&error)) << error;
    root_.uid = 0;
    user_.uid = 4101;
  }
  ~SimulationTest() override { std::filesystem::remove_all(logs_); }

  // Every request uses sequence number 1; Call copies it into the reply.
  ipc::MessageWriter Request(Method method) { return ipc::MessageWriter(ipc::Kind::kRequest, static_cast<std::uint32_t>(method), 1); }

  // Hands the request to the simulation as `client` and returns the reply as a client reads it.
  ipc::Message Call(ClientState& client, const ipc::MessageWriter& request) {
    // Parses the writer's bytes as the server would, so the request's framing is checked too.
    ipc::Message in;
    EXPECT_EQ(ipc::Parse(request.bytes(), &in), ipc::ParseResult::kOk);
    ipc::MessageWriter reply(ipc::Kind::kReply, in.method, in.sequence);
    sim_.Handle(client, in, &reply);
    ipc::Message out;
    EXPECT_EQ(ipc::Parse(reply.bytes(), &out), ipc::ParseResult::kOk);
    return out;
  }
  std::uint32_t Error(const ipc::Message& reply) {
    ipc::FieldReader in(reply);
    // Starts at 0xFFFFFFFF so that a reply with no error field, such as a refused one, reads as
    // that value rather than 0.
    std::uint32_t error = 0xFFFFFFFF;
    in.U32(&error);
    return error;
  }
  std::uint32_t Open(ClientState& client) {
    const ipc::Message reply = Call(client, Request(Method::kApiOpen));
    ipc::FieldReader in(reply);
    std::uint32_t error = 0, handle = 0;
    EXPECT_TRUE(in.U32(&error) && in.U32(&handle));
    // 0 stands for failure; real handles start at 1.
    return error == 0 ? handle : 0;
  }
  std::string File(const std::string& name) {
    std::ifstream in(logs_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Members are built in declaration order: logs_, clock_ and world_ must exist before sim_, which
  // takes all three.
  std::filesystem::path logs_;
  StillClock clock_;
  World world_;
  Simulation sim_;
  ClientState root_, user_;
};

// Each root-only request is sent first as a user, then as root; the user gets kRefused and root
// gets kOk. The NdisSet line shows that a refused request is still logged with its arguments and
// result 5.
TEST_F(SimulationTest, RootOnlyRequestsAreRefusedToUsers) {
  const std::vector<ipc::MessageWriter> requests = {
      Request(Method::kNdisOpen).Text("wlan0"),
      Request(Method::kNdisQuery).Text("wlan0").U32(0x0D010102).U32(36),
      Request(Method::kNdisSet).Text("wlan0").U32(0x0D010108).Bytes(Bytes(std::string(4, '\0'))),
      Request(Method::kServiceUp).Text("wlansvc"),
      Request(Method::kStatus),
      Request(Method::kEvent).Text("vanish pj"),
  };
  for (const auto& r : requests) {
    EXPECT_EQ(Call(user_, r).status, ipc::Status::kRefused) << r.method();
    EXPECT_EQ(Call(root_, r).status, ipc::Status::kOk) << r.method();
  }
  EXPECT_NE(File("requests.log").find("uid=4101 NdisSet adapter=wlan0 oid=0x0D010108 bytes=4 -> 5"), std::string::npos)
      << File("requests.log");
  // The network query's question is anyone's.
  const ipc::Message answer = Call(user_, Request(Method::kAdapterFacts).Text("wlan0"));
  ipc::FieldReader facts(answer);
  // connected starts at 1 so the check shows that the reply really wrote 0.
  std::uint32_t known = 0, connected = 1;
  EXPECT_TRUE(facts.U32(&known) && facts.U32(&connected) && facts.End());
  EXPECT_EQ(known, 1u);
  EXPECT_EQ(connected, 0u);
}

// Follows a handle through its life: no service means no handle, another connection cannot use it,
// an unknown adapter gives 1168, and Release closes both handles the user opened.
TEST_F(SimulationTest, HandlesBelongToTheirConnectionAndNeedTheService) {
  EXPECT_EQ(Open(user_), 0u);  // "wlansvc" does not run
  EXPECT_EQ(Call(root_, Request(Method::kServiceUp).Text("wlansvc")).status, ipc::Status::kOk);
  const std::uint32_t handle = Open(user_);
  ASSERT_NE(handle, 0u);
  ClientState other{.uid = 4102};
  EXPECT_EQ(Error(Call(other, Request(Method::kScan).U32(handle).Text("wlan0"))), 6u);
  EXPECT_EQ(Error(Call(user_, Request(Method::kScan).U32(handle).Text("wlan0"))), 0u);
  EXPECT_EQ(Error(Call(user_, Request(Method::kScan).U32(handle).Text("wlan9"))), 1168u);
  EXPECT_EQ(Open(user_) != 0, true);
  EXPECT_EQ(sim_.open_handles(), 2u);
  sim_.Release(user_);
  EXPECT_EQ(sim_.open_handles(), 0u);
  // Only the connection that started a service stops it; its end stops it too.
  EXPECT_EQ(Call(other, Request(Method::kServiceDown).Text("wlansvc")).status, ipc::Status::kRefused);
  // root2 is root but did not start the service, so its stop fails with 87 and the service keeps
  // running until root_ is released.
  ClientState root2{.uid = 0};
  EXPECT_EQ(Error(Call(root2, Request(Method::kServiceDown).Text("wlansvc"))), 87u);
  EXPECT_TRUE(world_.IsServiceRunning(kServiceWlanApi));
  sim_.Release(root_);
  EXPECT_FALSE(world_.IsServiceRunning(kServiceWlanApi));
  // Only the two known service names are accepted.
  EXPECT_EQ(Error(Call(root2, Request(Method::kServiceUp).Text("AHNdisprot"))), 87u);
}

// Each request is malformed in one way: an extra field, a missing handle, a trailing field,
// autoconf 2, mode 9, type 7, an NDIS size above kMaxOidBytes, and an adapter name too long for
// its limit. Each must get kBadRequest, and none may change the interface.
TEST_F(SimulationTest, MalformedRequestsAreRefusedWhole) {
  Call(root_, Request(Method::kServiceUp).Text("wlansvc"));
  const std::uint32_t handle = Open(user_);
  const std::vector<ipc::MessageWriter> requests = {
      Request(Method::kApiOpen).U32(1),
      Request(Method::kScan).Text("wlan0"),
      Request(Method::kScan).U32(handle).Text("wlan0").U32(0),
      Request(Method::kSetAutoconf).U32(handle).Text("wlan0").U32(2),
      Request(Method::kConnect).U32(handle).Text("wlan0").U32(9).Text("").Bytes({}).Bytes({}).U32(1),
      Request(Method::kConnect).U32(handle).Text("wlan0").U32(3).Text("").Bytes({}).Bytes({}).U32(7),
      Request(Method::kNdisQuery).Text("wlan0").U32(0x0D010217).U32(0x4001),
      Request(Method::kScan).U32(handle).Text(std::string(64, 'a')),
  };
  for (const auto& r : requests) EXPECT_EQ(Call(user_, r).status, ipc::Status::kBadRequest) << r.method();
  // Method 99 has no case, so it reaches kUnknownMethod.
  EXPECT_EQ(Call(user_, Request(static_cast<Method>(99))).status, ipc::Status::kUnknownMethod);
  EXPECT_EQ(world_.Interface(0).state, InterfaceState::kDisconnected);
}

TEST_F(SimulationTest, KeysStayWithRootAndOutOfTheRecord) {
  Call(root_, Request(Method::kServiceUp).Text("wlansvc"));
  const std::uint32_t user = Open(user_);
  const std::uint32_t root = Open(root_);
  auto profile = [&](ClientState& c, std::uint32_t h) {
    const ipc::Message reply = Call(c, Request(Method::kGetProfile).U32(h).Text("wlan0").Text("home"));
    ipc::FieldReader in(reply);
    std::uint32_t error = 1;
    std::vector<std::uint8_t> xml;
    EXPECT_TRUE(in.U32(&error) && in.Bytes(0x10000, &xml));
    EXPECT_EQ(error, 0u);
    return std::string(xml.begin(), xml.end());
  };
  // A user's copy of the stored profile lacks the key, while root's copy has it.
  EXPECT_EQ(profile(user_, user).find(Utf16("right-key-123")), std::string::npos);
  EXPECT_NE(profile(root_, root).find(Utf16("right-key-123")), std::string::npos);

  ProfileSpec extra{.name = "Extra", .ssid = "WPA2", .authentication = "WPA2PSK", .encryption = "AES",
                    .keyType = "passPhrase", .key = "right-key-123"};
  const std::string xml = Utf16(RenderProfileXml(extra, true));
  EXPECT_EQ(Error(Call(user_, Request(Method::kSetProfile).U32(user).Text("wlan0").Bytes(Bytes(xml)).U32(1))), 5u);
  EXPECT_EQ(Error(Call(root_, Request(Method::kSetProfile).U32(root).Text("wlan0").Bytes(Bytes(xml)).U32(0))), 0u);
  // Storing the same profile again without overwrite is refused by the world with 183.
  EXPECT_EQ(Error(Call(root_, Request(Method::kSetProfile).U32(root).Text("wlan0").Bytes(Bytes(xml)).U32(0))), 183u);

  // Temporary profiles: one with a key joins but is not kept; one without is kept as received.
  auto connect = [&](const std::string& profileXml) {
    // Mode 1 is the temporary-profile mode, as the log line checked below shows; type 3 only has
    // to pass the range check.
    return Error(Call(user_, Request(Method::kConnect).U32(user).Text("wlan0").U32(1).Text("").Bytes(Bytes(profileXml))
                                 .Bytes({}).U32(3)));
  };
  // This profile holds the key, so the join succeeds but Capture keeps nothing.
  EXPECT_EQ(connect(xml), 0u);
  EXPECT_EQ(world_.Interface(0).state, InterfaceState::kConnected);
  const std::string open = Utf16(RenderProfileXml(ProfileSpec{.name = "PJ", .ssid = "PJ", .type = BssType::kIndependent}, true));
  EXPECT_EQ(connect(open), 0u);
  EXPECT_EQ(world_.Interface(0).ssid, "PJ");
  // A truncated profile is refused with 1206, yet it is captured, because Capture runs before
  // parsing.
  EXPECT_EQ(connect(Utf16("<WLANProfile>")), 1206u);
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(logs_ / "profiles")) kept.push_back(e.path().filename());
  // Sorting by the counter prefix puts the open profile (0001) before the malformed one (0002).
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);  // the open one and the malformed one
  EXPECT_EQ(File("profiles/" + kept[0]), open);
  const std::string record = File("requests.log") + File("wlansim.log");
  // Neither log may contain the key.
  EXPECT_EQ(record.find("right-key"), std::string::npos);
  EXPECT_NE(record.find("mode=temporary_profile (1) ssid=PJ type=IBSS -> 0"), std::string::npos) << record;
  EXPECT_NE(record.find("profile refused"), std::string::npos);
}

}  // namespace
}  // namespace airhop::platform::wlan
