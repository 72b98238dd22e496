/*
 * Implements CDib, a top-down image whose pixels live either in its own vector or in PixelMemory
 * it takes over. Create checks size and depth, picks the memory and calls SetUp to fill in the
 * header, stride and clip. Release returns every field to the empty state, and a move copies
 * everything, then releases the source. BitBlt and SetPixel write only inside the destination's
 * clip, which SetClip keeps within the image.
 */
#include "engine/support/dib.h"

#include <algorithm>
#include <cstring>

namespace airhop {

DibRect IntersectRect(const DibRect& a, const DibRect& b) {
  DibRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet are normalised to (0, 0, 0, 0), so callers test one empty form.
  if (platform::IsRectEmpty(r)) return {};
  return r;
}

std::uint64_t CDib::StrideFor(int width, int bpp) {
  if (width <= 0 || (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) return 0;
  // Bits per row are rounded up to whole 32-bit words: width 3 at 24 bpp gives (72 + 31) / 32 * 4
  // = 12 bytes.
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bpp) + 31) / 32 * 4;
}

CDib::CDib(CDib&& other) noexcept { *this = std::move(other); }

CDib& CDib::operator=(CDib&& other) noexcept {
  // Without this guard, the Release of other at the end would empty the image itself.
  if (this == &other) return *this;
  own_ = std::move(other.own_);
  memory_ = std::move(other.memory_);
  bits_ = other.bits_;
  size_ = other.size_;
  info_ = other.info_;
  clip_ = other.clip_;
  width_ = other.width_;
  height_ = other.height_;
  bpp_ = other.bpp_;
  stride_ = other.stride_;
  other.own_.clear();
  // Leaves the source empty, with bits_ null, so it no longer points at memory this image now
  // owns.
  other.Release();
  return *this;
}

bool CDib::Create(int width, int height, int bpp) { return Create(width, height, bpp, nullptr); }

bool CDib::Create(int width, int height, int bpp, std::unique_ptr<platform::PixelMemory> memory) {
  // Releasing first means every failing return below leaves the image empty.
  Release();
  if (height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  const std::uint64_t stride = StrideFor(width, bpp);
  if (stride == 0) return false;
  const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
  // For example, 30000 x 30000 at 32 bpp needs 3.6e9 bytes and is refused.
  if (bytes > kMaxBytes) return false;
  if (memory) {
    // On any failing return the by-value memory argument is destroyed, so refused memory is freed
    // here.
    if (!memory->Data() || memory->Size() < bytes) return false;
    memory_ = std::move(memory);
    bits_ = memory_->Data();
  } else {
    // Only owned memory is zero-filled here; handed-out memory is used as given.
    own_.assign(static_cast<std::size_t>(bytes), 0);
    bits_ = own_.data();
  }
  SetUp(width, height, bpp, stride, bytes);
  return true;
}

void CDib::SetUp(int width, int height, int bpp, std::uint64_t stride, std::uint64_t bytes) {
  size_ = static_cast<std::size_t>(bytes);
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  stride_ = static_cast<std::size_t>(stride);
  info_ = BitmapInfo{};
  info_.bmiHeader.biWidth = width;
  info_.bmiHeader.biHeight = -height;
  info_.bmiHeader.biBitCount = static_cast<std::uint16_t>(bpp);
  info_.bmiHeader.biSizeImage = static_cast<std::uint32_t>(bytes);
  if (bpp == 16) {
    info_.bmiHeader.biCompression = kBiBitfields;
    info_.bmiColors[0] = 0xF800;
    info_.bmiColors[1] = 0x07E0;
    info_.bmiColors[2] = 0x001F;
  }
  clip_ = Bounds();
}

void CDib::Release() {
  // Swapping with an empty vector frees the capacity, which clear would keep.
  std::vector<std::uint8_t>().swap(own_);
  memory_.reset();
  bits_ = nullptr;
  size_ = 0;
  info_ = BitmapInfo{};
  clip_ = {};
  width_ = height_ = bpp_ = 0;
  stride_ = 0;
}

void CDib::SetClip(const DibRect& clip) { clip_ = IntersectRect(clip, Bounds()); }

void CDib::ClearClip() { clip_ = Bounds(); }

bool CDib::BitBlt(CDib& dst, int dx, int dy, int w, int h, int sx, int sy) const {
  if (!IsValid() || !dst.IsValid() || bpp_ != dst.bpp_) return false;
  if (w <= 0 || h <= 0) return true;
  // Clip the destination rectangle, then move the source along with it.
  DibRect d{dx, dy, dx + w, dy + h};
  const DibRect s{sx, sy, sx + w, sy + h};
  // sInDst and srcBounds are the source rectangle and the source image moved into destination
  // coordinates. For example, dx=2, dy=-1, w=h=4, sx=-1, sy=0 gives d=(2,-1,6,3) and
  // srcBounds=(3,-1,7,3). Their meet is (3,-1,6,3), and a 4x4 destination clips that to (3,0,4,3),
  // whose source is column 0, rows 1..3.
  DibRect sInDst{s.left + dx - sx, s.top + dy - sy, s.right + dx - sx, s.bottom + dy - sy};
  DibRect srcBounds{Bounds().left + dx - sx, Bounds().top + dy - sy, Bounds().right + dx - sx,
                    Bounds().bottom + dy - sy};
  d = IntersectRect(IntersectRect(IntersectRect(d, sInDst), srcBounds), dst.clip_);
  if (platform::IsRectEmpty(d)) return true;
  const int dw = d.right - d.left, dh = d.bottom - d.top;
  const int bpp = GetBytesPerPixel();
  const std::size_t rowBytes = static_cast<std::size_t>(dw) * bpp;
  const bool same = this == &dst;
  for (int i = 0; i < dh; ++i) {
    // Within one image the rows may overlap: walk away from the overlap.
    const int row = (same && dy > sy) ? dh - 1 - i : i;
    const std::uint8_t* from = Row(d.top + row - dy + sy) + static_cast<std::size_t>(d.left - dx + sx) * bpp;
    std::uint8_t* to = dst.Row(d.top + row) + static_cast<std::size_t>(d.left) * bpp;
    std::memmove(to, from, rowBytes);
  }
  return true;
}

void CDib::SetPixel(int x, int y, std::uint32_t colour) {
  if (!IsValid() || x < clip_.left || x >= clip_.right || y < clip_.top || y >= clip_.bottom) return;
  const std::uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * GetBytesPerPixel();
  switch (bpp_) {
    case 32:
      p[3] = 0;
      [[fallthrough]];
    case 24:
      p[0] = b;
      p[1] = g;
      p[2] = r;
      break;
    case 16: {
      // Keeps the top 5, 6 and 5 bits: r=0x40, g=0x80, b=0xFF gives 0x4000 | 0x400 | 0x1F =
      // 0x441F, stored low byte first.
      const std::uint16_t v = static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
      p[0] = v & 0xFF;
      p[1] = v >> 8;
      break;
    }
    default:
      // 8-bit images carry palette indices; the nearest entry is not worth the search here.
      p[0] = r;
      break;
  }
}

void CDib::FillZero() {
  // size_ includes the row padding, so padding bytes are zeroed as well.
  if (bits_) std::memset(bits_, 0, size_);
}

}  // namespace airhop
