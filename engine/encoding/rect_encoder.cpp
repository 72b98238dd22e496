// The per-format encoders of CRectEncoder. The choice among them is in encode_rects.cpp.
#include "engine/encoding/rect_encoder.h"

#include <algorithm>
#include <cstring>

#include "common/log/log_channels.h"
#include "engine/compressor/compress_process.h"
#include "engine/encoding/stream_format.h"
#include "engine/support/dib.h"
#include "engine/support/send_data_buffer.h"
#include "engine/timing/zlib_loader.h"
#include "outside/vok/vok.h"

namespace airhop {

using platform::RECT;
using namespace stream;

namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The extended header of LZOEx and JPEGEx: half height in the common part, the full size after it,
// and a little-endian data length.
std::size_t WriteExHeader(std::uint8_t* h, const RECT& r, std::uint8_t control, std::uint32_t length) {
  // Zeroing first leaves every byte not set below at 0. The common part carries half the height,
  // e.g. 101 rows give 50, while bytes 14 and 16 hold the full size big-endian and the length at
  // 24 is little-endian.
  std::memset(h, 0, kExtendedHeaderSize);
  WriteCommonHeader(h, r.left, r.top, Width(r), Height(r) / 2, kEncodingTight);
  h[12] = control;
  PutBe16(h + 14, static_cast<std::uint32_t>(Width(r)));
  PutBe16(h + 16, static_cast<std::uint32_t>(Height(r)));
  PutLe32(h + 24, length);
  return kExtendedHeaderSize;
}

}  // namespace

CRectEncoder::CRectEncoder(CCompressProcess* compressor, CZlibLoader* zlib, VokEncodeFn vok)
    : compressor_(compressor), zlib_(zlib), vok_(vok) {}

// Ends a live deflate stream through the loader while it is still available.
CRectEncoder::~CRectEncoder() { ReleaseStream(); }

// Clearing stream_ready_ makes the next EncodeZLIB start a fresh stream; stream_broken_ is left as
// it is.
void CRectEncoder::ReleaseStream() {
  if (stream_ready_ && zlib_ != nullptr) zlib_->deflateEnd(&stream_);
  stream_ = z_stream{};
  stream_ready_ = false;
}

// Fails when there is no compressor or either area is missing. The size is the smaller of the two
// areas, so one bound covers both the pixel copy and the encoded output.
bool CRectEncoder::Scratch(std::uint8_t** source, std::uint8_t** destination, std::size_t* size) const {
  if (compressor_ == nullptr || compressor_->LinearMemory() == nullptr || compressor_->TranslationMemory() == nullptr) {
    return false;
  }
  *source = compressor_->LinearMemory();
  *destination = compressor_->TranslationMemory();
  *size = std::min(compressor_->SourceSize(), compressor_->DestinationSize());
  return true;
}

bool CRectEncoder::RoomFor(const CSendDataBuffer& buffer, std::size_t bytes) const {
  // Every rectangle in mode 1 reserves its prefix byte and the frame's end byte, so the end byte
  // EncodeRects appends after the last rectangle always fits.
  const std::size_t framing = settings_.transferMode == kModeWithoutHeader ? 2 : 0;  // 0x00 and 0xCA
  return buffer.GetFree() >= bytes + framing;
}

bool CRectEncoder::AppendRect(CSendDataBuffer& buffer, const std::uint8_t* header, std::size_t headerSize,
                              const std::uint8_t* data, std::size_t dataSize, bool oneChunk, std::size_t* added) const {
  if (!RoomFor(buffer, headerSize + dataSize)) return false;
  if (settings_.transferMode == kModeWithoutHeader) {
    // Mode 1 ignores `oneChunk`: prefix, header and data always go into one chunk.
    const int i = buffer.Alloc(1 + headerSize + dataSize);
    if (i < 0) return false;
    std::uint8_t* p = buffer.GetChunk(i);
    p[0] = kRectPrefixMode1;
    std::memcpy(p + 1, header, headerSize);
    if (dataSize > 0) std::memcpy(p + 1 + headerSize, data, dataSize);
    *added = 1 + headerSize + dataSize;
    return true;
  }
  if (oneChunk) {
    const int i = buffer.Alloc(headerSize + dataSize);
    if (i < 0) return false;
    std::memcpy(buffer.GetChunk(i), header, headerSize);
    if (dataSize > 0) std::memcpy(buffer.GetChunk(i) + headerSize, data, dataSize);
  } else {
    if (!buffer.Append(header, headerSize)) return false;
    const int i = buffer.Alloc(dataSize);
    if (i < 0) return false;  // cannot happen after the room check
    if (dataSize > 0) std::memcpy(buffer.GetChunk(i), data, dataSize);
  }
  *added = headerSize + dataSize;
  return true;
}

