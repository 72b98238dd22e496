// Which encoding one projector is sent, and in which size and depth it wants the picture.
#include "common/capability/capability.h"

namespace airhop {

namespace {

constexpr int kFallbackWidth = 800;
constexpr int kFallbackHeight = 600;

}  // namespace

int CCapability::getRawEncoding(int depth) const {
  const bool newPlatform = !isOlderPlatform();
  if (depth == 16) {
    if (isSupportRAW16()) return encoding::kRaw16;
    if (isSupportRAWEXALIGNED() && newPlatform) return encoding::kRawExAligned;
    if (isSupportRAWEX() && newPlatform) return encoding::kRawEx;
    if (isSupportRAW32()) return encoding::kRaw32;
    return encoding::kNone;
  }
  if (depth == 24 || depth == 32) {
    if (isSupportRAWEXALIGNED() && newPlatform) return encoding::kRawExAligned;
    if (isSupportRAWEX() && newPlatform) return encoding::kRawEx;
    if (isSupportRAW32()) return encoding::kRaw32;
    if (isSupportRAW16()) return encoding::kRaw16;
    return encoding::kNone;
  }
  return encoding::kNone;
}

int CCapability::getJpegEncoding(int depth) const {
  if (isSupportJPEGALIGNED()) return encoding::kJpegAligned;
  if (isSupportJPEG()) return encoding::kJpeg;
  return getRawEncoding(depth);
}

int CCapability::getCompressEncoding(int depth) const {
  for (int code : {encoding::kLzo, encoding::kZlib, encoding::kVok, encoding::kJpegAligned,
                   encoding::kJpeg}) {
    if (supports(code)) return code;
  }
  return getRawEncoding(depth);
}

int CCapability::getBestEncoding() const {
  for (int code : {encoding::kRawExAligned, encoding::kRawEx, encoding::kRaw32, encoding::kLzo,
                   encoding::kZlib, encoding::kVok, encoding::kRaw16}) {
    if (supports(code)) return code;
  }
  return encoding::kNone;
}

int CCapability::getEffectiveWidth() const {
  const int panel = getPanelWidth();
  if (isOlderPlatform()) return panel;
  const auto& entries = framebufferResolution().getList();
  return (!entries.empty() && entries.front().getWidth() == panel) ? panel : kFallbackWidth;
}

int CCapability::getEffectiveHeight() const {
  const int panel = getPanelHeight();
  if (isOlderPlatform()) return panel;
  const auto& entries = framebufferResolution().getList();
  return (!entries.empty() && entries.front().getHeight() == panel) ? panel : kFallbackHeight;
}

int CCapability::getEffectiveDepth(int depth) const {
  const auto& entries = framebufferResolution().getList();
  if (!isOlderPlatform() && !entries.empty() && entries.front().getWidth() == getPanelWidth() &&
      entries.front().getHeight() == getPanelHeight()) {
    return entries.front().getBitsPerPixel();
  }
  if (depth == 8 || depth == 24 || depth == 32) return 32;
  if (depth == 16) return 16;
  return 0;
}

bool CCapability::isDifferentDataSize(int width, int height) const {
  return width != getEffectiveWidth() && height != getEffectiveHeight();
}

bool CCapability::useDataSize(int width, int height) const {
  if (isOlderPlatform()) return true;
  const int w = getEffectiveWidth();
  const int h = getEffectiveHeight();
  return (w <= 800 && h <= 600) || (w <= 600 && h <= 800) || width > 1600 || height > 1600 ||
         (width > 1200 && height > 1200);
}

}  // namespace airhop
