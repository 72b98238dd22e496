/*
 * Tests how AddSSIDList merges repeat sightings and averages their signal, how it renders and
 * refuses SSIDs, and how CheckConflictSSID ranks same-SSID networks and later clears only its own
 * mark. The Checked helper builds a list from sightings tagged with a scan number and returns the
 * entries after one conflict check.
 */
#include "app/network/scanned_network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace airhop {
namespace {

// The two BSSIDs differ only in their last byte, which is enough to keep two sightings apart.
const std::uint8_t kBssidA[6] = {2, 0, 0, 0, 0, 0xA};
const std::uint8_t kBssidB[6] = {2, 0, 0, 0, 0, 0xB};

bool Add(ScannedNetworkList& list, const std::string& ssid, int signal, bool infra = false, bool secured = false,
         const std::uint8_t* bssid = kBssidA, std::uint32_t frequency = 2412000) {
  return list.AddSSIDList(reinterpret_cast<const std::uint8_t*>(ssid.data()), static_cast<std::uint32_t>(ssid.size()),
                          signal, infra, secured, bssid, frequency);
}

TEST(AddSSIDList, ListsEachNetworkOnceAndAveragesItsSignal) {
  ScannedNetworkList list;
  ASSERT_TRUE(Add(list, "PJ", -60));
  list.NextScan();
  ASSERT_TRUE(Add(list, "PJ", -40));  // the same network again: only its signal and sighting change
  ASSERT_TRUE(Add(list, "PJ", -70, false, false, kBssidB));  // another BSSID: a network of its own
  ASSERT_TRUE(Add(list, "PJ", -70, false, false, kBssidA, 2437000));  // another channel as well
  ASSERT_EQ(list.entries().size(), 3u);
  // (-60 + -40) / 2 = -50, and the merge moved lastSeen to scan 1. The kBssidB entry was added in
  // scan 1 too.
  EXPECT_EQ(list.entries()[0].signal, -50);
  EXPECT_EQ(list.entries()[0].lastSeen, 1u);
  EXPECT_EQ(list.entries()[1].lastSeen, 1u);
}

TEST(AddSSIDList, ControlCharactersShowAsQuestionMarksAndMakeTheNetworkInvalid) {
  struct Case {
    std::string ssid;
    bool accepted;
    const char* text;
    bool invalid;
  } cases[] = {
      {"Office", true, "Office", false},
      {std::string("PJ\x01\x1F""A\x7F", 6), true, "PJ??A?", true},
      {std::string("\0x", 2), true, "?x", true},
      {std::string(32, 'S'), true, nullptr, false},
      {std::string(33, 'S'), false, nullptr, false},
  };
  // The 6-byte case turns \x01, \x1F and \x7F into '?', and so does the leading NUL of the 2-byte
  // case. 32 bytes is the longest SSID accepted; the 33-byte one must leave the list empty.
  for (const Case& c : cases) {
    ScannedNetworkList list;
    EXPECT_EQ(Add(list, c.ssid, -50), c.accepted) << c.ssid.size();
    if (!c.accepted) {
      EXPECT_TRUE(list.entries().empty());
      continue;
    }
    const ScannedNetwork& n = list.entries().at(0);
    // A null text skips the comparison, as for the 32-byte SSID.
    if (c.text != nullptr) EXPECT_STREQ(n.ssidText, c.text);
    EXPECT_EQ(n.invalid, c.invalid);
    EXPECT_EQ(n.Ssid(), c.ssid);  // the raw bytes stay as they were
    // The conflict check never makes such a network valid again.
    list.CheckConflictSSID();
    EXPECT_EQ(list.entries()[0].invalid, c.invalid);
  }
}

struct Sighting {
  const char* ssid;
  bool infra, secured;
  int scan;  // the scan it was last seen in
};

std::vector<ScannedNetwork> Checked(std::initializer_list<Sighting> sightings) {
  ScannedNetworkList list;
  int scan = 0;
  int i = 0;
  for (const Sighting& s : sightings) {
    // The counter only moves forward. A sighting with a lower scan number than the one before it
    // is stamped with the current counter, so in the three-alike case the third sighting carries
    // scan 2, not 1.
    while (scan < s.scan) {
      list.NextScan();
      ++scan;
    }
    // The last BSSID byte counts the sightings, so no two sightings merge even when their SSID and
    // bits are equal.
    std::uint8_t bssid[6] = {2, 0, 0, 0, 1, static_cast<std::uint8_t>(i++)};
    list.AddSSIDList(reinterpret_cast<const std::uint8_t*>(s.ssid), static_cast<std::uint32_t>(std::strlen(s.ssid)),
                     -50, s.infra, s.secured, bssid, 0);
  }
  list.CheckConflictSSID();
  return list.entries();
}

TEST(CheckConflictSSID, TheSecuredOrInfrastructureOrEarlierSeenNetworkIsOutranked) {
  struct Case {
    const char* what;
    std::vector<ScannedNetwork> entries;
    std::vector<bool> invalid;
  } cases[] = {
      {"ad hoc beats infrastructure, wherever it stands",
       Checked({{"PJ", true, false, 0}, {"PJ", false, false, 0}}), {true, false}},
      {"ad hoc beats secured", Checked({{"PJ", false, false, 0}, {"PJ", false, true, 1}}), {false, true}},
      {"the one seen earlier is outranked", Checked({{"PJ", false, false, 0}, {"PJ", false, false, 1}}),
       {true, false}},
      {"seen alike: the later one in the list", Checked({{"PJ", false, false, 1}, {"PJ", false, false, 1}}),
       {false, true}},
      {"three alike: only the survivor stays",
       Checked({{"PJ", false, false, 0}, {"PJ", false, false, 2}, {"PJ", false, false, 1}}), {true, false, true}},
      {"other SSIDs are left alone", Checked({{"PJ", true, false, 0}, {"PJ2", false, false, 0}}), {false, false}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.entries.size(), c.invalid.size()) << c.what;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(c.entries[i].invalid, c.invalid[i]) << c.what << " entry " << i;
      // The outranked bit must agree with invalid in every case, since no sighting here has
      // control characters or other flags.
      EXPECT_EQ((c.entries[i].flags & kScanFlagOutranked) != 0, c.invalid[i]) << c.what << " entry " << i;
    }
  }
}

TEST(CheckConflictSSID, ClearsOnlyItsOwnMarkWhenTheConflictIsGone) {
  ScannedNetworkList list;
  Add(list, "PJ", -50, true);
  Add(list, "PJ", -50, false, false, kBssidB);
  list.CheckConflictSSID();
  // The infrastructure entry lost to the ad hoc one.
  ASSERT_TRUE(list.entries()[0].invalid);
  // The rival leaves: the mark of the conflict goes with it.
  list.entries().pop_back();
  list.CheckConflictSSID();
  EXPECT_FALSE(list.entries()[0].invalid);
  EXPECT_EQ(list.entries()[0].conflictCount, 0);
  // A network marked for something else (here: infrastructure, by the parse) stays invalid.
  list.entries()[0].invalid = true;
  // flags is no longer the outranked bit alone, so the check keeps invalid set and strips only
  // that bit.
  list.entries()[0].flags = kScanFlagInfraOrSecured | kScanFlagOutranked;
  list.CheckConflictSSID();
  EXPECT_TRUE(list.entries()[0].invalid);
  EXPECT_EQ(list.entries()[0].flags, kScanFlagInfraOrSecured);
}

}  // namespace
}  // namespace airhop
