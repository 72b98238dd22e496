// Request parser: any packet, from root or from a user, is framed, decoded and answered without
// harm; the world keeps answering afterwards.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ipc/message.h"
#include "platform/wlan/scenario.h"
#include "platform/wlan/simulation.h"

namespace {

using namespace airhop::platform;

constexpr char kScenario[] = R"(
[adapter wlan0]
mac = 02:00:00:00:01:01
phys = 2
[network open]
ssid = 4f70656e
bssid = 02:00:00:00:02:01
rssi = -60
[network wpa]
ssid = 57504132
bssid = 02:00:00:00:02:02
security = wpa2psk
key = right-key-123
rssi = -50
[profile wlan0 Home]
ssid = 57504132
authentication = WPA2PSK
encryption = AES
key = right-key-123
)";

// A fixed time keeps every run deterministic; the simulation's elapsed time stays 1000 - 1000 = 0.
class FixedClock : public Clock {
 public:
  std::uint64_t NowMs() const override { return 1000; }
  std::uint64_t NowUs() const override { return 1000000; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static FixedClock clock;
  // These objects are built once and reused, so the world and both clients carry state from
  // earlier inputs into later ones.
  static wlan::World world(std::get<wlan::Scenario>(wlan::ParseScenario(kScenario)), nullptr, nullptr);
  static wlan::Simulation sim(&world, clock, {});
  static wlan::ClientState root{.uid = 0};
  static wlan::ClientState user{.uid = 1000};
  // The first byte picks the caller: odd for root (uid 0), even for a user (uid 1000). The rest is
  // the framed packet.
  wlan::ClientState& client = data[0] & 1 ? root : user;
  // The API service is forced on and handle 1 given to the client before each input, so
  // handle-based requests can get past the preamble.
  if (!world.IsServiceRunning(wlan::kServiceWlanApi)) world.SetServiceRunning(wlan::kServiceWlanApi, true);
  if (client.handles.empty()) client.handles.insert(1);
  ipc::Message request;
  if (ipc::Parse(std::span(data + 1, size - 1), &request) != ipc::ParseResult::kOk) return 0;
  ipc::MessageWriter reply(ipc::Kind::kReply, request.method, request.sequence);
  sim.Handle(client, request, &reply);
  // A reply larger than the framing limit aborts the run as a finding.
  if (reply.bytes().size() > ipc::kMaxMessageBytes) __builtin_trap();
  return 0;
}
