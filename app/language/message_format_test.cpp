#include "app/language/message_format.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

// A translation is filled by substitution, never used as a printf format: only %s (and %d with a
// number) take arguments; everything else is shown as written.
TEST(FormatText, SubstitutesInOrderAndShowsEverythingElseLiterally) {
  struct Case {
    const char* translated;
    std::string expected;
  };
  const Case cases[] = {
      {"Searching for %s.", "Searching for PJ <1>."},
      {"%s wird gesucht.", "PJ <1> wird gesucht."},
      {"%s %s %s", "PJ <1> 7 %s"},                 // a number for %s in decimal; surplus directive literal
      {"%n%x%10s%-5d%", "%n%x%10s%-5d%"},          // widths, %n and a trailing '%' are text
      {"100%% sure: %s", "100% sure: PJ <1>"},
      {"%d first", "%d first"},                   // %d does not take a text argument
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatText(c.translated, {std::string_view("PJ <1>"), 7LL}), c.expected) << c.translated;
  }
  EXPECT_EQ(FormatText("%d of %d", {3LL, 5LL}), "3 of 5");
  EXPECT_EQ(FormatText("%s", {}), "%s");
}

}  // namespace
}  // namespace airhop
