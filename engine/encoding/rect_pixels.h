// Taking a rectangle's pixels out of the captured image for the encoders: row selection, conversion
// to 24 bits, the debug border, and the natural-image test that picks JPEG or a lossless encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/region/rect.h"

namespace airhop {

class CDib;

enum class RowPick {
  kAll,         // every row
  kEveryOther,  // rows 0, 2, 4 ...: ceil(height / 2) rows
  kUpperHalf,   // the first ceil(height / 2) rows (an image captured with half lines)
};

// Rows that `pick` takes from a rectangle `height` rows high.
int PickedRows(int height, RowPick pick);

// Copies the picked rows of `rect` (inside the image) as packed rows of width x bytes-per-pixel bytes.
// Returns the bytes written, or 0 when they would not fit `capacity`.
std::size_t CopyRectPixels(const CDib& image, const platform::RECT& rect, RowPick pick, std::uint8_t* out,
                           std::size_t capacity);

// Converts packed 32- or 16-bit pixels to 24 bits (blue, green, red); 24-bit input is copied.
// Returns the bytes written.
std::size_t ConvertTo24(const std::uint8_t* in, std::size_t inBytes, int bpp, std::uint8_t* out);

// Paints the first and last row and column of packed `width` x `rows` pixels: colour32 is 0x00RRGGBB
// for 32-bit pixels, colour16 the 16-bit word for 16-bit pixels.
void PaintBorder(std::uint8_t* pixels, int width, int rows, int bpp, std::uint32_t colour32, std::uint16_t colour16);

// True when the rectangle looks like a photograph: with threshold 0 always; otherwise the pixels at
// every fourth column and row are sampled and the share of distinct values (per cent, integer
// division) must exceed the threshold. A rectangle with no sample is not natural.
bool IsNaturalImage(const CDib& image, const platform::RECT& rect, int threshold);

}  // namespace airhop
