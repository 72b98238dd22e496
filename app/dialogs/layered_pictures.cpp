/*
 * Draws the layered window's two pictures from signed distance functions, and joins a colour and
 * an alpha bitmap into one premultiplied 32-bit picture. Draw fills both bitmaps of one state
 * pixel by pixel: each shape's distance becomes a coverage through Cover and is blended into the
 * colour by Mix, while the alpha bitmap holds only the panel's coverage. LoadLayeredBitmap draws
 * the whole pair for either id of a state and returns the half asked for. BuildLayeredPicture
 * checks sizes and buffer lengths before premultiplying the pair.
 */
#include "app/dialogs/layered_pictures.h"

#include <algorithm>
#include <cmath>

namespace airhop {

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 96;

struct Rgb {
  double r, g, b;
};

// Cover gives 1 at d = −0.5, 0.5 on the edge (d = 0) and 0 at d = 0.5.
double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Coverage of a shape whose signed distance is `d` (negative inside), with a one-pixel soft edge.
double Cover(double d) { return Clamp01(0.5 - d); }

// Signed distance to a box centred at (cx, cy) with half-sizes hw and hh and rounded corners. At
// the centre with hw 10, hh 4 and radius 2: qx = −8 and qy = −2, giving −2 − 2 = −4, which is 4
// pixels inside.
double RoundedBox(double x, double y, double cx, double cy, double hw, double hh, double radius) {
  const double qx = std::abs(x - cx) - hw + radius;
  const double qy = std::abs(y - cy) - hh + radius;
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double Circle(double x, double y, double cx, double cy, double radius) { return std::hypot(x - cx, y - cy) - radius; }

double Segment(double x, double y, double ax, double ay, double bx, double by, double width) {
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  // t is the projection onto the segment clamped to its ends, so the stroke has round caps; width
  // is the full stroke width.
  const double t = Clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
  return std::hypot(px - t * dx, py - t * dy) - width / 2;
}

// An amount of 0 keeps under and 1 gives over; values in between blend linearly.
Rgb Mix(Rgb under, Rgb over, double amount) {
  return {under.r + (over.r - under.r) * amount, under.g + (over.g - under.g) * amount,
          under.b + (over.b - under.b) * amount};
}

// Draws one picture: a rounded panel with a projector; connected shows its beam and a check mark,
// the end picture a dark lens and a stop mark.
void Draw(bool connected, Bitmap24* colour, Bitmap24* alpha) {
  for (Bitmap24* b : {colour, alpha}) {
    b->width = kWidth;
    b->height = kHeight;
    // Both buffers start zeroed, so the row padding bytes stay 0.
    b->bits.assign(static_cast<std::size_t>(Bitmap24::Stride(kWidth)) * kHeight, 0);
  }
  const Rgb top = connected ? Rgb{0.11, 0.33, 0.62} : Rgb{0.33, 0.35, 0.38};
  const Rgb bottom = connected ? Rgb{0.05, 0.17, 0.36} : Rgb{0.18, 0.19, 0.21};
  const Rgb white{0.96, 0.97, 0.98}, lens_on{0.55, 0.85, 1.0}, lens_off{0.12, 0.12, 0.14};
  const Rgb mark = connected ? Rgb{0.35, 0.85, 0.45} : Rgb{0.92, 0.36, 0.32};
  for (int row = 0; row < kHeight; ++row) {
    const double y = row + 0.5;  // top-down
    for (int column = 0; column < kWidth; ++column) {
      const double x = column + 0.5;
      const double panel = Cover(RoundedBox(x, y, kWidth / 2.0, kHeight / 2.0, kWidth / 2.0 - 2, kHeight / 2.0 - 2, 18));
      Rgb c = Mix(top, bottom, y / kHeight);
      // Only the panel sets the alpha, with a peak of 0.86 (byte 219); the shapes change the
      // colour only.
      double a = panel * 0.86;
      // The projector's body and lens.
      c = Mix(c, white, Cover(RoundedBox(x, y, 92, 56, 46, 20, 7)));
      c = Mix(c, connected ? lens_on : lens_off, Cover(Circle(x, y, 118, 56, 11)));
      c = Mix(c, white, Cover(RoundedBox(x, y, 74, 40, 10, 4, 2)));
      if (connected) {
        // The beam towards the screen, and the screen.
        const double beam = Clamp01(1.0 - std::abs((y - 56) / std::max(1.0, (x - 128) * 0.45)));
        // The beam also fades out over the last 40 pixels before x = 250.
        if (x > 130 && x < 250) c = Mix(c, lens_on, 0.35 * beam * Clamp01((250 - x) / 40));
        c = Mix(c, white, Cover(RoundedBox(x, y, 262, 50, 26, 30, 3)) * 0.9);
        // Taking the minimum of two distances unites the strokes into one check mark.
        c = Mix(c, mark, Cover(std::min(Segment(x, y, 300, 54, 314, 68, 7), Segment(x, y, 314, 68, 338, 32, 7))));
      } else {
        c = Mix(c, mark, Cover(RoundedBox(x, y, 300, 50, 18, 18, 4)));
        c = Mix(c, white, Cover(RoundedBox(x, y, 300, 50, 8, 8, 1)));
      }
      // Rows are stored bottom-up.
      const std::size_t at = static_cast<std::size_t>(Bitmap24::Stride(kWidth)) * (kHeight - 1 - row) + column * 3;
      colour->bits[at + 0] = static_cast<std::uint8_t>(std::lround(Clamp01(c.b) * 255));
      colour->bits[at + 1] = static_cast<std::uint8_t>(std::lround(Clamp01(c.g) * 255));
      colour->bits[at + 2] = static_cast<std::uint8_t>(std::lround(Clamp01(c.r) * 255));
      const auto alpha_byte = static_cast<std::uint8_t>(std::lround(Clamp01(a) * 255));
      // All three bytes hold the alpha, but BuildLayeredPicture reads only the first.
      alpha->bits[at + 0] = alpha->bits[at + 1] = alpha->bits[at + 2] = alpha_byte;
    }
  }
}

}  // namespace

Bitmap24 LoadLayeredBitmap(int id) {
  Bitmap24 colour, alpha;
  switch (id) {
    case kConnectedColour:
    case kConnectedAlpha:
      Draw(true, &colour, &alpha);
      // Both bitmaps are drawn and the one not asked for is dropped.
      return id == kConnectedColour ? colour : alpha;
    case kEndColour:
    case kEndAlpha:
      Draw(false, &colour, &alpha);
      return id == kEndColour ? colour : alpha;
    default:
      return {};
  }
}

Picture32 BuildLayeredPicture(const Bitmap24& colour, const Bitmap24& alpha) {
  Picture32 out;
  if (colour.empty() || alpha.empty() || colour.width != alpha.width || colour.height != alpha.height) return out;
  const std::size_t stride = static_cast<std::size_t>(Bitmap24::Stride(alpha.width));
  const std::size_t need = stride * static_cast<std::size_t>(alpha.height);
  // Guards against bit buffers shorter than stride × height.
  if (colour.bits.size() < need || alpha.bits.size() < need) return out;
  out.width = alpha.width;
  out.height = alpha.height;
  out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int row = 0; row < out.height; ++row) {
    for (int column = 0; column < out.width; ++column) {
      // The input rows are padded to the stride and the output rows are not. Both stay bottom-up,
      // so the row order carries over unchanged.
      const std::size_t in = stride * row + static_cast<std::size_t>(column) * 3;
      const std::size_t to = (static_cast<std::size_t>(row) * out.width + column) * 4;
      const unsigned a = alpha.bits[in];
      // Premultiplies each colour byte by alpha: colour 200 with alpha 128 gives 200 × 128 / 255 =
      // 100.
      for (int k = 0; k < 3; ++k) out.bgra[to + k] = static_cast<std::uint8_t>(colour.bits[in + k] * a / 255);
      out.bgra[to + 3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace airhop
