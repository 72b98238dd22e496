/*
 * Region keeps a pixman_region32_t inline in storage_, and every method reaches it through the
 * REGION and CREGION casts. Each combining operation uses the region as both destination and first
 * source, and on a pixman failure it clears the region and returns false. Rectangles with no pixel
 * are filtered out before pixman sees them. Widths and heights are computed in 64 bits and passed
 * to pixman as unsigned values. Copies go through pixman_region32_copy; moves copy the raw bytes
 * and then re-initialise the source.
 */
#include "platform/region/region.h"

#include <pixman.h>

#include <cstring>

namespace airhop::platform {
namespace {

// The reinterpret_casts are only sound if pixman's struct has exactly the size Storage is declared
// with: four 32-bit extents plus one pointer.
static_assert(sizeof(pixman_region32_t) == sizeof(std::int32_t) * 4 + sizeof(void*));

// pixman's x1, y1, x2, y2 map to left, top, right, bottom, with the same exclusive right and
// bottom edges.
RECT ToRect(const pixman_box32_t& box) { return RECT{box.x1, box.y1, box.x2, box.y2}; }

}  // namespace

// The storage is a pixman_region32_t; these two give it its own type back.
#define REGION(r) (reinterpret_cast<pixman_region32_t*>(&(r).storage_))
#define CREGION(r) (reinterpret_cast<const pixman_region32_t*>(&(r).storage_))

// Every constructor starts from an initialised empty region, so each later pixman_region32_fini
// always has a matching init.
Region::Region() { pixman_region32_init(REGION(*this)); }

Region::Region(const RECT& rect) : Region() { SetRect(rect); }

Region::Region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
    : Region(RECT{left, top, right, bottom}) {}

// Example: {5,5,15,15} and {0,0,10,10} give three bands, y 0–5, 5–10 and 10–15, with the middle
// band merged into {0,5,15,10}.
Region Region::FromRects(std::span<const RECT> rects) {
  Region region;
  std::vector<pixman_box32_t> boxes;
  boxes.reserve(rects.size());
  for (const RECT& r : rects) {
    if (!IsRectEmpty(r)) boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
  }
  if (boxes.empty()) return region;
  // init_rects initialises the struct afresh, so the empty region made by the constructor must be
  // released first.
  pixman_region32_fini(REGION(region));
  // init_rects sorts and merges overlapping boxes itself; on failure it leaves the region empty.
  if (!pixman_region32_init_rects(REGION(region), boxes.data(), static_cast<int>(boxes.size()))) {
    // Re-initialising makes the struct a valid empty region whatever pixman left in it, so the
    // destructor's fini stays correct.
    pixman_region32_init(REGION(region));
  }
  return region;
}

Region::Region(const Region& other) : Region() {
  if (!pixman_region32_copy(REGION(*this), CREGION(other))) Clear();
}

Region::Region(Region&& other) noexcept {
  // The pixman struct owns at most one heap block through its data pointer; moving the bytes moves
  // the ownership, and the source becomes a fresh empty region.
  std::memcpy(&storage_, &other.storage_, sizeof(storage_));
  // Without this, the source's destructor would free the heap block that this region now owns.
  pixman_region32_init(REGION(other));
}

Region& Region::operator=(const Region& other) {
  // Self-assignment is skipped, so pixman is never asked to copy a region onto itself.
  if (this != &other && !pixman_region32_copy(REGION(*this), CREGION(other))) Clear();
  return *this;
}

Region& Region::operator=(Region&& other) noexcept {
  if (this != &other) {
    // The region's own block is released before the bytes of the other region overwrite the
    // pointer to it.
    pixman_region32_fini(REGION(*this));
    std::memcpy(&storage_, &other.storage_, sizeof(storage_));
    pixman_region32_init(REGION(other));
  }
  return *this;
}

Region::~Region() { pixman_region32_fini(REGION(*this)); }

bool Region::IsEmpty() const {
  return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(CREGION(*this)));
}

RECT Region::Bounds() const {
  // An empty region always reports (0, 0, 0, 0), whatever extents pixman still holds, for example
  // after Offset.
  if (IsEmpty()) return RECT{};
  return ToRect(*pixman_region32_extents(CREGION(*this)));
}

std::size_t Region::RectCount() const {
  if (IsEmpty()) return 0;
  return static_cast<std::size_t>(pixman_region32_n_rects(CREGION(*this)));
}

