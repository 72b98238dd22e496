// The NDIS channel: OID queries and sets relayed to the NDIS protocol driver. The device is opened
// for each request and bound to the adapter of the connection that asks, so that clients whose
// sequences interleave never act on each other's adapter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "outside/drivers/ndis_protocol_driver.h"
#include "platform/core/text.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

namespace {

constexpr char kDevicePrefix[] = "\\DEVICE\\";
constexpr std::size_t kMaxDeviceChars = 256;

// The OIDs the NDIS wireless library sets; nothing else may be set through the service.
bool IsSettableOid(std::uint32_t oid) {
  switch (oid) {
    case 0x0D010101:  // OID_802_11_BSSID
    case 0x0D010102:  // OID_802_11_SSID
    case 0x0D010108:  // OID_802_11_INFRASTRUCTURE_MODE
    case 0x0D010118:  // OID_802_11_AUTHENTICATION_MODE
    case 0x0D01011A:  // OID_802_11_BSSID_LIST_SCAN
    case 0x0D01011B:  // OID_802_11_WEP_STATUS
      return true;
  }
  return false;
}

// The protocol driver's device bound to one adapter, for one request.
std::unique_ptr<outside::DriverDevice> OpenBound(const std::u16string& adapter) {
  std::uint32_t error = 0;
  auto device = outside::OpenNdisProtocolDevice(&error);
  std::uint32_t returned = 0;
  if (device == nullptr || !device->Control(outside::kIoctlNdisprotBindWait, nullptr, 0, nullptr, 0, &returned)) {
    return nullptr;
  }
  if (!adapter.empty() &&
      !device->Control(outside::kIoctlNdisprotOpenDevice, adapter.data(), static_cast<std::uint32_t>(adapter.size() * 2),
                       nullptr, 0, &returned)) {
    return nullptr;
  }
  return device;
}

}  // namespace

// The driver's device exists only while its service runs.
static bool DriverRuns(platform::ServiceManager& services) {
  platform::ServiceStatus status;
  return services.Query(outside::kNdisprotServiceName, &status) == platform::scm_error::kSuccess &&
         status.state == platform::ServiceState::kRunning;
}

Answer CAHSAWorker::NdisOpen(SessionState& s) {
  s.ndis_open = false;
  s.ndis_adapter.clear();
  if (!DriverRuns(services_) || OpenBound(u"") == nullptr) return Ok(0);
  s.ndis_open = true;
  return Ok(1);
}

Answer CAHSAWorker::NdisOpenAdapter(SessionState& s, const Request& r) {
  if (!s.ndis_open) return Ok(0);
  const auto device = ArrayText(r.first, kMaxDeviceNameBytes);
  const std::size_t prefix = std::strlen(kDevicePrefix);
  if (!device || device->size() <= prefix || !platform::EqualsIgnoreCase(device->substr(0, prefix), kDevicePrefix)) {
    return Ok(0);
  }
  const std::string adapter = device->substr(prefix);
  int index = 0;
  if (!ResolveAdapter(adapter, false, &index)) return Ok(0);
  if (!parameters_.MayChangeAdapter(adapter)) {
    LogRefusal(s, r.method, "adapter not listed");
    return Refused();
  }
  const std::u16string wide = platform::Utf8ToUtf16(*device);
  if (wide.size() > kMaxDeviceChars || !DriverRuns(services_) || OpenBound(wide) == nullptr) {
    return Ok(0);
  }
  s.ndis_adapter = wide;
  return Ok(1);
}

Answer CAHSAWorker::NdisOid(SessionState& s, const Request& r) {
  const bool query = r.method == proto::kGetOIDData;
  Answer answer = Ok(0);
  if (query) answer.array.assign(r.array_size, 0);  // zeros unless the driver answers
  if (r.value <= 0 || r.value > proto::kMaxDataSize) return answer;
  if (!query && !IsSettableOid(r.number)) {
    LogRefusal(s, r.method, "OID may not be set");
    answer.refused = true;
    return answer;
  }
  if (!s.ndis_open || s.ndis_adapter.empty() || !DriverRuns(services_)) return answer;
  auto device = OpenBound(s.ndis_adapter);
  if (device == nullptr) return answer;

  const auto size = static_cast<std::uint32_t>(r.value);
  std::vector<std::uint8_t> buffer(query ? size + 8 : (size < 4 ? size + 8 : size + 4), 0);
  std::memcpy(buffer.data(), &r.number, 4);
  if (!query) std::memcpy(buffer.data() + 4, r.first.data(), std::min<std::size_t>(size, r.first.size()));
  std::uint32_t returned = 0;
  const auto length = static_cast<std::uint32_t>(buffer.size());
  const bool ok = device->Control(query ? outside::kIoctlNdisprotQueryOid : outside::kIoctlNdisprotSetOid, buffer.data(),
                                  length, buffer.data(), length, &returned);
  const char* name = query ? "GetOIDData" : "SetOIDData";
  if (ok) {
    std::printf("%s: IoControl success, BytesReturned = %d\n", name, static_cast<int>(returned));
  } else {
    std::printf("%s: IoControl failed: %d\n", name, static_cast<int>(device->LastError()));
  }
  std::fflush(stdout);
  if (ok && query) std::memcpy(answer.array.data(), buffer.data() + 4, std::min<std::size_t>(size, answer.array.size()));
  answer.result = ok ? 1 : 0;
  return answer;
}

}  // namespace airhop::service
