// The projector list without a network: answers are fed straight to the manager's search client.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "platform/net/ipv4.h"
#include "session/testing/fake_projector.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;
using testing::Answer;
using testing::Feed;

using testing::kMask;
using testing::kPc;
// kPj is the address every Pj1 answer comes from; kOther is a second, different address of the
// same test network.
const std::uint32_t kPj = testing::Host(31);
const std::uint32_t kOther = testing::Host(32);
// Two unique-info values that differ only in the last byte; their first three bytes are not all
// zero, so a record holding either counts as having unique information and is compared on all six
// bytes.
const std::uint8_t kU1[6] = {0x02, 0, 0x7f, 0, 0, 31};
const std::uint8_t kU2[6] = {0x02, 0, 0x7f, 0, 0, 32};

// One adapter, index 1, carrying the PC address and mask; haveTunables stops the manager from
// reading its tunables from the product key.
CProjectorManager::Options LoopbackOptions() {
  CProjectorManager::Options o;
  o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
  o.haveTunables = true;
  return o;
}

// Members are built in declaration order, so root_ and window_ exist before manager_ is made; each
// test gets a new manager with a live search client.
class ListTest : public ::testing::Test {
 protected:
  ListTest() : manager_(LoopbackOptions()) {
    manager_.SetNotifyWindow(window_.target());
    // SetServerIP must succeed here, because MakeProjectorList returns -1 without the search
    // client it sets up.
    EXPECT_EQ(manager_.SetServerIP(kPc, kMask, 0), 1);
  }
  Answer Pj1() const {
    Answer a;
    a.from = kPj;
    a.name = "PJ1";
    std::memcpy(a.unique, kU1, 6);
    return a;
  }
  // Matches without adding unknown answers (skipUnknown on, addNew off) and with keepStatus, so
  // statuses are not first reset to not found; kind 1 counts every match, complete or not.
  int Match() { return manager_.MakeProjectorList(true, false, false, false, true, false, 1); }

  ::airhop::testing::TempSysRoot root_;
  ::airhop::testing::RecordingWindow window_;
  CProjectorManager manager_;
};

