/*
 * Builds test SSIDs field by field in the format's 64-character alphabet and ends each one with a
 * 12-bit CRC over everything before it.
 */
#include "app/network/testing/rapid_start_ssid.h"

namespace airhop::testing {
namespace {

char B64(std::uint32_t v) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@_";
  return kAlphabet[v & 63];
}

// Works most significant bit first over each byte, with a 12-bit register that starts at 0, and
// xors in the polynomial whenever the incoming bit differs from the register's top bit.
std::uint16_t Crc12Dect(const std::string& bytes) {
  std::uint32_t crc = 0;
  for (unsigned char c : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((c >> bit) & 1) != 0;
      const bool top = (crc & 0x800) != 0;
      crc = (crc << 1) & 0xFFF;
      if (in != top) crc ^= 0x80F;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

}  // namespace

std::string MakeRapidStartSsid(const std::string& name, int state, int networkType, std::uint32_t counter,
                               std::uint32_t macLow24, int ouiType) {
  std::string s = name + "-x";
  s += "0123456789ABCDEF"[state & 15];
  s += B64(static_cast<std::uint32_t>(networkType));
  // Three 6-bit digits, high first, so only the counter's low 18 bits appear.
  for (int shift = 12; shift >= 0; shift -= 6) s += B64(counter >> shift);
  for (int shift = 18; shift >= 0; shift -= 6) s += B64(macLow24 >> shift);
  s += static_cast<char>('0' + ouiType);
  s += B64(1u << 3);  // version 1, no flags
  // The length counts this character and the two CRC characters: for name "PJ" the string holds 15
  // characters here, so 18 is written, which is the final size.
  s += B64(static_cast<std::uint32_t>(s.size() + 3));
  const std::uint16_t crc = Crc12Dect(s);
  s += B64(crc >> 6);
  s += B64(crc);
  return s;
}

}  // namespace airhop::testing
