/*
 * Text helpers for the WLAN vocabulary: hex in both directions, MAC addresses as colon-separated
 * text, XML escaping, SSIDs for logs and the RSSI-to-quality mapping. FormatMac builds on
 * HexFromBytes and lowercases its output, and ParseMac and BytesFromHex share HexDigit, which
 * accepts either case.
 */
#include "platform/wlan/wlan_types.h"

#include <algorithm>
#include <cctype>

namespace airhop::platform::wlan {
namespace {

// Returns the value of one hex digit in either case, or -1, which every caller treats as a parse
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPrintableAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::uint32_t QualityFromRssi(std::int32_t rssi) {
  // Widened to 64 bits so the sum and doubling cannot overflow at the int32 extremes; for example
  // -70 gives 2 x 30 = 60, while -40 gives 120 and is clamped to 100.
  const std::int64_t quality = 2 * (static_cast<std::int64_t>(rssi) + 100);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(quality, 0, 100));
}

std::string HexFromBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
  // An odd length cannot pair into bytes; an empty string yields an empty result.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string FormatMac(const Mac& mac) {
  std::string out = HexFromBytes(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  std::string text;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    if (i != 0) text.push_back(':');
    text.push_back(static_cast<char>(std::tolower(out[i])));
    text.push_back(static_cast<char>(std::tolower(out[i + 1])));
  }
  return text;
}

std::optional<Mac> ParseMac(std::string_view text) {
  // Only the exact form xx:xx:xx:xx:xx:xx is accepted: pair i starts at offset 3i and its colon
  // sits just before it.
  if (text.size() != 17) return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i != 0 && text[i * 3 - 1] != ':') return std::nullopt;
    const int hi = HexDigit(text[i * 3]);
    const int lo = HexDigit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return mac;
}

void AppendXmlEscaped(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '"': *out += "&quot;"; break;
      case '&': *out += "&amp;"; break;
      case '\'': *out += "&apos;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      default: out->push_back(c);
    }
  }
}

std::string SsidForLog(std::string_view ssid) {
  if (IsPrintableAscii(ssid)) return std::string(ssid);
  return "<" + HexFromBytes(ssid) + ">";
}

}  // namespace airhop::platform::wlan
