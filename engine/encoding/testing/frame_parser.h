// A strict reader of the frames the encoder writes, for tests: it walks the chunk list and the bytes,
// checks the framing of both transfer modes and every header field it can, and hands back each
// rectangle's header fields and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoding/stream_format.h"
#include "engine/support/send_data_buffer.h"

namespace airhop::testing {

// One rectangle as read back. Fields that its control byte does not carry keep their defaults, and
// header_size records which layout was recognised: 12, 13, 16, 20 or 28 bytes.
struct ParsedRect {
  int x = 0, y = 0, w = 0, h = 0;
  std::uint32_t encoding = 0;
  int control = -1;  // -1 for RAW
  int full_w = 0, full_h = 0;            // Ex formats
  int picture_w = 0, picture_h = 0;      // StretchJPEG
  std::vector<std::uint8_t> data;
  std::size_t header_size = 0;
};

struct ParsedFrame {
  std::vector<ParsedRect> rects;
  std::string error;  // empty when the frame is well formed
};

inline std::uint32_t Be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
// The first byte is widened before the shift by 24, so a set top bit cannot reach a signed int's
// sign bit.
inline std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Reads one rectangle at `p` (bpp of the capture for RAW and short zlib data); advances `p`.
inline bool ParseRect(const std::uint8_t*& p, const std::uint8_t* end, int bpp, ParsedRect& r, std::string& err) {
  // Reads p anew on each call, so once p has moved past the header it measures the room left for
  // the data.
  auto need = [&](std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) {
      err = "truncated rectangle";
      return false;
    }
    return true;
  };
  // Every rectangle starts with the 12-byte common header.
  if (!need(12)) return false;
  const std::uint8_t* h = p;
  r.x = Be16(h), r.y = Be16(h + 2), r.w = Be16(h + 4), r.h = Be16(h + 6);
  r.encoding = Be32(h + 8);
  std::size_t len = 0;
  if (r.encoding == stream::kEncodingRaw) {
    r.header_size = 12;
    // RAW data has no length field; its size follows from the rectangle and the capture depth, so
    // 10 by 4 at 32 bpp is 160 bytes.
    len = std::size_t(r.w) * r.h * (bpp / 8);
  } else if (r.encoding == stream::kEncodingTight) {
    if (!need(13)) return false;
    r.control = h[12];
    // A first or second byte without its top bit is only recorded in err; the value is still
    // returned, and the error takes effect after the switch.
    auto compact = [&](const std::uint8_t* c) -> std::size_t {
      if (!(c[0] & 0x80) || !(c[1] & 0x80)) err = "compact length without continuation bits";
      return (c[0] & 0x7F) | (c[1] & 0x7F) << 7 | std::size_t(c[2]) << 14;
    };
    switch (r.control) {
      case stream::kControlZlib:
        // Short zlib data follows the control byte with no length. For example, a 1 by 2 rectangle
        // at 32 bpp is 8 bytes, which is below 12, giving a 13-byte header.
        if (std::size_t(r.w) * r.h * (bpp / 8) < stream::kTightMinToCompress) {
          r.header_size = 13;
          len = std::size_t(r.w) * r.h * (bpp / 8);
          break;
        }
        // At 12 bytes or more, zlib shares the 16-byte layout of the compact-length formats.
        [[fallthrough]];
      case stream::kControlJpeg:
      case stream::kControlVok:
      case stream::kControlLzo:
        if (!need(16)) return false;
        r.header_size = 16;
        len = compact(h + 13);
        break;
      case stream::kControlStretchJpeg:
        if (!need(20)) return false;
        r.header_size = 20;
        // The picture's width and height sit between the control byte and the compact length.
        r.picture_w = Be16(h + 13), r.picture_h = Be16(h + 15);
        len = compact(h + 17);
        break;
      case stream::kControlRaw24:
        if (!need(28)) return false;
        r.header_size = 28;
        if (h[13] != 24) err = "RAW24 depth";
        for (int i = 14; i < 24; ++i)
          if (h[i] != 0) err = "RAW24 reserved";
        // RAW24's length is a 32-bit big-endian field that must equal width × height × 3.
        len = Be32(h + 24);
        if (len != std::size_t(r.w) * r.h * 3) err = "RAW24 length";
        break;
      case stream::kControlLzoEx:
      case stream::kControlJpegEx:
        if (!need(28)) return false;
        r.header_size = 28;
        if (h[13] != 0) err = "Ex reserved";
        r.full_w = Be16(h + 14), r.full_h = Be16(h + 16);
        for (int i = 18; i < 24; ++i)
          if (h[i] != 0) err = "Ex reserved";
        // The Ex formats store their length little-endian, unlike the other fields.
        len = h[24] | h[25] << 8 | h[26] << 16 | std::size_t(h[27]) << 24;
        // Full width must equal w, and full height divided by two (integer division) must equal h,
        // so a full height of 601 matches h of 300.
        if (r.full_w != r.w || r.full_h / 2 != r.h) err = "Ex size";
        break;
      default:
        err = "unknown control byte";
        return false;
    }
  } else {
    err = "unknown encoding";
    return false;
  }
  // Field errors above do not return at once, so the last one found is the one reported; a later
  // error overwrites an earlier one.
  if (!err.empty()) return false;
  p += r.header_size;
  // The data length is checked only after p has moved past the header.
  if (!need(len)) return false;
  r.data.assign(p, p + len);
  p += len;
  return true;
}

