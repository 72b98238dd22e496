#include "engine/support/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "engine/support/pixel_converters.h"
#include "engine/support/ycc_rows.h"

namespace airhop {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Library errors unwind to Encode instead of ending the process.
void OnError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

struct Destination {
  jpeg_destination_mgr base;
  JOCTET* block = nullptr;
  std::size_t capacity = 0;
  bool overflow = false;
};

void InitDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<Destination*>(info->dest);
  dest->base.next_output_byte = dest->block;
  dest->base.free_in_buffer = dest->capacity;
  dest->overflow = false;
}

// No more room: note it and hand the block out again, so the library can run on harmlessly while
// the row loop stops.
boolean EmptyOutput(j_compress_ptr info) {
  auto* dest = reinterpret_cast<Destination*>(info->dest);
  dest->overflow = true;
  dest->base.next_output_byte = dest->block;
  dest->base.free_in_buffer = dest->capacity;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

// Rows handed to the library per call: one band of macroblock rows.
constexpr int kBand = 16;

// The rows of a narrow rectangle lie a stride apart, each in pages of its own, where the processor
// does not fetch ahead by itself; the pixels usually come straight from another process's writes.
void PrefetchRow(const std::uint8_t* row, int width) {
  for (int b = 0; b < width * 4; b += 64) __builtin_prefetch(row + b);
}

}  // namespace

struct CJpegMemoryEncoder::State {
  jpeg_compress_struct info{};
  ErrorManager err{};
  Destination dest{};
  bool created = false;
  std::vector<std::uint8_t> rows;  // RGB565 rows widened to 24 bits
  std::vector<std::uint8_t> planes;  // one band of luma and chroma rows, for raw data

  ~State() {
    if (created) jpeg_destroy_compress(&info);
  }
};

CJpegMemoryEncoder::CJpegMemoryEncoder() : state_(std::make_unique<State>()) {}

CJpegMemoryEncoder::~CJpegMemoryEncoder() = default;

int CJpegMemoryEncoder::Encode(std::uint8_t* out, std::size_t outCapacity, std::size_t* outLength,
                               const std::uint8_t* in, std::size_t inputSize, int width, int height,
                               int quality) {
  if (!in || width <= 0 || height <= 0) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  if (inputSize / rowBytes < static_cast<std::size_t>(height)) return 0;
  return EncodeRows(out, outCapacity, outLength, in, static_cast<std::ptrdiff_t>(rowBytes), 3, width, height, quality);
}

// The rows as they are, up to one band of macroblock rows per call; RGB565 rows are widened a band
// at a time.
void CJpegMemoryEncoder::WriteRows(const std::uint8_t* first, std::ptrdiff_t rowStep, int bytesPerPixel, int width) {
  State& s = *state_;
  jpeg_start_compress(&s.info, TRUE);
  const std::size_t rowBytes24 = static_cast<std::size_t>(width) * 3;
  if (bytesPerPixel == 2) s.rows.resize(rowBytes24 * kBand);
  const CConvert16To24 widen;
  JSAMPROW band[kBand];
  while (s.info.next_scanline < s.info.image_height && !s.dest.overflow) {
    const int n = std::min<int>(kBand, static_cast<int>(s.info.image_height - s.info.next_scanline));
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* src = first + static_cast<std::ptrdiff_t>(s.info.next_scanline + i) * rowStep;
      if (bytesPerPixel == 2) {
        widen.Convert(s.rows.data() + rowBytes24 * i, src, static_cast<std::size_t>(width) * 2);
        band[i] = s.rows.data() + rowBytes24 * i;
      } else {
        band[i] = const_cast<JSAMPROW>(src);
      }
    }
    jpeg_write_scanlines(&s.info, band, static_cast<JDIMENSION>(n));
  }
}

