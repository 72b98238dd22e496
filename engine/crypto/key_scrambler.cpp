/*
 * Scrambles the first 8 bytes of a key as four little-endian 16-bit words, each passed through the
 * shift-register Transform and written back in the same byte order.
 */
#include "engine/crypto/key_scrambler.h"

#include <bit>

namespace airhop {

std::uint16_t CKeyScrambler::Transform(std::uint16_t word) {
  // taps is bit_width(0x10000) - 1 = 16, so low is 0xFFFF; steps runs from 17 up to 4095 + 17 =
  // 4112, for example 22 for word 0x0005.
  constexpr int taps = std::bit_width(kTap) - 1;
  constexpr std::uint32_t low = (std::uint32_t{1} << taps) - 1;
  const int steps = (word & 0xFFF) + kStepOffset;
  std::uint32_t s = word;
  std::uint32_t result = 0;
  for (int i = 0; i < steps; ++i) {
    const std::uint32_t f = static_cast<std::uint32_t>(std::popcount(s & kFeedbackMask & low)) & 1;
    // The final cast keeps only the last 16 output bits. The first bit is always 0, because s
    // starts below bit 16, but with at least 17 steps it never survives.
    result = (result << 1) | ((s >> kOutputBit) & 1);
    s = (s << 1) | f;
  }
  return static_cast<std::uint16_t>(result);
}

int CKeyScrambler::scramble(const std::uint8_t* key, std::uint8_t* out, int length) const {
  if (key == nullptr || out == nullptr || length < 8) return -1;
  for (int i = 0; i < 8; i += 2) {
    // Both bytes of a pair are read before either is written, so `out` may be the same array as
    // `key`.
    const std::uint16_t w = static_cast<std::uint16_t>(key[i] | (key[i + 1] << 8));
    const std::uint16_t t = Transform(w);
    out[i] = static_cast<std::uint8_t>(t);
    out[i + 1] = static_cast<std::uint8_t>(t >> 8);
  }
  return 0;
}

}  // namespace airhop
