// Blue-green-red-unused pixels to the planes a baseline colour JPEG codes: luma at full size,
// the two chroma planes halved both ways (4:2:0).
//
// The arithmetic is libjpeg's own: 16-bit fixed-point weights, luma rounded to nearest, chroma
// offset by 128 and rounded down from one half less, and each halved chroma sample the mean of its
// 2x2 block with the rounding bias alternating 1, 2, 1, 2 along the row. The library fed these
// planes as raw data therefore writes the very bytes it writes when it converts the pixels itself.
// The point of converting here is the band: the library converts a rectangle a row at a time
// through several stages, and for the narrow cells of a picture that per-row work costs more than
// the conversion; here a whole band of a cell is converted in one pass, with vector instructions.
#pragma once

#include <cstdint>

namespace airhop::ycc {

// Whether RowPair runs on vector instructions on this processor. Without them the library's own
// conversion is the faster one.
bool Fast();

// The ways of converting, slowest first; RowPair takes the fastest the processor has.
enum class Path { kPlain, kAvx2, kAvx512 };
bool Available(Path path);

// Two rows of `width` pixels (4 bytes each, the fourth ignored) to two rows of luma and one row of
// each chroma plane. The planes are `padded` samples wide (luma) and padded / 2 (chroma), padded a
// multiple of 16 and at least width: beyond the picture the last pixel repeats, as the library
// repeats it. For the last row of an odd height, pass the same row twice.
void RowPair(const std::uint8_t* row0, const std::uint8_t* row1, int width, int padded, std::uint8_t* y0,
             std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr);
// The same on `path`, or on the fastest one available below it: for tests and benchmarks.
void RowPairOn(Path path, const std::uint8_t* row0, const std::uint8_t* row1, int width, int padded,
               std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr);

}  // namespace airhop::ycc
