/*
 * Writes the stream's fixed-layout fields into caller-supplied byte arrays: big- and little-endian
 * integer stores, the three-byte compact length and the 12-byte rectangle header. The
 * resolution-change message is assembled on the stack and then appended to the send buffer as one
 * piece. None of the byte writers checks bounds, so callers size their arrays from the header's
 * constants.
 */
#include "engine/encoding/stream_format.h"

#include "engine/support/send_data_buffer.h"

namespace airhop::stream {

void PutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The first two bytes carry 7 bits each with the top bit set as a continuation flag, and the third
// carries bits 14 to 21 whole. For example, 300 gives 0xAC (300 & 0x7F is 0x2C, plus 0x80), then
// 0x82 (300 >> 7 is 2, plus 0x80), then 0x00.
void WriteCompactLength(std::uint8_t* out, std::uint32_t length) {
  out[0] = static_cast<std::uint8_t>((length & 0x7F) | 0x80);
  out[1] = static_cast<std::uint8_t>(((length >> 7) & 0x7F) | 0x80);
  out[2] = static_cast<std::uint8_t>((length >> 14) & 0xFF);
}

// Negative or wider values keep only their low 16 bits, through the casts in PutBe16.
std::size_t WriteCommonHeader(std::uint8_t* out, int x, int y, int width, int height, std::uint32_t encoding) {
  PutBe16(out, static_cast<std::uint32_t>(x));
  PutBe16(out + 2, static_cast<std::uint32_t>(y));
  PutBe16(out + 4, static_cast<std::uint32_t>(width));
  PutBe16(out + 6, static_cast<std::uint32_t>(height));
  PutBe32(out + 8, encoding);
  return kCommonHeaderSize;
}

bool MakeChangeResolutionMsg(CSendDataBuffer& buffer, int width, int height, int depth) {
  // Clearing comes before the size check, so a rejected size leaves the buffer empty instead of
  // holding earlier data.
  buffer.Clear();
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;  // 16-bit fields
  const bool d16 = depth == 16;
  // Zero-initialised, so the padding in bytes 1 to 3 and bytes 21 to 23 stay zero.
  std::uint8_t m[kChangeResolutionSize] = {};
  m[0] = kChangeResolution;
  PutBe16(m + 4, static_cast<std::uint32_t>(width));
  PutBe16(m + 6, static_cast<std::uint32_t>(height));
  m[8] = d16 ? 16 : 32;   // bits per pixel
  m[9] = d16 ? 16 : 32;   // depth
  m[10] = 0;              // big-endian flag
  m[11] = 1;              // true colour
  // These are the maximum red, green and blue values, followed by their shifts. Depth 16 is 5-6-5
  // with red at bit 11 and green at bit 5, while 32 uses 8 bits each with red at bit 16.
  PutBe16(m + 12, d16 ? 31 : 255);
  PutBe16(m + 14, d16 ? 63 : 255);
  PutBe16(m + 16, d16 ? 31 : 255);
  m[18] = d16 ? 11 : 16;
  m[19] = d16 ? 5 : 8;
  m[20] = 0;
  return buffer.Append(m, sizeof m);
}

}  // namespace airhop::stream