void CRectEncoder::Paint(std::uint8_t* pixels, int width, int rows, int bpp, unsigned flag, std::uint32_t c32,
                         std::uint16_t c16) const {
  // Paints only when the format's flag is set in showFrame; otherwise the pixels are untouched.
  if ((settings_.showFrame & flag) != 0) PaintBorder(pixels, width, rows, bpp, c32, c16);
}

bool CRectEncoder::EncodeCompressed(const RECT& rect, std::uint8_t control, const std::uint8_t* data, std::size_t size,
                                    CSendDataBuffer& buffer, std::size_t* added) {
  // An empty result or one longer than the compact length can express is refused, so the caller
  // falls back to another encoding.
  if (size == 0 || size > kMaxCompactLength) return false;
  std::uint8_t h[kCompactHeaderSize];
  WriteCommonHeader(h, rect.left, rect.top, Width(rect), Height(rect), kEncodingTight);
  h[12] = control;
  WriteCompactLength(h + 13, static_cast<std::uint32_t>(size));
  return AppendRect(buffer, h, sizeof h, data, size, false, added);
}

// The JPEG of the picked rows into the destination area. The library reads the image's rows where
// they are; only a debug border needs a copy of the pixels to paint on.
bool CRectEncoder::JpegOf(const RECT& rect, const CDib& image, RowPick pick, int rows, std::size_t* length) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (rows <= 0 || !Scratch(&src, &dst, &room) || !image.IsValid()) return false;
  const int width = Width(rect);
  const int bytes = image.GetBytesPerPixel();
  const std::uint8_t* first = image.Row(rect.top) + static_cast<std::size_t>(rect.left) * bytes;
  // With every-other-row picking, the doubled stride lets the library skip the odd rows in place
  // without copying.
  std::ptrdiff_t step = static_cast<std::ptrdiff_t>(image.GetStride()) * (pick == RowPick::kEveryOther ? 2 : 1);
  if ((settings_.showFrame & kShowJpeg) != 0) {
    // The border needs its own copy. After that the rows are packed, so the step becomes width
    // times bytes per pixel.
    if (CopyRectPixels(image, rect, pick, src, room) == 0) return false;
    Paint(src, width, PickedRows(Height(rect), pick), image.GetBpp(), kShowJpeg, 0x00FF00, 0x03E0);
    first = src;
    step = static_cast<std::ptrdiff_t>(width) * bytes;
  }
  // A JPEG must come out smaller than its 24-bit pixels, and its length must fit the compact length.
  const std::size_t capacity = std::min<std::size_t>(room, kMaxCompactLength);
  // Capping the output at the compact length limit makes an oversized JPEG fail here rather than
  // in EncodeCompressed.
  return jpeg_.EncodeRows(dst, capacity, length, first, step, bytes, width, rows, settings_.jpegQuality) == 1;
}

bool CRectEncoder::LzoOf(const RECT& rect, const CDib& image, RowPick pick, std::size_t* length) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (!Scratch(&src, &dst, &room)) return false;
  const std::size_t n = CopyRectPixels(image, rect, pick, src, room);
  if (n == 0) return false;
  Paint(src, Width(rect), PickedRows(Height(rect), pick), image.GetBpp(), kShowLzo, 0x0000FF, 0x001F);
  std::size_t out = 0;
  if (compressor_->Compress(n, &out) != 1) return false;
  // Output at least as large as the input counts as failure, so data that does not shrink goes by
  // another encoding.
  if (out == 0 || out >= n || out > kMaxCompactLength) return false;
  *length = out;
  return true;
}

