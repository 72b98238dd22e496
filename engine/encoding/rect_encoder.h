// One display's rectangle encoding: turns the cycle's changed rectangles into one frame of the image
// stream (stream_format.h) in the display's send buffer, choosing an encoding per rectangle.
//
// The encoders use the compressor channel's two areas as scratch memory: the rectangle's pixels go
// into the source area, conversions and compressed output into the destination area. The display
// owns one encoder for as long as it lives; its deflate stream is never reset, because the projector
// keeps one inflate stream per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <zlib.h>

#include "engine/encoding/rect_pixels.h"
#include "engine/support/encode_types.h"
#include "engine/support/jpeg_encoder.h"
#include "platform/region/rect.h"

namespace airhop {

class CCompressProcess;
class CDib;
class CSendDataBuffer;
class CZlibLoader;

// EncodeRects' result when the deflate stream has gone out of step with the projector's inflate
// stream: the session must end with an error, and this frame must not be sent.
constexpr int kEncodeStreamBroken = -1;

// Debug frames: a border painted per format (PCPARAM_SHOWFRAME ids 2000 to 2005).
enum ShowFrameFlag : unsigned {
  kShowJpeg = 1u << 0,  // 2000
  kShowLzo = 1u << 1,   // 2001
  kShowZlib = 1u << 2,  // 2002
  kShowRaw = 1u << 3,   // 2003 (RAW and RAW 24-bit)
  kShowVok = 1u << 5,   // 2005
};

// The encodings that every projector of the display accepts (JPEG and RAW always).
struct EncodingSupport {
  bool lzo = false;
  bool zlib = false;
  bool vok = false;
  bool raw24 = false;
  bool jpeg = true;  // every projector declared JPEG (or its aligned form)
};

// VokvEnc of the Vok library: (width, height, pixels, output, 0, bits per pixel) -> length or 0.
using VokEncodeFn = int (*)(int, int, const unsigned char*, unsigned char*, int, int);

class CRectEncoder {
 public:
  struct Settings {
    int transferMode = 0;
    EncodingSupport support;
    int jpegQuality = 80;
    int naturalThreshold = 5;  // PCPARAM_NATURALIMAGE
    bool resend = false;       // PCPARAM 1304: JPEG areas are resent losslessly once idle
    unsigned showFrame = 0;    // ShowFrameFlag bits
    bool captureHalfLines = false;
  };

  // Rectangles larger than this many pixel bytes (at 4 bytes per pixel) are cut into bands of rows,
  // so that no encoding's output can outgrow the compact length.
  static constexpr std::size_t kMaxBandBytes = 4000000;

  CRectEncoder(CCompressProcess* compressor, CZlibLoader* zlib, VokEncodeFn vok);
  ~CRectEncoder();
  CRectEncoder(const CRectEncoder&) = delete;
  CRectEncoder& operator=(const CRectEncoder&) = delete;

  Settings& settings() { return settings_; }
  void SetVok(VokEncodeFn vok) { vok_ = vok; }
  // Where JPEG rectangles go for their lossless resend (the display's resend region).
  void SetResendSink(std::function<void(const platform::RECT&)> sink) { resend_sink_ = std::move(sink); }
  // Replaces the natural-image test (the primary display samples its unscaled grid image).
  void SetNaturalTest(std::function<bool(const platform::RECT&)> test) { natural_test_ = std::move(test); }

  // Empties `buffer` and writes one frame of `rects`, then leaves in `rects` what the frame carries:
  // dropped rectangles are gone (dropped() lists them), JPEG ones widened, large ones in their
  // bands. 1 when at least one rectangle was encoded, 0 when none was (the buffer and `rects` are
  // then empty), or kEncodeStreamBroken.
  int EncodeRects(std::vector<platform::RECT>& rects, const CDib& image, CSendDataBuffer& buffer, int encodeType);

  // One rectangle each, appended to `buffer`; true and the bytes added, or false with nothing added.
  bool EncodeJPEG(platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeLZO(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeZLIB(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeRAW(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeRAW24(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeJPEGEx(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeLZOEx(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);
  bool EncodeVok(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);

  // Empties `buffer` and writes a frame of one StretchJPEG rectangle: (0, 0, right, bottom) of the
  // hook image, for the projector to stretch over the picture of pictureWidth x pictureHeight.
  // False (and an empty buffer) when it cannot be encoded.
  bool SendStretchJPEG(CSendDataBuffer& buffer, const CDib& hookImage, int right, int bottom, int pictureWidth,
                       int pictureHeight);

  // True once a failed deflate has left the stream out of step; the session must end.
  bool stream_broken() const { return stream_broken_; }
  // Whether the frame of the last EncodeRects carries deflate data: every projector must receive it.
  bool frame_uses_stream() const { return frame_uses_stream_; }
  // The rectangles of the last EncodeRects that no encoder of the cycle's type could send, or that
  // came after the frame's largest number of rectangles (kMaxRectsPerUpdate).
  const std::vector<platform::RECT>& dropped() const { return dropped_; }
  // Ends the deflate stream (before the zlib library is unloaded).
  void ReleaseStream();

 private:
  bool Scratch(std::uint8_t** source, std::uint8_t** destination, std::size_t* size) const;
  // Appends header + data: in transfer mode 1 as one chunk after the byte 0x00, in mode 0 as a
  // header chunk and a data chunk (or one chunk when `oneChunk`). Nothing is appended when the
  // buffer lacks room (mode 1 also keeps room for the end byte).
  bool AppendRect(CSendDataBuffer& buffer, const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* data,
                  std::size_t dataSize, bool oneChunk, std::size_t* added) const;
  bool RoomFor(const CSendDataBuffer& buffer, std::size_t bytes) const;
  bool EncodeCompressed(const platform::RECT& rect, std::uint8_t control, const std::uint8_t* data, std::size_t size,
                        CSendDataBuffer& buffer, std::size_t* added);
  bool JpegOf(const platform::RECT& rect, const CDib& image, RowPick pick, int rows, std::size_t* length);
  bool LzoOf(const platform::RECT& rect, const CDib& image, RowPick pick, std::size_t* length);
  void Paint(std::uint8_t* pixels, int width, int rows, int bpp, unsigned flag, std::uint32_t c32, std::uint16_t c16) const;
  int EncodeOne(platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, int encodeType, std::size_t* added);
  bool EncodeRawOrRaw24(const platform::RECT& rect, const CDib& image, CSendDataBuffer& buffer, std::size_t* added);

  CCompressProcess* compressor_;
  CZlibLoader* zlib_;
  VokEncodeFn vok_;
  Settings settings_;
  CJpegMemoryEncoder jpeg_;
  z_stream stream_{};
  bool stream_ready_ = false;
  bool stream_broken_ = false;
  bool frame_uses_stream_ = false;
  std::vector<platform::RECT> dropped_;
  std::function<void(const platform::RECT&)> resend_sink_;
  std::function<bool(const platform::RECT&)> natural_test_;
};

}  // namespace airhop
