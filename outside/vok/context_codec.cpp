// One template walks the image for both directions, so the encoder and the decoder cannot
// disagree about a decision's order or context.
#include "outside/vok/context_codec.h"

#include <algorithm>
#include <cstring>

#include "outside/vok/range_coder.h"

namespace vok {
namespace {

constexpr int kCacheSize = 8;

// One set of adaptive models per image, built fresh in each Walk. Each array's size matches the
// context bits its decision uses: sameW takes all 7 bits (128), sameN the low 6 (64), sameNE and
// inCache the low 4 (16). cacheIndex serves a 3-bit tree on nodes 1 to 7, and each literal row a
// tree of 8 bits on nodes 1 to 255.
struct Model {
  Prob rowSame[2];
  Prob sameW[128];
  Prob sameN[64];
  Prob sameNE[16];
  Prob inCache[16];
  Prob cacheIndex[kCacheSize];
  Prob fourthSame[1];
  Prob literal[4][256];

};

template <int C>
inline std::uint32_t Load(const std::uint8_t* p) {
  if constexpr (C == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
  }
}

template <int C>
inline void Store(std::uint8_t* p, std::uint32_t v) {
  if constexpr (C == 4) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
  }
}

inline unsigned Byte(std::uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }

// The median edge detector: the left or upper neighbour at an edge, else the plane through three.
inline unsigned Med(unsigned w, unsigned n, unsigned nw) {
  // Example: w = 10, n = 20, nw = 5 gives nw <= lo, so the result is 20; nw = 15 lies between
  // them, giving 10 + 20 - 15 = 15, which never leaves [lo, hi].
  const unsigned hi = std::max(w, n), lo = std::min(w, n);
  if (nw >= hi) return lo;
  if (nw <= lo) return hi;
  return w + n - nw;
}

// Recent colours that no neighbour offered, most recent first.
struct ColourCache {
  std::uint32_t colours[kCacheSize] = {};

