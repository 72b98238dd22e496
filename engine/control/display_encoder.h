// A display's frame builder: the rectangle encoder of one display behind a narrow interface, so that
// the cycle's glue need not see the encoder's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/region/rect.h"

namespace airhop {

class CCompressProcess;
class CDib;
class CRectEncoder;
class CSendDataBuffer;
class CZlibLoader;

class CDisplayEncoder {
 public:
  using VokEncode = int (*)(int, int, const unsigned char*, unsigned char*, int, int);

  struct Settings {
    int transferMode = 0;
    bool lzo = false, zlib = false, vok = false, raw24 = false;
    bool jpeg = true;  // every projector declared JPEG
    int jpegQuality = 80;
    int naturalThreshold = 5;
    bool resend = true;
    unsigned showFrame = 0;  // bit i for PCPARAM_SHOWFRAME 2000 + i
    bool captureHalfLines = false;
  };
  enum class Result { kEncoded, kNothing, kStreamBroken };

  CDisplayEncoder(CCompressProcess* compressor, CZlibLoader* zlib, VokEncode vok);
  ~CDisplayEncoder();

  void SetVok(VokEncode vok);
  void SetResendSink(std::function<void(const platform::RECT&)> sink);
  // Replaces the natural-image test of the following frames (nullptr: the encoder's own, on the
  // source image); the test gets the rectangle and the threshold.
  void SetNaturalTest(std::function<bool(const platform::RECT&, int threshold)> test);
  // Writes one frame of `rects` into `buffer` (emptied first). Rectangles may change (JPEG widens
  // them); `rects` is left holding what was encoded.
  Result Encode(std::vector<platform::RECT>& rects, const CDib& image, CSendDataBuffer& buffer, int encodeType,
                const Settings& settings);
  // Whether the frame of the last Encode carries deflate data, which every projector must receive.
  bool LastFrameUsesStream() const;
  // The rectangles of the last Encode that no encoder of the cycle's type could send, or that came
  // after the frame's largest number of rectangles.
  const std::vector<platform::RECT>& LastDropped() const;
  // The StretchJPEG frame: (0, 0, right, bottom) of `hookImage`, to be stretched over the picture.
  bool EncodeStretch(CSendDataBuffer& buffer, const CDib& hookImage, int right, int bottom, int pictureWidth,
                     int pictureHeight, const Settings& settings);
  // Ends the deflate stream (before the zlib library is unloaded).
  void ReleaseStream();

  // The 24-byte resolution-change message as the whole frame.
  static bool MakeResolutionMessage(CSendDataBuffer& buffer, int width, int height, int depth);
  // The encode type of a cycle (engine/support/encode_types.h): in a resend cycle the first available
  // of Vok, LZO and zlib, else JPEG; otherwise the display's type. When the delivery may leave a
  // projector without the frame (CFrameDelivery::MayWithholdNext), no zlib: JPEG unless LZO serves,
  // so that no projector ever misses part of the deflate stream it keeps inflating.
  static int CycleEncodeType(const Settings& s, bool resend, int displayType, bool mayWithhold);

 private:
  void Apply(const Settings& s);
  std::unique_ptr<CRectEncoder> encoder_;
};

}  // namespace airhop
