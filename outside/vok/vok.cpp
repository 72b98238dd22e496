// The Vok library: the stream header, the row codec of version 1 (per-row choice between left and
// up prediction, then runs of predicted pixels and literal residuals), and the choice between it and
// the context codec of version 2. The format is described in vok.h.
#include "outside/vok/vok.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "outside/vok/context_codec.h"

#define VOK_EXPORT __attribute__((visibility("default")))

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'O', 'K', '1'};
constexpr std::uint8_t kRowVersion = 1;
constexpr std::uint8_t kContextVersion = 2;
// The longest token: literal byte 0x7F (0x7F + 1 pixels) and run byte 0xFF (0xFF - 0x7F pixels)
// each cover 128 pixels.
constexpr int kMaxTokenPixels = 128;
constexpr std::uint8_t kPredictLeft = 0;
constexpr std::uint8_t kPredictUp = 1;

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetLe32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Header {
  int width;
  int height;
  int bpp;
  int version;
};

// Checks only the 16 header bytes. The decoders' size arithmetic relies on the checks here: bpp 24
// or 32, a known version, and dimensions from 1 to VOKV_MAX_DIMENSION.
bool ParseHeader(const std::uint8_t* in, int length, Header* out) {
  if (in == nullptr || length < VOKV_HEADER_SIZE) return false;
  if (std::memcmp(in, kMagic, 4) != 0 || (in[4] != kRowVersion && in[4] != kContextVersion)) return false;
  if (in[5] != 24 && in[5] != 32) return false;
  if (in[6] != 0 || in[7] != 0) return false;
  const std::uint32_t w = GetLe32(in + 8);
  const std::uint32_t h = GetLe32(in + 12);
  if (w == 0 || h == 0 || w > VOKV_MAX_DIMENSION || h > VOKV_MAX_DIMENSION) return false;
  *out = {static_cast<int>(w), static_cast<int>(h), in[5], in[4]};
  return true;
}

// The predicted pixel of (x, y) under `predictor`; `zero` stands for the missing neighbours of row 0.
const std::uint8_t* Prediction(const std::uint8_t* row, const std::uint8_t* above, int x, int c,
                               std::uint8_t predictor, const std::uint8_t* zero) {
  // Left prediction at x = 0 falls through to the pixel above. In row 0, x = 0 reads the zero
  // pixel under either predictor, and so does every pixel under the up predictor.
  if (predictor == kPredictLeft && x > 0) return row + static_cast<std::size_t>(x - 1) * c;
  return above != nullptr ? above + static_cast<std::size_t>(x) * c : zero;
}

void WriteHeader(std::uint8_t* out, std::uint8_t version, int width, int height, int bpp) {
  std::memcpy(out, kMagic, 4);
  out[4] = version;
  out[5] = static_cast<std::uint8_t>(bpp);
  PutLe16(out + 6, 0);
  PutLe32(out + 8, static_cast<std::uint32_t>(width));
  PutLe32(out + 12, static_cast<std::uint32_t>(height));
}

// Version 1 rows into `out`; returns the end of the written bytes.
std::uint8_t* EncodeRows(const std::uint8_t* input, int width, int height, int c, std::uint8_t* out) {
  const std::size_t stride = static_cast<std::size_t>(width) * c;
  static constexpr std::uint8_t kZero[4] = {0, 0, 0, 0};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = input + stride * y;
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;

    // Take the predictor that leaves more pixels equal to their prediction.
    int hits[2] = {0, 0};
    for (std::uint8_t p : {kPredictLeft, kPredictUp}) {
      for (int x = 0; x < width; ++x) {
        if (std::memcmp(row + static_cast<std::size_t>(x) * c, Prediction(row, above, x, c, p, kZero), c) == 0) {
          ++hits[p];
        }
      }
    }
    const std::uint8_t predictor = hits[kPredictUp] > hits[kPredictLeft] ? kPredictUp : kPredictLeft;
    *out++ = predictor;

    int x = 0;
    while (x < width) {
      auto predicted = [&](int px) {
        return std::memcmp(row + static_cast<std::size_t>(px) * c,
                           Prediction(row, above, px, c, predictor, kZero), c) == 0;
      };
      // n counts one token's pixels, capped at kMaxTokenPixels so it fits the token byte. A run
      // byte is 0x7F + n, so n = 1 gives 0x80 and n = 128 gives 0xFF. A literal byte is n - 1,
      // from 0x00 to 0x7F.
      int n = 0;
      if (predicted(x)) {
        while (x + n < width && n < kMaxTokenPixels && predicted(x + n)) ++n;
        *out++ = static_cast<std::uint8_t>(0x7F + n);
      } else {
        // A single predicted pixel costs one run byte plus one literal byte, less than its residuals,
        // so a literal stops at the first predicted pixel.
        while (x + n < width && n < kMaxTokenPixels && !predicted(x + n)) ++n;
        *out++ = static_cast<std::uint8_t>(n - 1);
        // Predictions read input pixels to the left or above, which the decoder has already
        // rebuilt in the same order when it reaches this pixel.
        for (int i = 0; i < n; ++i) {
          const std::uint8_t* px = row + static_cast<std::size_t>(x + i) * c;
          const std::uint8_t* pr = Prediction(row, above, x + i, c, predictor, kZero);
          for (int b = 0; b < c; ++b) *out++ = static_cast<std::uint8_t>(px[b] - pr[b]);
        }
      }
      x += n;
    }
  }
  return out;
}

