/*
 * Converts two pixel rows at a time into two luma rows and one row of each halved chroma plane.
 * RowPairOn runs a vector body (AVX-512, else AVX2) over whole 32- or 16-column steps, then Tail
 * finishes the remaining columns and the padding pixel by pixel. Tail's per-pixel formula and
 * chroma bias equal the vector paths', so the result does not depend on the path taken. Best picks
 * the path once per process.
 */
#include "engine/support/ycc_rows.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace airhop::ycc {

namespace {

// libjpeg's weights: round(w x 2^16).
constexpr int kShift = 16;
// Adding one half before the shift rounds luma to nearest.
constexpr std::int32_t kHalf = 1 << (kShift - 1);
constexpr std::int32_t kYr = 19595, kYg = 38470, kYb = 7471;      // 0.299, 0.587, 0.114
constexpr std::int32_t kCbR = 11059, kCbG = 21709, kCbB = 32768;  // 0.16874, 0.33126, 0.5
constexpr std::int32_t kCrR = 32768, kCrG = 27439, kCrB = 5329;   // 0.5, 0.41869, 0.08131
// The offset keeps every chroma sum non-negative: for b = 0 and r = g = 255, Cb is 65535 >> 16 =
// 0, and for b = 255 alone it is 16777215 >> 16 = 255. So the logical shifts in the vector paths
// give the same results as the signed shift here.
constexpr std::int32_t kChromaOffset = (128 << kShift) + kHalf - 1;

struct Sample {
  int y, cb, cr;
};

// Reads bytes as blue, green, red; the luma weights sum to 65536, so white gives exactly 255.
Sample Convert(const std::uint8_t* p) {
  const std::int32_t b = p[0], g = p[1], r = p[2];
  return {(kYr * r + kYg * g + kYb * b + kHalf) >> kShift, (kCbB * b - kCbR * r - kCbG * g + kChromaOffset) >> kShift,
          (kCrR * r - kCrG * g - kCrB * b + kChromaOffset) >> kShift};
}

// Columns [from, padded): pixel by pixel, the last pixel repeated past the width. `from` is even.
void Tail(const std::uint8_t* row0, const std::uint8_t* row1, int width, int from, int padded, std::uint8_t* y0,
          std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  // Each step covers two columns and one chroma sample. Because padded is a multiple of 16, the
  // writes end at padded - 1 and at padded / 2 - 1.
  for (int x = from; x < padded; x += 2) {
    // Byte offsets clamp to the last pixel. With width 5, the pairs at x = 4 and x = 6 all read
    // pixel 4.
    const int left = std::min(x, width - 1) * 4, right = std::min(x + 1, width - 1) * 4;
    const Sample a0 = Convert(row0 + left), a1 = Convert(row0 + right);
    const Sample b0 = Convert(row1 + left), b1 = Convert(row1 + right);
    y0[x] = static_cast<std::uint8_t>(a0.y);
    y0[x + 1] = static_cast<std::uint8_t>(a1.y);
    y1[x] = static_cast<std::uint8_t>(b0.y);
    y1[x + 1] = static_cast<std::uint8_t>(b1.y);
    // Even chroma columns get a bias of 1 and odd ones 2. The vector bodies stop on multiples of
    // 16, so from / 2 is even and the pattern continues unbroken.
    const int bias = (x / 2) % 2 == 0 ? 1 : 2;
    cb[x / 2] = static_cast<std::uint8_t>((a0.cb + a1.cb + b0.cb + b1.cb + bias) >> 2);
    cr[x / 2] = static_cast<std::uint8_t>((a0.cr + a1.cr + b0.cr + b1.cr + bias) >> 2);
  }
}

#if defined(__x86_64__)
#define AIRHOP_AVX2 __attribute__((target("avx2")))

struct Lanes {
  __m256i y, cb, cr;  // eight pixels' samples, 32 bits each
};

// Lanes hold bytes times 16-bit weights, so the low 32 bits of each product are the whole product.
AIRHOP_AVX2 inline __m256i Weigh(__m256i c, std::int32_t w) { return _mm256_mullo_epi32(c, _mm256_set1_epi32(w)); }

// Loads 32 bytes as eight pixels, one per 32-bit lane; byte 0 of a lane is blue, and masking drops
// the fourth byte.
AIRHOP_AVX2 inline Lanes Convert8(const std::uint8_t* p) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_and_si256(v, byte);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
  const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
  const __m256i y = _mm256_add_epi32(_mm256_add_epi32(Weigh(r, kYr), Weigh(g, kYg)),
                                     _mm256_add_epi32(Weigh(b, kYb), _mm256_set1_epi32(kHalf)));
  const __m256i offset = _mm256_set1_epi32(kChromaOffset);
  const __m256i cb = _mm256_sub_epi32(_mm256_add_epi32(Weigh(b, kCbB), offset), _mm256_add_epi32(Weigh(r, kCbR), Weigh(g, kCbG)));
  const __m256i cr = _mm256_sub_epi32(_mm256_add_epi32(Weigh(r, kCrR), offset), _mm256_add_epi32(Weigh(g, kCrG), Weigh(b, kCrB)));
  return {_mm256_srli_epi32(y, kShift), _mm256_srli_epi32(cb, kShift), _mm256_srli_epi32(cr, kShift)};
}

