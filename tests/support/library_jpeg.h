// One compression by libjpeg-turbo of 32-bit rows (blue, green, red, unused), the library
// converting them itself: what a program that hands its pixels straight to the library gets, for
// tests that compare the engine's JPEG with it and benchmarks that time the engine against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace airhop::testing {

// Row i of the picture starts at first + i x step. The JPEG goes to the start of `block`, which the
// caller sizes for it: given too little, the library grows a block of its own while it writes, and
// the page faults of that cost more than a quarter of the compression. The JPEG's length.
std::size_t LibraryJpeg(const std::uint8_t* first, std::ptrdiff_t step, int width, int height, int quality,
                        std::vector<std::uint8_t>& block);

}  // namespace airhop::testing
