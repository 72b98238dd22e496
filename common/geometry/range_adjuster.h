// The rules of one axis (alignment, unit, minimum, maximum, limit) and the cutting of a range into
// consecutive pieces that meet them.
//
// A legal piece starts on a multiple of the alignment, has a length that is a multiple of the unit
// and lies between the minimum and the maximum, and lies inside the limit. Rule values are 64-bit, as
// the common rules of several projectors are least common multiples that may not fit 32 bits; 0
// means "no constraint" and is stored as 1. Rules that no piece can meet are refused by check(), and
// adjust() then gives no piece.
//
// adjust() cuts from the start of the range: each piece starts at the end of the previous one rounded
// down to the alignment and has the longest legal length, so consecutive pieces overlap by less than
// the alignment when that length is not a multiple of it; the last piece is as short as the rest of
// the range allows. A last piece that would stick out of the limit is replaced by the legal pieces,
// each starting no later than the end of the one before, that reach furthest inside the limit. What
// stays uncovered is only what no legal piece inside the limit can reach: the part of the range
// outside the limit, a head below the first aligned position of the limit, and a tail past the
// furthest end a legal piece can have.
#pragma once

#include <cstdint>
#include <string>

#include "common/geometry/range.h"

namespace airhop {

class CPRangeAdjuster : public CPObject {
 public:
  static constexpr std::int64_t kDefaultAlign = 1;
  static constexpr std::int64_t kDefaultUnit = 1;
  static constexpr std::int64_t kDefaultMin = 1;
  static constexpr std::int64_t kDefaultMax = 2560;
  static constexpr std::int32_t kDefaultLimitPos = 0;
  static constexpr std::int32_t kDefaultLimitLen = 1280;

  CPRangeAdjuster();
  explicit CPRangeAdjuster(std::string name);
  CPRangeAdjuster(std::int64_t align, std::int64_t unit, std::int64_t min, std::int64_t max,
                  std::int32_t limitPos, std::int32_t limitLen);
  CPRangeAdjuster(std::int64_t align, std::int64_t unit, std::int64_t min, std::int64_t max,
                  std::int32_t limitPos, std::int32_t limitLen, std::string name);

  void set(std::int64_t align, std::int64_t unit, std::int64_t min, std::int64_t max,
           std::int32_t limitPos, std::int32_t limitLen, std::string name);
  void reset();  // the defaults, name included

  std::int64_t getAlign() const { return m_align; }
  std::int64_t getUnit() const { return m_unit; }
  std::int64_t getMin() const { return m_min; }
  std::int64_t getMax() const { return m_max; }
  void setAlign(std::int64_t align) { m_align = OrOne(align); }
  void setUnit(std::int64_t unit) { m_unit = OrOne(unit); }
  void setMin(std::int64_t min) { m_min = OrOne(min); }
  void setMax(std::int64_t max) { m_max = OrOne(max); }

  const CPRange& getLimitRange() const { return m_limitRange; }
  void setLimitRange(const CPRange& range) { m_limitRange = range; }  // name included
  std::int32_t getLimitPos() const { return m_limitRange.getPos(); }
  std::int32_t getLimitLen() const { return m_limitRange.getLen(); }
  std::int32_t getLimitEndPos() const { return m_limitRange.getEndPos(); }
  void setLimitPos(std::int32_t pos) { m_limitRange.setPos(pos); }
  void setLimitLen(std::int32_t len) { m_limitRange.setLen(len); }

  bool isAlign(const CPRange& range) const;
  bool isUnit(const CPRange& range) const;
  bool isMin(const CPRange& range) const;
  bool isMax(const CPRange& range) const;
  bool isInLimit(const CPRange& range) const;
  bool isAdjusted(const CPRange& range) const;

  // Whether the rules can be met at all. On failure the reason goes to the standard output.
  bool check() const;
  // The reason check() fails (its "ERROR: ..." text), or nullptr when the rules can be met.
  const char* checkError() const;

  // "adjustResult": the pieces of the range in order of position; empty when check() fails.
  CPRangeList adjust(const CPRange& range) const;

  // "( align=%04d, unit=%04d, min=%04d, max=%04d, limitPos=%04d, limitLen=%04d )"
  std::string toString() const override;

 private:
  static std::int64_t OrOne(std::int64_t value) { return value == 0 ? 1 : value; }

  std::int64_t m_align = kDefaultAlign;
  std::int64_t m_unit = kDefaultUnit;
  std::int64_t m_min = kDefaultMin;
  std::int64_t m_max = kDefaultMax;
  CPRange m_limitRange{kDefaultLimitPos, kDefaultLimitLen, "limitRange"};
};

}  // namespace airhop
