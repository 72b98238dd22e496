// Whole-number helpers of the capability model: greatest common divisor, least common multiple,
// smallest, largest and all-equal over a list of values.
//
// Rectangle rules of several projectors are combined by least common multiples. Those grow fast
// (8 and 12 give 24, a handful of odd sizes give millions), so they are computed in 64 bits and
// saturate at kLcmLimit instead of wrapping. kLcmLimit still fits the int32 fields of the range
// rules and lies above every 16-bit maximum a projector can state, so a saturated alignment or unit
// is refused by the rule check instead of being cut down to a small wrong number.
#pragma once

#include <cstdint>
#include <span>

namespace airhop::capmath {

inline constexpr std::int64_t kLcmLimit = 0x7FFFFFFF;

// Euclid's rule on the magnitudes; gcd(a, 0) = a.
std::int64_t gcd(std::int64_t a, std::int64_t b);
// Each gives 0 (false) for an empty list.
std::int64_t gcdOf(std::span<const std::int64_t> values);
std::int64_t lcmOf(std::span<const std::int64_t> values);  // saturates at kLcmLimit
std::int64_t minOf(std::span<const std::int64_t> values);
std::int64_t maxOf(std::span<const std::int64_t> values);
bool allEqual(std::span<const std::int64_t> values);

}  // namespace airhop::capmath
