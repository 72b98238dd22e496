/*
 * Tests of the search client in two groups. The list tests build answers in memory and hand them
 * straight to OnReceive. They check how client information and capability merge into one entry,
 * which answers are dropped or noticed, break-into marking, the list bounds, the keyword limit and
 * counts by kind. The network tests bind real sockets on private host addresses, with a fake
 * projector for TCP. They follow a search datagram, a TCP search, refused-connection retries and a
 * receive thread that cannot get its port.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/session_defs.h"
#include "session/search/ov_search_client.h"
#include "session/testing/fake_projector.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using platform::net::UniqueFd;
using testing::FakeProjector;
using testing::RecordingWindow;
using testing::Host;
using testing::WaitUntil;

// The PC's own address, given to the search as ownIp; answers whose header names another address
// are dropped.
const std::uint32_t kPc = Host(1);

// Answers as a projector sends them.
COvelCommand ClientInfo(std::uint32_t toPc, const std::uint8_t unique[6], const char* name, std::uint8_t displayType,
                        std::uint8_t notInterrupt = 0) {
  // Builds a client information answer addressed to toPc, with the unique info as its record and
  // the fixed fields written at byte offsets of the command block: name from 4, then status,
  // display type, notInterrupt and the extra byte that the list tests read back.
  COvelCommand m(toPc, kOvelPort);
  m.SetCommandID(e_cmd_clientinfo);
  m.AddRecord(unique, "", 0);
  OVELCOMMAND* b = m.GetCommand();
  // The name field is 32 bytes, so strncpy leaves it unterminated for names of 32 characters or
  // more; the entry then keeps only the first 31, as CapabilityAloneAndUpdatesInPlace checks.
  std::strncpy(reinterpret_cast<char*>(b->bytes + 4), name, 32);
  b->bytes[36] = 2;
  b->bytes[37] = 1;
  b->bytes[38] = displayType;
  b->bytes[39] = notInterrupt;
  b->bytes[41] = 0x5A;
  return m;
}

// Builds a capability answer as if received: the body starts with the unique info, and the record
// bytes start at offset 30, where the list tests read the panel width and the first framebuffer
// byte.
COvelCommand Capability(std::uint32_t toPc, const std::uint8_t unique[6], std::uint8_t imtype) {
  std::vector<std::uint8_t> body(kOvelCapabilityBodySize, 0);
  std::memcpy(body.data(), unique, 6);
  const std::uint8_t records[] = {1, 4, imtype, 0, 0, 0, 2, 6, '2', '.', '0', '0', 0, 0, 3, 6, 0x80, 0x07, 0x38, 0x04, 0, 0,
                                  4, 6, 8, 0, 0x80, 0x07, 0x38, 0x04, 5, 0, 6, 4, 0, 0, 0, 0, 7, 4, 0, 0, 0, 0};
  std::memcpy(body.data() + 30, records, sizeof(records));
  // The header is filled by hand and passed to Recv with the body, so the message takes the same
  // path as one read off the wire.
  OVELHEADER h{};
  std::memcpy(h.magic, "TKVP", 4);
  std::memcpy(h.version, "0100", 4);
  h.ipAddress = toPc;
  h.commandID = e_cmd_capability;
  h.dataSize = kOvelCapabilityBodySize;
  COvelCommand m;
  m.Recv(h, body.data(), body.size());
  return m;
}

// The wire form of a received capability answer (Recv keeps the header, the body is the copy).
std::vector<std::uint8_t> CapabilityBytes(std::uint32_t toPc, const std::uint8_t unique[6], std::uint8_t imtype) {
  // Header followed by body, kOvelHeaderSize plus kOvelCapabilityBodySize bytes, ready for sendto
  // or a TCP stream.
  COvelCommand m = Capability(toPc, unique, imtype);
  std::vector<std::uint8_t> bytes(kOvelHeaderSize + kOvelCapabilityBodySize);
  std::memcpy(bytes.data(), &m.GetHeader(), kOvelHeaderSize);
  std::memcpy(bytes.data() + kOvelHeaderSize, m.GetCapability().body, kOvelCapabilityBodySize);
  return bytes;
}

// Two unique infos used as the keys of entries.
const std::uint8_t kA[6] = {0, 1, 2, 3, 4, 5};
const std::uint8_t kB[6] = {9, 8, 7, 6, 5, 4};

// Every entry made in these tests takes the PC address, mask, gateway, keyword, tag and RSSI set
// here. root_ is declared first, so it is built before the window and the search and destroyed
// after them.
class SearchListTest : public ::testing::Test {
 protected:
  SearchListTest() : search_(window_.target(), kPc, kOvelPort) {
    search_.SetSrvAddr(kPc, ParseIp("255.0.0.0"), Host(254));
    search_.SetKeyword("kw", 11, 22, 33);
    search_.SetRSSI(-42);
  }
  OVCLIENTINFO Entry(const std::uint8_t unique[6]) {
    OVCLIENTINFO e;
    EXPECT_EQ(search_.GetClientInfoByUniqueInfo(unique, &e), 1);
    return e;
  }
  testing::TempSysRoot root_;
  RecordingWindow window_;
  COVSearchClient search_;
};

TEST_F(SearchListTest, BothAnswersInEitherOrderMakeOneEntry) {
  for (bool capabilityFirst : {false, true}) {
    SCOPED_TRACE(capabilityFirst);
    // Clearing at the start of each round makes the second order begin from an empty list.
    search_.ClearClientList();
    COvelCommand info = ClientInfo(kPc, kA, "Hall", 9);
    COvelCommand cap = Capability(kPc, kA, 9);
    const std::uint32_t pj = Host(40);
    // pcIp 0 marks a datagram, which is why viaTcp stays 0 below.
    if (capabilityFirst) search_.OnReceive(&cap, pj, 0);
    search_.OnReceive(&info, pj, 0);
    if (!capabilityFirst) search_.OnReceive(&cap, pj, 0);
    ASSERT_EQ(search_.GetClientCount(), 1);
    OVCLIENTINFO e = Entry(kA);
    EXPECT_EQ(e.source, kSourceClientInfo | kSourceCapability);
    EXPECT_EQ(e.projectorAddress, pj);
    EXPECT_STREQ(e.name, "Hall");
    EXPECT_EQ(e.displayType, 9u);
    EXPECT_EQ(e.status, 2u);
    EXPECT_EQ(e.extra, 0x5Au);
    EXPECT_STREQ(e.keyword, "kw");
    EXPECT_EQ(e.tag, 33u);
    EXPECT_EQ(e.rssi, -42);
    EXPECT_EQ(e.pcAddress, kPc);
    EXPECT_EQ(e.subnetMask, ParseIp("255.0.0.0"));
    EXPECT_EQ(e.viaTcp, 0u);
    EXPECT_EQ(e.capability.view.panelResolution.panel_width, 1920);
    ASSERT_NE(e.capability.FramebufferEntry(0), nullptr);  // points into the entry's own copy
    EXPECT_EQ(e.capability.FramebufferEntry(0)[0], 8);
  }
}

// A capability alone makes an entry with no projector address, taking its display type from the
// capability's imtype. The later client information answers update the other entry in place.
TEST_F(SearchListTest, CapabilityAloneAndUpdatesInPlace) {
  COvelCommand cap = Capability(kPc, kB, 6);
  search_.OnReceive(&cap, Host(41), 0);
  OVCLIENTINFO e = Entry(kB);
  EXPECT_EQ(e.projectorAddress, 0u);
  EXPECT_EQ(e.displayType, 6u);
  EXPECT_EQ(e.source, kSourceCapability);

  COvelCommand first = ClientInfo(kPc, kA, "Old name", 2);
  COvelCommand second = ClientInfo(kPc, kA, "A much longer new name of the projector", 3);
  search_.OnReceive(&first, Host(42), 0);
  search_.OnReceive(&second, Host(42), Host(2));  // over a search connection
  ASSERT_EQ(search_.GetClientCount(), 2);
  e = Entry(kA);
  // The 39-character name fills the 32-byte field unterminated; the entry keeps 31 characters.
  EXPECT_EQ(std::string(e.name), std::string("A much longer new name of the projector").substr(0, 31));
  EXPECT_EQ(e.displayType, 3u);
  EXPECT_EQ(e.viaTcp, 1u);
  EXPECT_EQ(e.pcAddress, Host(2));
  // An answer over a search connection takes the connection's local address and leaves mask and
  // gateway at 0, unlike a datagram.
  EXPECT_EQ(e.subnetMask, 0u);
  EXPECT_EQ(e.gateway, 0u);
}

TEST_F(SearchListTest, AnswersForAnotherPCAreDropped) {
  // Both kinds of answer name Host(9) rather than kPc, so neither makes an entry.
  COvelCommand info = ClientInfo(Host(9), kA, "x", 1);
  COvelCommand cap = Capability(Host(9), kB, 1);
  search_.OnReceive(&info, Host(40), 0);
  search_.OnReceive(&cap, Host(40), 0);
  EXPECT_EQ(search_.GetClientCount(), 0);
}

// Two different kinds of notice are both posted, because the once-per-interval limit applies to
// each kind separately.
TEST_F(SearchListTest, UnusableAnswersAreNoticed) {
  COvelCommand bare(kPc, kOvelPort);
  bare.SetCommandID(e_cmd_clientinfo);  // no block, no record
  search_.OnReceive(&bare, Host(40), 0);
  // A null message is reported as a receive error, not as a bad answer.
  search_.OnReceive(nullptr, 0, 0);
  auto posted = window_.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, WM_OV_SOCKET_MESSAGE);
  EXPECT_EQ(posted[0].lparam, kSearchNoticeBadAnswer);
  EXPECT_EQ(posted[1].lparam, kSearchNoticeReceiveError);
  EXPECT_EQ(search_.GetClientCount(), 0);
}

TEST_F(SearchListTest, BreakIntoInformationMarksProjectors) {
  const std::uint32_t shown = Host(43);
  COvelCommand info = ClientInfo(kPc, kA, "Taken", 1);
  search_.OnReceive(&info, shown, 0);
  EXPECT_EQ(Entry(kA).notInterrupt, 0u);
  std::uint32_t list[2] = {shown, Host(44)};
  COvelCommand other(Host(8), kOvelPort);
  // Another PC announces the shown projector and one that has not answered yet; sending the
  // announcement twice checks that a repeat changes nothing.
  other.SetBreakIntoInfo(Host(8), 2, list);
  search_.OnReceive(&other, Host(8), 0);
  search_.OnReceive(&other, Host(8), 0);
  EXPECT_EQ(search_.IsBreakIntoIP(shown), 1);
  // Host(45) was never announced.
  EXPECT_EQ(search_.IsBreakIntoIP(Host(45)), 0);
  EXPECT_EQ(Entry(kA).notInterrupt, 1u);
  // A projector that answers later is marked as it is added.
  COvelCommand late = ClientInfo(kPc, kB, "Late", 1);
  search_.OnReceive(&late, Host(44), 0);
  EXPECT_EQ(Entry(kB).notInterrupt, 1u);
  // A projector that answers again (a unicast or TCP search after the broadcast) stays marked:
  // another PC still shows on it, whatever the order of the answers.
  search_.OnReceive(&info, shown, 0);
  EXPECT_EQ(Entry(kA).notInterrupt, 1u);
}

TEST_F(SearchListTest, ListsAreBoundedInAllAndPerSender) {
  // Each made-up unique info puts the sender number in its first two bytes and n in its last two,
  // so every (sender, n) pair is distinct.
  auto unique = [](std::uint32_t sender, std::uint32_t n) {
    std::array<std::uint8_t, 6> u{static_cast<std::uint8_t>(sender >> 8), static_cast<std::uint8_t>(sender),
                                  0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return u;
  };
  // Senders are 10.0.0.k in network order, one distinct source address each.
  auto sender = [](std::uint32_t k) { return htonl(0x0A000000u + k); };
  // One sender of made-up projectors, by client information and by capability: it keeps its share.
  for (std::uint32_t n = 0; n < 40; ++n) {
    COvelCommand info = ClientInfo(kPc, unique(0, n).data(), "made up", 1);
    COvelCommand cap = Capability(kPc, unique(0, 100 + n).data(), 6);
    search_.OnReceive(&info, sender(0), 0);
    search_.OnReceive(&cap, sender(0), 0);
  }
  EXPECT_EQ(search_.GetClientCount(), static_cast<int>(COVSearchClient::kMaxEntriesPerSource));
  // What it already has is still updated.
  COvelCommand renamed = ClientInfo(kPc, unique(0, 0).data(), "renamed", 1);
  search_.OnReceive(&renamed, sender(0), 0);
  EXPECT_STREQ(Entry(unique(0, 0).data()).name, "renamed");
  // A real projector still gets in, until the whole list is full.
  COvelCommand real = ClientInfo(kPc, kA, "real", 1);
  search_.OnReceive(&real, ParseIp("127.0.0.40"), 0);
  EXPECT_STREQ(Entry(kA).name, "real");
  // 80 more senders offer 16 each, 1280 in all; with 17 already held, the whole list stops at
  // 1024.
  for (std::uint32_t k = 1; k <= 80; ++k) {
    for (std::uint32_t n = 0; n < COVSearchClient::kMaxEntriesPerSource; ++n) {
      COvelCommand info = ClientInfo(kPc, unique(k, n).data(), "made up", 1);
      search_.OnReceive(&info, sender(k), 0);
    }
  }
  EXPECT_EQ(search_.GetClientCount(), static_cast<int>(COVSearchClient::kMaxEntries));

  // Break-into addresses: one sender's share, then the list's bound.
  std::uint32_t listed = 0;
  // Each of 20 senders announces 80 distinct addresses in ten rounds of eight and keeps 64 of
  // them. Senders 0 to 15 fill 16 × 64 = 1024, so senders 16 to 19 get none. That is why only
  // sender 0 is checked against its share.
  for (std::uint32_t k = 0; k < 20; ++k) {
    for (std::uint32_t round = 0; round < 10; ++round) {
      std::uint32_t addresses[8];
      for (std::uint32_t i = 0; i < 8; ++i) addresses[i] = htonl(0x0B000000u + (k << 16) + round * 8 + i);
      COvelCommand announce(sender(k), kOvelPort);
      announce.SetBreakIntoInfo(sender(k), 8, addresses);
      search_.OnReceive(&announce, sender(k), 0);
    }
    std::uint32_t of_sender = 0;
    // Counts how many of the 80 addresses this sender announced are listed.
    for (std::uint32_t a = 0; a < 80; ++a) of_sender += search_.IsBreakIntoIP(htonl(0x0B000000u + (k << 16) + a));
    if (k == 0) EXPECT_EQ(of_sender, COVSearchClient::kMaxBreakIntoPerSource);
    listed += of_sender;
  }
  EXPECT_EQ(listed, COVSearchClient::kMaxBreakInto);
}

TEST_F(SearchListTest, KeywordLongerThan32IsRefused) {
  // 33 characters are refused with 0 and 32 accepted with 1, so the keyword holds at most
  // kMaxKeyword characters.
  EXPECT_EQ(search_.SetKeyword(std::string(33, 'k').c_str(), 0, 0, 0), 0);
  EXPECT_EQ(search_.SetKeyword(std::string(32, 'q').c_str(), 0, 0, 0), 1);
  COvelCommand info = ClientInfo(kPc, kA, "x", 1);
  search_.OnReceive(&info, Host(40), 0);
  EXPECT_EQ(std::string(Entry(kA).keyword), std::string(32, 'q'));
  // A refused keyword leaves the previous one in place, and the later answer still takes the 32
  // q's.
  EXPECT_EQ(search_.SetKeyword(std::string(40, 'z').c_str(), 0, 0, 0), 0);
  search_.OnReceive(&info, Host(40), 0);
  EXPECT_EQ(std::string(Entry(kA).keyword), std::string(32, 'q'));
}

TEST_F(SearchListTest, CountsByKind) {
  // Four unique infos that differ in their first byte: two made by client information only, one by
  // capability only and one by both.
  const std::uint8_t u[4][6] = {{1}, {2}, {3}, {4}};
  COvelCommand small = ClientInfo(kPc, u[0], "a", 4);
  COvelCommand bigInfo = ClientInfo(kPc, u[1], "b", 8);
  COvelCommand capOnly = Capability(kPc, u[2], 5);
  COvelCommand bigBoth = ClientInfo(kPc, u[3], "d", 9);
  COvelCommand bigBothCap = Capability(kPc, u[3], 9);
  for (COvelCommand* m : {&small, &bigInfo, &capOnly, &bigBoth, &bigBothCap}) search_.OnReceive(m, Host(40), 0);
  int k1 = -1, k2 = -1, k4 = -1, k8 = -1;
  // Mask 0xF counts all four entries and each out-count is 1, so the four display types used fall
  // into four different kinds.
  EXPECT_EQ(search_.GetClientCountEX(0xF, &k1, &k2, &k4, &k8), 4);
  EXPECT_EQ(k1, 1);
  EXPECT_EQ(k2, 1);
  EXPECT_EQ(k4, 1);
  EXPECT_EQ(k8, 1);
  // Null out-pointers are accepted; the mask alone picks the two kinds counted.
  EXPECT_EQ(search_.GetClientCountEX(1 | 8, nullptr, nullptr, nullptr, nullptr), 2);
}

// MakeDefaultCapability is checked type by type against a table of expected fields; fbWidth 0
// means there is no framebuffer entry and an empty subtype list means no encoding entries.
TEST(DefaultCapability, ByDisplayType) {
  struct Case {
    std::uint32_t type;
    std::uint16_t fbWidth;  // 0: no framebuffer
    std::vector<std::uint8_t> encodingSubtypes;
    std::uint8_t special, encryption, enhancing, kova;
    std::uint16_t maxRect, outerSize;
  } cases[] = {
      {1, 1024, {0, 0, 9}, 0, 1, 0, 15, 0xFFFF, 0},
      {3, 1024, {0, 9, 10, 12}, 0, 3, 1, 15, 0xFFFF, 0},
      {4, 1600, {0, 9, 10, 12, 13}, 6, 3, 1, 15, 0xFFFF, 0},
      {6, 0, {}, 3, 3, 0, 15, 0xFFFF, 0},
      {7, 0, {}, 0, 0, 0, 0, 0, 0},
      {12, 1024, {0, 9}, 0, 3, 0, 0, 0xFFFF, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    OVCAPABILITY cap = MakeDefaultCapability(c.type);
    const auto& v = cap.view;
    EXPECT_EQ(v.clientIdentifier.imtype, c.type);
    EXPECT_EQ(v.panelResolution.panel_width, 1024);
    EXPECT_EQ(v.header.size, c.outerSize);
    if (c.fbWidth == 0) {
      EXPECT_EQ(cap.FramebufferEntry(0), nullptr);
    } else {
      ASSERT_NE(cap.FramebufferEntry(0), nullptr);
      // The framebuffer width is stored little-endian in bytes 2 and 3 of the entry.
      EXPECT_EQ(cap.FramebufferEntry(0)[2] | (cap.FramebufferEntry(0)[3] << 8), c.fbWidth);
    }
    ASSERT_EQ(v.encodings.count, c.encodingSubtypes.size());
    for (std::size_t i = 0; i < c.encodingSubtypes.size(); ++i) {
      EXPECT_EQ(cap.EncodingEntry(i)[1], c.encodingSubtypes[i]);
    }
    EXPECT_EQ(v.projectorFunction.special_connection, c.special);
    EXPECT_EQ(v.projectorFunction.encryption_support, c.encryption);
    EXPECT_EQ(v.projectorFunction.enhancing_encode, c.enhancing);
    EXPECT_EQ(v.projectorFunction.kova_header, c.kova);
    EXPECT_EQ(v.projectorFunction.one_rect_maxsize, c.maxRect);
    EXPECT_EQ(v.projectorFunction.subtype, 0);
    // A default capability leaves the body all zero; the structured view holds every field.
    for (std::size_t i = 0; i < sizeof(cap.body); ++i) ASSERT_EQ(cap.body[i], 0);
  }
}

// ---- over the network ----

std::uint16_t FreePort() {
  // Port 0 lets the system choose a free port on kPc; the listener closes when probe goes out of
  // scope, and the port then serves the test's UDP and TCP.
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

// Short retry waits keep the failure paths down to tens of milliseconds: three UDP open attempts 5
// ms apart, and TCP retries every 20 ms.
SearchTimings Fast() {
  SearchTimings t;
  t.udpOpenRetryMs = 5;
  t.udpOpenRetries = 3;
  t.tcpRetryWaitMs = 20;
  return t;
}

class SearchNetTest : public ::testing::Test {
 protected:
  // Every UdpEndpoint binds to kPc during the test; TearDown sets it back to 0 so later tests
  // start unchanged.
  void SetUp() override { platform::net::UdpEndpoint::SetBindAddress(kPc); }
  void TearDown() override { platform::net::UdpEndpoint::SetBindAddress(0); }
  testing::TempSysRoot root_;
  RecordingWindow window_;
  std::uint16_t port_ = FreePort();
};

TEST_F(SearchNetTest, UnicastSearchFindsTheProjector) {
  const std::uint32_t pj = Host(46);
  // A plain socket bound at the projector's address on the search port stands in for the
  // projector.
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = platform::net::MakeSockAddr(pj, port_);
  ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);

  COVSearchClient search(nullptr, kPc, port_, Fast());
  search.SetSrvAddr(kPc, ParseIp("255.0.0.0"), 0);
  search.StartReceiveUDP();
  // Waiting for ready ensures a socket is bound on the search port before answers are sent back to
  // it.
  ASSERT_TRUE(WaitUntil([&] { return search.IsReceiveReady() == 1; }));
  ASSERT_EQ(search.SendSearchCommand(pj), 1);

  pollfd p{udp.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  std::uint8_t buf[256];
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  // The search datagram is 20 bytes, carries the PC's address at offset 8 and comes from kPc on
  // the search port itself.
  ASSERT_EQ(::recvfrom(udp.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len), 20);
  EXPECT_EQ(COvelCommand::CheckHeader(buf), static_cast<int>(e_cmd_ipsearch));
  std::uint32_t named;
  std::memcpy(&named, buf + 8, 4);
  EXPECT_EQ(named, kPc);
  EXPECT_EQ(from.sin_addr.s_addr, kPc);
  EXPECT_EQ(ntohs(from.sin_port), port_);

  auto info = ClientInfo(kPc, kA, "Unicast", 3).Serialize();
  auto cap = CapabilityBytes(kPc, kA, 3);
  ::sendto(udp.get(), info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  ::sendto(udp.get(), cap.data(), cap.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  // Both answers must arrive before the test reads the entry, because the two datagrams can be
  // handled at different times.
  ASSERT_TRUE(WaitUntil([&] {
    OVCLIENTINFO e;
    return search.GetClientInfoByUniqueInfo(kA, &e) == 1 && e.source == 3;
  }));
  OVCLIENTINFO e;
  search.GetClientInfo(0, &e);
  EXPECT_EQ(e.projectorAddress, pj);
  EXPECT_STREQ(e.name, "Unicast");
  search.StopReceiveUDP();
  // Stopping the receive thread clears the ready flag.
  EXPECT_EQ(search.IsReceiveReady(), 0);
}

TEST_F(SearchNetTest, TcpSearchGathersSplitAnswersAndEndsTheConnection) {
  FakeProjector projector(Host(47), port_);
  COVSearchClient search(nullptr, kPc, port_, Fast());
  ASSERT_EQ(search.SendTCP(projector.ip()), 1);
  ASSERT_TRUE(projector.Accept());
  auto query = projector.Read();
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->GetCommandID(), static_cast<std::uint32_t>(e_cmd_ipsearch));
  // Once the connection is up and the query sent, the thread no longer counts as waiting.
  ASSERT_TRUE(WaitUntil([&] { return search.GetWaitingTcpThreadCount() == 0; }));

  // Both answers in one stream, cut in awkward places.
  auto stream = ClientInfo(kPc, kB, "Over TCP", 4).Serialize();
  auto cap = CapabilityBytes(kPc, kB, 4);
  stream.insert(stream.end(), cap.begin(), cap.end());
  // 37-byte pieces split headers and bodies across reads, so the client must put each message
  // together from several reads.
  for (std::size_t pos = 0; pos < stream.size(); pos += 37) {
    auto end = stream.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 37, stream.size()));
    ASSERT_TRUE(projector.SendBytes(std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(pos), end)));
  }
  ASSERT_TRUE(WaitUntil([&] {
    OVCLIENTINFO e;
    return search.GetClientInfoByUniqueInfo(kB, &e) == 1 && e.source == 3;
  }));
  OVCLIENTINFO e;
  search.GetClientInfoByUniqueInfo(kB, &e);
  EXPECT_EQ(e.viaTcp, 1u);
  EXPECT_EQ(e.pcAddress, kPc);
  EXPECT_EQ(e.capability.view.clientIdentifier.imtype, 4);
  // With both answers in, the search connection to that projector is ended.
  EXPECT_FALSE(projector.Read(1s).has_value());
  EXPECT_EQ(search.GetWaitingTcpThreadCount(), 0);
}

TEST_F(SearchNetTest, RefusedTcpSearchIsRetried) {
  const std::uint32_t pj = Host(48);
  // Retries for as long as a busy machine may keep this thread from putting the projector up.
  SearchTimings timings = Fast();
  // 1000 retries at 20 ms keep the thread trying for about 20 s, longer than a busy machine should
  // need to start the projector.
  timings.tcpRetries = 1000;
  COVSearchClient search(nullptr, kPc, port_, timings);
  ASSERT_EQ(search.SendTCP(pj), 1);
  // With no listener at pj yet, the thread is still waiting to connect.
  EXPECT_EQ(search.GetWaitingTcpThreadCount(), 1);
  std::this_thread::sleep_for(70ms);  // a few refused attempts
  FakeProjector projector(pj, port_);
  ASSERT_TRUE(projector.Accept());
  auto query = projector.Read();
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->GetCommandID(), static_cast<std::uint32_t>(e_cmd_ipsearch));
  // Ending the thread closes the connection, so the projector reads nothing more.
  search.DeleteSearchTCPThread();
  EXPECT_FALSE(projector.Read(1s).has_value());
}

TEST_F(SearchNetTest, ReceiveThreadGivesUpWhenThePortStaysTaken) {
  // The blocker holds kPc on the search port, so every open attempt by the receive thread fails.
  UniqueFd blocker(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = platform::net::MakeSockAddr(kPc, port_);
  ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  COVSearchClient search(nullptr, kPc, port_, Fast());
  search.StartReceiveUDP();
  // Three attempts 5 ms apart are long over after 100 ms, so the thread has given up without
  // becoming ready.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(search.IsReceiveReady(), 0);
  // Stopping must still return after the thread has ended on its own.
  search.StopReceiveUDP();
}

}  // namespace
}  // namespace airhop
