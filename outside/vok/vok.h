/* Vok: a small lossless image codec for screen content, built as the shared library "Vok.so".
 *
 * The engine loads the library by file name and binds the four functions below; a projector (or a
 * test peer) may call VokvDec the same way, for example through Python's ctypes. Every integer
 * argument and result is a 32-bit signed C int; every buffer is a byte pointer.
 *
 * Pixels
 *   An image is width x height pixels, rows from the top, each row exactly width x C bytes with no
 *   padding, where C = bpp / 8: bpp 24 gives C = 3 (blue, green, red), bpp 32 gives C = 4 (blue,
 *   green, red, unused). The codec treats pixel bytes as opaque and gives back every byte exactly,
 *   the fourth byte of 32-bit pixels included.
 *
 * Stream format (all multi-byte fields little-endian)
 *   header, 16 bytes:
 *     0  4  magic "VOK1"
 *     4  1  format version: 1
 *     5  1  bpp: 24 or 32
 *     6  2  reserved: 0
 *     8  4  width  (1 .. 65535)
 *    12  4  height (1 .. 65535)
 *   then one record per row, top row first:
 *     1 byte predictor: 0 = left, 1 = up
 *     tokens until exactly width pixels of the row are covered (a token never crosses a row end):
 *       t in 0x00..0x7F: literal, t + 1 pixels follow, each C residual bytes
 *       t in 0x80..0xFF: run, t - 0x7F pixels each equal to its prediction (no bytes follow)
 *   A residual byte is (pixel byte - predicted byte) mod 256, byte by byte within the pixel.
 *   Prediction:
 *     left: the pixel to the left in the same row; for x = 0 the pixel above (row 0: all bytes 0)
 *     up:   the pixel above; in row 0 all bytes 0
 *   The stream ends after the last row; bytes after it make the stream invalid.
 *
 * Size bound: an encoded image never exceeds VOKV_MAX_ENCODED_SIZE(width, height, bpp) bytes; the
 * encoder writes to `output` without a capacity argument, so the caller provides that much room.
 */
#ifndef AIRHOP_OUTSIDE_VOK_VOK_H_
#define AIRHOP_OUTSIDE_VOK_VOK_H_

#ifdef __cplusplus
extern "C" {
#endif

#define VOKV_HEADER_SIZE 16
#define VOKV_MAX_DIMENSION 65535
#define VOKV_MAX_ENCODED_SIZE(width, height, bpp)                                             \
  (VOKV_HEADER_SIZE + (long long)(height) * (1 + ((long long)(width) + 127) / 128) +           \
   (long long)(width) * (long long)(height) * ((bpp) / 8))

/* Encodes width x height pixels of `bpp` bits (24 or 32) from `input` into `output`. `reserved`
 * must be 0. Returns the stream length in bytes, or 0 for bad arguments or a length above
 * 2^31 - 1. */
int VokvEnc(int width, int height, const unsigned char* input, unsigned char* output, int reserved,
            int bpp);

/* Decodes a stream of `input_length` bytes into `output`, which holds `output_capacity` bytes.
 * Returns the number of pixel bytes written (width x height x C), or 0 when the stream is invalid,
 * truncated, has trailing bytes, or does not fit. Input is checked completely: it may come from a
 * network. */
int VokvDec(const unsigned char* input, int input_length, unsigned char* output,
            int output_capacity);

/* Reads a stream's header. Returns 1 and the width, height and bpp (24 or 32) of the image, or 0
 * when the header is invalid (the outputs are then left unchanged). Null outputs are skipped. */
int VokvGetImageInfo(const unsigned char* input, int input_length, int* width, int* height,
                     int* bpp);

/* The codec's version: (major << 16) | minor; this library returns 0x00010000. */
int VokvGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* AIRHOP_OUTSIDE_VOK_VOK_H_ */
