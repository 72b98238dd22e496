/*
 * Tests the rapid-start SSID parser against an encoder built independently from the layout. B64
 * and Crc12Dect produce the b64 fields and the checksum, Encode assembles an SSID from an
 * Announce, and Input and Parse wrap it for the single-SSID entry point. The tests cover the CRC
 * against its check value and its length limit, round trips over every name length and network
 * type, and the edges of the host part in the derived address. They also cover one crafted SSID
 * per reason, the hash and argument errors, and which network of a projector the list parser makes
 * valid.
 */
#include "app/faststart/rapid_start.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace airhop {
namespace {

// ---- An encoder of our own, written from the SSID's layout, sharing nothing with the parser ----

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@_";

// Keeps only the low 6×chars bits, most significant group first; bits above them are dropped
// silently. Example: B64(0x123456, 4) splits 24 bits into 4, 35, 17, 22 and gives "4ZHM".
std::string B64(std::uint32_t value, int chars) {
  std::string out(chars, '?');
  // Fills from the right while shifting, so the last character holds the lowest six bits.
  for (int i = chars - 1; i >= 0; --i, value >>= 6) out[i] = kAlphabet[value & 63];
  return out;
}

// Long division of the message, followed by 12 zero bits, by x^12+x^11+x^3+x^2+x+1, one bit at a time.
std::uint32_t Crc12Dect(std::string_view bytes) {
  std::uint32_t reg = 0;
  auto feed = [&](int bit) {
    // The bit about to leave the 12-bit register decides the XOR. 0x80F is the polynomial without
    // its implied x^12 term.
    const bool top = reg & 0x800;
    reg = ((reg << 1) | bit) & 0xFFF;
    if (top) reg ^= 0x80F;
  };
  for (unsigned char c : bytes) {
    for (int i = 7; i >= 0; --i) feed((c >> i) & 1);
  }
  // Twelve zero bits push the whole message through the register, so what remains is the CRC with
  // initial value 0 that the parser's rs_pri_crc12 is checked against.
  for (int i = 0; i < 12; ++i) feed(0);
  return reg;
}

// The defaults give a well-formed 18-character SSID: name "PJ", state 0, network type 8, counter
// 5, MAC bits 0x123456, OUI type 1 and version 1. Tests change single fields through designated
// initializers.
struct Announce {
  std::string name = "PJ";
  char any = 'x';
  int state = 0;
  int type = 8;
  std::uint32_t counter = 5;
  std::uint32_t mac24 = 0x123456;
  int oui_type = 1;
  int version = 1;
  int flags = 0;
  int length_override = -1;  // a wrong length character (the CRC then covers it)
  bool break_crc = false;
};

std::string Encode(const Announce& a) {
  // L counts the name plus the 16 fixed characters, so "PJ" gives 18, written as the b64 character
  // 'I'.
  const int L = static_cast<int>(a.name.size()) + 16;
  // The state indexes a 16-character hex string, so it must stay in 0..15. The OUI type is written
  // as '0' + value. Version and flags share one character: version 1 with flags 0 is 8, written as
  // '8'.
  std::string s = a.name + "-" + a.any + "0123456789ABCDEF"[a.state] + B64(a.type, 1) + B64(a.counter, 3) +
                  B64(a.mac24, 4) + static_cast<char>('0' + a.oui_type) + B64(a.version << 3 | a.flags, 1) +
                  B64(a.length_override >= 0 ? a.length_override : L, 1);
  // The CRC covers every character before it, including a wrong length character. break_crc flips
  // its lowest bit only after it is computed.
  s += B64(Crc12Dect(s) ^ (a.break_crc ? 1 : 0), 2);
  return s;
}

// The struct is zeroed, so bytes after the copied SSID are zero. At most 32 bytes are copied, but
// ssid_length keeps the full size, so a longer string gives a length the parser must reject.
RapidStartInput Input(std::string_view ssid, std::uint32_t scan = 1, int dbm = -50) {
  RapidStartInput in{};
  std::memcpy(in.ssid, ssid.data(), std::min<std::size_t>(ssid.size(), 32));
  in.ssid_length = static_cast<std::int32_t>(ssid.size());
  in.scan_counter = scan;
  in.signal_dbm = dbm;
  return in;
}

// Expects 0 for every SSID: a malformed one still succeeds and shows up only in the reason.
RapidStartOutput Parse(std::string_view ssid) {
  RapidStartInput in = Input(ssid);
  RapidStartOutput out{};
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_v10(&in, &out), 0);
  return out;
}

