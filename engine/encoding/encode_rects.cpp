// The frame of one cycle: the choice of encoding per rectangle, the framing of both transfer modes,
// and the StretchJPEG frame.
#include <algorithm>
#include <cstring>

#include "common/log/log_channels.h"
#include "engine/compressor/compress_process.h"
#include "engine/encoding/rect_encoder.h"
#include "engine/encoding/stream_format.h"
#include "engine/support/dib.h"
#include "engine/support/send_data_buffer.h"

namespace airhop {

using platform::RECT;
using namespace stream;

namespace {

const char* EncodingName(int type) {
  switch (type) {
    case kEncodeJpeg: return "JPEG";
    case kEncodeLzo: return "LZO";
    case kEncodeZlib: return "ZLIB";
    case kEncodeRaw: return "RAW";
    case kEncodeJpegEx: return "JPEGEX";
    case kEncodeLzoEx: return "LZOEX";
    case kEncodeVok: return "VOK";
    default: return "AUTO";
  }
}

RECT Clip(const RECT& r, const CDib& image) {
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, image.GetWidth()),
          std::min(r.bottom, image.GetHeight())};
}

}  // namespace

bool CRectEncoder::EncodeRawOrRaw24(const RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added) {
  return settings_.support.raw24 ? EncodeRAW24(rect, image, buffer, added) : EncodeRAW(rect, image, buffer, added);
}

// One rectangle by the rules of the cycle's encode type; true when something was appended.
int CRectEncoder::EncodeOne(RECT& rect, const CDib& image, CSendDataBuffer& buffer, int encodeType, std::size_t* added) {
  const EncodingSupport& s = settings_.support;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;

  if (height <= 1 && !s.lzo) return EncodeRawOrRaw24(rect, image, buffer, added);
  if (width < 4 || height < 4) {
    if (s.lzo && EncodeLZO(rect, image, buffer, added)) return true;
    return EncodeRawOrRaw24(rect, image, buffer, added);
  }

  auto jpeg = [&] {
    if (EncodeJPEG(rect, image, buffer, added)) {
      if (settings_.resend && (s.zlib || s.lzo || s.vok) && resend_sink_) resend_sink_(rect);
      return true;
    }
    return EncodeRawOrRaw24(rect, image, buffer, added);
  };
  auto lzo = [&] { return EncodeLZO(rect, image, buffer, added) || EncodeRawOrRaw24(rect, image, buffer, added); };
  auto vok = [&] { return EncodeVok(rect, image, buffer, added) || EncodeRawOrRaw24(rect, image, buffer, added); };

  switch (encodeType) {
    case kEncodeJpeg: return jpeg();
    case kEncodeLzo: return lzo();
    case kEncodeZlib: return EncodeZLIB(rect, image, buffer, added);
    case kEncodeRaw: return EncodeRawOrRaw24(rect, image, buffer, added);
    case kEncodeJpegEx: return EncodeJPEGEx(rect, image, buffer, added);
    case kEncodeLzoEx: return EncodeLZOEx(rect, image, buffer, added);
    case kEncodeVok: return vok();
    default: break;
  }
  if (s.zlib || s.lzo || s.vok) {
    // A natural image goes as JPEG only where every projector declared JPEG; otherwise a lossless
    // encoding they declared carries it.
    const bool natural =
        s.jpeg && (natural_test_ ? natural_test_(rect) : IsNaturalImage(image, rect, settings_.naturalThreshold));
    if (!natural) {
      if (s.vok) return vok();
      if (s.lzo) return lzo();
      return EncodeZLIB(rect, image, buffer, added);
    }
  }
  return jpeg();
}

