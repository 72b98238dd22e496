/*
 * CPRectAdjuster combines an x and a y CPRangeAdjuster into rules for rectangles. The setters pass
 * each value to its own axis, and every predicate requires both axes to pass. adjust() cuts each
 * axis on its own and pairs the pieces, with y as the outer loop so that rows come top to bottom.
 * adjustList joins the pieces of every rectangle in list order.
 */
#include "common/geometry/rect_adjuster.h"

#include <cinttypes>
#include <cstdio>

namespace airhop {

// reset() sets align, unit, min and max to 1 on both axes, along with the default limits.
CPRectAdjuster::CPRectAdjuster() : CPObject("CPRectAdjuster") { reset(); }

// This delegates to the default constructor, which runs reset(), and then renames; an empty name
// leaves "CPRectAdjuster".
CPRectAdjuster::CPRectAdjuster(std::string name) : CPRectAdjuster() {
  setName(name.empty() ? "CPRectAdjuster" : std::move(name));
}

CPRectAdjuster::CPRectAdjuster(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX,
                               std::int64_t unitY, std::int64_t minX, std::int64_t minY,
                               std::int64_t maxX, std::int64_t maxY, std::int32_t limitPosX,
                               std::int32_t limitPosY, std::int32_t limitLenX,
                               std::int32_t limitLenY)
    : CPRectAdjuster(alignX, alignY, unitX, unitY, minX, minY, maxX, maxY, limitPosX, limitPosY,
                     limitLenX, limitLenY, "CPRectAdjuster") {}

CPRectAdjuster::CPRectAdjuster(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX,
                               std::int64_t unitY, std::int64_t minX, std::int64_t minY,
                               std::int64_t maxX, std::int64_t maxY, std::int32_t limitPosX,
                               std::int32_t limitPosY, std::int32_t limitLenX,
                               std::int32_t limitLenY, std::string name) {
  set(alignX, alignY, unitX, unitY, minX, minY, maxX, maxY, limitPosX, limitPosY, limitLenX,
      limitLenY, std::move(name));
}

void CPRectAdjuster::set(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX,
                         std::int64_t unitY, std::int64_t minX, std::int64_t minY,
                         std::int64_t maxX, std::int64_t maxY, std::int32_t limitPosX,
                         std::int32_t limitPosY, std::int32_t limitLenX, std::int32_t limitLenY,
                         std::string name) {
  // Each call gives the axes the fixed names "xAdjuster" and "yAdjuster", whatever names they had
  // before.
  m_xAdjuster.set(alignX, unitX, minX, maxX, limitPosX, limitLenX, "xAdjuster");
  m_yAdjuster.set(alignY, unitY, minY, maxY, limitPosY, limitLenY, "yAdjuster");
  setName(name.empty() ? "CPRectAdjuster" : std::move(name));
}

void CPRectAdjuster::reset() {
  set(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, kDefaultLimitLenX, kDefaultLimitLenY, "CPRectAdjuster");
}

void CPRectAdjuster::setXAdjuster(const CPRangeAdjuster& a) {
  // Only the rules and the limit are copied, through the getters; the name is passed back from
  // this axis so that it stays the same.
  m_xAdjuster.set(a.getAlign(), a.getUnit(), a.getMin(), a.getMax(), a.getLimitPos(),
                  a.getLimitLen(), m_xAdjuster.getName());
}

void CPRectAdjuster::setYAdjuster(const CPRangeAdjuster& a) {
  m_yAdjuster.set(a.getAlign(), a.getUnit(), a.getMin(), a.getMax(), a.getLimitPos(),
                  a.getLimitLen(), m_yAdjuster.getName());
}

bool CPRectAdjuster::isAlign(const CPRect& r) const {
  return m_xAdjuster.isAlign(r.getXRange()) && m_yAdjuster.isAlign(r.getYRange());
}
bool CPRectAdjuster::isUnit(const CPRect& r) const {
  return m_xAdjuster.isUnit(r.getXRange()) && m_yAdjuster.isUnit(r.getYRange());
}
bool CPRectAdjuster::isMin(const CPRect& r) const {
  return m_xAdjuster.isMin(r.getXRange()) && m_yAdjuster.isMin(r.getYRange());
}
bool CPRectAdjuster::isMax(const CPRect& r) const {
  return m_xAdjuster.isMax(r.getXRange()) && m_yAdjuster.isMax(r.getYRange());
}
bool CPRectAdjuster::isInLimit(const CPRect& r) const {
  return m_xAdjuster.isInLimit(r.getXRange()) && m_yAdjuster.isInLimit(r.getYRange());
}
bool CPRectAdjuster::isAdjusted(const CPRect& r) const {
  // The five checks run in order and stop at the first failure, and each one requires both axes to
  // pass.
  return isAlign(r) && isUnit(r) && isMin(r) && isMax(r) && isInLimit(r);
}

// The && means y is never checked once x fails, so only the first failing axis can print its
// reason.
bool CPRectAdjuster::check() const { return m_xAdjuster.check() && m_yAdjuster.check(); }

CPRectList CPRectAdjuster::adjust(const CPRect& rect) const {
  CPRectList result("result");
  // Three x pieces and two y pieces give six rectangles in the order y0x0, y0x1, y0x2, y1x0, y1x1,
  // y1x2. If either axis gives no piece, the result is empty.
  CPRangeList xs = m_xAdjuster.adjust(rect.getXRange());
  CPRangeList ys = m_yAdjuster.adjust(rect.getYRange());
  for (const CPRange& y : ys) {
    for (const CPRange& x : xs) result.add(CPRect(x, y, "rect"));
  }
  return result;
}

CPRectList CPRectAdjuster::adjustList(const CPRectList& rects) const {
  CPRectList result("results");
  for (const CPRect& rect : rects) {
    // The pieces of each input rectangle stay together and keep their order from adjust().
    for (const CPRect& piece : adjust(rect)) result.add(piece);
  }
  return result;
}

std::string CPRectAdjuster::toString() const {
  return "( X" + m_xAdjuster.toString() + " / Y" + m_yAdjuster.toString() + " )";
}

}  // namespace airhop
