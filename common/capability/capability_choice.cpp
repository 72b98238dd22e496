// Which encoding one projector is sent, and in which size and depth it wants the picture.
#include "common/capability/capability.h"
#include "common/capability/encoding_choice.h"

namespace airhop {

namespace {

constexpr int kFallbackWidth = 800;
constexpr int kFallbackHeight = 600;

}  // namespace

// Newer platforms are those with platform number kNewPlatform (5) or above, so platforms 0 to 4
// choose with the older rules.
int CCapability::getRawEncoding(int depth) const {
  return capchoice::rawEncoding(*this, !isOlderPlatform(), depth);
}

int CCapability::getJpegEncoding(int depth) const {
  return capchoice::jpegEncoding(*this, !isOlderPlatform(), depth);
}

// As with the raw and JPEG choices, the platform test and the asked depth are passed to capchoice,
// which makes the choice.
int CCapability::getCompressEncoding(int depth) const {
  return capchoice::compressEncoding(*this, !isOlderPlatform(), depth);
}

int CCapability::getBestEncoding() const { return capchoice::bestEncoding(*this); }

// On a newer platform with a 1280-wide panel, a first frame buffer entry 1280 wide gives 1280, but
// an entry 1024 wide, or no entry at all, gives kFallbackWidth (800).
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

// The entry's depth is used only when both its width and its height equal the panel's; otherwise
// capchoice maps the asked depth.
int CCapability::getEffectiveDepth(int depth) const {
  const auto& entries = framebufferResolution().getList();
  if (!isOlderPlatform() && !entries.empty() && entries.front().getWidth() == getPanelWidth() &&
      entries.front().getHeight() == getPanelHeight()) {
    return entries.front().getBitsPerPixel();
  }
  return capchoice::depthForAskedDepth(depth);
}

// Both sizes must differ: with an effective size of 800 x 600, 1024 x 600 gives false and 1024 x
// 768 gives true.
bool CCapability::isDifferentDataSize(int width, int height) const {
  return width != getEffectiveWidth() && height != getEffectiveHeight();
}

bool CCapability::useDataSize(int width, int height) const {
  return capchoice::useDataSize(isOlderPlatform(), getEffectiveWidth(), getEffectiveHeight(), width,
                                height);
}

}  // namespace airhop