// Each case puts one record in an empty list, feeds the same PJ1 answer from kPj with kU1 and
// keyword NET-A, and checks whether that record matched. Status 5 is kStatusAddedByAddress; status
// 6 is kStatusNeverMatched, which never matches.
TEST_F(ListTest, MatchingRules) {
  struct Case {
    const char* what;
    const char* name;
    std::uint32_t address;
    const std::uint8_t* unique;
    std::uint32_t status;
    int known;
    const char* ssid;
    int mode;
    bool matches;
  } cases[] = {
      {"name only", "PJ1", kNoAddress, nullptr, 5, 0, "", kModeManual, true},
      {"name only, other unique info", "PJ1", kNoAddress, kU2, 5, 0, "", kModeManual, false},
      {"name only, same unique info", "PJ1", kNoAddress, kU1, 5, 0, "", kModeManual, true},
      {"other name", "PJ2", kNoAddress, nullptr, 5, 0, "", kModeManual, false},
      {"address only", "", kPj, nullptr, 5, 0, "", kModeManual, true},
      {"other address only", "", kOther, nullptr, 5, 0, "", kModeManual, false},
      {"neither name nor address", "", kNoAddress, nullptr, 5, 0, "", kModeManual, false},
      {"name, other address", "PJ1", kOther, nullptr, 5, 0, "", kModeManual, false},
      {"name, other address, same unique info", "PJ1", kOther, kU1, 5, 0, "", kModeManual, true},
      {"address, other unique info", "", kPj, kU2, 5, 0, "", kModeManual, false},
      {"status 6", "PJ1", kNoAddress, nullptr, 6, 0, "", kModeManual, false},
      {"fast start, other network", "PJ1", kNoAddress, nullptr, 5, 0, "NET-B", kModeFastStart, false},
      {"fast start, same network", "PJ1", kNoAddress, nullptr, 5, 0, "NET-A", kModeFastStart, true},
      {"fast start, known record", "PJ1", kNoAddress, nullptr, 1, 1, "NET-B", kModeFastStart, true},
      {"fast start, unique info set", "PJ1", kNoAddress, kU1, 5, 0, "NET-B", kModeFastStart, true},
      {"manual, other network", "PJ1", kNoAddress, nullptr, 5, 0, "NET-B", kModeManual, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each round so the case's record is the only one and sits at index 0.
    manager_.ClearProjectorList();
    manager_.SetConnectionMode(c.mode);
    CProjectorProp r;
    r.name = c.name;
    r.address = c.address;
    if (c.unique != nullptr) std::memcpy(r.uniqueInfo, c.unique, 6);
    r.status = c.status;
    r.known = c.known;
    std::strcpy(r.ssid, c.ssid);
    ASSERT_EQ(manager_.AppendProjector(r), 1);
    // NET-A becomes the answer's keyword, which fast-start records with an ssid are compared
    // against.
    manager_.GetSearchClient()->SetKeyword("NET-A", 0, 0, 0);
    Feed(manager_.GetSearchClient(), kPc, Pj1());
    EXPECT_EQ(Match(), c.matches ? 1 : 0);
    // Still one record: Match skips unknown answers, so a failed match adds nothing.
    ASSERT_EQ(manager_.GetProjectorCount(), 1);
    // received is written only when FillRecord takes the answer over, so it is nonzero exactly for
    // a match.
    EXPECT_EQ(manager_.GetProjector(0)->received != 0, c.matches);
  }
}

TEST_F(ListTest, AMatchTakesOverTheAnswer) {
  // Both records match the answer, one by name and one by address; the first in list order takes
  // it, and the later one with the same address is set to not found.
  manager_.AddSearchProjector("PJ1", "");
  manager_.AddSearchProjector("", platform::net::FormatIp(kPj).c_str());  // the same projector once more, later in the list
  Answer a = Pj1();
  // Display type 9 (5 or more) makes the capability block count; extra becomes uniDirectional and
  // the RSSI becomes signalLevel.
  a.displayType = 9;
  a.status = 2;
  a.useKeyword = 1;
  a.extra = 1;
  manager_.GetSearchClient()->SetKeyword("NET-A", 0, 0, 1);
  manager_.GetSearchClient()->SetRSSI(-61);
  Feed(manager_.GetSearchClient(), kPc, a);
  // notify posts one kMsgProjectorListChanged; kind 2 still counts the match because this Feed
  // sends both client information and capability.
  EXPECT_EQ(manager_.MakeProjectorList(true, false, true, false, false, false, 2), 1);

  std::vector<CProjectorProp> list = manager_.CopyProjectors();
  ASSERT_EQ(list.size(), 2u);
  const CProjectorProp& p = list[0];
  EXPECT_EQ(p.name, "PJ1");
  EXPECT_EQ(p.address, kPj);
  EXPECT_EQ(std::memcmp(p.uniqueInfo, kU1, 6), 0);
  EXPECT_EQ(p.displayType, 9u);
  EXPECT_EQ(p.status, 2u);
  EXPECT_EQ(p.useKeyword, 1);
  EXPECT_STREQ(p.ssid, "NET-A");
  // received holds the answer's source bits: client information and capability both arrived.
  EXPECT_EQ(p.received, kReceivedClientInfo | kReceivedCapability);
  EXPECT_EQ(p.uniDirectional, 1);
  EXPECT_EQ(p.known, 1);
  EXPECT_EQ(p.pcAddress, kPc);
  EXPECT_EQ(p.pcMask, kMask);
  EXPECT_EQ(p.signalLevel, -61);
  // A display type of 5 or more brings its own block.
  EXPECT_EQ(p.m_ccCapability.getPlatform(), 9);
  EXPECT_EQ(list[1].status, kStatusNotFound);  // a later record of the same address
  EXPECT_EQ(window_.posted().size(), 1u);
  EXPECT_EQ(window_.posted()[0].message, kMsgProjectorListChanged);
}

// Display types 0 to 4 send no capability block; each gets a default set whose firmware code is
// four characters long.
TEST_F(ListTest, OlderPlatformsGetTheirDefaultSet) {
  for (std::uint8_t type = 0; type <= 4; ++type) {
    manager_.ClearProjectorList();
    manager_.AddSearchProjector("PJ1", "");
    Answer a = Pj1();
    a.displayType = type;
    Feed(manager_.GetSearchClient(), kPc, a);
    EXPECT_EQ(Match(), 1);
    const CProjectorProp* p = manager_.GetProjector(0);
    EXPECT_EQ(p->m_ccCapability.getPlatform(), type);
    EXPECT_TRUE(p->m_ccCapability.isPlatformDefaultsApplied());
    EXPECT_EQ(p->m_ccCapability.getFirmwareVersion().size(), 4u);
  }
  // Each platform has a firmware code of its own.
  manager_.ClearProjectorList();
  std::set<std::string> codes;
  // Five answers with their own address and unique info; with addNew each becomes a new record,
  // and the five firmware codes must all differ.
  for (std::uint8_t type = 0; type <= 4; ++type) {
    Answer a = Pj1();
    a.unique[5] = static_cast<std::uint8_t>(40 + type);
    a.from = testing::Host(40 + type);
    a.displayType = type;
    Feed(manager_.GetSearchClient(), kPc, a);
  }
  // skipUnknown off and addNew on, so every unmatched answer becomes a record.
  manager_.MakeProjectorList(false, true, false, false, false, false, 1);
  for (const CProjectorProp& p : manager_.CopyProjectors()) codes.insert(p.m_ccCapability.getFirmwareVersion());
  EXPECT_EQ(codes.size(), 5u);
}

// Status 2 becomes 4 when another PC has announced breaking into kPj, notInterrupt 1 turns any
// status into 4, and status 3 with neither stays 3.
TEST_F(ListTest, StatusFourForProjectorsNotToInterrupt) {
  struct Case {
    std::uint8_t status, notInterrupt;
    bool announced;
    std::uint32_t expected;
  } cases[] = {{2, 0, false, 2}, {2, 0, true, 4}, {1, 0, true, 4}, {1, 1, false, 4}, {3, 1, false, 4}, {3, 0, false, 3}};
  for (const Case& c : cases) {
    manager_.ClearProjectorList();
    manager_.SetServerIP(kPc, kMask, 0);  // a fresh search client forgets what other PCs said
    manager_.AddSearchProjector("PJ1", "");
    // Another PC, host 9, sends the search client a break-into notice naming kPj.
    if (c.announced) {
      COvelCommand other(testing::Host(9), kOvelPort);
      other.SetBreakIntoInfo(testing::Host(9), 1, &kPj);
      manager_.GetSearchClient()->OnReceive(&other, testing::Host(9), 0);
    }
    Answer a = Pj1();
    a.status = c.status;
    a.notInterrupt = c.notInterrupt;
    Feed(manager_.GetSearchClient(), kPc, a);
    Match();
    EXPECT_EQ(manager_.GetProjector(0)->status, c.expected) << int(c.status) << " " << int(c.notInterrupt);
  }
}

TEST_F(ListTest, UnknownAnswersAreAddedOnlyWhenAskedAndCapabilityAloneNever) {
  Answer a = Pj1();
  a.displayType = 9;
  COvelCommand cap = testing::CapabilityAnswer(kPc, a, 9);
  // A capability answer without client information is skipped as capability only, so nothing is
  // counted or added even with addNew on.
  manager_.GetSearchClient()->OnReceive(&cap, kPj, 0);
  EXPECT_EQ(manager_.MakeProjectorList(false, true, true, false, false, false, 1), 0);
  EXPECT_EQ(manager_.GetProjectorCount(), 0);

  Answer b = Pj1();
  b.from = kOther;
  b.name = "PJ2";
  std::memcpy(b.unique, kU2, 6);
  Feed(manager_.GetSearchClient(), kPc, b);
  // skipUnknown wins over addNew, so the unknown PJ2 is not added.
  manager_.MakeProjectorList(true, true, false, false, false, false, 1);
  EXPECT_EQ(manager_.GetProjectorCount(), 0);  // skipped as unknown
  // With skipUnknown off, PJ2 becomes a new record in the playing engine state.
  manager_.MakeProjectorList(false, true, false, false, false, false, 1);
  ASSERT_EQ(manager_.GetProjectorCount(), 1);
  EXPECT_EQ(manager_.GetProjector(0)->name, "PJ2");
  EXPECT_EQ(manager_.GetProjector(0)->engineState, kEngineStatePlaying);

  // An answer over a search connection from an address that is on no adapter has no PC address.
  Answer c = Pj1();
  c.from = testing::Host(33);
  c.name = "PJ3";
  c.unique[5] = 33;
  COvelCommand info = testing::ClientInfo(kPc, c);
  manager_.GetSearchClient()->OnReceive(&info, c.from, testing::Host(77));
  manager_.MakeProjectorList(false, true, false, false, false, false, 1);
  // Still one record: FillRecord finds no PC address for PJ3, so its new record is dropped.
  EXPECT_EQ(manager_.GetProjectorCount(), 1);
}

// A type 9 answer with client information only is incomplete, so kind 1 counts it and kind 2 does
// not; counting leaves the record untouched.
TEST_F(ListTest, OnlyCompleteAnswersCountInKindTwo) {
  manager_.AddSearchProjector("PJ1", "");
  Answer a = Pj1();
  a.displayType = 9;
  Feed(manager_.GetSearchClient(), kPc, a, false);  // client information only
  EXPECT_EQ(manager_.MakeProjectorList(true, false, false, false, true, true, 1), 1);
  EXPECT_EQ(manager_.MakeProjectorList(true, false, false, false, true, true, 2), 0);
  EXPECT_EQ(manager_.GetProjector(0)->received, 0u);  // counting changes nothing
  EXPECT_EQ(manager_.GetProjector(0)->status, kStatusAddedByAddress);
}

TEST_F(ListTest, TypedAddressesAndKeywords) {
  // Octets with leading zeros are read as decimal (010 is 10), leading blanks and everything from
  // the line break are ignored, and empty or non-address text gives kNoAddress.
  struct Case {
    const char* text;
    std::uint32_t address;
  } cases[] = {{"192.168.001.010", ParseIp("192.168.1.10")},
               {"  010.000.0.07 \r\nrest", ParseIp("10.0.0.7")},
               {"", kNoAddress},
               {"projector", kNoAddress}};
  for (const Case& c : cases) manager_.AddSearchProjector("PJ", c.text);
  ASSERT_EQ(manager_.GetProjectorCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const CProjectorProp* p = manager_.GetProjector(i);
    EXPECT_EQ(p->address, cases[i].address) << cases[i].text;
    EXPECT_EQ(p->status, kStatusAddedByAddress);
    EXPECT_EQ(p->engineState, kEngineStatePlaying);
  }
  // Keywords are cut to kKeywordMax, 15 characters, so the 19 given keep only 0123456789abcde.
  EXPECT_EQ(manager_.SetKeyword(0, "0123456789abcdefXYZ"), 1);
  EXPECT_STREQ(manager_.GetProjector(0)->keyword, "0123456789abcde");
  // Index 4 is one past the four records, so the call returns 0 with error 20; GetProjector gives
  // null for -1 in the same way.
  EXPECT_EQ(manager_.SetKeyword(4, "1234"), 0);
  EXPECT_EQ(manager_.GetError(), 20);
  EXPECT_EQ(manager_.GetProjector(-1), nullptr);
  // An empty ESSID is refused with error 30.
  EXPECT_EQ(manager_.AddFixedESSID(""), 0);
  EXPECT_EQ(manager_.GetError(), 30);
}

// Three records: PJ1 matched through the answer, PJ2 added by kOther's address and never answered,
// and PJ3 appended with a PC address on no adapter.
TEST_F(ListTest, ResetStatusByAdapter) {
  manager_.AddSearchProjector("PJ1", "");
  Answer a = Pj1();
  Feed(manager_.GetSearchClient(), kPc, a);
  Match();
  manager_.AddSearchProjector("PJ2", platform::net::FormatIp(kOther).c_str());
  CProjectorProp elsewhere;
  elsewhere.name = "PJ3";
  elsewhere.status = 1;
  elsewhere.pcAddress = ParseIp("198.51.100.1");  // on no adapter
  manager_.AppendProjector(elsewhere);

  // With keep 1 only the answered record keeps its status, and one change message is posted; keep
  // 0 then resets that record too and posts again.
  manager_.ResetStatusByAdapter(1);
  std::vector<CProjectorProp> list = manager_.CopyProjectors();
  EXPECT_EQ(list[0].status, 1u);
  EXPECT_EQ(list[1].status, kStatusNotFound);
  EXPECT_EQ(list[2].status, kStatusNotFound);
  EXPECT_EQ(window_.posted().size(), 1u);
  manager_.ResetStatusByAdapter(0);
  EXPECT_EQ(manager_.GetProjector(0)->status, kStatusNotFound);
  EXPECT_EQ(window_.posted().size(), 2u);
}

}  // namespace
}  // namespace airhop
