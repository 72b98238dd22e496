// JPEG compression of a packed blue-green-red picture into a memory block.
//
// The destination is the caller's block with a capacity of at most the input size: a picture whose
// JPEG would not be smaller than its raw pixels is not worth sending as JPEG, so running out of room
// ends the encode with failure (the encoder then picks another format). Each encoder owns its
// compression state, so encoders on different threads do not share anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace airhop {

class CJpegMemoryEncoder {
 public:
  CJpegMemoryEncoder();
  ~CJpegMemoryEncoder();
  CJpegMemoryEncoder(const CJpegMemoryEncoder&) = delete;
  CJpegMemoryEncoder& operator=(const CJpegMemoryEncoder&) = delete;

  // Compresses width x height pixels of 3 bytes (blue, green, red; rows packed, top-down) from `in`
  // into `out`, whose room is the smaller of outCapacity and inputSize. 1 with *outLength set, or 0
  // when the JPEG did not fit, the arguments are inconsistent (inputSize below width x height x 3)
  // or the library failed. quality is clamped to 1..100; baseline is forced.
  int Encode(std::uint8_t* out, std::size_t outCapacity, std::size_t* outLength, const std::uint8_t* in,
             std::size_t inputSize, int width, int height, int quality);

  // The same picture taken straight from an image's rows: row i starts at first + i x rowStep and
  // holds width pixels of bytesPerPixel 4 (blue, green, red, unused), 3 (blue, green, red) or 2
  // (RGB565). The room is the smaller of outCapacity and the 24-bit size, width x height x 3, and
  // the result is what Encode gives for the same pixels converted to 24 bits.
  int EncodeRows(std::uint8_t* out, std::size_t outCapacity, std::size_t* outLength, const std::uint8_t* first,
                 std::ptrdiff_t rowStep, int bytesPerPixel, int width, int height, int quality);

 private:
  void WriteRows(const std::uint8_t* first, std::ptrdiff_t rowStep, int bytesPerPixel, int width);
  void WriteConvertedBands(const std::uint8_t* first, std::ptrdiff_t rowStep, int width);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace airhop