bool CRectEncoder::EncodeJPEG(RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  int width = Width(rect);
  // For example, width 13 at left 630 in a 640-wide image widens to 16, and left moves to 624 so
  // the right edge stays at 640. An image narrower than 16 pixels keeps left 0 and the image
  // width, which need not be a multiple of 8.
  if (width % 8 != 0) {
    // Widened to whole 8-pixel blocks, kept inside the picture.
    width = (width + 7) & ~7;
    int left = rect.left;
    if (left + width > image.GetWidth()) left = image.GetWidth() - width;
    if (left < 0) {
      left = 0;
      width = std::min(width, image.GetWidth());
    }
    // `rect` is changed through the reference, so the caller records the widened area as what was
    // sent.
    rect.left = left;
    rect.right = left + width;
    logs::RvcEncode().Print("   JPEG8TRIM x:%d w:%d", rect.left, width);
  }
  std::size_t length = 0;
  if (!JpegOf(rect, image, RowPick::kAll, Height(rect), &length)) return false;
  return EncodeCompressed(rect, kControlJpeg, compressor_->TranslationMemory(), length, buffer, added);
}

bool CRectEncoder::EncodeLZO(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::size_t length = 0;
  if (!LzoOf(rect, image, RowPick::kAll, &length)) return false;
  return EncodeCompressed(rect, kControlLzo, compressor_->TranslationMemory(), length, buffer, added);
}

bool CRectEncoder::EncodeLZOEx(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::size_t length = 0;
  // Either the upper half of the rows or every other row is sent; the header still states the full
  // height.
  const RowPick pick = settings_.captureHalfLines ? RowPick::kUpperHalf : RowPick::kEveryOther;
  if (!LzoOf(rect, image, pick, &length)) return false;
  std::uint8_t h[kExtendedHeaderSize];
  WriteExHeader(h, rect, kControlLzoEx, static_cast<std::uint32_t>(length));
  return AppendRect(buffer, h, sizeof h, compressor_->TranslationMemory(), length, false, added);
}

bool CRectEncoder::EncodeJPEGEx(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::size_t length = 0;
  const RowPick pick = settings_.captureHalfLines ? RowPick::kUpperHalf : RowPick::kEveryOther;
  if (!JpegOf(rect, image, pick, Height(rect) / 2, &length)) return false;
  std::uint8_t h[kExtendedHeaderSize];
  WriteExHeader(h, rect, kControlJpegEx, static_cast<std::uint32_t>(length));
  return AppendRect(buffer, h, sizeof h, compressor_->TranslationMemory(), length, false, added);
}

