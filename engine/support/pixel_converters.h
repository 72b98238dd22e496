// Pixel depth converters used when rectangles are packed for the stream. Each one answers the size of
// its output for n input bytes and converts a block; the caller sizes the output with Size().
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

class CPixelConverter {
 public:
  virtual ~CPixelConverter() = default;
  virtual std::size_t Size(std::size_t inputBytes) const = 0;
  // Converts `inputBytes` bytes of `in` into `out`; returns the bytes written (Size(inputBytes)).
  virtual std::size_t Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t inputBytes) const = 0;
};

// RGB565 words (little-endian) to blue, green, red bytes.
class CConvert16To24 : public CPixelConverter {
 public:
  std::size_t Size(std::size_t n) const override { return n / 2 * 3; }
  std::size_t Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const override;
};

// Blue, green, red, unused to RGB565 words (little-endian).
class CConvert32To16 : public CPixelConverter {
 public:
  std::size_t Size(std::size_t n) const override { return n / 4 * 2; }
  std::size_t Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const override;
};

// Drops the fourth byte of each pixel.
class CConvert32To24 : public CPixelConverter {
 public:
  std::size_t Size(std::size_t n) const override { return n / 4 * 3; }
  std::size_t Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const override;
};

// 32 to 24 bits of rows 0, 2, 4 ... of a width x height block of packed 32-bit rows; odd rows are
// skipped. The input size must be width x height x 4.
class CConvert32To24HalfLines : public CPixelConverter {
 public:
  CConvert32To24HalfLines(int width, int height) : width_(width), height_(height) {}
  std::size_t Size(std::size_t n) const override;
  std::size_t Convert(std::uint8_t* out, const std::uint8_t* in, std::size_t n) const override;

 private:
  int width_;
  int height_;
};

}  // namespace airhop
