/*
 * Pixel routines for the capture path on CDib images: reading screen areas into an image, one or
 * many at a time with the cursor; shrinking a rectangle to the pixels that changed; scaling with
 * pixman; blending a cursor; and resizing through IPP. Every rectangle is first cut to the image's
 * clip or bounds, so row pointers taken afterwards stay inside the image.
 */
#include "engine/capture/image_ops.h"

#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/log/log_channels.h"
#include "outside/ipp/ipp.h"

namespace airhop::capture {

namespace {

// The first byte in [0, n) at which a and b differ, or n.
std::size_t FirstDiff(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  // Compares eight bytes per step. On a little-endian machine the lowest set bit of x ^ y lies in
  // the lowest differing address, so a first difference at byte 3 sets a bit in 24..31 and ctz / 8
  // gives 3.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// The last byte in [0, n) at which a and b differ, or n when none does.
std::size_t LastDiff(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = n;
  for (; i >= 8; i -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i - 8, 8);
    std::memcpy(&y, b + i - 8, 8);
    // The highest set bit marks the highest differing address: a sole difference at byte 5 of the
    // word 0..7 gives clz 16..23, / 8 = 2, and 8 - 1 - 2 = 5.
    if (x != y) return i - 1 - static_cast<std::size_t>(__builtin_clzll(x ^ y) / 8);
  }
  while (i > 0) {
    --i;
    if (a[i] != b[i]) return i;
  }
  return n;
}

bool SameGeometry(const CDib& a, const CDib& b) {
  return a.IsValid() && b.IsValid() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
         a.GetBpp() == b.GetBpp();
}

struct ImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, ImageDeleter>;

// Anything other than 16 or 24 bits, 32 included, is read as 8-bit ARGB.
pixman_format_code_t FormatOf(int bpp) {
  switch (bpp) {
    case 16:
      return PIXMAN_r5g6b5;
    case 24:
      return PIXMAN_r8g8b8;
    default:
      return PIXMAN_a8r8g8b8;
  }
}

}  // namespace

bool ScreenBlt(platform::ScreenSource& screen, int display, CDib& dst, int dx, int dy, int w, int h, int sx, int sy) {
  if (!dst.IsValid() || (dst.GetBpp() != 32 && dst.GetBpp() != 16)) return false;
  // Clipping the target moves the source by the same amount: with dx = -10 and a clip starting at
  // 0, reading starts at sx + 10.
  const RECT target = IntersectRect({dx, dy, dx + w, dy + h}, dst.GetClip());
  if (platform::IsRectEmpty(target)) return true;
  const int bytes = dst.GetBytesPerPixel();
  return screen.Read(display, sx + target.left - dx, sy + target.top - dy, target.right - target.left,
                     target.bottom - target.top, dst.Row(target.top) + static_cast<std::size_t>(target.left) * bytes,
                     dst.GetStride(), dst.GetBpp());
}

std::vector<bool> ScreenBltMany(platform::ScreenSource& screen, int display, CDib& dst, std::span<const RECT> rects,
                                int offsetX, int offsetY, platform::CursorImage* cursor, bool* cursorOk) {
  if (!dst.IsValid() || (dst.GetBpp() != 32 && dst.GetBpp() != 16)) {
    // The cursor is still read when the image cannot take pixels; every rectangle reports false.
    if (cursor) *cursorOk = screen.Cursor(cursor);
    return std::vector<bool>(rects.size(), false);
  }
  const int bytes = dst.GetBytesPerPixel();
  std::vector<platform::ScreenRead> reads;
  std::vector<std::size_t> readOf;  // per rectangle: its read, or none where nothing is inside the clip
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (const RECT& r : rects) {
    const RECT target = IntersectRect(r, dst.GetClip());
    if (platform::IsRectEmpty(target)) {
      readOf.push_back(kNone);
      continue;
    }
    readOf.push_back(reads.size());
    reads.push_back({target.left - offsetX, target.top - offsetY, target.right - target.left, target.bottom - target.top,
                     dst.Row(target.top) + static_cast<std::size_t>(target.left) * bytes, dst.GetStride()});
  }
  std::vector<bool> done;
  // When a cursor is asked for, the combined call runs even with no reads, so the cursor is
  // fetched either way.
  if (cursor)
    done = screen.ReadManyAndCursor(display, reads, dst.GetBpp(), cursor, cursorOk);
  else if (!reads.empty())
    done = screen.ReadMany(display, reads, dst.GetBpp());
  std::vector<bool> ok;
  ok.reserve(rects.size());
  // A rectangle outside the clip counts as done; one whose read is missing from the result counts
  // as failed.
  for (const std::size_t i : readOf) ok.push_back(i == kNone || (i < done.size() && done[i]));
  return ok;
}

bool RectEquals(const CDib& a, const CDib& b, const RECT& rect) {
  // Images of different size or depth never compare equal, while a rectangle outside both does.
  if (!SameGeometry(a, b)) return false;
  const RECT r = IntersectRect(rect, a.Bounds());
  if (platform::IsRectEmpty(r)) return true;
  const std::size_t bytes = a.GetBytesPerPixel();
  const std::size_t offset = static_cast<std::size_t>(r.left) * bytes;
  const std::size_t length = static_cast<std::size_t>(r.right - r.left) * bytes;
  for (int y = r.top; y < r.bottom; ++y)
    if (std::memcmp(a.Row(y) + offset, b.Row(y) + offset, length) != 0) return false;
  return true;
}

bool ShrinkToChange(const CDib& a, const CDib& b, RECT* rect) {
  if (!SameGeometry(a, b) || (a.GetBpp() != 32 && a.GetBpp() != 16)) return true;
  RECT r = IntersectRect(*rect, a.Bounds());
  if (platform::IsRectEmpty(r)) return true;
  const std::size_t bytes = a.GetBytesPerPixel();
  const std::size_t offset = static_cast<std::size_t>(r.left) * bytes;
  const std::size_t length = static_cast<std::size_t>(r.right - r.left) * bytes;
  auto rowDiffers = [&](int y) { return std::memcmp(a.Row(y) + offset, b.Row(y) + offset, length) != 0; };
  // Rows are trimmed only for heights over 2, and columns only for widths over 2; smaller sides
  // are kept as given.
  if (r.bottom - r.top > 2) {
    int top = r.top;
    while (top < r.bottom && !rowDiffers(top)) ++top;
    if (top == r.bottom) {
      *rect = {r.left, r.top, r.left, r.top};
      return false;
    }
    int bottom = r.bottom;
    while (bottom > top && !rowDiffers(bottom - 1)) --bottom;
    r.top = top;
    r.bottom = bottom > top ? bottom : top + 1;
  }
  if (r.right - r.left > 2) {
    // Whole pixels: only pixels left or right of the columns found so far can widen them, so a row
    // is read there alone, and not at all once the columns span the whole width. (In bytes the span
    // would never be whole: the unused byte of a 32-bit pixel never differs.)
    const std::size_t columns = length / bytes;
    std::size_t first = columns, last = 0;  // pixels
    bool any = false;
    // Example with 32 bits and 10 columns: a first row with pixels 3 to 5 changed sets first 3 and
    // last 5. Later rows are searched only over pixels 0 to 2 and 6 to 9, and the loop stops once
    // the span covers all 10.
    for (int y = r.top; y < r.bottom && !(any && first == 0 && last + 1 == columns); ++y) {
      const std::uint8_t* pa = a.Row(y) + offset;
      const std::uint8_t* pb = b.Row(y) + offset;
      const std::size_t f = FirstDiff(pa, pb, first * bytes) / bytes;
      if (f < first) first = f;
      // Before any difference, the search runs from the row's own first difference; after one,
      // only right of last. A clean row before any difference gives from = length and is skipped.
      const std::size_t from = (any ? last + 1 : f) * bytes;
      if (from < length) {
        const std::size_t l = LastDiff(pa + from, pb + from, length - from);
        if (l != length - from) {
          last = (from + l) / bytes;
          any = true;
        }
      }
    }
    // Reachable only when the rows were not checked, that is, for heights of 1 or 2.
    if (!any) {
      *rect = {r.left, r.top, r.left, r.top};
      return false;
    }
    const int left = r.left + static_cast<int>(first);
    const int right = r.left + static_cast<int>(last) + 1;
    r.left = left;
    r.right = right > left ? right : left + 1;
  }
  *rect = r;
  return true;
}

bool StretchBltHalftone(const CDib& src, const RECT& srcRect, CDib& dst, const RECT& dstRect) {
  // Both images must share a depth other than 8 bits; an empty source or target rectangle does
  // nothing and succeeds.
  if (!src.IsValid() || !dst.IsValid() || src.GetBpp() != dst.GetBpp() || src.GetBpp() == 8) return false;
  const int sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  const int dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return true;
  const RECT clipped = IntersectRect(dstRect, dst.GetClip());
  if (platform::IsRectEmpty(clipped)) return true;
  const pixman_format_code_t format = FormatOf(src.GetBpp());
  // The pixman images wrap the CDib buffers, so compositing writes straight into dst.
  PixmanImage source(pixman_image_create_bits(format, src.GetWidth(), src.GetHeight(),
                                              reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(src.GetBits())),
                                              static_cast<int>(src.GetStride())));
  PixmanImage target(pixman_image_create_bits(format, dst.GetWidth(), dst.GetHeight(),
                                              reinterpret_cast<uint32_t*>(dst.GetBits()), static_cast<int>(dst.GetStride())));
  if (!source || !target) return false;
  // The scale is source pixels per target pixel: 1280 shrunk to 1024 gives sx = 1.25, so target
  // pixel 100 maps to source 125 when both rectangles start at 0.
  const double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  transform.matrix[0][0] = pixman_double_to_fixed(sx);
  transform.matrix[1][1] = pixman_double_to_fixed(sy);
  // Destination pixel (dstRect.left + i) maps to source (srcRect.left + i * sx).
  transform.matrix[0][2] = pixman_double_to_fixed(srcRect.left - dstRect.left * sx);
  transform.matrix[1][2] = pixman_double_to_fixed(srcRect.top - dstRect.top * sy);
  pixman_image_set_transform(source.get(), &transform);
  pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
  // Convolution is chosen once either axis shrinks: with sx = 1.25 and sy = 0.8, x gets a box over
  // impulses and y a bilinear reconstruction.
  if (sx > 1.0 || sy > 1.0) {
    int count = 0;
    // Per axis: a box over the source pixels each target pixel covers when it shrinks or keeps its
    // size (an impulse sampled by an impulse has no width: every weight would be 0, and the axis
    // that keeps its size would come out black); bilinear where it grows.
    auto reconstruct = [](double s) { return s >= 1.0 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LINEAR; };
    auto sample = [](double s) { return s >= 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE; };
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), reconstruct(sx), reconstruct(sy), sample(sx),
        sample(sy), 2, 2);
    if (params) {
      pixman_image_set_filter(source.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
      std::free(params);
    }
  } else {
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  // Both positions are the clipped corner because the transform already maps target to source;
  // PIXMAN_OP_SRC replaces the target pixels.
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), clipped.left, clipped.top, 0, 0,
                           clipped.left, clipped.top, clipped.right - clipped.left, clipped.bottom - clipped.top);
  return true;
}

