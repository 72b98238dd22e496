/*
 * Forwards each wlan operation as a request to a server on the kSocketName socket, asking
 * ipc::ServerIdentity::kRoot of it. Every method returns a u32 error, and 0 means success. Call
 * connects lazily, then maps transport and status failures to codes. Most replies begin with the
 * server's own u32 error, followed by exactly the fields the method reads, and Read rejects
 * replies of any other shape. AdapterFacts, Status and Event replies carry no leading error field.
 */
#include "platform/wlan/client.h"

#include "platform/ipc/server.h"

namespace airhop::platform::wlan {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kGenFailure = 31;
constexpr std::uint32_t kServiceNotActive = 1062;

// The view refers to the string's own storage and is valid only while that string lives.
std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads a reply's leading error and checks that the reply holds exactly what `rest` reads.
template <typename Rest>
std::uint32_t Read(const ipc::Message& reply, Rest rest) {
  // A missing field or leftover bytes replaces the server's error with kGenFailure, so a malformed
  // reply is never taken as success. rest runs even when the server's error is nonzero.
  ipc::FieldReader in(reply);
  std::uint32_t error = 0;
  if (!in.U32(&error) || !rest(in) || !in.End()) return kGenFailure;
  return error;
}

std::uint32_t ReadError(const ipc::Message& reply) {
  return Read(reply, [](ipc::FieldReader&) { return true; });
}

std::uint32_t ReadBytes(const ipc::Message& reply, std::size_t max, std::string* out) {
  std::vector<std::uint8_t> bytes;
  // out is assigned whatever bytes held, even when an error is returned.
  std::uint32_t error = Read(reply, [&](ipc::FieldReader& in) { return in.Bytes(max, &bytes); });
  out->assign(bytes.begin(), bytes.end());
  return error;
}

}  // namespace

// A true result from client_.Connect is treated as failure and reported as kServiceNotActive.
std::uint32_t SimClient::Connect() {
  if (client_.connected()) return 0;
  return client_.Connect(ipc::SocketPath(kSocketName), ipc::ServerIdentity::kRoot) ? kServiceNotActive : 0;
}

// Only a 0 from here means the reply body should be read. kOk maps to 0, kRefused maps to
// kAccessDenied, and any other status maps to kGenFailure.
std::uint32_t SimClient::Call(const ipc::MessageWriter& request, ipc::Message* reply) {
  if (std::uint32_t error = Connect()) return error;
  if (client_.Call(request, reply, kCallTimeoutMs)) return kGenFailure;
  switch (reply->status) {
    case ipc::Status::kOk: return 0;
    case ipc::Status::kRefused: return kAccessDenied;
    default: return kGenFailure;
  }
}

std::uint32_t SimClient::ApiOpen(std::uint32_t* handle) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kApiOpen), &reply)) return e;
  // For a reply {error 5, handle 0}, *handle is set to 0 and 5 is returned. Callers should trust
  // handle only when the result is 0.
  return Read(reply, [&](ipc::FieldReader& in) { return in.U32(handle); });
}

std::uint32_t SimClient::ApiClose(std::uint32_t handle) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kApiClose).U32(handle), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::Scan(std::uint32_t handle, const std::string& adapter) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kScan).U32(handle).Text(adapter), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::ListNetworks(std::uint32_t handle, const std::string& adapter, std::vector<NetworkView>* out) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kListNetworks).U32(handle).Text(adapter), &reply)) return e;
  std::string packed;
  std::uint32_t error = ReadBytes(reply, ipc::kMaxMessageBytes, &packed);
  // Unpacking runs only when the server reported 0; a nonzero server error is passed back
  // unchanged.
  if (error == 0 && !UnpackNetworks(packed, out)) return kGenFailure;
  return error;
}

std::uint32_t SimClient::ListBss(std::uint32_t handle, const std::string& adapter, std::vector<BssView>* out) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kListBss).U32(handle).Text(adapter), &reply)) return e;
  std::string packed;
  std::uint32_t error = ReadBytes(reply, ipc::kMaxMessageBytes, &packed);
  if (error == 0 && !UnpackBss(packed, out)) return kGenFailure;
  return error;
}

std::uint32_t SimClient::QueryInterface(std::uint32_t handle, const std::string& adapter, InterfaceView* out) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kQueryInterface).U32(handle).Text(adapter), &reply)) return e;
  std::string packed;
  std::uint32_t error = ReadBytes(reply, ipc::kMaxMessageBytes, &packed);
  if (error == 0 && !UnpackInterface(packed, out)) return kGenFailure;
  return error;
}

