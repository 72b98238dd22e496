// The context codec of Vok streams of version 2: each pixel is coded as "the same as a neighbour",
// "one of the recent colours" or a predicted literal, through the adaptive range coder; rows equal
// to the row above cost one decision. vok.h documents the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

// Codes width x height pixels of `channels` bytes (3 or 4) into [out, end). Returns the bytes
// written, or 0 when they would not fit.
std::size_t EncodeContext(const std::uint8_t* pixels, int width, int height, int channels, std::uint8_t* out,
                          std::uint8_t* end);

// Decodes exactly [in, end) into `pixels` (width x height x channels bytes). False when the bytes
// are not one whole stream of that image.
bool DecodeContext(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* pixels, int width, int height,
                   int channels);

}  // namespace vok
