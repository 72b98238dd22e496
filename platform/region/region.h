// A set of pixels made of rectangles, in place of GDI regions (CreateRectRgn, CombineRgn,
// GetRegionData, GetRgnBox, OffsetRgn, PtInRegion), on pixman's 32-bit regions.
//
// A region is a plain value: copy it, move it, compare it. Its rectangles come out in the order GDI
// lists them: bands from top to bottom, rectangles from left to right within a band, no two
// overlapping, and neighbouring rectangles of one band merged.
//
// A rectangle without width or height (an inverted one included) covers no pixel and adds nothing.
// The combining operations return false only when memory runs out; the region is then empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/region/rect.h"

namespace airhop::platform {

class Region {
 public:
  Region();  // empty
  explicit Region(const RECT& rect);
  Region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  // The union of the rectangles.
  static Region FromRects(std::span<const RECT> rects);

  Region(const Region& other);
  Region(Region&& other) noexcept;
  Region& operator=(const Region& other);
  Region& operator=(Region&& other) noexcept;
  ~Region();

  bool IsEmpty() const;
  // The smallest rectangle holding every pixel; (0, 0, 0, 0) for an empty region.
  RECT Bounds() const;
  std::size_t RectCount() const;
  std::vector<RECT> Rects() const;
  // Number of pixels, in 64 bits.
  std::int64_t Area() const;

  bool Contains(std::int32_t x, std::int32_t y) const;
  // True when every pixel of the rectangle lies in the region (an empty rectangle: false).
  bool ContainsRect(const RECT& rect) const;
  bool Intersects(const RECT& rect) const;

  void Clear();
  bool SetRect(const RECT& rect);
  bool Union(const Region& other);
  bool Union(const RECT& rect);
  bool Subtract(const Region& other);
  bool Subtract(const RECT& rect);
  bool Intersect(const Region& other);
  bool Intersect(const RECT& rect);
  void Offset(std::int32_t dx, std::int32_t dy);

  friend bool operator==(const Region& a, const Region& b);

 private:
  // pixman_region32_t, held inline so that the header does not pull in pixman.
  struct Storage {
    std::int32_t extents[4];
    void* data;
  };
  Storage storage_;
};

}  // namespace airhop::platform
