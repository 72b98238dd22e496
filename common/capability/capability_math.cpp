/*
 * Whole-number helpers over 64-bit values: gcd runs Euclid's remainder loop on magnitudes, and the
 * list functions fold gcd or lcm across the span or take its minimum, maximum or all-equal test.
 */
#include "common/capability/capability_math.h"

#include <algorithm>
#include <cstdlib>

namespace airhop::capmath {

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  a = std::llabs(a);
  b = std::llabs(b);
  if (a < b) std::swap(a, b);
  while (b != 0) {
    const std::int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::int64_t gcdOf(std::span<const std::int64_t> values) {
  if (values.empty()) return 0;
  std::int64_t r = values[0];
  // A single value comes back as given, sign included; only from the second value on does gcd make
  // the result non-negative.
  for (std::int64_t v : values.subspan(1)) r = gcd(r, v);
  return r;
}

std::int64_t lcmOf(std::span<const std::int64_t> values) {
  if (values.empty()) return 0;
  // Clamping the first value as well keeps both factors within 31 bits; for {8, 12}: 8 / gcd 4 =
  // 2, times 12 gives 24.
  std::int64_t r = std::min<std::int64_t>(std::llabs(values[0]), kLcmLimit);
  for (std::int64_t v : values.subspan(1)) {
    v = std::min<std::int64_t>(std::llabs(v), kLcmLimit);
    // A zero anywhere makes the result 0, and it stays 0 because r is then 0 for every later
    // value.
    if (r == 0 || v == 0) {
      r = 0;
      continue;
    }
    // Both factors are at most kLcmLimit (31 bits), so the product cannot overflow 64 bits.
    r = std::min(r / gcd(r, v) * v, kLcmLimit);
  }
  return r;
}

std::int64_t minOf(std::span<const std::int64_t> values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

std::int64_t maxOf(std::span<const std::int64_t> values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

bool allEqual(std::span<const std::int64_t> values) {
  if (values.empty()) return false;
  return std::all_of(values.begin(), values.end(), [&](std::int64_t v) { return v == values[0]; });
}

}  // namespace airhop::capmath
