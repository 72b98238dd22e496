/*
 * Implements ranges: construction with name defaults, overlap tests from one signed gap,
 * intersection and union returned as named lists, and text output. getOverlapLen sums the pieces
 * of opAND, and opOR uses that sum to size a merged range. Saturate clamps 64-bit lengths to 32
 * bits.
 */
#include "common/geometry/range.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace airhop {
namespace {

constexpr const char* kClassName = "CPRange";

std::string OrClassName(std::string name) { return name.empty() ? kClassName : std::move(name); }

// A 64-bit length that left the 32-bit range saturates rather than wraps.
std::int32_t Saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CPRange::CPRange() : CPObject(kClassName) {}

CPRange::CPRange(std::int32_t pos, std::int32_t len) : CPRange(pos, len, kClassName) {}

// Delegating to set means a negative length becomes (0, 1) and an empty name becomes "CPRange".
CPRange::CPRange(std::int32_t pos, std::int32_t len, std::string name) {
  set(pos, len, std::move(name));
}

CPRange::CPRange(std::string name) : CPObject(OrClassName(std::move(name))) {}

CPRange::CPRange(const CPRange& other, std::string name)
    : CPObject(OrClassName(std::move(name))), m_pos(other.m_pos), m_len(other.m_len) {}

void CPRange::set(std::int32_t pos, std::int32_t len, std::string name) {
  setName(OrClassName(std::move(name)));
  if (len < 0) {
    m_pos = 0;
    m_len = 1;
  } else {
    m_pos = pos;
    m_len = len;
  }
}

std::int32_t CPRange::getEndPos() const { return static_cast<std::int32_t>(getEnd64()); }

std::int64_t CPRange::getGap(const CPRange& other) const {
  // Measures from the end of whichever range starts first. For example, (0,10) and (12,5) give 2,
  // while (0,10) and (5,5) give -5.
  if (other.m_pos < m_pos) return m_pos - other.getEnd64();
  return other.m_pos - getEnd64();
}

CPRangeList CPRange::opAND(const CPRange& other) const {
  CPRangeList result("ranges_AND");
  if (isOverlap(other)) {
    std::int64_t pos = std::max(m_pos, other.m_pos);
    std::int64_t end = std::min(getEnd64(), other.getEnd64());
    // A zero-length range can still test as overlapping, as (5,0) inside (0,10) does. The end >
    // pos test keeps it from adding an empty piece.
    if (end > pos) result.add(CPRange(static_cast<std::int32_t>(pos), Saturate(end - pos)));
  }
  return result;
}

std::int32_t CPRange::getOverlapLen(const CPRange& other) const {
  std::int64_t sum = 0;
  for (const CPRange& r : opAND(other)) sum += r.getLen();
  return Saturate(sum);
}

CPRangeList CPRange::opOR(const CPRange& other) const {
  CPRangeList result("ranges_OR");
  if (isSeparate(other)) {
    const CPRange& first = other.m_pos < m_pos ? other : *this;
    const CPRange& second = other.m_pos < m_pos ? *this : other;
    result.add(CPRange(first, "range_OR_0"));
    result.add(CPRange(second, "range_OR_1"));
  } else {
    // Touching or overlapping ranges merge from the lower start. For example, (0,10) and (10,5)
    // give 10+5-0=15, and (0,10) and (5,10) give 10+10-5=15.
    std::int64_t len = std::int64_t{m_len} + other.m_len - getOverlapLen(other);
    result.add(CPRange(std::min(m_pos, other.m_pos), Saturate(len), "range_OR"));
  }
  return result;
}

std::string CPRange::toString() const {
  char text[96];
  std::snprintf(text, sizeof text, "( pos=%04d, len=%04d, endpos=%04d )", m_pos, m_len,
                getEndPos());
  return text;
}

std::string CPRangeList::toString() const {
  std::string text = "{ ";
  for (const CPRange& r : m_ranges) text += r.toString() + ", ";
  return text + "}";
}

}  // namespace airhop
