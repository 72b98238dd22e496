/*
 * CPRect is stored as two CPRange axes, m_x for left and width and m_y for top and height. Every
 * setter goes through those ranges, and an empty name falls back to "CPRect". op() sorts the four
 * edges of each axis, forms every non-empty grid cell between neighbouring edges, and keeps each
 * cell by its containment in the two rectangles. opOR and opAND only choose the mode.
 */
#include "common/geometry/rect.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace airhop {
namespace {

constexpr const char* kClassName = "CPRect";

// An empty name gives the class name; any other name is moved through unchanged.
std::string OrClassName(std::string name) { return name.empty() ? kClassName : std::move(name); }

}  // namespace

CPRect::CPRect() : CPObject(kClassName) {}

CPRect::CPRect(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height)
    : CPRect(left, top, width, height, kClassName) {}

// The base is default-constructed here, and set() then replaces its name.
CPRect::CPRect(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
               std::string name) {
  set(left, top, width, height, std::move(name));
}

CPRect::CPRect(std::string name) : CPObject(OrClassName(std::move(name))) {}

CPRect::CPRect(const CPRange& x, const CPRange& y) : CPRect(x, y, kClassName) {}

CPRect::CPRect(const CPRange& x, const CPRange& y, std::string name) {
  set(x.getPos(), y.getPos(), x.getLen(), y.getLen(), std::move(name));
}

CPRect::CPRect(const CPRect& other, std::string name)
    : CPObject(OrClassName(std::move(name))), m_x(other.m_x), m_y(other.m_y) {}

void CPRect::set(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::string name) {
  setName(OrClassName(std::move(name)));
  // A zero size passes this check. A negative width or height resets both axes, not just the bad
  // one.
  if (width < 0 || height < 0) {
    setLTWH(0, 0, 1, 1);
  } else {
    setLTWH(left, top, width, height);
  }
}

void CPRect::setLTWH(std::int32_t left, std::int32_t top, std::int32_t width,
                     std::int32_t height) {
  m_x.setPosLen(left, width);
  m_y.setPosLen(top, height);
}

// Left and top must be set first, because setRight and setBottom measure from the current
// position. For example, (2,3,10,7) gives width 8 and height 4.
void CPRect::setLTRB(std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom) {
  setLeft(left);
  setTop(top);
  setRight(right);
  setBottom(bottom);
}

void CPRect::setRight(std::int32_t right) {
  // The subtraction is done in 64 bits so that it cannot overflow; the narrowing cast then stores
  // the result.
  m_x.setLen(static_cast<std::int32_t>(std::int64_t{right} - m_x.getPos()));
}

void CPRect::setBottom(std::int32_t bottom) {
  m_y.setLen(static_cast<std::int32_t>(std::int64_t{bottom} - m_y.getPos()));
}

std::int64_t CPRect::getOverlapArea(const CPRect& other) const {
  return std::int64_t{m_x.getOverlapLen(other.m_x)} * m_y.getOverlapLen(other.m_y);
}

CPRectList CPRect::op(const CPRect& other, int mode) const {
  CPRectList result("rects_opResult");
  // getEnd64 keeps ends above the int32 range from wrapping before the sort.
  std::array<std::int64_t, 4> xs{m_x.getPos(), m_x.getEnd64(), other.m_x.getPos(),
                                 other.m_x.getEnd64()};
  std::array<std::int64_t, 4> ys{m_y.getPos(), m_y.getEnd64(), other.m_y.getPos(),
                                 other.m_y.getEnd64()};
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  // Take x ranges (0,10) and (5,10): the sorted edges are {0,5,10,15}, giving the columns [0,5),
  // [5,10) and [10,15). Equal edges are skipped, so no cell has zero width, and with x as the
  // outer loop the cells come out column by column.
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (xs[i] == xs[i + 1]) continue;
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      if (ys[j] == ys[j + 1]) continue;
      CPRect cell(static_cast<std::int32_t>(xs[i]), static_cast<std::int32_t>(ys[j]),
                  static_cast<std::int32_t>(xs[i + 1] - xs[i]),
                  static_cast<std::int32_t>(ys[j + 1] - ys[j]), "subRect");
      // Every cell boundary is an edge of one of the two rectangles, so each cell is either fully
      // inside a rectangle or fully outside it. Any mode other than the two named ones keeps
      // nothing.
      bool keep = mode == kOpOR    ? contains(cell) || other.contains(cell)
                  : mode == kOpAND ? contains(cell) && other.contains(cell)
                                   : false;
      if (keep) result.add(cell);
    }
  }
  return result;
}

CPRectList CPRect::opOR(const CPRect& other) const { return op(other, kOpOR); }
CPRectList CPRect::opAND(const CPRect& other) const { return op(other, kOpAND); }

std::string CPRect::toString() const {
  // The text is built in a 128-byte buffer; snprintf truncates anything longer.
  char text[128];
  std::snprintf(text, sizeof text, "(%04d,%04d)-(%04d,%04d)[%04dx%04d]", getLeft(), getTop(),
                getRight(), getBottom(), getWidth(), getHeight());
  return text;
}

std::string CPRectList::toString() const {
  std::string text = "{ ";
  for (const CPRect& r : m_rects) text += r.toString() + ", ";
  return text + "}";
}

}  // namespace airhop
