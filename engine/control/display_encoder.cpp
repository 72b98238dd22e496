/*
 * Wraps one owned rectangle encoder and forwards each call to it. Encode and EncodeStretch first
 * copy the caller's Settings into the encoder through Apply, so every frame is built with the
 * settings passed along with it and not with those of an earlier call. CycleEncodeType uses no
 * encoder and only picks a type from the settings.
 */
#include "engine/control/display_encoder.h"

#include "engine/encoding/rect_encoder.h"
#include "engine/encoding/stream_format.h"
#include "engine/support/encode_types.h"

namespace airhop {

CDisplayEncoder::CDisplayEncoder(CCompressProcess* compressor, CZlibLoader* zlib, VokEncode vok)
    : encoder_(std::make_unique<CRectEncoder>(compressor, zlib, vok)) {}

CDisplayEncoder::~CDisplayEncoder() = default;

void CDisplayEncoder::SetVok(VokEncode vok) { encoder_->SetVok(vok); }

void CDisplayEncoder::SetResendSink(std::function<void(const platform::RECT&)> sink) {
  encoder_->SetResendSink(std::move(sink));
}

void CDisplayEncoder::SetNaturalTest(std::function<bool(const platform::RECT&, int threshold)> test) {
  if (!test) {
    encoder_->SetNaturalTest(nullptr);
    return;
  }
  // The threshold is read from the encoder's settings on each call, so the one set by the latest
  // Apply is used without installing the test again.
  encoder_->SetNaturalTest(
      [this, test = std::move(test)](const platform::RECT& r) { return test(r, encoder_->settings().naturalThreshold); });
}

// Overwrites these eleven encoder fields on every call.
void CDisplayEncoder::Apply(const Settings& s) {
  CRectEncoder::Settings& e = encoder_->settings();
  e.transferMode = s.transferMode;
  e.support.lzo = s.lzo;
  e.support.zlib = s.zlib;
  e.support.vok = s.vok;
  e.support.raw24 = s.raw24;
  e.support.jpeg = s.jpeg;
  e.jpegQuality = s.jpegQuality;
  e.naturalThreshold = s.naturalThreshold;
  e.resend = s.resend;
  e.showFrame = s.showFrame;
  e.captureHalfLines = s.captureHalfLines;
}

CDisplayEncoder::Result CDisplayEncoder::Encode(std::vector<platform::RECT>& rects, const CDib& image,
                                                CSendDataBuffer& buffer, int encodeType, const Settings& settings) {
  Apply(settings);
  const int r = encoder_->EncodeRects(rects, image, buffer, encodeType);
  // The broken-stream code is checked first; any result other than it or 1 counts as nothing
  // encoded.
  if (r == kEncodeStreamBroken) return Result::kStreamBroken;
  return r == 1 ? Result::kEncoded : Result::kNothing;
}

bool CDisplayEncoder::EncodeStretch(CSendDataBuffer& buffer, const CDib& hookImage, int right, int bottom,
                                    int pictureWidth, int pictureHeight, const Settings& settings) {
  Apply(settings);
  return encoder_->SendStretchJPEG(buffer, hookImage, right, bottom, pictureWidth, pictureHeight);
}

bool CDisplayEncoder::LastFrameUsesStream() const { return encoder_->frame_uses_stream(); }

const std::vector<platform::RECT>& CDisplayEncoder::LastDropped() const { return encoder_->dropped(); }

void CDisplayEncoder::ReleaseStream() { encoder_->ReleaseStream(); }

bool CDisplayEncoder::MakeResolutionMessage(CSendDataBuffer& buffer, int width, int height, int depth) {
  return stream::MakeChangeResolutionMsg(buffer, width, height, depth);
}

int CDisplayEncoder::CycleEncodeType(const Settings& s, bool resend, int displayType, bool mayWithhold) {
  // A projector that did not declare JPEG gets no JPEG in its place: Vok or RAW, which keep no stream.
  if (mayWithhold && !s.lzo) return s.jpeg ? kEncodeJpeg : s.vok ? kEncodeVok : kEncodeRaw;
  int type = displayType;
  if (resend) type = s.vok ? kEncodeVok : s.lzo ? kEncodeLzo : s.zlib ? kEncodeZlib : kEncodeJpeg;
  // Forced zlib while LZO serves: LZO is lossless too and keeps no stream.
  if (mayWithhold && type == kEncodeZlib) return kEncodeLzo;
  return type;
}

}  // namespace airhop