// Parses a whole frame of `mode` and checks its chunk layout.
inline ParsedFrame ParseFrame(const CSendDataBuffer& b, int mode, int bpp) {
  ParsedFrame f;
  const std::uint8_t* start = b.GetBuffer();
  const std::uint8_t* end = start + b.GetTotal();
  const std::uint8_t* p = start;
  if (mode == stream::kModeWithHeader) {
    // Mode 0 must start with its own 4-byte chunk: type 0, a zero padding byte, then the 16-bit
    // rectangle count.
    if (b.GetTotal() < 4 || p[0] != 0 || p[1] != 0 || b.GetChunkLength(0) != 4) {
      f.error = "update header";
      return f;
    }
    const std::size_t count = Be16(p + 2);
    p += 4;
    // Chunk 0 is the update header, so the rectangles' chunks start at 1.
    int chunk = 1;
    for (std::size_t i = 0; i < count; ++i) {
      ParsedRect r;
      const std::uint8_t* rect_start = p;
      if (!ParseRect(p, end, bpp, r, f.error)) return f;
      // Header and data are separate chunks, except for RAW 24-bit (one chunk).
      const bool one = r.control == stream::kControlRaw24;
      // Each rectangle must start exactly at its chunk. For RAW24 that chunk must span header and
      // data; for the other formats it must hold just the header.
      if (b.GetChunk(chunk) != rect_start ||
          (one ? b.GetChunkLength(chunk) != std::size_t(p - rect_start) : b.GetChunkLength(chunk) != r.header_size)) {
        f.error = "chunk layout";
        return f;
      }
      chunk += one ? 1 : 2;
      f.rects.push_back(std::move(r));
    }
    // Catches both trailing bytes and a chunk count that differs from the chunks the rectangles
    // used.
    if (p != end || chunk != b.GetCount()) f.error = "bytes after the last rectangle";
    return f;
  }
  // In mode 1, every chunk before the last is a 0x00 prefix plus one whole rectangle, and the last
  // must be the single end byte. A buffer with no chunks skips the loop and is reported as having
  // no end byte.
  for (int chunk = 0; chunk < b.GetCount(); ++chunk) {
    const std::uint8_t* c = b.GetChunk(chunk);
    const std::size_t n = b.GetChunkLength(chunk);
    if (chunk == b.GetCount() - 1) {
      if (n != 1 || c[0] != stream::kEndOfFrameMode1) f.error = "end byte";
      return f;
    }
    // 13 is the prefix byte plus the 12-byte common header.
    if (n < 13 || c[0] != 0) {
      f.error = "mode 1 rectangle prefix";
      return f;
    }
    // Parsing is bounded by the chunk's end, so a rectangle cannot run into the next chunk.
    const std::uint8_t* q = c + 1;
    ParsedRect r;
    if (!ParseRect(q, c + n, bpp, r, f.error)) return f;
    if (q != c + n) {
      f.error = "rectangle is not one chunk";
      return f;
    }
    f.rects.push_back(std::move(r));
  }
  f.error = "no end byte";
  return f;
}

}  // namespace airhop::testing
