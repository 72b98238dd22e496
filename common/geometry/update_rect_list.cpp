/*
 * Holds one capture cycle's changed RECTs in a deque. Rectangles come in singly, from four
 * coordinates, or from a region's rectangle list. ToRegion merges them into one region. Sort
 * orders them by left, right, top, bottom, and SortUnique sorts and then drops repeats.
 */
#include "common/geometry/update_rect_list.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace airhop {
namespace {

bool SortsBefore(const platform::RECT& a, const platform::RECT& b) {
  // std::tie compares lexicographically, so right decides before top.
  return std::tie(a.left, a.right, a.top, a.bottom) < std::tie(b.left, b.right, b.top, b.bottom);
}

}  // namespace

void CUpdateRectList::AddRect(const RECT& rect) { m_rects.push_back(rect); }

void CUpdateRectList::AddRect(std::int32_t left, std::int32_t top, std::int32_t right,
                              std::int32_t bottom) {
  RECT rect;
  platform::SetRect(&rect, left, top, right, bottom);
  m_rects.push_back(rect);
}

void CUpdateRectList::AddRegion(const platform::Region& region) {
  for (const RECT& rect : region.Rects()) m_rects.push_back(rect);
}

platform::Region CUpdateRectList::ToRegion() const {
  // The deque is copied into a vector to hand its rectangles to FromRects.
  std::vector<RECT> rects(m_rects.begin(), m_rects.end());
  return platform::Region::FromRects(rects);
}

void CUpdateRectList::Sort() { std::sort(m_rects.begin(), m_rects.end(), SortsBefore); }

void CUpdateRectList::SortUnique() {
  // With fewer than two rectangles there is nothing to order or drop.
  if (m_rects.size() < 2) return;
  Sort();
  // std::unique drops only adjacent repeats, so the sort before it is what brings equal rectangles
  // together.
  m_rects.erase(std::unique(m_rects.begin(), m_rects.end(), platform::EqualRect), m_rects.end());
}

}  // namespace airhop
