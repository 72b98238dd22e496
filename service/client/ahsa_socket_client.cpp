/*
 * Turns each IAHSA method into one request on a connection to the service's socket, and its reply
 * back into an HRESULT plus the method's result. Every public method goes through Invoke: a Fill
 * lambda writes the arguments after the method id, the reply status picks an HRESULT, and the
 * reply body is read as the service's HRESULT, the result value, then any method-specific fields
 * read by an Extras lambda, with nothing left over. Invoke holds lock_ for the whole exchange, so
 * calls on one object go out and come back one at a time. Until Connect succeeds, every method
 * answers kRPC_E_DISCONNECTED.
 */
#include "service/client/ahsa_socket_client.h"

#include <algorithm>
#include <cstring>

#include "platform/ipc/server.h"

namespace airhop {

namespace proto = service::protocol;
using platform::ipc::FieldReader;
using platform::ipc::Message;
using platform::ipc::MessageWriter;
using platform::ipc::Status;

// Takes the same lock as Invoke, so a reconnect never lands in the middle of a call on this
// object.
std::error_code AhsaSocketClient::Connect(const std::filesystem::path& socket) {
  std::lock_guard<std::mutex> hold(lock_);
  return client_.Connect(socket, platform::ipc::ServerIdentity::kRoot);
}

std::error_code AhsaSocketClient::Connect() { return Connect(platform::ipc::SocketPath(proto::kSocketName)); }

// Zeroing the result first, into a local when the caller passed null, means every early return
// below leaves the caller's result at 0.
HRESULT AhsaSocketClient::Invoke(std::uint32_t method, const Fill& fill, std::int32_t* result, const Extras& extras) {
  std::int32_t ignored = 0;
  if (result == nullptr) result = &ignored;
  *result = 0;
  std::lock_guard<std::mutex> hold(lock_);
  if (!client_.connected()) return proto::kRPC_E_DISCONNECTED;
  MessageWriter request = client_.NewRequest(method);
  if (fill) fill(request);
  // A writer that fill left not ok is reported as E_INVALIDARG, and nothing is sent.
  if (!request.ok()) return proto::kE_INVALIDARG;
  Message reply;
  // Transport errors map as follows: a timeout gives kE_TIMEOUT, invalid_argument gives
  // kE_INVALIDARG, and anything else is treated as the service having gone away.
  if (std::error_code ec = client_.Call(request, &reply, kCallTimeoutMs)) {
    if (ec == std::errc::timed_out) return proto::kE_TIMEOUT;
    if (ec == std::errc::invalid_argument) return proto::kE_INVALIDARG;
    return proto::kRPC_E_DISCONNECTED;
  }
  // The status is checked before the body: a refused request gives E_ACCESSDENIED, a bad one
  // E_INVALIDARG, and any other non-OK status E_FAIL, all without reading the body.
  switch (reply.status) {
    case Status::kOk:
      break;
    case Status::kRefused:
      return proto::kE_ACCESSDENIED;
    case Status::kBadRequest:
      return proto::kE_INVALIDARG;
    default:
      return proto::kE_FAIL;
  }
  FieldReader r(reply);
  std::int32_t hr = 0, value = 0;
  // Body layout is the service's i32 HRESULT, the i32 result, then the extras; the || chain runs
  // extras only after both integers were read, and a short body, failing extras or trailing bytes
  // all give E_FAIL with the result still 0.
  if (!r.I32(&hr) || !r.I32(&value) || (extras && !extras(r)) || !r.End()) return proto::kE_FAIL;
  *result = value;
  return hr;
}

// A null fill sends the method id alone.
HRESULT AhsaSocketClient::OpenDevice(std::int32_t* plRetVal) { return Invoke(proto::kOpenDevice, nullptr, plRetVal); }

HRESULT AhsaSocketClient::OpenNdisDevice(std::span<const std::uint8_t> name, std::int32_t* plRetVal) {
  return Invoke(proto::kOpenNdisDevice, [&](MessageWriter& w) { w.Bytes(name); }, plRetVal);
}

// The array's current size is sent as the length to fill, and the answer is accepted only at
// exactly that length; the caller's array is replaced only then, so on any failure it keeps its
// old contents. Example: a 16-byte array sends 16 and rejects a 12-byte answer.
HRESULT AhsaSocketClient::GetOIDData(std::uint32_t ulOid, ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRet) {
  if (lpvData == nullptr) return proto::kE_INVALIDARG;
  const std::size_t size = lpvData->size();
  return Invoke(
      proto::kGetOIDData, [&](MessageWriter& w) { w.U32(ulOid).U32(static_cast<std::uint32_t>(size)).I32(lSize); }, plRet,
      [&](FieldReader& r) {
        ByteArray back;
        if (!r.Bytes(size, &back) || back.size() != size) return false;
        *lpvData = std::move(back);
        return true;
      });
}

HRESULT AhsaSocketClient::SetOIDData(std::uint32_t ulOid, std::span<const std::uint8_t> data, std::int32_t lSize,
                                     std::int32_t* plRet) {
  return Invoke(proto::kSetOIDData, [&](MessageWriter& w) { w.U32(ulOid).Bytes(data).I32(lSize); }, plRet);
}

HRESULT AhsaSocketClient::CloseDevice(std::int32_t* plRet) { return Invoke(proto::kCloseDevice, nullptr, plRet); }

HRESULT AhsaSocketClient::SetIP(std::uint32_t ulIP, std::uint32_t ulSubnet, std::int32_t lDHCP, std::int32_t* plRet) {
  return Invoke(proto::kSetIP, [&](MessageWriter& w) { w.U32(ulIP).U32(ulSubnet).I32(lDHCP); }, plRet);
}

HRESULT AhsaSocketClient::RefreshTcpip(std::int32_t* plRet) { return Invoke(proto::kRefreshTcpip, nullptr, plRet); }

HRESULT AhsaSocketClient::GetPnPIDFromGUID(std::span<const std::uint8_t> guid, std::int32_t* plRet) {
  return Invoke(proto::kGetPnPIDFromGUID, [&](MessageWriter& w) { w.Bytes(guid); }, plRet);
}

HRESULT AhsaSocketClient::SCStartService(std::span<const std::uint8_t> name, std::int32_t lEnum, std::int32_t* plRet) {
  return Invoke(proto::kSCStartService, [&](MessageWriter& w) { w.Bytes(name).I32(lEnum); }, plRet);
}

HRESULT AhsaSocketClient::SCStopService(std::span<const std::uint8_t> name, std::int32_t lEnum, std::int32_t* plRet) {
  return Invoke(proto::kSCStopService, [&](MessageWriter& w) { w.Bytes(name).I32(lEnum); }, plRet);
}

HRESULT AhsaSocketClient::SCIsServiceActiveWIN32(std::span<const std::uint8_t> name, std::int32_t* plRet) {
  return Invoke(proto::kSCIsServiceActiveWIN32, [&](MessageWriter& w) { w.Bytes(name); }, plRet);
}

HRESULT AhsaSocketClient::SCIsServiceActiveDRIVER(std::span<const std::uint8_t> name, std::int32_t* plRet) {
  return Invoke(proto::kSCIsServiceActiveDRIVER, [&](MessageWriter& w) { w.Bytes(name); }, plRet);
}

HRESULT AhsaSocketClient::DeviceEnableDisable(std::span<const std::uint8_t> device, std::int32_t* plRet) {
  return Invoke(proto::kDeviceEnableDisable, [&](MessageWriter& w) { w.Bytes(device); }, plRet);
}

HRESULT AhsaSocketClient::DeviceEnable(std::span<const std::uint8_t> device, std::int32_t* plRet) {
  return Invoke(proto::kDeviceEnable, [&](MessageWriter& w) { w.Bytes(device); }, plRet);
}

HRESULT AhsaSocketClient::DeviceDisable(std::span<const std::uint8_t> device, std::int32_t* plRet) {
  return Invoke(proto::kDeviceDisable, [&](MessageWriter& w) { w.Bytes(device); }, plRet);
}

HRESULT AhsaSocketClient::FWOn(std::int32_t lOn, std::int32_t* plRet) {
  return Invoke(proto::kFWOn, [&](MessageWriter& w) { w.I32(lOn); }, plRet);
}

HRESULT AhsaSocketClient::FWApp(std::span<const std::uint8_t> path, std::span<const std::uint8_t> name, std::int32_t lAdd,
                                std::int32_t* plRet) {
  return Invoke(proto::kFWApp, [&](MessageWriter& w) { w.Bytes(path).Bytes(name).I32(lAdd); }, plRet);
}

HRESULT AhsaSocketClient::FWAppEnable(std::span<const std::uint8_t> path, std::int32_t lEnable, std::int32_t* plRet) {
  return Invoke(proto::kFWAppEnable, [&](MessageWriter& w) { w.Bytes(path).I32(lEnable); }, plRet);
}

HRESULT AhsaSocketClient::FWExceptionsNotAllow(std::int32_t lNotAllow, std::int32_t* plRet) {
  return Invoke(proto::kFWExceptionsNotAllow, [&](MessageWriter& w) { w.I32(lNotAllow); }, plRet);
}

// Context and instance land in locals first, so null output pointers are allowed.
HRESULT AhsaSocketClient::AddIPAddressSV(std::uint32_t lIpAddr, std::uint32_t lIpMask, std::int32_t lIndex,
                                         std::uint32_t* pNTEContext, std::uint32_t* pNTEInstance, std::int32_t* plRetVal) {
  std::uint32_t context = 0, instance = 0;
  const HRESULT hr = Invoke(
      proto::kAddIPAddressSV, [&](MessageWriter& w) { w.U32(lIpAddr).U32(lIpMask).I32(lIndex); }, plRetVal,
      [&](FieldReader& r) { return r.U32(&context) && r.U32(&instance); });
  // Written whatever the HRESULT is; each stays 0 unless the reply got as far as its field.
  if (pNTEContext != nullptr) *pNTEContext = context;
  if (pNTEInstance != nullptr) *pNTEInstance = instance;
  return hr;
}

HRESULT AhsaSocketClient::DeleteIPAddressSV(std::uint32_t ulNTEContext, std::int32_t* plRetVal) {
  return Invoke(proto::kDeleteIPAddressSV, [&](MessageWriter& w) { w.U32(ulNTEContext); }, plRetVal);
}

HRESULT AhsaSocketClient::CloseAudio(std::int32_t* plRetVal) { return Invoke(proto::kCloseAudio, nullptr, plRetVal); }

HRESULT AhsaSocketClient::OpenAudio(std::span<const std::uint8_t> name, std::int32_t* plRetVal) {
  return Invoke(proto::kOpenAudio, [&](MessageWriter& w) { w.Bytes(name); }, plRetVal);
}

HRESULT AhsaSocketClient::GetBlockSize(std::int32_t* plRetVal) { return Invoke(proto::kGetBlockSize, nullptr, plRetVal); }

// Sends the array's size and lSize, and requires exactly that many bytes back; the service's
// result says how many of them count. Example: a 512-byte array with a result of 100 changes bytes
// 0 to 99 and leaves 100 to 511 alone.
HRESULT AhsaSocketClient::ReadBlock(ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRetVal) {
  if (lpvData == nullptr) return proto::kE_INVALIDARG;
  const std::size_t size = lpvData->size();
  ByteArray back;
  std::int32_t copied = 0;
  // The result goes into a local so plRetVal may be null; a negative or zero count copies nothing.
  const HRESULT hr = Invoke(
      proto::kReadBlock, [&](MessageWriter& w) { w.U32(static_cast<std::uint32_t>(size)).I32(lSize); }, &copied,
      [&](FieldReader& r) { return r.Bytes(size, &back) && back.size() == size; });
  // Only the bytes delivered change the caller's array, as the driver's copy would.
  if (SUCCEEDED(hr) && copied > 0) std::copy_n(back.begin(), std::min<std::size_t>(copied, size), lpvData->begin());
  // copied comes from Invoke, so it is 0 whenever the exchange itself failed.
  if (plRetVal != nullptr) *plRetVal = copied;
  return hr;
}

HRESULT AhsaSocketClient::EnableAudio(std::int32_t* plRetVal) { return Invoke(proto::kEnableAudio, nullptr, plRetVal); }

HRESULT AhsaSocketClient::DisableAudio(std::int32_t* plRetVal) { return Invoke(proto::kDisableAudio, nullptr, plRetVal); }

HRESULT AhsaSocketClient::ArpProbe(std::span<const std::uint8_t> adapter, std::uint32_t address, std::uint8_t mac[6],
                                   std::int32_t* plRetVal) {
  return Invoke(
      proto::kArpProbe, [&](MessageWriter& w) { w.Bytes(adapter).U32(address); }, plRetVal,
      [&](FieldReader& r) {
        ByteArray answer;
        // The answer is either empty (no MAC) or exactly 6 bytes; any other length fails the call.
        if (!r.Bytes(6, &answer) || (answer.size() != 0 && answer.size() != 6)) return false;
        if (mac != nullptr) {
          // mac is zeroed first, so an empty answer leaves six zero bytes.
          std::memset(mac, 0, 6);
          if (!answer.empty()) std::memcpy(mac, answer.data(), 6);
        }
        return true;
      });
}

}  // namespace airhop
