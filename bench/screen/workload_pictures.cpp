/*
 * Draws the benchmark's test pictures into Pixels using seeded xorshift generators, so the same
 * arguments give the same pixels each time. Text is built from 96 generated 9x16 glyphs of
 * coverage values, which DrawWords blends onto the background channel by channel. Flat areas come
 * from Fill, and photo-like areas come from Photo, a sum of per-column and per-row waves plus
 * noise. The public functions combine these helpers into video frames, slides, a desktop, field
 * places and sheets, and a document.
 */
#include "bench/screen/workload_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace airhop::bench {

namespace {

constexpr int kGlyphW = 9, kGlyphH = 16, kGlyphs = 96;

struct Random {
  std::uint32_t s;
  // The seed is spread by a multiply and an offset before the xorshift steps, so seed 0 still
  // starts from a nonzero state.
  explicit Random(std::uint32_t seed) : s(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t operator()() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // n must be positive; the remainder puts the result in 0..n-1.
  int Below(int n) { return static_cast<int>((*this)() % static_cast<std::uint32_t>(n)); }
};

// Coverage 0..3 per pixel of each glyph: two to four strokes with soft edges. Glyph 0 is a space.
using Glyph = std::array<std::uint8_t, kGlyphW * kGlyphH>;
const std::vector<Glyph>& Glyphs() {
  static const std::vector<Glyph> glyphs = [] {
    // Glyph 0 keeps the vector's zeroed values, so it draws nothing.
    std::vector<Glyph> out(kGlyphs);
    Random r(77);
    for (int g = 1; g < kGlyphs; ++g) {
      Glyph& c = out[static_cast<std::size_t>(g)];
      c.fill(0);
      auto mark = [&](int x, int y, std::uint8_t v) {
        if (x < 0 || x >= kGlyphW || y < 0 || y >= kGlyphH) return;
        std::uint8_t& p = c[static_cast<std::size_t>(y * kGlyphW + x)];
        // Overlapping strokes keep the strongest coverage instead of adding past 3.
        p = std::max(p, v);
      };
      const int strokes = 2 + r.Below(3);
      for (int s = 0; s < strokes; ++s) {
        // Kind 0 is a vertical stroke. Kind 1 is a horizontal stroke two rows below y0, moving
        // right every second step and cut at six steps. Kind 2 is a slant that moves one column
        // right per three rows and has a faint left edge.
        const int kind = r.Below(3);
        const int x0 = 1 + r.Below(6), y0 = 3 + r.Below(4), len = 4 + r.Below(7);
        for (int i = 0; i < len; ++i) {
          const int x = kind == 0 ? x0 : (kind == 1 ? x0 - 2 + i / 2 : x0 + i / 3);
          const int y = kind == 1 ? y0 + 2 : y0 + i;
          if (kind == 1 && i >= 6) break;
          mark(x, y, 3);
          // The pixel to the right of each stroke pixel gets coverage 1 or 2, which forms the soft
          // edge.
          mark(x + 1, y, static_cast<std::uint8_t>(1 + r.Below(2)));
          if (kind == 2) mark(x - 1, y, 1);
        }
      }
    }
    return out;
  }();
  return glyphs;
}

std::uint32_t Blend(std::uint32_t bg, std::uint32_t fg, int coverage) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int b = static_cast<int>((bg >> shift) & 0xFF), f = static_cast<int>((fg >> shift) & 0xFF);
    // Each of the low three bytes moves from background toward foreground in thirds of coverage,
    // and the top byte ends up 0. For example, bg 0xFF, fg 0x00 and coverage 2 give 255 +
    // (-255)*2/3 = 85.
    out |= static_cast<std::uint32_t>(b + (f - b) * coverage / 3) << shift;
  }
  return out;
}