void DrawCursorImage(CDib& dst, int x, int y, const platform::CursorImage& cursor) {
  // The ARGB buffer must hold width x height values; a shorter one draws nothing.
  if (!dst.IsValid() || (dst.GetBpp() != 32 && dst.GetBpp() != 16) || cursor.width <= 0 || cursor.height <= 0 ||
      cursor.argb.size() < static_cast<std::size_t>(cursor.width) * cursor.height)
    return;
  const RECT area = IntersectRect({x, y, x + cursor.width, y + cursor.height}, dst.GetClip());
  for (int py = area.top; py < area.bottom; ++py) {
    for (int px = area.left; px < area.right; ++px) {
      const std::uint32_t c = cursor.argb[static_cast<std::size_t>(py - y) * cursor.width + (px - x)];
      const unsigned alpha = c >> 24;
      if (alpha == 0) continue;
      std::uint8_t* p = dst.Row(py) + static_cast<std::size_t>(px) * dst.GetBytesPerPixel();
      unsigned b, g, r;
      if (dst.GetBpp() == 32) {
        b = p[0], g = p[1], r = p[2];
      } else {
        const unsigned v = p[0] | (p[1] << 8);
        // 16-bit targets are widened to 8 bits per channel with zero low bits: a blue field of 31
        // becomes 248.
        b = (v & 0x1F) << 3, g = (v >> 3) & 0xFC, r = (v >> 8) & 0xF8;
      }
      // Premultiplied "over": source + destination x (1 - alpha).
      const unsigned inv = 255 - alpha;
      // Example: alpha 128, source 100, target 200 gives (200 x 127 + 127) / 255 = 100, plus 100 =
      // 200; min clamps sums over 255.
      b = std::min(255u, (c & 0xFF) + (b * inv + 127) / 255);
      g = std::min(255u, ((c >> 8) & 0xFF) + (g * inv + 127) / 255);
      r = std::min(255u, ((c >> 16) & 0xFF) + (r * inv + 127) / 255);
      platform::StorePixel(p, (r << 16) | (g << 8) | b, dst.GetBpp());
    }
  }
}