bool DecodeRows(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* output, const Header& h) {
  const int c = h.bpp / 8;
  const std::size_t stride = static_cast<std::size_t>(h.width) * c;
  static constexpr std::uint8_t kZero[4] = {0, 0, 0, 0};
  for (int y = 0; y < h.height; ++y) {
    std::uint8_t* row = output + stride * y;
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    // Each row begins with a predictor byte; running out of input here means a cut stream.
    if (in >= end) return false;
    const std::uint8_t predictor = *in++;
    if (predictor != kPredictLeft && predictor != kPredictUp) return false;
    int x = 0;
    while (x < h.width) {
      if (in >= end) return false;
      const std::uint8_t t = *in++;
      const bool run = t >= 0x80;
      // Example: t = 0x85 is a run of 6 pixels; t = 0x05 is a literal of 6 pixels carrying 6 x C
      // residual bytes.
      const int n = run ? t - 0x7F : t + 1;
      // A token that would cross the row end is rejected, so every write stays inside its row.
      if (n > h.width - x) return false;
      // All of a literal's residual bytes must be present before any is read, so the inner loop
      // reads without bounds checks.
      if (!run && static_cast<std::size_t>(end - in) < static_cast<std::size_t>(n) * c) return false;
      for (int i = 0; i < n; ++i, ++x) {
        std::uint8_t* px = row + static_cast<std::size_t>(x) * c;
        const std::uint8_t* pr = Prediction(row, above, x, c, predictor, kZero);
        for (int b = 0; b < c; ++b) px[b] = static_cast<std::uint8_t>(pr[b] + (run ? 0 : *in++));
      }
    }
  }
  // Any bytes left after the last row make the stream invalid.
  return in == end;
}

}  // namespace

extern "C" {

VOK_EXPORT int VokvEnc(int width, int height, const unsigned char* input, unsigned char* output, int reserved,
                       int bpp) {
  if (input == nullptr || output == nullptr || reserved != 0) return 0;
  if (bpp != 24 && bpp != 32) return 0;
  if (width <= 0 || height <= 0 || width > VOKV_MAX_DIMENSION || height > VOKV_MAX_DIMENSION) return 0;
  // Computed in long long for any allowed size. Example: 800 x 600 at 32 bpp gives 16 + 600 x (1 +
  // 927 / 128 = 7) + 1,920,000 = 1,924,816 bytes.
  const long long bound = VOKV_MAX_ENCODED_SIZE(width, height, bpp);
  // The bound must fit in an int, because the stream length is returned as one.
  if (bound > std::numeric_limits<int>::max()) return 0;
  const int c = bpp / 8;

  // The context codec wins on every screen picture; the row codec bounds the worst case (noise),
  // where the context codec's output would pass the documented size bound.
  const std::size_t coded =
      vok::EncodeContext(input, width, height, c, output + VOKV_HEADER_SIZE, output + bound);
  // EncodeContext writes only up to output + bound and returns 0 when it would pass it; the row
  // codec then writes over that partial body from the same offset.
  if (coded != 0) {
    // The header is written after the body, so its version byte names the codec whose body
    // actually follows.
    WriteHeader(output, kContextVersion, width, height, bpp);
    return static_cast<int>(VOKV_HEADER_SIZE + coded);
  }
  WriteHeader(output, kRowVersion, width, height, bpp);
  return static_cast<int>(EncodeRows(input, width, height, c, output + VOKV_HEADER_SIZE) - output);
}

VOK_EXPORT int VokvDec(const unsigned char* input, int input_length, unsigned char* output,
                       int output_capacity) {
  Header h;
  // A negative capacity is refused here, before it is widened for the comparison with total.
  if (!ParseHeader(input, input_length, &h) || output == nullptr || output_capacity < 0) return 0;
  const int c = h.bpp / 8;
  // Computed in 64 bits, since 65535 x 65535 x 4 exceeds an int; a total that passes the capacity
  // check fits in the int returned.
  const std::uint64_t total = static_cast<std::uint64_t>(h.width) * c * h.height;
  if (total > static_cast<std::uint64_t>(output_capacity)) return 0;
  const std::uint8_t* in = input + VOKV_HEADER_SIZE;
  const std::uint8_t* const end = input + input_length;
  // The header's version byte picks the decoder; each decoder requires the body to end exactly at
  // input + input_length.
  const bool ok = h.version == kContextVersion ? vok::DecodeContext(in, end, output, h.width, h.height, c)
                                               : DecodeRows(in, end, output, h);
  // On failure, output may already hold partly decoded pixels, yet 0 is returned.
  return ok ? static_cast<int>(total) : 0;
}

VOK_EXPORT int VokvGetImageInfo(const unsigned char* input, int input_length, int* width, int* height,
                                int* bpp) {
  Header h;
  if (!ParseHeader(input, input_length, &h)) return 0;
  // Each null output pointer is skipped; the others receive the parsed values.
  if (width != nullptr) *width = h.width;
  if (height != nullptr) *height = h.height;
  if (bpp != nullptr) *bpp = h.bpp;
  return 1;
}

// Major 2 in the high 16 bits, minor 0 in the low 16.
VOK_EXPORT int VokvGetVersion(void) { return 0x00020000; }

}  // extern "C"