std::vector<RECT> Region::Rects() const {
  std::vector<RECT> out;
  if (IsEmpty()) return out;
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(CREGION(*this), &count);
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(ToRect(boxes[i]));
  return out;
}

std::int64_t Region::Area() const {
  std::int64_t area = 0;
  for (const RECT& r : Rects()) {
    // Each width is widened before it is multiplied. A 4000000000 by 10 rectangle gives 4e10
    // pixels, which is beyond 32 bits.
    area += (std::int64_t{r.right} - r.left) * (std::int64_t{r.bottom} - r.top);
  }
  return area;
}

bool Region::Contains(std::int32_t x, std::int32_t y) const {
  return pixman_region32_contains_point(CREGION(*this), x, y, nullptr);
}

bool Region::ContainsRect(const RECT& rect) const {
  if (IsRectEmpty(rect)) return false;
  pixman_box32_t box{rect.left, rect.top, rect.right, rect.bottom};
  // A partly covered rectangle gives PIXMAN_REGION_PART and therefore false.
  return pixman_region32_contains_rectangle(CREGION(*this), &box) == PIXMAN_REGION_IN;
}

bool Region::Intersects(const RECT& rect) const {
  if (IsRectEmpty(rect)) return false;
  pixman_box32_t box{rect.left, rect.top, rect.right, rect.bottom};
  // Both IN and PART count, so touching only along an exclusive edge does not.
  return pixman_region32_contains_rectangle(CREGION(*this), &box) != PIXMAN_REGION_OUT;
}

void Region::Clear() { pixman_region32_clear(REGION(*this)); }

bool Region::SetRect(const RECT& rect) {
  Clear();
  // An empty rectangle leaves the region cleared and still reports success. SetRect returns true
  // on every path.
  if (IsRectEmpty(rect)) return true;
  // Widths are computed in 64 bits: pixman takes them as unsigned 32-bit values.
  pixman_region32_fini(REGION(*this));
  // A width of 4000000000 overflows int32 but fits the unsigned 32-bit parameter.
  pixman_region32_init_rect(REGION(*this), rect.left, rect.top,
                            static_cast<unsigned>(std::int64_t{rect.right} - rect.left),
                            static_cast<unsigned>(std::int64_t{rect.bottom} - rect.top));
  return true;
}

bool Region::Union(const Region& other) {
  if (pixman_region32_union(REGION(*this), REGION(*this), CREGION(other))) return true;
  Clear();
  return false;
}

bool Region::Union(const RECT& rect) {
  // The region is left unchanged, as adding no pixels changes nothing.
  if (IsRectEmpty(rect)) return true;
  if (pixman_region32_union_rect(REGION(*this), REGION(*this), rect.left, rect.top,
                                 static_cast<unsigned>(std::int64_t{rect.right} - rect.left),
                                 static_cast<unsigned>(std::int64_t{rect.bottom} - rect.top))) {
    return true;
  }
  Clear();
  return false;
}

bool Region::Subtract(const Region& other) {
  if (pixman_region32_subtract(REGION(*this), REGION(*this), CREGION(other))) return true;
  Clear();
  return false;
}

// An empty rectangle becomes an empty Region, so nothing is subtracted.
bool Region::Subtract(const RECT& rect) { return Subtract(Region(rect)); }

bool Region::Intersect(const Region& other) {
  if (pixman_region32_intersect(REGION(*this), REGION(*this), CREGION(other))) return true;
  Clear();
  return false;
}

bool Region::Intersect(const RECT& rect) {
  // Intersecting with no pixels leaves nothing, so the region is emptied rather than passed to
  // pixman.
  if (IsRectEmpty(rect)) {
    Clear();
    return true;
  }
  if (pixman_region32_intersect_rect(REGION(*this), REGION(*this), rect.left, rect.top,
                                     static_cast<unsigned>(std::int64_t{rect.right} - rect.left),
                                     static_cast<unsigned>(std::int64_t{rect.bottom} - rect.top))) {
    return true;
  }
  Clear();
  return false;
}

void Region::Offset(std::int32_t dx, std::int32_t dy) {
  pixman_region32_translate(REGION(*this), dx, dy);
}

bool operator==(const Region& a, const Region& b) {
  // Emptiness is compared first, so two empty regions are equal even when pixman holds different
  // extents for them.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  return pixman_region32_equal(CREGION(a), CREGION(b));
}

}  // namespace airhop::platform