// Sixteen 32-bit samples (pixels 0-7 in `a`, 8-15 in `b`) to bytes, in order.
AIRHOP_AVX2 inline void Store16(__m256i a, __m256i b, std::uint8_t* out) {
  // packus_epi32 works within 128-bit halves, giving a0-3, b0-3, a4-7, b4-7. The 0xD8 permute
  // reorders those 64-bit quarters as 0, 2, 1, 3 into pixel order before the byte pack. Values lie
  // in 0-255, so no saturation occurs.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

// The 2x2 means of sixteen columns of two rows (a0/a1: row 0, pixels 0-7/8-15; b0/b1: row 1):
// eight bytes.
AIRHOP_AVX2 inline void Halve16(__m256i a0, __m256i a1, __m256i b0, __m256i b1, std::uint8_t* out) {
  // Vertical sums first; hadd then adds neighbouring columns within each 128-bit half, which
  // leaves the pairs in the order 0-1, 4-5, 2-3, 6-7 by quarter. The 0xD8 permute restores pairs
  // 0-7.
  __m256i sums = _mm256_hadd_epi32(_mm256_add_epi32(a0, b0), _mm256_add_epi32(a1, b1));
  sums = _mm256_permute4x64_epi64(sums, 0xD8);
  // Bias 1, 2 alternating from an even chroma column, as in Tail, then divide by four.
  sums = _mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_setr_epi32(1, 2, 1, 2, 1, 2, 1, 2)), 2);
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Columns [0, width rounded down to 16).
AIRHOP_AVX2 int Body(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  int x = 0;
  // Returns x as a multiple of 16, the start column that Tail receives.
  for (; x + 16 <= width; x += 16) {
    const Lanes a0 = Convert8(row0 + x * 4), a1 = Convert8(row0 + x * 4 + 32);
    const Lanes b0 = Convert8(row1 + x * 4), b1 = Convert8(row1 + x * 4 + 32);
    Store16(a0.y, a1.y, y0 + x);
    Store16(b0.y, b1.y, y1 + x);
    Halve16(a0.cb, a1.cb, b0.cb, b1.cb, cb + x / 2);
    Halve16(a0.cr, a1.cr, b0.cr, b1.cr, cr + x / 2);
  }
  return x;
}

// The same with 512-bit vectors: sixteen pixels a conversion, 32 columns a step. The samples lie in
// 0-255 by construction, so truncating them to bytes (vpmovdb) is exact.
#define AIRHOP_AVX512 __attribute__((target("avx512f")))
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 intrinsics pass a self-initialised "undefined" vector that its own check for
// uninitialised values then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Lanes16 {
  __m512i y, cb, cr;
};

AIRHOP_AVX512 inline __m512i Weigh16(__m512i c, std::int32_t w) { return _mm512_mullo_epi32(c, _mm512_set1_epi32(w)); }

