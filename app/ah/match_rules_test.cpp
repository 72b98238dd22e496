/*
 * Runs a table of entry/projector pairs through the manual-start rule and checks the flags and the
 * result together. A few direct calls cover the fast-start rule's empty and mismatched fields.
 * `kMac` and `kOther` differ only in their last byte.
 */
#include "app/ah/match_rules.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

constexpr std::array<std::uint8_t, 6> kNone{};
constexpr std::array<std::uint8_t, 6> kMac{2, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 6> kOther{2, 0, 0, 0, 0, 2};

TEST(MatchRulesTest, ManualStartFlags) {
  struct Case {
    const char* entryName;
    std::uint32_t entryAddress;
    std::array<std::uint8_t, 6> entryMac;
    const char* name;
    std::uint32_t address;
    std::array<std::uint8_t, 6> unique;
    int flags, result;
  };
  const Case cases[] = {
      {"PJ", 7, kNone, "Other", 7, kNone, kMatchAddress, 1},
      {"PJ", 0, kMac, "PJ", 9, kMac, kMatchName | kMatchMac, 1},
      {"PJ", 0, kMac, "PJ", 9, kOther, kMatchName, 1},
      {"", 0, kMac, "", 9, kMac, 0, 0},     // a MAC alone matches nothing
      {"pj", 0, kNone, "PJ", 9, kNone, 0, 0},  // names compare with case
      {"PJ", 0, kNone, "PJ", 9, kNone, kMatchName, 1},
      {"PJ", 0, kNone, "PJ", 0, kNone, kMatchName, 1},  // no address on either side is no address match
  };
  for (const Case& c : cases) {
    // The flags start at -1 so the test can show that the manual-start rule always writes them,
    // even when nothing matches.
    int flags = -1;
    EXPECT_EQ(CheckDataManualStart(c.entryName, c.entryAddress, c.entryMac, c.name, c.address, c.unique, &flags),
              c.result);
    EXPECT_EQ(flags, c.flags) << c.entryName << "/" << c.name;
  }
}

TEST(MatchRulesTest, FastStartEmptyFieldsMatchAnything) {
  // An entry with an empty name, an empty SSID and a zero MAC matches any projector.
  EXPECT_EQ(CheckDataFastStart("", "", kNone, "PJ", "NET", kMac), 1);
  EXPECT_EQ(CheckDataFastStart("PJ", "NET", kMac, "PJ", "NET", kMac), 1);
  // Name and SSID match, but the MAC differs in its last byte, so the result is 0.
  EXPECT_EQ(CheckDataFastStart("PJ", "NET", kOther, "PJ", "NET", kMac), 0);
  // "net" and "NET" differ because SSIDs compare with case.
  EXPECT_EQ(CheckDataFastStart("PJ", "net", kNone, "PJ", "NET", kMac), 0);
  EXPECT_EQ(CheckDataFastStart("PJ2", "", kNone, "PJ", "NET", kMac), 0);
}

}  // namespace
}  // namespace airhop