int LibraryResize(const CDib& src, const RECT& srcRect, CDib& dst, const RECT& dstRect, double factor,
                  int* interpolation) {
  const int bytes = src.GetBytesPerPixel();
  // Other depths, or a target of another depth, return ippStsStepErr without calling the library.
  if ((bytes != 3 && bytes != 4) || dst.GetBytesPerPixel() != bytes) return ippStsStepErr;
  auto resize = [&](int mode) {
    const IppiSize srcSize{src.GetWidth(), src.GetHeight()};
    const IppiRect roi{srcRect.left, srcRect.top, srcRect.right - srcRect.left, srcRect.bottom - srcRect.top};
    const IppiSize dstSize{dstRect.right - dstRect.left, dstRect.bottom - dstRect.top};
    Ipp8u* out = dst.Row(dstRect.top) + static_cast<std::size_t>(dstRect.left) * bytes;
    const int srcStep = static_cast<int>(src.GetStride()), dstStep = static_cast<int>(dst.GetStride());
    return bytes == 4 ? ippiResize_8u_C4R(src.GetBits(), srcSize, srcStep, roi, out, dstStep, dstSize, factor, factor, mode)
                      : ippiResize_8u_C3R(src.GetBits(), srcSize, srcStep, roi, out, dstStep, dstSize, factor, factor, mode);
  };
  IppStatus status = resize(*interpolation);
  // Only a failed super-sampling resize is retried; the switch to linear is written back through
  // interpolation, so later calls start with it.
  if (status != ippStsNoErr && *interpolation == IPPI_INTER_SUPER) {
    logs::RvcGlobal().Print(" Change IPP Option:IPPI_INTER_LINEAR");
    *interpolation = IPPI_INTER_LINEAR;
    status = resize(IPPI_INTER_LINEAR);
  }
  return status;
}

}  // namespace airhop::capture