// Draws `count` glyphs of random words at (x, y), `scale` times enlarged; returns the end x.
int DrawWords(Pixels& p, int x, int y, int count, std::uint32_t fg, Random& r, int scale = 1) {
  const auto& glyphs = Glyphs();
  int word = 0;
  for (int i = 0; i < count; ++i) {
    int g = 0;
    // At i = 0 a glyph is drawn and word is set to 2..8, and that many more glyphs follow before a
    // space. So the first word has 3..9 glyphs and later words have 2..8.
    if (word > 0 || i == 0) {
      g = 1 + r.Below(kGlyphs - 1);
      word = word > 0 ? word - 1 : 2 + r.Below(7);
    } else {
      word = 2 + r.Below(7);  // a space between words
    }
    const Glyph& c = glyphs[static_cast<std::size_t>(g)];
    for (int gy = 0; gy < kGlyphH * scale; ++gy) {
      for (int gx = 0; gx < kGlyphW * scale; ++gx) {
        const int px = x + gx, py = y + gy;
        // Clipping per pixel lets text run past any edge.
        if (px < 0 || px >= p.width || py < 0 || py >= p.height) continue;
        // Enlarging repeats each glyph pixel scale x scale times.
        const int v = c[static_cast<std::size_t>((gy / scale) * kGlyphW + gx / scale)];
        if (v) p.at(px, py) = Blend(p.at(px, py), fg, v);
      }
    }
    x += kGlyphW * scale;
  }
  return x;
}

void Fill(Pixels& p, int x, int y, int w, int h, std::uint32_t c) {
  // Both ranges are clamped to the picture, so a box partly outside is drawn only where it
  // overlaps.
  for (int row = std::max(0, y); row < std::min(p.height, y + h); ++row)
    for (int col = std::max(0, x); col < std::min(p.width, x + w); ++col) p.at(col, row) = c;
}

// A smooth, noisy photo-like area: sums of waves per channel, moved by `phase`.
void Photo(Pixels& p, int x0, int y0, int w, int h, double phase, std::uint32_t seed) {
  Random r(seed);
  // Colour is separable: cols and rows hold the per-column and per-row wave sums of each channel,
  // so each pixel needs two lookups. phase shifts the waves.
  std::vector<double> cols(static_cast<std::size_t>(w) * 3), rows(static_cast<std::size_t>(h) * 3);
  for (int c = 0; c < 3; ++c) {
    const double fx = 0.006 + 0.004 * c, fy = 0.009 + 0.003 * c;
    for (int x = 0; x < w; ++x)
      cols[static_cast<std::size_t>(x * 3 + c)] = 70 * std::sin(x * fx + phase * (1 + c)) + 25 * std::sin(x * fx * 5.3 - phase);
    for (int y = 0; y < h; ++y)
      rows[static_cast<std::size_t>(y * 3 + c)] = 60 * std::cos(y * fy - phase * 0.7) + 20 * std::sin(y * fy * 4.1 + phase * c);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t px = 0;
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + cols[static_cast<std::size_t>(x * 3 + c)] + rows[static_cast<std::size_t>(y * 3 + c)] +
                         static_cast<double>(r.Below(9)) - 4;
        // Channel c goes to bits 8c, so channel 0 is the low byte. Values are clamped to 0..255
        // after the -4..4 noise.
        px |= static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)) << (8 * c);
      }
      // The generator is still drawn for pixels past the right or bottom edge, so clipping does
      // not change the noise of the pixels that are kept.
      if (x0 + x < p.width && y0 + y < p.height) p.at(x0 + x, y0 + y) = px;
    }
  }
}

void TextWindow(Pixels& p, int x, int y, int w, int h, std::uint32_t seed) {
  Fill(p, x, y, w, 24, 0x3C5A82);  // title bar
  Random r(seed);
  DrawWords(p, x + 8, y + 4, 18, 0xFFFFFF, r);
  Fill(p, x, y + 24, w, h - 24, 0xFAFAFA);
  // Lines of 18 px start 8 px below the 24 px title bar and continue while a whole line fits. For
  // example, h = 500 gives (line+1)*18 <= 468, which is 26 lines.
  for (int line = 0; 24 + 8 + (line + 1) * 18 <= h; ++line)
    DrawWords(p, x + 10, y + 32 + line * 18, (w - 20) / kGlyphW - r.Below(30), 0x202020, r);
}

}  // namespace

Pixels VideoFrame(int width, int height, int index) {
  Pixels p(width, height);
  Photo(p, 0, 0, width, height, index * 0.35, 1000u + static_cast<std::uint32_t>(index));
  return p;
}