  // Returns the lowest matching index, the value the tree codes; while the cache still holds its
  // initial zeros, a zero colour finds index 0.
  int Find(std::uint32_t v) const {
    for (int i = 0; i < kCacheSize; ++i)
      if (colours[i] == v) return i;
    return -1;
  }
  // A fixed-length loop the compiler unrolls: a library call per literal cost more than the move.
  void ToFront(int i, std::uint32_t v) {
    // Moves entries 0 to i-1 down one place, overwriting entry i, then puts v in front. Example: i
    // = 2 turns [A, B, C, D, ...] into [v, A, B, D, ...]. With i = kCacheSize - 1, the last entry
    // falls out.
    for (int k = kCacheSize - 1; k > 0; --k)
      if (k <= i) colours[k] = colours[k - 1];
    colours[0] = v;
  }
};

template <int C, class Coder>
std::uint32_t CodePixel(Coder& k, Model& m, ColourCache& cache, std::uint32_t cur, std::uint32_t w, std::uint32_t n,
                        std::uint32_t nw, std::uint32_t ne, unsigned ctx) {
  constexpr bool dec = Coder::kDecoding;
  // Each early return ends the pixel. The encoder passes the true answer; the decoder passes 0 and
  // reads the answer instead. Both then return the same neighbour.
  if (k.Bit(m.sameW[ctx], !dec && cur == w)) return w;
  // A decision is skipped when its neighbour equals one already tested, since its answer could not
  // be 1. The condition uses only neighbours both sides already hold, so encoder and decoder skip
  // the same decisions.
  if (n != w && k.Bit(m.sameN[ctx & 63], !dec && cur == n)) return n;
  if (ne != w && ne != n && k.Bit(m.sameNE[ctx & 15], !dec && cur == ne)) return ne;

  // Only the encoder searches; the decoder learns from the bit whether the colour is cached, and
  // from the tree which entry it is.
  const int found = dec ? -1 : cache.Find(cur);
  if (k.Bit(m.inCache[ctx & 15], found >= 0)) {
    const int i = static_cast<int>(k.template Tree<3>(m.cacheIndex, static_cast<unsigned>(found)));
    const std::uint32_t v = cache.colours[i];
    cache.ToFront(i, v);
    return v;
  }

  // A literal: green against its prediction, blue and red against theirs less green's error.
  const unsigned pb = Med(Byte(w, 0), Byte(n, 0), Byte(nw, 0));
  const unsigned pg = Med(Byte(w, 1), Byte(n, 1), Byte(nw, 1));
  const unsigned pr = Med(Byte(w, 2), Byte(n, 2), Byte(nw, 2));
  // Green's residual g is coded first and subtracted from blue's and red's, so a change shared by
  // all three channels leaves b and r at 0. Example: pg = 100 and green 103 give g = 3; with pb =
  // 50 and blue 54, b = 54 - 50 - 3 = 1. All differences are taken mod 256.
  const unsigned g = k.template Tree<8>(m.literal[0], (Byte(cur, 1) - pg) & 0xFF);
  const unsigned b = k.template Tree<8>(m.literal[1], (Byte(cur, 0) - pb - g) & 0xFF);
  const unsigned r = k.template Tree<8>(m.literal[2], (Byte(cur, 2) - pr - g) & 0xFF);
  // Rebuilds the pixel from predictions and residuals in both directions, so the encoder returns
  // exactly the value the decoder will store.
  std::uint32_t v = ((pb + g + b) & 0xFF) | (((pg + g) & 0xFF) << 8) | (((pr + g + r) & 0xFF) << 16);
  if constexpr (C == 4) {
    // The fourth byte has no prediction: one decision when it equals W's, else its raw value
    // through a tree.
    const unsigned x = k.Bit(m.fourthSame[0], !dec && Byte(cur, 3) == Byte(w, 3))
                           ? Byte(w, 3)
                           : k.template Tree<8>(m.literal[3], Byte(cur, 3));
    v |= static_cast<std::uint32_t>(x) << 24;
  }
  // Every literal goes to the front and evicts the last entry. The encoder codes a literal only
  // when the colour was not found, so this step adds no duplicate.
  cache.ToFront(kCacheSize - 1, v);
  return v;
}

// Encoder: reads `image`. Decoder: writes it, reading only what it has written.
template <int C, class Coder>
void Walk(Coder& k, std::uint8_t* image, int width, int height) {
  constexpr bool dec = Coder::kDecoding;
  Model m;
  ColourCache cache;
  const std::size_t stride = static_cast<std::size_t>(width) * C;
  unsigned lastRowSame = 0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image + stride * static_cast<std::size_t>(y);
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    const std::uint8_t* above2 = y > 1 ? row - 2 * stride : nullptr;
    if (above != nullptr) {
      // The model is chosen by the previous row's decision, so runs of copied rows grow cheap;
      // before the second row lastRowSame is 0.
      lastRowSame = k.Bit(m.rowSame[lastRowSame], !dec && std::memcmp(row, above, stride) == 0);
      if (lastRowSame) {
        if constexpr (dec) std::memcpy(row, above, stride);
        continue;
      }
      if constexpr (dec) {
        // Stops at the first sign of a cut stream instead of decoding the rest from zero bytes;
        // this check runs only for rows that are not copies.
        if (k.overrun()) return;  // a cut stream: the caller rejects it
      }
    }
    unsigned lastSameW = 1;
    // At x = 0, W is the first pixel of the row above, or 0 in row 0, and WW equals W, as the
    // format defines.
    std::uint32_t w = above != nullptr ? Load<C>(above) : 0;
    std::uint32_t ww = w;
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * C;
      // In row 0, N, NW, NE and NN all fall back to W, so every comparison among them holds there.
      const std::uint32_t n = above != nullptr ? Load<C>(above + at) : w;
      const std::uint32_t nw = above != nullptr && x > 0 ? Load<C>(above + at - C) : n;
      const std::uint32_t ne = above != nullptr && x + 1 < width ? Load<C>(above + at + C) : n;
      const std::uint32_t nn = above2 != nullptr ? Load<C>(above2 + at) : n;
      const unsigned ctx = static_cast<unsigned>(n == w) | (static_cast<unsigned>(nw == w) << 1) |
                           (static_cast<unsigned>(ne == n) << 2) | (static_cast<unsigned>(nw == n) << 3) |
                           (static_cast<unsigned>(ww == w) << 4) | (static_cast<unsigned>(nn == n) << 5) |
                           (lastSameW << 6);
      // The decoder has no pixel yet; only the encoder's comparisons read cur.
      const std::uint32_t cur = dec ? 0 : Load<C>(row + at);
      const std::uint32_t v = CodePixel<C>(k, m, cache, cur, w, n, nw, ne, ctx);
      if constexpr (dec) Store<C>(row + at, v);
      lastSameW = v == w;
      // After x = 0, WW becomes this pixel, so at x = 1 WW equals W, as required; from then on it
      // trails W by one pixel.
      ww = x > 0 ? w : v;
      w = v;
    }
  }
}

}  // namespace

std::size_t EncodeContext(const std::uint8_t* pixels, int width, int height, int channels, std::uint8_t* out,
                          std::uint8_t* end) {
  RangeEncoder k(out, end);
  // The walk only reads the image when encoding.
  auto* image = const_cast<std::uint8_t*>(pixels);
  if (channels == 4) {
    Walk<4>(k, image, width, height);
  } else {
    Walk<3>(k, image, width, height);
  }
  k.Finish();
  // Finish runs first so that its five final bytes count toward overflow; 0 tells the caller to
  // fall back to the row codec.
  return k.overflowed() ? 0 : k.size();
}

bool DecodeContext(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* pixels, int width, int height,
                   int channels) {
  RangeDecoder k(in, end);
  if (channels == 4) {
    Walk<4>(k, pixels, width, height);
  } else {
    Walk<3>(k, pixels, width, height);
  }
  return k.WholeStream();
}

}  // namespace vok
