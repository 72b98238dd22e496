/*
 * Compresses one picture with libjpeg-turbo into the caller's block. The library takes each 32-bit
 * row in BGRX order and converts it itself, and the JPEG's length is returned.
 */
#include "tests/support/library_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace airhop::testing {

std::size_t LibraryJpeg(const std::uint8_t* first, std::ptrdiff_t step, int width, int height, int quality,
                        std::vector<std::uint8_t>& block) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = block.data();
  unsigned long size = static_cast<unsigned long>(block.size());
  // The library writes into out and, once out is full, switches to a larger buffer of its own,
  // updating out and size. After the finish, size holds the JPEG's length.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library never writes to the rows; the cast only meets JSAMPROW's non-const type.
    JSAMPROW row = const_cast<JSAMPROW>(first + static_cast<std::ptrdiff_t>(info.next_scanline) * step);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // A changed out means the library allocated its own buffer: its bytes replace block's contents
  // and it is freed with free. Otherwise the JPEG already sits at block's start.
  if (out != block.data()) {  // grown after all
    block.assign(out, out + size);
    std::free(out);
  }
  return size;
}

}  // namespace airhop::testing
