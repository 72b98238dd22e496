// A one-dimensional range of pixel positions and a list of ranges.
//
// A range covers pos up to but not including pos + len. Ends and gaps are computed in 64 bits, so no
// pair of 32-bit values overflows them. Copies are full copies, name included; the Part of the
// interface that takes another range and an empty name gives a copy named "CPRange".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/geometry/object.h"

namespace airhop {

class CPRangeList;

class CPRange : public CPObject {
 public:
  CPRange();  // (0, 1)
  CPRange(std::int32_t pos, std::int32_t len);
  CPRange(std::int32_t pos, std::int32_t len, std::string name);
  explicit CPRange(std::string name);  // (0, 1)
  CPRange(const CPRange& other, std::string name);
  CPRange(const CPRange&) = default;
  CPRange(CPRange&&) = default;
  CPRange& operator=(const CPRange&) = default;
  CPRange& operator=(CPRange&&) = default;

  // A negative length gives (0, 1); an empty name gives "CPRange".
  void set(std::int32_t pos, std::int32_t len, std::string name);
  // These store the values as given.
  void setPos(std::int32_t pos) { m_pos = pos; }
  void setLen(std::int32_t len) { m_len = len; }
  void setPosLen(std::int32_t pos, std::int32_t len) {
    m_pos = pos;
    m_len = len;
  }

  std::int32_t getPos() const { return m_pos; }
  std::int32_t getLen() const { return m_len; }
  // pos + len; wraps like the 32-bit value it is when that does not fit (use getEnd64 to compare).
  std::int32_t getEndPos() const;
  std::int64_t getEnd64() const { return std::int64_t{m_pos} + m_len; }

  // Negative when the ranges overlap, 0 when they touch, positive for the gap between them.
  std::int64_t getGap(const CPRange& other) const;
  bool isOverlap(const CPRange& other) const { return getGap(other) < 0; }
  bool isNeighbor(const CPRange& other) const { return getGap(other) == 0; }
  bool isSeparate(const CPRange& other) const { return getGap(other) > 0; }
  bool equals(const CPRange& other) const { return m_pos == other.m_pos && m_len == other.m_len; }

  // "ranges_AND": the intersection, or nothing when the ranges do not overlap.
  CPRangeList opAND(const CPRange& other) const;
  std::int32_t getOverlapLen(const CPRange& other) const;
  bool contains(const CPRange& other) const { return getOverlapLen(other) == other.m_len; }
  // "ranges_OR": both ranges in order ("range_OR_0", "range_OR_1") when a gap lies between them,
  // else the one range that covers both ("range_OR").
  CPRangeList opOR(const CPRange& other) const;

  // "( pos=%04d, len=%04d, endpos=%04d )"
  std::string toString() const override;

 private:
  std::int32_t m_pos = 0;
  std::int32_t m_len = 1;
};

class CPRangeList : public CPObject {
 public:
  CPRangeList() : CPObject("CPRangeList") {}
  explicit CPRangeList(std::string name) : CPObject(std::move(name)) {}

  void add(const CPRange& range) { m_ranges.push_back(range); }
  void removeAll() { m_ranges.clear(); }
  std::size_t getCount() const { return m_ranges.size(); }
  bool isEmpty() const { return m_ranges.empty(); }
  const CPRange& get(std::size_t index) const { return m_ranges.at(index); }
  const CPRange& operator[](std::size_t index) const { return m_ranges[index]; }
  std::vector<CPRange>::const_iterator begin() const { return m_ranges.begin(); }
  std::vector<CPRange>::const_iterator end() const { return m_ranges.end(); }

  // "{ " then each range's text followed by ", ", then "}".
  std::string toString() const override;

 private:
  std::vector<CPRange> m_ranges;
};

}  // namespace airhop