int CRectEncoder::EncodeRects(std::vector<RECT>& rects, const CDib& image, CSendDataBuffer& buffer, int encodeType) {
  buffer.Clear();
  frame_uses_stream_ = false;
  dropped_.clear();
  if (stream_broken_) return kEncodeStreamBroken;
  if (!image.IsValid()) return 0;
  const bool mode1 = settings_.transferMode == kModeWithoutHeader;
  if (!mode1) {
    const std::uint8_t update[kUpdateHeaderSize] = {kFramebufferUpdate, 0, 0, 0};
    if (!buffer.Append(update, sizeof update)) return 0;
  }

  CLogChannel& log = logs::RvcRect();
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool full = false;
  // What the projectors will hold: the display takes this list as sent (its grid capture copies it
  // into the picture it compares against), so a dropped rectangle must not be in it.
  std::vector<RECT> encoded;
  encoded.reserve(rects.size());
  for (const RECT& listed : rects) {
    const RECT rect = Clip(listed, image);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) continue;

    // Rows per band: whole when small, else an even count that keeps every output below the
    // compact length's limit.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    int band_rows = height;
    if (row_bytes * height > kMaxBandBytes) band_rows = std::max<int>(2, static_cast<int>(kMaxBandBytes / row_bytes) & ~1);

    for (int top = rect.top; top < rect.bottom; top += band_rows) {
      if (count == kMaxRectsPerUpdate) {
        // The update's count field is full: what is left goes with the resend, like an area no
        // encoder could send, instead of being lost until the screen changes there again.
        if (!full) log.Print("rectangle count limit %zu reached", count);
        full = true;
        dropped_.push_back({rect.left, top, rect.right, rect.bottom});
        break;
      }
      RECT band{rect.left, top, rect.right, std::min(top + band_rows, rect.bottom)};
      std::size_t added = 0;
      const bool ok = EncodeOne(band, image, buffer, encodeType, &added);
      if (stream_broken_) {
        buffer.Clear();
        logs::RvcGlobal().Print("CRectEncoder::EncodeRects zlib stream out of step");
        return kEncodeStreamBroken;
      }
      if (!ok) {
        dropped_.push_back(band);
        continue;
      }
      encoded.push_back(band);  // as JPEG may have widened it
      ++count;
      bytes += added;
      log.Print("%zu %s x:%d y:%d w:%d h:%d size:%zu", count, EncodingName(encodeType), band.left, band.top,
                band.right - band.left, band.bottom - band.top, added);
    }
  }
  rects.swap(encoded);
  if (count == 0 || buffer.GetTotal() == 0) {
    buffer.Clear();
    rects.clear();
    return 0;
  }
  if (mode1) {
    const std::uint8_t end = kEndOfFrameMode1;
    if (!buffer.Append(&end, 1)) {  // room was kept for it
      buffer.Clear();
      rects.clear();
      return 0;
    }
  } else {
    PutBe16(buffer.GetChunk(0) + 2, static_cast<std::uint32_t>(count));
  }
  log.Print("rects:%zu bytes:%zu", count, bytes);
  return 1;
}

bool CRectEncoder::SendStretchJPEG(CSendDataBuffer& buffer, const CDib& hookImage, int right, int bottom,
                                   int pictureWidth, int pictureHeight) {
  buffer.Clear();
  RECT rect = Clip(RECT{0, 0, right, bottom}, hookImage);
  std::size_t length = 0;
  bool ok = hookImage.IsValid() && rect.right > 0 && rect.bottom > 0 && pictureWidth > 0 && pictureHeight > 0 &&
            pictureWidth <= 0xFFFF && pictureHeight <= 0xFFFF;
  if (ok && rect.right % 8 != 0) rect.right = std::min((rect.right + 7) & ~7, hookImage.GetWidth());
  ok = ok && JpegOf(rect, hookImage, RowPick::kAll, rect.bottom, &length) && length <= kMaxCompactLength;
  if (ok) {
    // The update header stays in both transfer modes; the projector stretches the picture.
    const std::uint8_t update[kUpdateHeaderSize] = {kFramebufferUpdate, 0, 0, 1};
    std::uint8_t h[kStretchHeaderSize];
    WriteCommonHeader(h, 0, 0, rect.right, rect.bottom, kEncodingTight);
    h[12] = kControlStretchJpeg;
    PutBe16(h + 13, static_cast<std::uint32_t>(pictureWidth));
    PutBe16(h + 15, static_cast<std::uint32_t>(pictureHeight));
    WriteCompactLength(h + 17, static_cast<std::uint32_t>(length));
    ok = buffer.GetFree() >= sizeof update + sizeof h + length && buffer.Append(update, sizeof update) &&
         buffer.Append(h, sizeof h) && buffer.Append(compressor_->TranslationMemory(), length);
  }
  if (!ok) {
    logs::RvcGlobal().Print("StretchJPEG Error!!");
    buffer.Clear();
  }
  return ok;
}

}  // namespace airhop
