// The update throttle's time stamps as they come from the product's parent key, which desktop users
// may write: any bytes. A stamp counts only when it has exactly 16 bytes and names a moment of the
// calendar (month 1 to 12, a day of that month, hour, minute and second in range, milliseconds below
// 1000): the throttle compares it with the clock, so a stamp that is not a time must not pass for one.
// What it decodes to is the moment its fields name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>

#include "setup/launcher/update_throttle.h"

namespace {

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::setup;
  const auto decoded = DecodeSystemTime(std::span(data, size));
  if (!decoded) return 0;
  Check(size == 16);
  const auto field = [&](int i) { return data[2 * i] | data[2 * i + 1] << 8; };
  std::tm utc{};
  Check(::gmtime_r(&*decoded, &utc) != nullptr);
  // Year, month, day, hour, minute and second; the day of the week is the calendar's own.
  Check(field(0) == utc.tm_year + 1900 && field(1) == utc.tm_mon + 1 && field(3) == utc.tm_mday);
  Check(field(4) == utc.tm_hour && field(5) == utc.tm_min && field(6) == utc.tm_sec);
  Check(field(7) < 1000);
  return 0;
}
