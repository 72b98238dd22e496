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
 *     4  1  format version: 1 (rows) or 2 (context coded)
 *     5  1  bpp: 24 or 32
 *     6  2  reserved: 0
 *     8  4  width  (1 .. 65535)
 *    12  4  height (1 .. 65535)
 *   then the body of the version. A body ends exactly at the end of the stream: bytes after it,
 *   or a body cut short, make the stream invalid. The encoder writes version 2 and falls back to
 *   version 1 only where version 2 would pass the size bound below (noise-like images); a decoder
 *   reads both.
 *
 * Version 1 body: one record per row, top row first:
 *     1 byte predictor: 0 = left, 1 = up
 *     tokens until exactly width pixels of the row are covered (a token never crosses a row end):
 *       t in 0x00..0x7F: literal, t + 1 pixels follow, each C residual bytes
 *       t in 0x80..0xFF: run, t - 0x7F pixels each equal to its prediction (no bytes follow)
 *   A residual byte is (pixel byte - predicted byte) mod 256, byte by byte within the pixel.
 *   Prediction:
 *     left: the pixel to the left in the same row; for x = 0 the pixel above (row 0: all bytes 0)
 *     up:   the pixel above; in row 0 all bytes 0
 *
 * Version 2 body: one stream of binary decisions through an adaptive binary range coder.
 *   Range coder: 32-bit range, carry-propagating, the coding of LZMA with 12-bit probabilities.
 *   Decoder state: range = 0xFFFFFFFF; the first body byte must be 0, the next four (big-endian)
 *   are `code`. A decision with a model (p, the probability of a 0 in 1/4096, initially 2048;
 *   n, its uses so far, initially 0):
 *     bound = (range >> 12) * p
 *     code < bound: the decision is 0, range = bound,         p += (4096 - p) >> s
 *     otherwise:    the decision is 1, code -= bound, range -= bound, p -= p >> s
 *     where s = 1 when n = 0, 2 when n < 3, 3 when n < 8, 4 when n < 24, else 5; then n += 1
 *     up to 24
 *     while range < 2^24: range <<= 8, code = (code << 8) | next body byte
 *   The encoder ends with five shifts of its low register, so the decoder reads exactly every body
 *   byte; reading past the end is a cut stream. A "tree of k bits" codes a k-bit value most
 *   significant bit first, the model of each decision chosen by the bits before it (node 1 at the
 *   top, node 2n + bit below node n).
 *
 *   Pixel values: a pixel is the integer b | g << 8 | r << 16 (| x << 24 at 32 bpp). For pixel
 *   (x, y), with pixels outside the image taken as given:
 *     W  = (x - 1, y); at x = 0 the pixel above, in row 0 the value 0
 *     N  = (x, y - 1); in row 0: W
 *     NW = (x - 1, y - 1); in row 0 or at x = 0: N
 *     NE = (x + 1, y - 1); in row 0 or at the last column: N
 *     WW = (x - 2, y); at x = 0 and x = 1: W
 *     NN = (x, y - 2); in rows 0 and 1: N
 *   Context: ctx = [N == W] | [NW == W] << 1 | [NE == N] << 2 | [NW == N] << 3 | [WW == W] << 4 |
 *   [NN == N] << 5 | [the previous pixel of the row equalled its W, true at x = 0] << 6.
 *
 *   Per row from the top: for every row but the first, a decision "the row equals the row above"
 *   (model rowSame[the previous row's decision, 0 before the second row]); when 1 the row is a copy
 *   and nothing else is coded for it. Otherwise, per pixel from the left, until one says yes:
 *     1. "equals W"             model sameW[ctx]
 *     2. "equals N"             model sameN[ctx & 63], only when N != W
 *     3. "equals NE"            model sameNE[ctx & 15], only when NE != W and NE != N
 *     4. "is in the cache"      model inCache[ctx & 15]; if so a tree of 3 bits (models
 *        cacheIndex) gives the entry, which moves to the front of the cache
 *     5. a literal: with pb, pg, pr the median prediction of each byte (of W, N and NW: min(W, N)
 *        when NW >= max(W, N), max(W, N) when NW <= min(W, N), else W + N - NW), trees of 8 bits
 *        give, in this order, dg = g - pg, db = b - pb - dg, dr = r - pr - dg (models literal[0],
 *        [1], [2]; all mod 256). At 32 bpp then a decision "x equals W's x" (model fourthSame);
 *        when 0, a tree of 8 bits gives x (models literal[3]). The literal then enters the cache at
 *        the front, the last entry leaving it.
 *   The cache holds 8 colours, all 0 at the start. Every model starts afresh with each image.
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

/* The codec's version: (major << 16) | minor; this library returns 0x00020000. */
int VokvGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* AIRHOP_OUTSIDE_VOK_VOK_H_ */
