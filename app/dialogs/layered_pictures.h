// The layered window's two pictures: each a 24-bit colour bitmap and a 24-bit alpha bitmap of equal
// size (resources 199 and 196 for the connected picture, 197 and 198 for the end picture), turned into
// one 32-bit premultiplied picture. The bitmaps are pictures of our own, drawn here.
#pragma once

#include <cstdint>
#include <vector>

namespace airhop {

// A 24-bit bitmap as a DIB holds it: BGR, rows bottom-up, each row padded to 4 bytes.
struct Bitmap24 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;

  static int Stride(int width) { return (width * 3 + 3) & ~3; }
  bool empty() const { return width <= 0 || height <= 0; }
};

// A 32-bit picture: BGRA, premultiplied, rows bottom-up, no padding.
struct Picture32 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  bool empty() const { return bgra.empty(); }
};

enum LayeredResource : int {
  kConnectedAlpha = 196,
  kEndColour = 197,
  kEndAlpha = 198,
  kConnectedColour = 199,
};

// The bitmap resource `id`; empty for an id that is none of the four.
Bitmap24 LoadLayeredBitmap(int id);

// Each pixel's alpha is the alpha bitmap's first byte of that pixel, each colour byte colour x alpha
// / 255. Empty when either bitmap is missing, malformed or the two sizes differ.
Picture32 BuildLayeredPicture(const Bitmap24& colour, const Bitmap24& alpha);

}  // namespace airhop