// The networks of the layout table, as text.
const char* const kNetworks[13][2] = {
    {"169.254.0.0", "255.255.240.0"}, {"169.254.240.0", "255.255.240.0"}, {"10.80.80.0", "255.255.240.0"},
    {"10.8.160.0", "255.255.240.0"},  {"172.20.80.0", "255.255.240.0"},   {"172.30.160.0", "255.255.240.0"},
    {"10.20.30.0", "255.255.255.0"},  {"172.22.22.0", "255.255.255.0"},   {"192.168.88.0", "255.255.255.0"},
    {"169.254.56.0", "255.255.255.0"}, {"169.254.0.0", "255.255.0.0"},    {"10.80.0.0", "255.255.0.0"},
    {"172.20.0.0", "255.255.0.0"}};

// Returns the network in host order, so the tests can mask it with plain integer operators. The
// texts are fixed literals.
std::uint32_t HostOrder(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

class RapidStartTest : public ::testing::Test {
 protected:
  // Runs before each test, so the parser's diagnostic lines stay off the test output.
  void SetUp() override { rs_set_diagnostic_stream(nullptr); }
};

TEST_F(RapidStartTest, Crc12DectCheckValue) {
  std::uint16_t crc = 0;
  // "123456789" is the standard check input, and CRC-12/DECT gives 0xF5B for it.
  ASSERT_EQ(rs_pri_crc12(reinterpret_cast<const std::uint8_t*>("123456789"), 9, &crc), 0);
  EXPECT_EQ(crc, 0xF5B);
  EXPECT_EQ(Crc12Dect("123456789"), 0xF5Bu);  // the test's own division agrees
  const std::vector<std::uint8_t> big(1025, 'a');
  // 1025 bytes is one past the documented limit of 1024, which is still accepted below.
  EXPECT_NE(rs_pri_crc12(big.data(), big.size(), &crc), 0);
  EXPECT_EQ(rs_pri_crc12(big.data(), 1024, &crc), 0);
}

// Names of 1 to 16 characters, every network type, states, counters, both OUI types: everything the
// encoder put in comes back out.
TEST_F(RapidStartTest, RoundTripsWhatTheEncoderWrote) {
  // Includes space, '-', '_', '@' and '~', so names may hold the separator and b64 characters as
  // well as any other printable ASCII.
  const std::string name_chars = " !Az~-09PJ_@#x*";
  int checked = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int type = 0; type <= 12; ++type) {
      Announce a;
      a.name.clear();
      // Rotating by type gives each network type a different name of the same length.
      for (int i = 0; i < length; ++i) a.name += name_chars[(i + type) % name_chars.size()];
      a.type = type;
      a.state = (length + type) % 16;
      // Includes 0, the largest 18-bit value 0x3FFFF, and the top bit alone at 0x20000, so all
      // three counter characters are exercised.
      a.counter = std::vector<std::uint32_t>{0, 1, 0x3FFFF, 0x2A5C3, 0x20000}[(length + type) % 5];
      // The multiplication binds before the mask, so the product is cut to 24 bits. With length 1
      // and type 0 this gives 0xA1B2C3.
      a.mac24 = 0xA1B2C3u * static_cast<std::uint32_t>(length + 13 * type) & 0xFFFFFF;
      a.oui_type = 1 + (length + type) % 2;
      a.flags = type % 8;
      // Character n+1 may be anything, including '-' and a space.
      a.any = "?-Zz "[length % 5];
      const std::string ssid = Encode(a);
      ASSERT_EQ(ssid.size(), static_cast<std::size_t>(length + 16));
      const RapidStartOutput out = Parse(ssid);
      SCOPED_TRACE(ssid);
      ASSERT_EQ(out.reason, kRapidStartWellFormed);
      EXPECT_EQ(std::string(out.name, out.name_length), a.name);
      // The name is NUL-terminated right after its length.
      EXPECT_EQ(out.name[out.name_length], '\0');
      EXPECT_EQ(out.state, a.state);
      EXPECT_EQ(out.network_type, a.type);
      EXPECT_EQ(out.creation_counter, a.counter);
      EXPECT_EQ(out.version, 1);
      EXPECT_EQ(out.flags, a.flags);
      EXPECT_EQ(out.key, static_cast<std::uint32_t>(a.oui_type) << 24 | a.mac24);
      EXPECT_EQ(0, std::memcmp(out.unique_info, kRapidStartOui[a.oui_type - 1], 3));
      // unique_info holds the MAC bits most significant first: 0x123456 gives 0x12 at index 3 and
      // 0x56 at index 5.
      EXPECT_EQ(out.unique_info[3], a.mac24 >> 16);
      EXPECT_EQ(out.unique_info[5], a.mac24 & 0xFF);
      const std::uint32_t net = HostOrder(kNetworks[type][0]);
      const std::uint32_t mask = HostOrder(kNetworks[type][1]);
      EXPECT_EQ(ntohl(out.mask), mask);
      // The address carries network type `type`'s network in the bits its mask keeps. Both fields
      // are in network byte order.
      EXPECT_EQ(ntohl(out.address) & mask, net);
      const std::uint32_t host = ntohl(out.address) & ~mask;
      const std::uint32_t wanted = a.mac24 & ~mask;
      // The host part is the MAC's bits under the mask, except that 0 becomes 1 and all ones
      // becomes all ones minus 1. With type 8 (a /24) and 0x123456 the host is 0x56, giving
      // 192.168.88.86.
      EXPECT_EQ(host, wanted == 0 ? 1 : wanted == (~mask) ? wanted - 1 : wanted);
      ++checked;
    }
  }
  // 16 name lengths times 13 network types, so no combination was skipped.
  EXPECT_EQ(checked, 16 * 13);
}