AIRHOP_AVX512 inline Lanes16 Convert16(const std::uint8_t* p) {
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i b = _mm512_and_si512(v, byte);
  const __m512i g = _mm512_and_si512(_mm512_srli_epi32(v, 8), byte);
  const __m512i r = _mm512_and_si512(_mm512_srli_epi32(v, 16), byte);
  const __m512i y = _mm512_add_epi32(_mm512_add_epi32(Weigh16(r, kYr), Weigh16(g, kYg)),
                                     _mm512_add_epi32(Weigh16(b, kYb), _mm512_set1_epi32(kHalf)));
  const __m512i offset = _mm512_set1_epi32(kChromaOffset);
  const __m512i cb = _mm512_sub_epi32(_mm512_add_epi32(Weigh16(b, kCbB), offset),
                                      _mm512_add_epi32(Weigh16(r, kCbR), Weigh16(g, kCbG)));
  const __m512i cr = _mm512_sub_epi32(_mm512_add_epi32(Weigh16(r, kCrR), offset),
                                      _mm512_add_epi32(Weigh16(g, kCrG), Weigh16(b, kCrB)));
  return {_mm512_srli_epi32(y, kShift), _mm512_srli_epi32(cb, kShift), _mm512_srli_epi32(cr, kShift)};
}

// The 2x2 means of 32 columns of two rows (a0/a1: row 0, pixels 0-15/16-31; b0/b1: row 1).
AIRHOP_AVX512 inline void Halve32(__m512i a0, __m512i a1, __m512i b0, __m512i b1, std::uint8_t* out) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i s0 = _mm512_add_epi32(a0, b0), s1 = _mm512_add_epi32(a1, b1);
  // Indices 0-15 pick from s0 and 16-31 from s1, so the even and odd gathers line up columns 2k
  // and 2k + 1 of all 32 for one addition.
  __m512i sums = _mm512_add_epi32(_mm512_permutex2var_epi32(s0, even, s1), _mm512_permutex2var_epi32(s0, odd, s1));
  sums = _mm512_srli_epi32(_mm512_add_epi32(sums, _mm512_setr_epi32(1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2)), 2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(sums));
}

AIRHOP_AVX512 int Body512(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  int x = 0;
  // Example: width 40 takes one 32-column step here; Body then gets width 8 and does nothing, and
  // Tail covers columns 32 to padded.
  for (; x + 32 <= width; x += 32) {
    const Lanes16 a0 = Convert16(row0 + x * 4), a1 = Convert16(row0 + x * 4 + 64);
    const Lanes16 b0 = Convert16(row1 + x * 4), b1 = Convert16(row1 + x * 4 + 64);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm512_cvtepi32_epi8(a0.y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x + 16), _mm512_cvtepi32_epi8(a1.y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm512_cvtepi32_epi8(b0.y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x + 16), _mm512_cvtepi32_epi8(b1.y));
    Halve32(a0.cb, a1.cb, b0.cb, b1.cb, cb + x / 2);
    Halve32(a0.cr, a1.cr, b0.cr, b1.cr, cr + x / 2);
  }
  // The last 16 columns, if any, take the 256-bit step.
  return x + Body(row0 + x * 4, row1 + x * 4, width - x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The fastest way the processor has, found once.
Path Best() {
  // The function-local static runs the lambda only once, on the first call. The enum's order,
  // slowest first, lets later comparisons treat a larger Path as faster.
  static const Path best = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return Path::kAvx512;
    if (__builtin_cpu_supports("avx2")) return Path::kAvx2;
#endif
    return Path::kPlain;
  }();
  return best;
}

}  // namespace

// True on both vector paths, since kAvx512 compares above kAvx2.
bool Fast() { return Available(Path::kAvx2); }

// kPlain is always available.
bool Available(Path path) { return path <= Best(); }

void RowPair(const std::uint8_t* row0, const std::uint8_t* row1, int width, int padded, std::uint8_t* y0,
             std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  RowPairOn(Best(), row0, row1, width, padded, y0, y1, cb, cr);
}

void RowPairOn(Path path, const std::uint8_t* row0, const std::uint8_t* row1, int width, int padded,
               std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  int done = 0;
#if defined(__x86_64__)
  // A requested path above what the processor has falls back to Best(). Off x86-64 nothing runs
  // here, so done stays 0 and Tail converts every column.
  switch (std::min(path, Best())) {
    case Path::kAvx512: done = Body512(row0, row1, width, y0, y1, cb, cr); break;
    case Path::kAvx2: done = Body(row0, row1, width, y0, y1, cb, cr); break;
    case Path::kPlain: break;
  }
#endif
  // Tail finishes the columns left by the body, and it alone fills the padding past width. When
  // the body ended at padded, its loop does not run.
  Tail(row0, row1, width, done, padded, y0, y1, cb, cr);
}

}  // namespace airhop::ycc