Pixels Slide(int width, int height, int index) {
  static const std::uint32_t kBackgrounds[] = {0xF4F1EA, 0xEAF2F8, 0xFFFFFF, 0xF2F2F2, 0xFDF6E3, 0xE8F5E9};
  static const std::uint32_t kInk[] = {0x1F3A5F, 0x7A1F1F, 0x202020, 0x0B5345, 0x4A235A, 0x5D4037};
  // index picks one of six background and ink pairs, and it also seeds the text and the photo.
  const int i = index % 6;
  Pixels p(width, height, kBackgrounds[i]);
  Random r(500u + static_cast<std::uint32_t>(index));
  Fill(p, 0, 0, width, 8, kInk[i]);
  DrawWords(p, 80, 60, 28, kInk[i], r, 3);
  Fill(p, 80, 130, width - 160, 3, kInk[i]);
  const int photoW = width * 3 / 10, photoH = height * 4 / 10;
  for (int line = 0; line < 14; ++line) {
    const int y = 190 + line * 40;
    Fill(p, 90, y + 6, 10, 10, kInk[i]);
    DrawWords(p, 120, y, 40 + r.Below(50), 0x202020, r, line % 5 == 0 ? 2 : 1);
  }
  // A flat block below the photo, in another ink from the palette.
  Fill(p, width - photoW - 80, 180 + photoH + 40, photoW, 120, kInk[(i + 2) % 6]);
  Photo(p, width - photoW - 80, 180, photoW, photoH, index * 1.7, 900u + static_cast<std::uint32_t>(index));
  return p;
}

Pixels Desktop(int width, int height) {
  Pixels p(width, height, 0x2E4A62);
  TextWindow(p, 60, 50, width / 2 - 90, height - 160, 31);
  TextWindow(p, width / 2 + 30, 90, width / 2 - 100, height / 2, 32);
  Fill(p, 0, height - 36, width, 36, 0x1B2A38);  // a task bar
  return p;
}

std::vector<Box> FieldPlaces(int width, int height, int count, int fieldW, int fieldH) {
  std::vector<Box> out;
  Random r(4242);
  // The loop ends only when count clear places have been found, so that many must fit. width must
  // exceed fieldW, and height must exceed fieldH + 40.
  while (static_cast<int>(out.size()) < count) {
    const Box b{r.Below(width - fieldW), r.Below(height - fieldH - 40), fieldW, fieldH};
    bool clear = true;
    for (const Box& o : out)
      clear = clear && (b.x + b.w + 8 <= o.x || o.x + o.w + 8 <= b.x || b.y + b.h + 8 <= o.y || o.y + o.h + 8 <= b.y);
    if (clear) out.push_back(b);
  }
  return out;
}

Pixels FieldSheet(int fieldW, int fieldH, int variants) {
  Pixels p(fieldW, fieldH * variants);
  Random r(99);
  for (int v = 0; v < variants; ++v) {
    Fill(p, 0, v * fieldH, fieldW, fieldH, 0xECECEC);
    // With fieldH = 36, 2 + (line+1)*17 <= 36 allows two lines. The first line is dark grey and
    // the rest are green.
    for (int line = 0; 2 + (line + 1) * 17 <= fieldH; ++line)
      DrawWords(p, 2, v * fieldH + 2 + line * 17, (fieldW - 4) / kGlyphW, line ? 0x1E6B1E : 0x202020, r);
  }
  return p;
}

Pixels Document(int width, int lines, int lineHeight) {
  Pixels p(width, lines * lineHeight, 0xFFFFFF);
  Random r(7);
  for (int line = 0; line < lines; ++line) {
    // About one line in nine is left blank.
    if (r.Below(9) == 0) continue;  // paragraph gaps
    // Text is centred in its line; with lineHeight 18 it starts 1 pixel down.
    DrawWords(p, 12, line * lineHeight + (lineHeight - kGlyphH) / 2, (width - 24) / kGlyphW - r.Below(40), 0x101010, r);
  }
  return p;
}

}  // namespace airhop::bench
