// The image stream's frame format: framebuffer updates in the RFB form with Tight-style rectangles,
// extended by this system's control bytes, and the resolution-change message.
//
// Every multi-byte field is big-endian unless noted. A frame in transfer mode 0 starts with a 4-byte
// update header (type 0, padding, rectangle count); in transfer mode 1 each rectangle is one chunk
// that starts with 0x00, and the frame ends with a chunk of the single byte 0xCA.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

class CSendDataBuffer;

namespace stream {

// Transfer modes.
constexpr int kModeWithHeader = 0;
constexpr int kModeWithoutHeader = 1;

constexpr std::uint8_t kFramebufferUpdate = 0;
constexpr std::uint8_t kRectPrefixMode1 = 0x00;
constexpr std::uint8_t kEndOfFrameMode1 = 0xCA;
constexpr std::uint8_t kChangeResolution = 0xC8;

// Rectangle encodings of the 12-byte common header.
constexpr std::uint32_t kEncodingRaw = 0;
constexpr std::uint32_t kEncodingTight = 7;

// Tight compression-control bytes.
constexpr std::uint8_t kControlZlib = 0x00;
constexpr std::uint8_t kControlJpeg = 0x90;
constexpr std::uint8_t kControlStretchJpeg = 0xA0;
constexpr std::uint8_t kControlVok = 0xB0;
constexpr std::uint8_t kControlLzo = 0xC0;
constexpr std::uint8_t kControlRaw24 = 0xD0;
constexpr std::uint8_t kControlLzoEx = 0xE0;
constexpr std::uint8_t kControlJpegEx = 0xF0;

constexpr std::size_t kUpdateHeaderSize = 4;
constexpr std::size_t kCommonHeaderSize = 12;
constexpr std::size_t kCompactHeaderSize = 16;   // zlib, JPEG, Vok, LZO
constexpr std::size_t kStretchHeaderSize = 20;   // StretchJPEG
constexpr std::size_t kExtendedHeaderSize = 28;  // RAW 24-bit, LZOEx, JPEGEx
constexpr std::size_t kChangeResolutionSize = 24;
constexpr std::size_t kMaxRectHeaderSize = kExtendedHeaderSize;

// The compact length carries 22 bits: lengths up to 4194303.
constexpr std::uint32_t kMaxCompactLength = 4194303;
// Tight's rule for short data: below 12 bytes the data goes as it is, without a length.
constexpr std::size_t kTightMinToCompress = 12;
// Rectangles per update: the count field has 16 bits.
constexpr std::size_t kMaxRectsPerUpdate = 65535;

void PutBe16(std::uint8_t* p, std::uint32_t v);
void PutBe32(std::uint8_t* p, std::uint32_t v);
void PutLe32(std::uint8_t* p, std::uint32_t v);

// Writes the three bytes of a compact length. The caller keeps length <= kMaxCompactLength.
void WriteCompactLength(std::uint8_t* out, std::uint32_t length);

// Writes x, y, width, height and the encoding; returns kCommonHeaderSize.
std::size_t WriteCommonHeader(std::uint8_t* out, int x, int y, int width, int height, std::uint32_t encoding);

// Empties the buffer and writes the 24-byte resolution-change message for a depth of 32 or 16 bits
// (any other depth is taken as 32). False (and an empty buffer) when the buffer has no room or a
// side does not fit its 16-bit field.
bool MakeChangeResolutionMsg(CSendDataBuffer& buffer, int width, int height, int depth);

}  // namespace stream
}  // namespace airhop