// 32-bit rows converted here a band of 16 rows at a time (ycc_rows.h) and handed over as raw data:
// the same bytes as WriteRows, for less work. Below the picture each plane's last row repeats, as
// the library repeats it.
void CJpegMemoryEncoder::WriteConvertedBands(const std::uint8_t* first, std::ptrdiff_t rowStep, int width) {
  State& s = *state_;
  s.info.raw_data_in = TRUE;
  jpeg_set_colorspace(&s.info, JCS_YCbCr);  // 4:2:0, as the library's default for colour input
  jpeg_start_compress(&s.info, TRUE);
  const std::size_t padded = (static_cast<std::size_t>(width) + 15) & ~std::size_t{15};
  s.planes.resize(padded * kBand * 3 / 2);
  JSAMPROW luma[kBand], blue[kBand / 2], red[kBand / 2];
  for (int i = 0; i < kBand; ++i) luma[i] = s.planes.data() + padded * i;
  for (int i = 0; i < kBand / 2; ++i) {
    blue[i] = s.planes.data() + padded * kBand + padded / 2 * i;
    red[i] = blue[i] + padded / 2 * (kBand / 2);
  }
  JSAMPARRAY planes[3] = {luma, blue, red};
  constexpr int kAhead = 4;  // rows: two pairs ahead of the one converted
  const int height = static_cast<int>(s.info.image_height);
  while (s.info.next_scanline < s.info.image_height && !s.dest.overflow) {
    const int n = std::min<int>(kBand, static_cast<int>(s.info.image_height - s.info.next_scanline));
    for (int i = 0; i < n; i += 2) {
      const int top = static_cast<int>(s.info.next_scanline) + i;
      if (top + kAhead + 1 < height) {
        PrefetchRow(first + static_cast<std::ptrdiff_t>(top + kAhead) * rowStep, width);
        PrefetchRow(first + static_cast<std::ptrdiff_t>(top + kAhead + 1) * rowStep, width);
      }
      const std::uint8_t* row0 = first + static_cast<std::ptrdiff_t>(top) * rowStep;
      const std::uint8_t* row1 = i + 1 < n ? row0 + rowStep : row0;
      ycc::RowPair(row0, row1, width, static_cast<int>(padded), luma[i], luma[i + 1], blue[i / 2], red[i / 2]);
    }
    const int lumaRows = (n + 1) & ~1, chromaRows = lumaRows / 2;
    for (int i = lumaRows; i < kBand; ++i) std::copy_n(luma[lumaRows - 1], padded, luma[i]);
    for (int i = chromaRows; i < kBand / 2; ++i) {
      std::copy_n(blue[chromaRows - 1], padded / 2, blue[i]);
      std::copy_n(red[chromaRows - 1], padded / 2, red[i]);
    }
    jpeg_write_raw_data(&s.info, planes, kBand);
  }
}

int CJpegMemoryEncoder::EncodeRows(std::uint8_t* out, std::size_t outCapacity, std::size_t* outLength,
                                   const std::uint8_t* first, std::ptrdiff_t rowStep, int bytesPerPixel, int width,
                                   int height, int quality) {
  if (!out || !outLength || !first || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION || (bytesPerPixel != 2 && bytesPerPixel != 3 && bytesPerPixel != 4))
    return 0;
  const std::size_t size24 = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  const std::size_t capacity = outCapacity < size24 ? outCapacity : size24;
  if (capacity == 0) return 0;

  State& s = *state_;
  s.info.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = OnError;
  s.err.base.emit_message = OnMessage;
  if (setjmp(s.err.jump)) {
    jpeg_abort_compress(&s.info);
    return 0;
  }
  if (!s.created) {
    jpeg_create_compress(&s.info);
    s.created = true;
  }
  s.dest.base.init_destination = InitDestination;
  s.dest.base.empty_output_buffer = EmptyOutput;
  s.dest.base.term_destination = TermDestination;
  s.dest.block = out;
  s.dest.capacity = capacity;
  s.info.dest = &s.dest.base;

  s.info.image_width = static_cast<JDIMENSION>(width);
  s.info.image_height = static_cast<JDIMENSION>(height);
  s.info.input_components = 3;
  s.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.info);
  // The library reads blue-green-red (and the unused fourth byte) directly, or is handed 32-bit rows
  // converted here where that is faster: the picture is the same as one built from rows converted to
  // red-green-blue first.
  const bool wide = bytesPerPixel == 4;
  s.info.input_components = wide ? 4 : 3;
  s.info.in_color_space = wide ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_quality(&s.info, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  if (wide && ycc::Fast())
    WriteConvertedBands(first, rowStep, width);
  else
    WriteRows(first, rowStep, bytesPerPixel, width);
  if (s.dest.overflow) {
    jpeg_abort_compress(&s.info);
    return 0;
  }
  jpeg_finish_compress(&s.info);
  if (s.dest.overflow) return 0;  // the trailer did not fit
  *outLength = capacity - s.dest.base.free_in_buffer;
  return 1;
}

}  // namespace airhop