TEST_F(RapidStartTest, HostPartsAtTheEdges) {
  struct Case {
    int type;
    std::uint32_t mac24;
    const char* address;
  };
  // Traced: 0xABCD00 under /24 has host 0 and becomes .1; 0x0000FF is all ones and becomes .254.
  // Type 0 keeps 12 host bits, so 0x123FFF gives 0xFFF, then 0xFFE, which is 169.254.15.254. Type
  // 12 keeps 16 bits, so 0x340102 gives 172.20.1.2.
  const Case cases[] = {
      {8, 0x000000, "192.168.88.1"},  {8, 0xABCD00, "192.168.88.1"},   {8, 0x0000FF, "192.168.88.254"},
      {8, 0x123442, "192.168.88.66"}, {0, 0x123FFF, "169.254.15.254"}, {1, 0x000000, "169.254.240.1"},
      {10, 0x12FFFF, "169.254.255.254"}, {12, 0x340102, "172.20.1.2"},
  };
  for (const Case& c : cases) {
    Announce a;
    a.type = c.type;
    a.mac24 = c.mac24;
    const RapidStartOutput out = Parse(Encode(a));
    ASSERT_EQ(out.reason, kRapidStartWellFormed);
    char text[INET_ADDRSTRLEN];
    // The address is already in network byte order, which inet_ntop takes as it is.
    inet_ntop(AF_INET, &out.address, text, sizeof text);
    EXPECT_STREQ(text, c.address) << c.type << " " << std::hex << c.mac24;
  }
}

// One crafted SSID per reason.
TEST_F(RapidStartTest, EachReason) {
  auto with = [](auto change) {
    Announce a;
    change(a);
    return Encode(a);
  };
  std::string no_core = Encode(Announce{});
  // The CRC was computed before this change and now mismatches too. The expected NoCoreForm shows
  // the core form is checked before the CRC.
  no_core[no_core.size() - 5] = 'Q';  // the OUI type is no digit
  const std::string bad_name = with([](Announce& a) { a.name = "P\x01"; });  // the CRC covers it
  struct Case {
    const char* name;
    std::string ssid;
    int reason;
  };
  // A 16-byte SSID is too short, while a one-character name gives the shortest accepted length of
  // 17. Length 19 against an 18-character SSID is a mismatch under a valid CRC. Type 63 is a valid
  // b64 character ('_') but has no network, like 13.
  const Case cases[] = {
      {"well formed", Encode(Announce{}), kRapidStartWellFormed},
      {"16 bytes", std::string(16, 'A'), kRapidStartTooShort},
      {"shortest well formed: one-character name", Encode(Announce{.name = "P"}), kRapidStartWellFormed},
      {"no core form", no_core, kRapidStartNoCoreForm},
      {"CRC mismatch", Encode(Announce{.break_crc = true}), kRapidStartCrcMismatch},
      {"length character differs", Encode(Announce{.length_override = 19}), kRapidStartLengthMismatch},
      {"OUI type 0", Encode(Announce{.oui_type = 0}), kRapidStartNoOui},
      {"OUI type 3", Encode(Announce{.oui_type = 3}), kRapidStartNoOui},
      {"version 0", Encode(Announce{.version = 0}), kRapidStartVersionZero},
      {"version 2", Encode(Announce{.version = 2}), kRapidStartVersionTooNew},
      {"unprintable name", bad_name, kRapidStartNoExtForm},
      {"network type 13", Encode(Announce{.type = 13}), kRapidStartNoAddress},
      {"network type 63", Encode(Announce{.type = 63}), kRapidStartNoAddress},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.ssid).reason, c.reason) << c.name << ": " << c.ssid;
  }
  // Forms broken under a valid CRC: the CRC is made to fit the broken text.
  auto refit = [](std::string s) {
    // Drops the old CRC and computes one for the changed text, so only the form check can reject
    // it.
    s.resize(s.size() - 2);
    return s + B64(Crc12Dect(s), 2);
  };
  std::string no_dash = Encode(Announce{});
  // With the name "PJ" (n = 2), index 2 is the '-'.
  no_dash[2] = '+';
  std::string lower_state = Encode(Announce{});
  // Index 4 is the state (n+2). Only "0"-"9" and "A"-"F" are accepted, so lowercase 'a' fails.
  lower_state[4] = 'a';
  std::string bad_counter = Encode(Announce{});
  // Index 6 is the counter's first character (n+4). '!' lies outside the b64 alphabet.
  bad_counter[6] = '!';
  EXPECT_EQ(Parse(refit(no_dash)).reason, kRapidStartNoExtForm);
  EXPECT_EQ(Parse(refit(lower_state)).reason, kRapidStartNoExtForm);
  EXPECT_EQ(Parse(refit(bad_counter)).reason, kRapidStartNoExtForm);
}

