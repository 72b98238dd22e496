// The rectangle rules of one display: one CPRangeAdjuster per axis. A rectangle is cut by cutting
// its x range and its y range independently and pairing every x piece with every y piece, row by row.
#pragma once

#include <cstdint>
#include <string>

#include "common/geometry/range_adjuster.h"
#include "common/geometry/rect.h"

namespace airhop {

class CPRectAdjuster : public CPObject {
 public:
  static constexpr std::int32_t kDefaultLimitLenX = 2560;
  static constexpr std::int32_t kDefaultLimitLenY = 1920;

  CPRectAdjuster();  // every rule 1, limits x (0, 2560), y (0, 1920)
  explicit CPRectAdjuster(std::string name);
  CPRectAdjuster(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX, std::int64_t unitY,
                 std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY,
                 std::int32_t limitPosX, std::int32_t limitPosY, std::int32_t limitLenX,
                 std::int32_t limitLenY);
  CPRectAdjuster(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX, std::int64_t unitY,
                 std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY,
                 std::int32_t limitPosX, std::int32_t limitPosY, std::int32_t limitLenX,
                 std::int32_t limitLenY, std::string name);

  // An empty name gives "CPRectAdjuster".
  void set(std::int64_t alignX, std::int64_t alignY, std::int64_t unitX, std::int64_t unitY,
           std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY,
           std::int32_t limitPosX, std::int32_t limitPosY, std::int32_t limitLenX,
           std::int32_t limitLenY, std::string name);
  void reset();

  std::int64_t getAlignX() const { return m_xAdjuster.getAlign(); }
  std::int64_t getAlignY() const { return m_yAdjuster.getAlign(); }
  std::int64_t getUnitX() const { return m_xAdjuster.getUnit(); }
  std::int64_t getUnitY() const { return m_yAdjuster.getUnit(); }
  std::int64_t getMinX() const { return m_xAdjuster.getMin(); }
  std::int64_t getMinY() const { return m_yAdjuster.getMin(); }
  std::int64_t getMaxX() const { return m_xAdjuster.getMax(); }
  std::int64_t getMaxY() const { return m_yAdjuster.getMax(); }
  std::int32_t getLimitPosX() const { return m_xAdjuster.getLimitPos(); }
  std::int32_t getLimitPosY() const { return m_yAdjuster.getLimitPos(); }
  std::int32_t getLimitLenX() const { return m_xAdjuster.getLimitLen(); }
  std::int32_t getLimitLenY() const { return m_yAdjuster.getLimitLen(); }

  void setAlignX(std::int64_t v) { m_xAdjuster.setAlign(v); }
  void setAlignY(std::int64_t v) { m_yAdjuster.setAlign(v); }
  void setUnitX(std::int64_t v) { m_xAdjuster.setUnit(v); }
  void setUnitY(std::int64_t v) { m_yAdjuster.setUnit(v); }
  void setMinX(std::int64_t v) { m_xAdjuster.setMin(v); }
  void setMinY(std::int64_t v) { m_yAdjuster.setMin(v); }
  void setMaxX(std::int64_t v) { m_xAdjuster.setMax(v); }
  void setMaxY(std::int64_t v) { m_yAdjuster.setMax(v); }
  void setLimitPosX(std::int32_t v) { m_xAdjuster.setLimitPos(v); }
  void setLimitPosY(std::int32_t v) { m_yAdjuster.setLimitPos(v); }
  void setLimitLenX(std::int32_t v) { m_xAdjuster.setLimitLen(v); }
  void setLimitLenY(std::int32_t v) { m_yAdjuster.setLimitLen(v); }

  CPRangeAdjuster getXAdjuster() const { return m_xAdjuster; }
  CPRangeAdjuster getYAdjuster() const { return m_yAdjuster; }
  // Take the other adjuster's rules and limit; the axis keeps its own name.
  void setXAdjuster(const CPRangeAdjuster& adjuster);
  void setYAdjuster(const CPRangeAdjuster& adjuster);

  bool isAlign(const CPRect& rect) const;
  bool isUnit(const CPRect& rect) const;
  bool isMin(const CPRect& rect) const;
  bool isMax(const CPRect& rect) const;
  bool isInLimit(const CPRect& rect) const;
  bool isAdjusted(const CPRect& rect) const;

  // Whether both axes' rules can be met (CPRangeAdjuster::check of each; the first failing axis's
  // reason is printed). Callers log a refusal; adjust() then gives no piece.
  bool check() const;

  // "result": the pieces, row by row (top to bottom, left to right within a row); empty when either
  // axis gives no piece.
  CPRectList adjust(const CPRect& rect) const;
  // "results": the pieces of every rectangle, rectangle by rectangle in list order.
  CPRectList adjustList(const CPRectList& rects) const;

  // "( X%s / Y%s )" with each axis's text
  std::string toString() const override;

 private:
  CPRangeAdjuster m_xAdjuster{"xAdjuster"};
  CPRangeAdjuster m_yAdjuster{"yAdjuster"};
};

}  // namespace airhop
