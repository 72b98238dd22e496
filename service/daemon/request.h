// One IAHSA request as the daemon reads it: the fields of its method (service/protocol/
// ahsa_protocol.h) taken with their types and limits, and the texts inside the callers' arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ipc/message.h"

namespace airhop::service {

// Text limits inside the arrays.
inline constexpr std::size_t kMaxDeviceNameBytes = 1024;  // adapter and device names
inline constexpr std::size_t kMaxServiceNameChars = 255;  // service names and GUID strings
inline constexpr std::size_t kMaxFirewallChars = 255;     // firewall paths and names (UTF-16)
inline constexpr std::size_t kMaxAudioPathBytes = 260;

struct Request {
  std::uint32_t method = 0;
  std::vector<std::uint8_t> first;   // the first byte array (name, path, data)
  std::vector<std::uint8_t> second;  // the second (FWApp's display name)
  std::uint32_t number = 0;          // oid, ip, address, context
  std::uint32_t mask = 0;            // subnet, mask
  std::int32_t value = 0;            // lSize, lDHCP, lEnum, lOn, lAdd, lEnable, lNotAllow, lIndex
  std::uint32_t array_size = 0;      // the size of an [in, out] array
};

// False when the method is unknown (`*known` false) or its fields are not the method's.
bool ParseRequest(const platform::ipc::Message& message, Request* out, bool* known);

// The NUL-terminated ANSI text at the front of `array`, at most `max_bytes` long; nothing when no
// NUL ends it within the array and the limit.
std::optional<std::string> ArrayText(std::span<const std::uint8_t> array, std::size_t max_bytes);
// The same for NUL-terminated UTF-16 text of at most `max_chars` characters, as UTF-8.
std::optional<std::string> ArrayWideText(std::span<const std::uint8_t> array, std::size_t max_chars);

}  // namespace airhop::service
