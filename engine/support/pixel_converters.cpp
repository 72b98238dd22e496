/*
 * Implements the depth converters as plain per-pixel loops. The three fixed converters ignore
 * bytes past the last whole input pixel and return the same count their Size gives. The half-lines
 * converter reuses the 32-to-24 row converter on every other row.
 */
#include "engine/support/pixel_converters.h"

namespace airhop {

std::size_t CConvert16To24::Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const {
  const std::size_t count = n / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned v = in[2 * i] | (in[2 * i + 1] << 8);
    out[3 * i] = static_cast<std::uint8_t>((v & 0x1F) << 3);
    // The low bits are not refilled: a 5-bit field of 0x1F becomes 0xF8 and a 6-bit green of 0x3F
    // becomes 0xFC, so white comes back as F8 FC F8.
    out[3 * i + 1] = static_cast<std::uint8_t>((v >> 3) & 0xFC);
    out[3 * i + 2] = static_cast<std::uint8_t>((v >> 8) & 0xF8);
  }
  return count * 3;
}

std::size_t CConvert32To16::Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const {
  const std::size_t count = n / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned b = in[4 * i], g = in[4 * i + 1], r = in[4 * i + 2];
    // The cast keeps only green's lower three bits above blue's top five; g = 0xFF gives 0xE0 here
    // and 0x07 in the high byte.
    out[2 * i] = static_cast<std::uint8_t>(((g >> 2) << 5) | (b >> 3));
    out[2 * i + 1] = static_cast<std::uint8_t>((r & 0xF8) | (g >> 5));
  }
  return count * 2;
}

std::size_t CConvert32To24::Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const {
  const std::size_t count = n / 4;
  for (std::size_t i = 0; i < count; ++i) {
    out[3 * i] = in[4 * i];
    out[3 * i + 1] = in[4 * i + 1];
    out[3 * i + 2] = in[4 * i + 2];
  }
  return count * 3;
}

std::size_t CConvert32To24HalfLines::Size(std::size_t) const {
  if (width_ <= 0 || height_ <= 0) return 0;
  // n is ignored and an odd height rounds up: width 2, height 5 gives 2 x 3 x 3 = 18 bytes.
  return static_cast<std::size_t>(width_) * ((static_cast<std::size_t>(height_) + 1) / 2) * 3;
}

std::size_t CConvert32To24HalfLines::Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const {
  if (width_ <= 0 || height_ <= 0) return 0;
  const std::size_t rowIn = static_cast<std::size_t>(width_) * 4;
  // Never read past the block the caller gave, whatever the size it claimed.
  const std::size_t rows = n / rowIn < static_cast<std::size_t>(height_) ? n / rowIn : height_;
  const CConvert32To24 row;
  std::size_t written = 0;
  // Each kept row goes through CConvert32To24. A block shorter than Size assumed yields fewer
  // bytes than Size.
  for (std::size_t y = 0; y < rows; y += 2) written += row.Convert(out + written, in + y * rowIn, rowIn);
  return written;
}

}  // namespace airhop
