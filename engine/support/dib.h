// One device-independent image with its own memory, in place of a DIB section and its memory DC.
//
// Rows run top-down and each row is padded to a multiple of 4 bytes, as in a Windows DIB, so row
// strides and the header match what encoders and peers expect of such an image. A 16-bit image is
// RGB565 (bit fields 0xF800, 0x07E0, 0x001F); every other depth is plain blue-green-red(-unused).
// The clip rectangle stands in for a clip region selected into the DC: blits into the image draw
// only inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/region/rect.h"
#include "platform/screen/pixel_memory.h"

namespace airhop {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// The BITMAPINFOHEADER layout (40 bytes, little-endian on the hosts we run on).
struct BitmapInfoHeader {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // negative: top-down
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = kBiRgb;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct BitmapInfo {
  BitmapInfoHeader bmiHeader;
  std::uint32_t bmiColors[256] = {};  // the three masks for BI_BITFIELDS
};

using DibRect = platform::RECT;

// The common part of two rectangles; (0, 0, 0, 0) when they do not meet.
DibRect IntersectRect(const DibRect& a, const DibRect& b);

class CDib {
 public:
  // Largest side accepted: the biggest picture a projector may ask for plus margins.
  static constexpr int kMaxSide = 32768;
  // Largest pixel block, so that every offset fits a 32-bit signed size as the header requires.
  static constexpr std::uint64_t kMaxBytes = 0x7FFFFFFFull;

  CDib() = default;
  ~CDib() = default;
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;
  CDib(CDib&& other) noexcept;
  CDib& operator=(CDib&& other) noexcept;

  // Replaces the image with a zero-filled one. bpp is 8, 16, 24 or 32. Fails (and leaves the image
  // released) for a size of 0, a side above kMaxSide or a block above kMaxBytes.
  bool Create(int width, int height, int bpp);
  // The same in `memory` (zero-filled, at least the image's size), which the image then owns; fails
  // also for memory that is missing or too small.
  bool Create(int width, int height, int bpp, std::unique_ptr<platform::PixelMemory> memory);
  void Release();

  // Row size in bytes (bits per row rounded up to 32), computed in 64 bits; 0 for a bad argument.
  static std::uint64_t StrideFor(int width, int bpp);

  std::uint8_t* GetBits() { return bits_; }
  const std::uint8_t* GetBits() const { return bits_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetBpp() const { return bpp_; }
  int GetBytesPerPixel() const { return bpp_ / 8; }
  std::size_t GetStride() const { return stride_; }
  std::size_t GetSizeImage() const { return size_; }
  const BitmapInfo& GetInfo() const { return info_; }
  bool IsValid() const { return bits_ != nullptr; }
  std::uint8_t* Row(int y) { return bits_ + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* Row(int y) const { return bits_ + static_cast<std::size_t>(y) * stride_; }
  DibRect Bounds() const { return {0, 0, width_, height_}; }

  // Drawing into this image is limited to `clip` (intersected with the image); the default is the
  // whole image.
  void SetClip(const DibRect& clip);
  void ClearClip();
  const DibRect& GetClip() const { return clip_; }

  // Copies w x h pixels at (sx, sy) of this image to (dx, dy) of `dst`, clipped to both images and to
  // the destination's clip. Fails when either image is empty or the depths differ.
  bool BitBlt(CDib& dst, int dx, int dy, int w, int h, int sx, int sy) const;
  // colour is 0x00BBGGRR, as a COLORREF; pixels outside the clip are left alone.
  void SetPixel(int x, int y, std::uint32_t colour);
  void FillZero();

 private:
  // Sets up the header for memory of `bytes` at bits_.
  void SetUp(int width, int height, int bpp, std::uint64_t stride, std::uint64_t bytes);

  std::vector<std::uint8_t> own_;                   // the image's memory, or
  std::unique_ptr<platform::PixelMemory> memory_;  // memory a screen source handed out
  std::uint8_t* bits_ = nullptr;
  std::size_t size_ = 0;
  BitmapInfo info_;
  DibRect clip_;
  int width_ = 0;
  int height_ = 0;
  int bpp_ = 0;
  std::size_t stride_ = 0;
};

}  // namespace airhop