TEST_F(RapidStartTest, HashAndArguments) {
  // The expected values pin the hash for each length: for "ABCD" the result is 0x42434400, for
  // "AB" 0x414200, and 0 for an empty SSID.
  EXPECT_EQ(Parse("ABCDEFG").ssid_hash, 0x41424647u);  // first two and last two bytes
  EXPECT_EQ(Parse("ABCD").ssid_hash, 0x41424344u << 8 & 0xFFFFFFFFu);
  EXPECT_EQ(Parse("AB").ssid_hash, 0x414200u);
  EXPECT_EQ(Parse("").ssid_hash, 0u);

  RapidStartInput in = Input("PJ");
  RapidStartOutput out{};
  // Arguments are numbered from 1: the input is 1 and the output is 2. A length outside 0..32
  // counts against the input, not the output.
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_v10(nullptr, &out), kRapidStartBadArgument + 1);
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_v10(&in, nullptr), kRapidStartBadArgument + 2);
  in.ssid_length = 33;  // more than an SSID holds: never read
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_v10(&in, &out), kRapidStartBadArgument + 1);
  in.ssid_length = -1;
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_v10(&in, &out), kRapidStartBadArgument + 1);

  RapidStartInput list[2] = {Input(Encode(Announce{})), in};
  RapidStartOutput outs[2] = {};
  // The second entry's length of -1 is not a bad argument of the list call. It is reported as step
  // 1 failing.
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(list, 2, outs), kRapidStartStepFailed + 1);
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(nullptr, 1, outs), kRapidStartBadArgument + 1);
  // A negative count is rejected as argument 2, while a count of 0 succeeds without touching
  // anything.
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(list, -1, outs), kRapidStartBadArgument + 2);
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(list, 1, nullptr), kRapidStartBadArgument + 3);
  EXPECT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(list, 0, outs), 0);
}

// Which of several networks of one projector counts.
TEST_F(RapidStartTest, WinnerRules) {
  struct Net {
    Announce announce;
    std::uint32_t scan = 1;
    int dbm = -50;
  };
  struct Case {
    const char* name;
    std::vector<Net> nets;
    std::vector<std::uint32_t> flags;
  };
  constexpr std::uint32_t V = kRapidStartValid, A = kRapidStartAdhocConflict, S = kRapidStartSameProjector;
  const Case cases[] = {
      {"the larger counter, modulo 2^18", {{{.counter = 0x3FFFF}}, {{.counter = 0x00001}}}, {S, S | V}},
      {"plainly larger counter", {{{.counter = 7}}, {{.counter = 3}}}, {S | V, S}},
      {"equal counters: not in standby", {{{.state = 1}}, {{.state = 0}}}, {S, S | V}},
      {"then the later scan", {{{.any = 'a'}, 4}, {{.any = 'b'}, 9}}, {S, S | V}},
      {"then the stronger signal", {{{.any = 'a'}, 1, -70}, {{.any = 'b'}, 1, -40}}, {S, S | V}},
      {"then the earlier one", {{{.any = 'a'}}, {{.any = 'b'}}}, {S | V, S}},
      {"same SSID twice: ad hoc conflict", {{{}}, {{}}}, {A | S | V, A | S}},
      {"same key, other name: both count", {{{.name = "PJ1"}}, {{.name = "PJ2"}}}, {V, V}},
      {"other projectors", {{{.mac24 = 1}}, {{.mac24 = 2}}, {{.counter = 9, .mac24 = 1}}}, {S, V, S | V}},
      {"malformed ones take no part", {{{.counter = 9, .version = 2}}, {{.counter = 1}}}, {0, V}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RapidStartInput> inputs;
    for (const Net& n : c.nets) inputs.push_back(Input(Encode(n.announce), n.scan, n.dbm));
    std::vector<RapidStartOutput> outputs(inputs.size());
    ASSERT_EQ(rs_pub_parse_rapid_start_ssid_list_v10(inputs.data(), static_cast<int>(inputs.size()), outputs.data()), 0);
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].result_flags, c.flags[i]) << i;
  }
}

}  // namespace
}  // namespace airhop
