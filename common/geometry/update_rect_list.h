// The changed screen rectangles of one capture cycle.
//
// Rectangles are RECT values (right and bottom exclusive) held by the list itself, in insertion order
// until the list is sorted. One list belongs to one capture step and one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/region/rect.h"
#include "platform/region/region.h"

namespace airhop {

class CUpdateRectList {
 public:
  using RECT = platform::RECT;

  CUpdateRectList() = default;

  void AddRect(const RECT& rect);
  void AddRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  // Every rectangle of the region, in the region's own order (bands top to bottom, left to right).
  void AddRegion(const platform::Region& region);

  std::size_t GetCount() const { return m_rects.size(); }
  RECT& GetAt(std::size_t index) { return m_rects.at(index); }
  const RECT& GetAt(std::size_t index) const { return m_rects.at(index); }
  std::deque<RECT>::iterator begin() { return m_rects.begin(); }
  std::deque<RECT>::iterator end() { return m_rects.end(); }
  std::deque<RECT>::const_iterator begin() const { return m_rects.begin(); }
  std::deque<RECT>::const_iterator end() const { return m_rects.end(); }

  // The union of all rectangles; an empty list gives an empty region.
  platform::Region ToRegion() const;

  // Orders by left, then right, then top, then bottom, each ascending.
  void Sort();
  // Sort, then keep one of each group of equal rectangles.
  void SortUnique();
  void RemoveAll() { m_rects.clear(); }

 private:
  std::deque<RECT> m_rects;
};

}  // namespace airhop
