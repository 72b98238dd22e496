#include "common/geometry/range_adjuster.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>

namespace airhop {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Exact floor and ceiling division for a divisor above 0 (rule values may exceed what a double holds
// exactly).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}
// Callers keep the products in range: values are 32-bit positions or already bounded rule values.
std::int64_t FloorTo(std::int64_t a, std::int64_t m) { return FloorDiv(a, m) * m; }
std::int64_t CeilTo(std::int64_t a, std::int64_t m) { return CeilDiv(a, m) * m; }

struct Piece {
  std::int64_t pos;
  std::int64_t len;
  std::int64_t end() const { return pos + len; }
};

// The legal pieces of one cut: aligned starts in [lo, hi), lengths the multiples of the unit in
// [shortest, longest].
struct Rules {
  std::int64_t align;
  std::int64_t unit;
  std::int64_t shortest;
  std::int64_t longest;
  std::int64_t lo;  // first aligned start inside the limit
  std::int64_t hi;  // limit end (exclusive)

  // Among the legal pieces that start no later than `reached` (so that no gap opens), the one that
  // ends furthest; of those ending there, the shortest.
  std::optional<Piece> Furthest(std::int64_t reached) const {
    const std::int64_t top = FloorTo(reached, align);  // latest start without a gap
    std::optional<Piece> best;
    auto consider = [&](std::int64_t pos, std::int64_t len) {
      if (!best || pos + len > best->end() || (pos + len == best->end() && pos > best->pos)) {
        best = Piece{pos, len};
      }
    };
    // Starts from which the longest length fits: the latest of them reaches furthest.
    if (longest <= hi - lo) {
      std::int64_t pos = std::min(top, FloorTo(hi - longest, align));
      if (pos >= lo) consider(pos, longest);
    }
    // Starts from which only a shorter length fits: the piece ends at hi less (hi - pos) mod unit.
    // Along aligned starts that remainder repeats every unit / gcd(align, unit) steps, so one period
    // from the latest start finds the best end and, for it, the latest start.
    const std::int64_t period = unit / std::gcd(align, unit);
    std::int64_t pos = FloorTo(std::min(top, hi - shortest), align);
    for (std::int64_t step = 0; step < period && pos >= lo && hi - pos < longest;
         ++step, pos -= align) {
      std::int64_t len = FloorTo(hi - pos, unit);
      consider(pos, len);
      if (len == hi - pos) break;  // ends at the limit: nothing reaches further
    }
    return best;
  }
};

}  // namespace

CPRangeAdjuster::CPRangeAdjuster() : CPObject("CPRangeAdjuster") {}

CPRangeAdjuster::CPRangeAdjuster(std::string name) : CPObject(std::move(name)) {}

CPRangeAdjuster::CPRangeAdjuster(std::int64_t align, std::int64_t unit, std::int64_t min,
                                 std::int64_t max, std::int32_t limitPos, std::int32_t limitLen)
    : CPRangeAdjuster(align, unit, min, max, limitPos, limitLen, "CPRangeAdjuster") {}

CPRangeAdjuster::CPRangeAdjuster(std::int64_t align, std::int64_t unit, std::int64_t min,
                                 std::int64_t max, std::int32_t limitPos, std::int32_t limitLen,
                                 std::string name) {
  set(align, unit, min, max, limitPos, limitLen, std::move(name));
}

void CPRangeAdjuster::set(std::int64_t align, std::int64_t unit, std::int64_t min,
                          std::int64_t max, std::int32_t limitPos, std::int32_t limitLen,
                          std::string name) {
  setAlign(align);
  setUnit(unit);
  setMin(min);
  setMax(max);
  m_limitRange.setPosLen(limitPos, limitLen);
  setName(std::move(name));
}

void CPRangeAdjuster::reset() {
  set(kDefaultAlign, kDefaultUnit, kDefaultMin, kDefaultMax, kDefaultLimitPos, kDefaultLimitLen,
      "CPRangeAdjuster");
}

bool CPRangeAdjuster::isAlign(const CPRange& range) const { return range.getPos() % m_align == 0; }
bool CPRangeAdjuster::isUnit(const CPRange& range) const { return range.getLen() % m_unit == 0; }
bool CPRangeAdjuster::isMin(const CPRange& range) const { return range.getLen() >= m_min; }
bool CPRangeAdjuster::isMax(const CPRange& range) const { return range.getLen() <= m_max; }
bool CPRangeAdjuster::isInLimit(const CPRange& range) const {
  return range.getPos() >= m_limitRange.getPos() && range.getEnd64() <= m_limitRange.getEnd64();
}
bool CPRangeAdjuster::isAdjusted(const CPRange& range) const {
  return isAlign(range) && isUnit(range) && isMin(range) && isMax(range) && isInLimit(range);
}

const char* CPRangeAdjuster::checkError() const {
  // Zero is stored as 1, so a value below 1 is negative: no length or position can meet it.
  if (m_align < 1 || m_unit < 1 || m_min < 1 || m_max < 1) {
    return "ERROR: ( getAlign() < 1 ) || ( getUnit() < 1 ) || ( getMin() < 1 ) || ( getMax() < 1 )";
  }
  if (m_unit > m_max) return "ERROR: ( getUnit() > getMax() ) ";
  if (m_min > m_max) return "ERROR: ( getMin() > getMax() )";
  if (m_max < m_align) return "ERROR: ( getMax() < getAlign() )";
  if (m_max / m_unit < CeilDiv(m_min, m_unit)) {
    return "ERROR: ( floor( (double)getMax() / (double)getUnit() ) < ceil( (double)getMin() / "
           "(double)getUnit() ) )";
  }
  if (m_min < m_align && m_align <= m_max && CeilDiv(m_align, m_unit) > m_max / m_unit) {
    return "ERROR: ( ( getMin() < getAlign() ) && ( getAlign() <= getMax() ) ) && ( floor( "
           "(double)getMax() / (double)getUnit() ) < ceil( (double)getAlign() / (double)getUnit() "
           ") )";
  }
  return nullptr;
}

bool CPRangeAdjuster::check() const {
  const char* error = checkError();
  if (error == nullptr) return true;
  std::printf("%s\n", error);
  return false;
}

CPRangeList CPRangeAdjuster::adjust(const CPRange& range) const {
  CPRangeList result("adjustResult");
  if (!check()) return result;
  auto append = [&result](std::int64_t pos, std::int64_t len) {
    result.add(CPRange(static_cast<std::int32_t>(pos), static_cast<std::int32_t>(len), "nextRange"));
  };

  // Pieces are 32-bit values: the limit ends no later than the largest 32-bit position.
  const std::int64_t limitPos = m_limitRange.getPos();
  const std::int64_t limitEnd = std::min(m_limitRange.getEnd64(), kInt32Max);
  // The check guarantees shortest <= longest and align <= longest, so every step below advances
  // by at least the alignment; neither product can overflow, both being at most max.
  Rules rules{m_align, m_unit, CeilDiv(m_min, m_unit) * m_unit, (m_max / m_unit) * m_unit,
              CeilTo(limitPos, m_align), limitEnd};
  if (rules.shortest > limitEnd - limitPos) return result;  // no legal piece fits the limit

  // Only the part of the range inside the limit can be covered. A range of length 0 still gets the
  // shortest piece at its position.
  const std::int64_t rangePos = range.getPos();
  const std::int64_t rangeEnd = range.getEnd64();
  const std::int64_t begin = std::max(rangePos, limitPos);
  const std::int64_t end = std::min(rangeEnd, limitEnd);
  if (rangeEnd < rangePos) return result;
  if (rangeEnd == rangePos && (rangePos < limitPos || rangePos > limitEnd)) return result;
  std::int64_t reached = std::max(begin, rules.lo);
  if (rangeEnd > rangePos && reached >= end) return result;

  // Longest pieces while the range goes on past them. `longest` may be far beyond any 32-bit
  // length; bounded, the comparison stays exact and cannot overflow.
  const std::int64_t stride = std::min(rules.longest, std::int64_t{1} << 40);
  std::int64_t start = FloorTo(reached, m_align);
  while (start + stride < end) {
    append(start, rules.longest);
    reached = start + rules.longest;
    start = FloorTo(reached, m_align);
  }

  // The last piece: as short as the rest of the range allows.
  const std::int64_t len = std::max(CeilTo(end - start, m_unit), rules.shortest);
  if (start + len <= limitEnd) {
    append(start, len);
    return result;
  }
  // It would stick out of the limit: end instead with the pieces that reach furthest inside it.
  // A range of length 0 keeps its one piece even where that piece reaches nothing new.
  const bool empty = rangeEnd == rangePos;
  do {
    std::optional<Piece> piece = rules.Furthest(reached);
    if (!piece || (piece->end() <= reached && !(empty && result.isEmpty()))) break;
    append(piece->pos, piece->len);
    reached = std::max(reached, piece->end());
  } while (reached < end);
  return result;
}

std::string CPRangeAdjuster::toString() const {
  char text[192];
  std::snprintf(text, sizeof text,
                "( align=%04" PRId64 ", unit=%04" PRId64 ", min=%04" PRId64 ", max=%04" PRId64
                ", limitPos=%04d, limitLen=%04d )",
                m_align, m_unit, m_min, m_max, m_limitRange.getPos(), m_limitRange.getLen());
  return text;
}

}  // namespace airhop