bool CRectEncoder::EncodeZLIB(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (!Scratch(&src, &dst, &room)) return false;
  const std::size_t n = CopyRectPixels(image, rect, RowPick::kAll, src, room);
  if (n == 0) return false;
  Paint(src, Width(rect), Height(rect), image.GetBpp(), kShowZlib, 0xFFFF00, 0x7FE0);

  std::uint8_t h[kCompactHeaderSize];
  WriteCommonHeader(h, rect.left, rect.top, Width(rect), Height(rect), kEncodingTight);
  h[12] = kControlZlib;
  // Below kTightMinToCompress the pixels go uncompressed, after only the common header and control
  // byte, and the deflate stream is never touched.
  if (n < kTightMinToCompress) return AppendRect(buffer, h, kCommonHeaderSize + 1, src, n, false, added);

  // Room for the worst case, checked before the stream sees any input: once deflate has consumed
  // the pixels, the projector's inflate stream must receive what came out.
  const std::size_t out_room = std::min(n + n / 100 + 64, room);
  if (!RoomFor(buffer, kCompactHeaderSize + out_room) || zlib_ == nullptr) return false;
  if (!stream_ready_) {
    stream_ = z_stream{};
    // Level 9, window 15 and memory level 9; created lazily on first use and then kept for the
    // encoder's life.
    if (zlib_->deflateInit2_(&stream_, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      logs::RvcEncode().Print("  ZLIB deflateInit2_ error");
      return false;
    }
    stream_ready_ = true;
  }
  // total_in before the call shows afterwards whether deflate consumed input, which decides
  // whether a failure desynchronises the projector's inflate.
  const uLong in_before = stream_.total_in;
  stream_.next_in = src;
  stream_.avail_in = static_cast<uInt>(n);
  stream_.next_out = dst;
  stream_.avail_out = static_cast<uInt>(out_room);
  // A sync flush ends the output on a byte boundary, so the projector can inflate this rectangle
  // at once while both sides keep the shared dictionary.
  const int rc = zlib_->deflate(&stream_, Z_SYNC_FLUSH);
  const std::size_t produced = out_room - stream_.avail_out;
  const bool consumed = stream_.total_in != in_before;
  // A full output buffer counts as failure because more output may still be pending; leftover
  // input or an oversized result fail the same way.
  if (rc != Z_OK || stream_.avail_in != 0 || stream_.avail_out == 0 || produced == 0 || produced > kMaxCompactLength) {
    logs::RvcEncode().Print("  ZLIB deflate error %d", rc);
    // A failure before any input was consumed leaves both streams in step, so only the rectangle
    // is dropped.
    if (consumed) stream_broken_ = true;
    return false;
  }
  WriteCompactLength(h + 13, static_cast<std::uint32_t>(produced));
  if (!AppendRect(buffer, h, sizeof h, dst, produced, false, added)) {
    stream_broken_ = true;  // not reached after the room check, but the stream has moved on
    return false;
  }
  // Tells the caller this frame carries deflate data that every projector must receive.
  frame_uses_stream_ = true;
  return true;
}

bool CRectEncoder::EncodeVok(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (vok_ == nullptr || !Scratch(&src, &dst, &room)) return false;
  const int width = Width(rect), height = Height(rect);
  const std::size_t n = CopyRectPixels(image, rect, RowPick::kAll, src, room);
  if (n == 0) return false;
  Paint(src, width, height, image.GetBpp(), kShowVok, 0x00FFFF, 0x03FF);
  int bpp = image.GetBpp();
  // The codec reads from `src` and writes to `dst`, so 24-bit pixels converted into `dst` are
  // copied back to `src` before encoding.
  if (bpp != 32) {
    const std::size_t n24 = ConvertTo24(src, n, bpp, dst);
    std::memcpy(src, dst, n24);
    bpp = 24;
  }
  // The codec writes without a capacity: make sure its largest output fits the destination area.
  if (static_cast<unsigned long long>(VOKV_MAX_ENCODED_SIZE(width, height, bpp)) > room) return false;
  // Returns the encoded length; 0 or less means failure, and this rectangle then falls back to RAW
  // through EncodeOne.
  const int length = vok_(width, height, src, dst, 0, bpp);
  if (length <= 0) {
    logs::RvcEncode().Print("  VOK encode error");
    return false;
  }
  return EncodeCompressed(rect, kControlVok, dst, static_cast<std::size_t>(length), buffer, added);
}

bool CRectEncoder::EncodeRAW(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (!Scratch(&src, &dst, &room)) return false;
  const std::size_t n = CopyRectPixels(image, rect, RowPick::kAll, src, room);
  if (n == 0) return false;
  Paint(src, Width(rect), Height(rect), image.GetBpp(), kShowRaw, 0xFF0000, 0x7C00);
  std::uint8_t h[kCommonHeaderSize];
  WriteCommonHeader(h, rect.left, rect.top, Width(rect), Height(rect), kEncodingRaw);
  // The pixels are sent at the image's own depth, straight from the source area, with the RAW
  // encoding id.
  return AppendRect(buffer, h, sizeof h, src, n, false, added);
}

bool CRectEncoder::EncodeRAW24(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  std::uint8_t *src, *dst;
  std::size_t room;
  if (!Scratch(&src, &dst, &room)) return false;
  const std::size_t n = CopyRectPixels(image, rect, RowPick::kAll, src, room);
  if (n == 0) return false;
  Paint(src, Width(rect), Height(rect), image.GetBpp(), kShowRaw, 0xFFFFFF, 0x7FFF);
  const std::size_t n24 = ConvertTo24(src, n, image.GetBpp(), dst);
  // The length field at byte 24 is 32 bits wide, so a larger conversion cannot be described.
  if (n24 > UINT32_MAX) return false;
  // Zero-initialised extended header: byte 13 gives the depth 24, and the length is big-endian
  // here, unlike the little-endian length of LZOEx and JPEGEx.
  std::uint8_t h[kExtendedHeaderSize] = {};
  WriteCommonHeader(h, rect.left, rect.top, Width(rect), Height(rect), kEncodingTight);
  h[12] = kControlRaw24;
  h[13] = 24;
  PutBe32(h + 24, static_cast<std::uint32_t>(n24));
  // Header and 24-bit data go into one chunk, even in mode 0.
  return AppendRect(buffer, h, sizeof h, dst, n24, true, added);
}

}  // namespace airhop
