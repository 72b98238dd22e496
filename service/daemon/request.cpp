/*
 * Decodes an IPC message into a Request according to its method. Each known method reads a fixed
 * sequence of fields through FieldReader, and the parse succeeds only if every read succeeds and
 * nothing is left over. ArrayText and ArrayWideText turn byte arrays from such requests into
 * strings of bounded length.
 */
#include "service/daemon/request.h"

#include <algorithm>

#include "platform/core/text.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;
using platform::ipc::FieldReader;

bool ParseRequest(const platform::ipc::Message& message, Request* out, bool* known) {
  *out = Request{};
  // `known` tells the caller whether the method lies in the protocol's range, so an unknown method
  // can be told apart from a malformed known one; both cases return false.
  out->method = message.method;
  *known = message.method >= proto::kFirstMethod && message.method <= proto::kLastMethod;
  if (!*known) return false;
  FieldReader r(message);
  const std::size_t max = proto::kMaxArrayBytes;
  bool ok = true;
  switch (message.method) {
    // These methods take no fields, so any field present makes End fail below.
    case proto::kOpenDevice:
    case proto::kCloseDevice:
    case proto::kRefreshTcpip:
    case proto::kCloseAudio:
    case proto::kGetBlockSize:
    case proto::kEnableAudio:
    case proto::kDisableAudio:
      break;
    case proto::kOpenNdisDevice:
    case proto::kGetPnPIDFromGUID:
    case proto::kSCIsServiceActiveWIN32:
    case proto::kSCIsServiceActiveDRIVER:
    case proto::kDeviceEnableDisable:
    case proto::kDeviceEnable:
    case proto::kDeviceDisable:
    case proto::kOpenAudio:
      ok = r.Bytes(max, &out->first);
      break;
    case proto::kGetOIDData:
      // array_size is held to kMaxArrayBytes, the same bound that applies to the byte arrays read
      // here.
      ok = r.U32(&out->number) && r.U32(&out->array_size) && r.I32(&out->value) && out->array_size <= max;
      break;
    case proto::kSetOIDData:
      ok = r.U32(&out->number) && r.Bytes(max, &out->first) && r.I32(&out->value);
      break;
    case proto::kSetIP:
      ok = r.U32(&out->number) && r.U32(&out->mask) && r.I32(&out->value);
      break;
    case proto::kSCStartService:
    case proto::kSCStopService:
      ok = r.Bytes(max, &out->first) && r.I32(&out->value);
      break;
    case proto::kFWOn:
    case proto::kFWExceptionsNotAllow:
      ok = r.I32(&out->value);
      break;
    case proto::kFWApp:
      ok = r.Bytes(max, &out->first) && r.Bytes(max, &out->second) && r.I32(&out->value);
      break;
    case proto::kFWAppEnable:
      ok = r.Bytes(max, &out->first) && r.I32(&out->value);
      break;
    case proto::kAddIPAddressSV:
      ok = r.U32(&out->number) && r.U32(&out->mask) && r.I32(&out->value);
      break;
    case proto::kDeleteIPAddressSV:
      ok = r.U32(&out->number);
      break;
    case proto::kReadBlock:
      ok = r.U32(&out->array_size) && r.I32(&out->value) && out->array_size <= max;
      break;
    case proto::kArpProbe:
      ok = r.Bytes(max, &out->first) && r.U32(&out->number);
      break;
  }
  // End requires that the message has been read to its end.
  return ok && r.End();
}

// Looks for the terminating zero within the first max_bytes + 1 bytes, so the text is at most
// max_bytes long. With max_bytes 3, "abc\0" gives "abc", while "abcd\0" or an array with no zero
// gives nullopt.
std::optional<std::string> ArrayText(std::span<const std::uint8_t> array, std::size_t max_bytes) {
  const std::size_t limit = std::min(array.size(), max_bytes + 1);
  const auto end = std::find(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(limit), 0);
  if (end == array.begin() + static_cast<std::ptrdiff_t>(limit)) return std::nullopt;
  return std::string(array.begin(), end);
}

std::optional<std::string> ArrayWideText(std::span<const std::uint8_t> array, std::size_t max_chars) {
  std::u16string wide;
  // Reads little-endian UTF-16 units in pairs and ignores a trailing odd byte. A zero unit must
  // follow at most max_chars units: with max_chars 2, the bytes a,0,b,0,0,0 give "ab", while a
  // third unit before the zero gives nullopt.
  for (std::size_t i = 0; i + 1 < array.size() && wide.size() <= max_chars; i += 2) {
    const char16_t c = static_cast<char16_t>(array[i] | (array[i + 1] << 8));
    if (c == 0) return platform::Utf16ToUtf8(wide);
    wide.push_back(c);
  }
  return std::nullopt;
}

}  // namespace airhop::service