std::uint32_t SimClient::SetAutoconf(std::uint32_t handle, const std::string& adapter, bool on) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kSetAutoconf).U32(handle).Text(adapter).U32(on ? 1 : 0), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::SetRadio(std::uint32_t handle, const std::string& adapter, std::uint32_t phy,
                                  RadioState state) {
  ipc::Message reply;
  // Fields must be written in the order the server reads them: handle, adapter, phy, then state as
  // a u32.
  auto request = New(Method::kSetRadio).U32(handle).Text(adapter).U32(phy).U32(static_cast<std::uint32_t>(state));
  if (std::uint32_t e = Call(request, &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::Connect(std::uint32_t handle, const std::string& adapter, ConnectionMode mode,
                                 const std::string& profileName, const std::string& profileXml, const Ssid& ssid,
                                 BssType type) {
  ipc::Message reply;
  auto request = New(Method::kConnect);
  // The wire order is handle, adapter, mode, profile name, profile XML bytes, SSID bytes, then BSS
  // type.
  request.U32(handle).Text(adapter).U32(static_cast<std::uint32_t>(mode)).Text(profileName);
  request.Bytes(AsBytes(profileXml)).Bytes(AsBytes(ssid)).U32(static_cast<std::uint32_t>(type));
  if (std::uint32_t e = Call(request, &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::Disconnect(std::uint32_t handle, const std::string& adapter) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kDisconnect).U32(handle).Text(adapter), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::GetProfile(std::uint32_t handle, const std::string& adapter, const std::string& name,
                                    std::string* xmlUtf16le) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kGetProfile).U32(handle).Text(adapter).Text(name), &reply)) return e;
  // The profile is capped at kMaxWireProfileBytes rather than the message limit.
  return ReadBytes(reply, kMaxWireProfileBytes, xmlUtf16le);
}

std::uint32_t SimClient::SetProfile(std::uint32_t handle, const std::string& adapter, const std::string& xmlUtf16le,
                                    bool overwrite) {
  ipc::Message reply;
  auto request = New(Method::kSetProfile).U32(handle).Text(adapter).Bytes(AsBytes(xmlUtf16le)).U32(overwrite ? 1 : 0);
  if (std::uint32_t e = Call(request, &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::NdisOpen(const std::string& adapter) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kNdisOpen).Text(adapter), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::NdisQuery(const std::string& adapter, std::uint32_t oid, std::uint32_t size,
                                   std::string* answer) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kNdisQuery).Text(adapter).U32(oid).U32(size), &reply)) return e;
  // The caller's size doubles as the reply cap, so an answer longer than size gives kGenFailure.
  return ReadBytes(reply, size, answer);
}

std::uint32_t SimClient::NdisSet(const std::string& adapter, std::uint32_t oid, const std::string& data) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kNdisSet).Text(adapter).U32(oid).Bytes(AsBytes(data)), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::AdapterFacts(const std::string& adapter, bool* known, bool* mediaConnected) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kAdapterFacts).Text(adapter), &reply)) return e;
  ipc::FieldReader in(reply);
  std::uint32_t k = 0, m = 0;
  // This reply holds only two u32 flags. The outputs are written only on success, and both must be
  // non-null.
  if (!in.U32(&k) || !in.U32(&m) || !in.End()) return kGenFailure;
  *known = k != 0;
  *mediaConnected = m != 0;
  return 0;
}

std::uint32_t SimClient::ServiceUp(const std::string& service) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kServiceUp).Text(service), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::ServiceDown(const std::string& service) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kServiceDown).Text(service), &reply)) return e;
  return ReadError(reply);
}

std::uint32_t SimClient::Status(std::string* text) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kStatus), &reply)) return e;
  ipc::FieldReader in(reply);
  // This reply holds one text field and nothing else. A text longer than kMaxMessageBytes or any
  // extra bytes give kGenFailure.
  return in.Text(ipc::kMaxMessageBytes, text) && in.End() ? 0 : kGenFailure;
}

std::uint32_t SimClient::Event(const std::string& line, std::string* reason) {
  ipc::Message reply;
  if (std::uint32_t e = Call(New(Method::kEvent).Text(line), &reply)) return e;
  ipc::FieldReader in(reply);
  return in.Text(ipc::kMaxMessageBytes, reason) && in.End() ? 0 : kGenFailure;
}

}  // namespace airhop::platform::wlan
