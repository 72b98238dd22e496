/*
 * Tests the message class end to end: serialized lengths and zero padding, the header check,
 * keyword cutting, and how Recv copes with records or bodies that did not fully arrive. They also
 * cover the capability walk, the builders' byte layouts, the diagnostics dump and the stream
 * reader. CapabilityBody assembles capability bodies byte by byte, so sub-records can be given
 * wrong types or sizes. The checked offsets assume a little-endian host, a 20-byte header, a
 * 48-byte block and 26-byte records, as the expected lengths 20, 68 and 94 show.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log_channels.h"
#include "platform/net/ipv4.h"
#include "session/message/ovel_command.h"
#include "session/message/ovel_stream_reader.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;

// The diagnostics channel opens on first use and stays open: give the whole program one system root.
class SysRootEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test; the root lives until TearDown after the last one.
  void SetUp() override { root_ = std::make_unique<testing::TempSysRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<testing::TempSysRoot> root_;
};
// Registered during static initialization so it is in place before the tests run; googletest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kSysRoot = ::testing::AddGlobalTestEnvironment(new SysRootEnvironment);

const std::uint8_t kUnique[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// bytes must hold at least a whole header.
OVELHEADER HeaderOf(const std::vector<std::uint8_t>& bytes) {
  OVELHEADER h;
  std::memcpy(&h, bytes.data(), sizeof(h));
  return h;
}

TEST(OvelCommand, SerializedLengthsAndPadding) {
  struct Case {
    bool withRecord;
    std::size_t minLength;
    std::size_t length;
    std::uint32_t dataSize;
  } cases[] = {
      {false, 0, 20, 0}, {false, 64, 64, 0}, {true, 0, 94, 74}, {true, 200, 200, 74}, {true, 50, 94, 74},
  };
  for (const Case& c : cases) {
    COvelCommand m(ParseIp("192.0.2.1"), kOvelPort);
    m.SetCommandID(e_cmd_keepalive);
    if (c.withRecord) ASSERT_EQ(m.AddRecord(kUnique, "key", ParseIp("192.0.2.9")), 1);
    auto bytes = m.Serialize(c.minLength);
    ASSERT_EQ(bytes.size(), c.length) << c.minLength;
    OVELHEADER h = HeaderOf(bytes);
    EXPECT_EQ(h.dataSize, c.dataSize);
    EXPECT_EQ(std::memcmp(h.magic, "TKVP", 4), 0);
    EXPECT_EQ(std::memcmp(h.version, "0100", 4), 0);
    EXPECT_EQ(h.ipAddress, ParseIp("192.0.2.1"));
    EXPECT_EQ(h.commandID, static_cast<std::uint32_t>(e_cmd_keepalive));
    // Every byte past header plus data must be padding.
    for (std::size_t i = kOvelHeaderSize + c.dataSize; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
    if (c.withRecord) {
      EXPECT_EQ(bytes[20], 1);  // record count in block byte 0
      // The block ends at 20 + 48 = 68. The record holds unique info at 68 to 73, the 16-byte
      // keyword at 74 to 89 and the address at 90 to 93.
      EXPECT_EQ(std::memcmp(bytes.data() + 68, kUnique, 6), 0);
      EXPECT_EQ(std::memcmp(bytes.data() + 74, "key\0\0", 5), 0);
      std::uint32_t ip;
      std::memcpy(&ip, bytes.data() + 90, 4);
      EXPECT_EQ(ip, ParseIp("192.0.2.9"));
    }
  }
}

TEST(OvelCommand, CheckHeaderComparesMagicAndVersionPrefix) {
  struct Case {
    const char* magic;
    const char* version;
    int expected;
  } cases[] = {
      {"TKVP", "0100", 10}, {"TKVP", "0199", 10}, {"TKVP", "0200", -2}, {"TKVX", "0100", -1}, {"tkvp", "0100", -1},
  };
  // "0199" passes because only "01" is compared; the magic is compared case-sensitively and before
  // the version.
  for (const Case& c : cases) {
    OVELHEADER h{};
    std::memcpy(h.magic, c.magic, 4);
    std::memcpy(h.version, c.version, 4);
    h.commandID = 10;
    EXPECT_EQ(COvelCommand::CheckHeader(h), c.expected) << c.magic << " " << c.version;
  }
}

TEST(OvelCommand, KeywordIsCutToSixteenBytes) {
  COvelCommand m(0, kOvelPort);
  ASSERT_EQ(m.AddRecord(kUnique, "0123456789abcdef", 0), 1);
  // Exactly 16 characters fill the field with no NUL; 19 characters are cut to the same 16.
  ASSERT_EQ(m.AddRecord(kUnique, "0123456789abcdefXYZ", 0), 1);
  EXPECT_EQ(std::string(m.GetRecord(0)->keyword, 16), "0123456789abcdef");
  EXPECT_EQ(std::string(m.GetRecord(1)->keyword, 16), "0123456789abcdef");
  EXPECT_EQ(m.GetRecord(2), nullptr);
  EXPECT_FALSE(m.IsHeaderOnly());
}

TEST(OvelCommand, RecvTakesOnlyRecordsThatArrived) {
  COvelCommand sent(ParseIp("192.0.2.5"), kOvelPort);
  sent.SetCommandID(e_cmd_clientinfo);
  sent.AddRecord(kUnique, "k1", ParseIp("192.0.2.7"));
  sent.AddRecord(kUnique, "k2", ParseIp("192.0.2.8"));
  auto bytes = sent.Serialize();
  // Byte 20 is the block's record count, which Recv reads to know how many records to look for.
  bytes[20] = 5;  // the block claims five records, two follow
  OVELHEADER h = HeaderOf(bytes);
  COvelCommand got;
  // The body starts right after the 20-byte header.
  got.Recv(h, bytes.data() + 20, bytes.size() - 20);
  ASSERT_EQ(got.GetRecordCount(), 2u);
  EXPECT_EQ(got.GetRecord(1)->ipAddress, 0u);  // received records carry no address
  EXPECT_EQ(std::string(got.GetRecord(1)->keyword), "k2");
  EXPECT_TRUE(got.HasBlock());

  // A header that claims more body than arrived: only what arrived is read.
  got.Recv(h, bytes.data() + 20, 48 + 26 + 10);
  EXPECT_EQ(got.GetRecordCount(), 1u);
  // With no body at all, Clear leaves the message header-only with no records.
  got.Recv(h, nullptr, 0);
  EXPECT_EQ(got.GetRecordCount(), 0u);
  EXPECT_FALSE(got.HasBlock());
}

// A capability body as a projector sends it: record 0, the outer record, then 01h to 08h.
class CapabilityBody {
 public:
  // The body is 512 zero bytes with kUnique at the start of record 0. Sub-records start at 30,
  // after the 26-byte record 0 and the 4-byte outer header, whose type byte is left 0.
  CapabilityBody() {
    bytes_.resize(kOvelCapabilityBodySize, 0);
    std::memcpy(bytes_.data(), kUnique, 6);
    pos_ = 30;
    bytes_[26] = 0;
  }
  // sizeOverride lets the size byte disagree with the payload actually written.
  CapabilityBody& Sub(std::uint8_t type, std::vector<std::uint8_t> payload, int sizeOverride = -1) {
    bytes_[pos_] = type;
    bytes_[pos_ + 1] = static_cast<std::uint8_t>(sizeOverride >= 0 ? sizeOverride : payload.size());
    // A record may claim to run past the body's end; only the bytes inside the body are written.
    std::memcpy(bytes_.data() + pos_ + 2, payload.data(), std::min(payload.size(), bytes_.size() - pos_ - 2));
    // The cursor is held at most two bytes before the end, so a later Sub still writes its type
    // and size inside the body.
    pos_ = std::min(pos_ + 2 + bytes_[pos_ + 1], bytes_.size() - 2);
    return *this;
  }
  CapabilityBody& Standard(bool withFunction) {
    // Panel bytes 00 05 20 03 read as 1280 by 800; the framebuffer list below is two 6-byte
    // entries starting with 8 and 16.
    Sub(1, {4, 0, 0, 0}).Sub(2, {'1', '.', '0', '2', 0, 0}).Sub(3, {0x00, 0x05, 0x20, 0x03, 0, 0});
    Sub(4, {8, 0, 0x00, 0x04, 0x00, 0x03, 16, 0, 0x00, 0x05, 0x20, 0x03});
    std::vector<std::uint8_t> enc(44, 0);
    enc[0] = 7;
    enc[1] = 9;
    enc[22] = 7;
    enc[23] = 12;
    // The audio record carries 10 bytes although only 4 are read; its matching type byte lets any
    // size through, and the walk skips all 10. The records sit at 30 (01h), 36 (02h), 44 (03h), 52
    // (04h), 66 (05h), 112 (06h) and 118 (07h), so 08h lands at 130.
    Sub(5, enc).Sub(6, {1, 2, 0, 0}).Sub(7, {1, 1, 0, 0, 2, 0, 0x44, 0xAC, 0, 0});
    // The payload gives special_connection 6, encryption_support 3, enhancing_encode 1,
    // kova_header 15, rect_header 1, and one_rect_maxsize 0x4000 from bytes 00 40.
    if (withFunction) Sub(8, {6, 3, 1, 15, 1, 0x00, 0x40, 0});
    return *this;
  }
  COvelCommand Receive() const {
    OVELHEADER h{};
    std::memcpy(h.magic, "TKVP", 4);
    std::memcpy(h.version, "0100", 4);
    h.commandID = e_cmd_capability;
    // The header claims the full 512 bytes, so the whole body is parsed.
    h.dataSize = kOvelCapabilityBodySize;
    COvelCommand m;
    m.Recv(h, bytes_.data(), bytes_.size());
    return m;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_;
};

TEST(OvelCapability, StandardBodyFillsTheView) {
  COvelCommand m = CapabilityBody().Standard(true).Receive();
  const OVCAPABILITY& cap = m.GetCapability();
  const OVELCAPABILITYVIEW& v = cap.view;
  EXPECT_EQ(std::memcmp(v.record0.uniqueInfo, kUnique, 6), 0);
  EXPECT_EQ(v.clientIdentifier.imtype, 4);
  EXPECT_EQ(std::string(v.firmware.ver_str, 4), "1.02");
  EXPECT_EQ(v.panelResolution.panel_width, 1280);
  EXPECT_EQ(v.panelResolution.panel_height, 800);
  ASSERT_EQ(v.framebuffers.count, 2);
  EXPECT_EQ(cap.FramebufferEntry(1)[0], 16);
  // Entry 1 starts 6 bytes into the list: its byte 0 is 16, and bytes 2 and 3 are 00 05, which is
  // 1280 little-endian.
  EXPECT_EQ(cap.FramebufferEntry(1)[2] | (cap.FramebufferEntry(1)[3] << 8), 1280);
  // There are only two entries, so index 2 gives null.
  EXPECT_EQ(cap.FramebufferEntry(2), nullptr);
  ASSERT_EQ(v.encodings.count, 2);
  EXPECT_EQ(cap.EncodingEntry(1)[1], 12);
  EXPECT_EQ(v.movie.enable, 1);
  EXPECT_EQ(v.audio.encoding, 1);
  EXPECT_EQ(v.projectorFunction.special_connection, 6);
  EXPECT_EQ(v.projectorFunction.kova_header, 15);
  EXPECT_EQ(v.projectorFunction.one_rect_maxsize, 0x4000);

  // A copy keeps its own body: its lists stay readable after the source is gone.
  auto copy = std::make_unique<COvelCommand>(m);
  m.Clear();
  EXPECT_EQ(copy->GetCapability().EncodingEntry(0)[1], 9);
  EXPECT_EQ(m.GetCapability().view.framebuffers.count, 0);
}

TEST(OvelCapability, SubRecordWithOtherTypeIsTakenByItsSize) {
  // Type 09h with size 4 fits the 01h layout, so it is read as the client identifier with imtype
  // 5.
  COvelCommand ok = CapabilityBody().Sub(9, {5, 0, 0, 0}).Receive();
  EXPECT_EQ(ok.GetCapability().view.clientIdentifier.imtype, 5);

  // Size 5 fits no 01h layout, so the walk stops at 01h and leaves everything after record 0 zero,
  // even though a valid 02h follows.
  COvelCommand bad = CapabilityBody().Sub(9, {5, 0, 0, 0, 0}).Sub(2, {'1', '0', '0', '0', 0, 0}).Receive();
  const OVELCAPABILITYVIEW& v = bad.GetCapability().view;
  EXPECT_EQ(v.clientIdentifier.subtype, 0);  // the walk stopped at 01h
  EXPECT_EQ(v.firmware.subtype, 0);
  EXPECT_EQ(std::memcmp(v.record0.uniqueInfo, kUnique, 6), 0);
}

TEST(OvelCapability, MissingFunctionRecordGivesEarlyProjectorDefaults) {
  // Without Sub(8) the byte at 130 stays 0, so the defaults of the earliest projectors are used.
  COvelCommand m = CapabilityBody().Standard(false).Receive();
  const auto& f = m.GetCapability().view.projectorFunction;
  EXPECT_EQ(f.special_connection, 2);
  EXPECT_EQ(f.encryption_support, 3);
  EXPECT_EQ(f.enhancing_encode, 0);
  EXPECT_EQ(f.one_rect_maxsize, 0xFFFF);
}

TEST(OvelCapability, RecordsThatRunPastTheBodyStopTheWalk) {
  // A framebuffer list that claims 252 bytes walks the next records off the end of the body.
  CapabilityBody body;
  body.Sub(1, {4, 0, 0, 0}).Sub(2, {'1', '0', '0', '0', 0, 0}).Sub(3, {0, 4, 0, 3, 0, 0});
  // The first list at 52 claims 252 bytes, so the walk jumps to 306; the second claims 252 more,
  // of which only 204 fit. At 306 the parser expects 05h but finds type 04h, and 252 is no
  // multiple of 22, so the walk stops there.
  for (int i = 0; i < 2; ++i) body.Sub(4, std::vector<std::uint8_t>(252, 1));
  COvelCommand m = body.Receive();
  const auto& v = m.GetCapability().view;
  // 252 / 6 = 42 entries.
  EXPECT_EQ(v.framebuffers.count, 42);
  EXPECT_EQ(v.encodings.count, 0);
  // All 42 entries end by 54 + 42 * 6 = 306, inside the body.
  for (std::size_t i = 0; i < 42; ++i) ASSERT_NE(m.GetCapability().FramebufferEntry(i), nullptr);

  // A short capability body: the missing bytes count as zero.
  OVELHEADER h{};
  std::memcpy(h.magic, "TKVP", 4);
  std::memcpy(h.version, "0100", 4);
  h.commandID = e_cmd_capability;
  h.dataSize = 512;
  std::uint8_t few[30] = {1, 2, 3};
  COvelCommand shortBody;
  // 30 bytes cover record 0 and the outer header. The sub-record area is zero, so type 00h with
  // size 0 fails the 01h check and the walk stops at once.
  shortBody.Recv(h, few, sizeof(few));
  EXPECT_EQ(shortBody.GetCapability().view.record0.uniqueInfo[2], 3);
  EXPECT_EQ(shortBody.GetCapability().view.framebuffers.count, 0);
  // A capability header without any body.
  h.dataSize = 0;
  // A data size of 0 makes Recv ignore the body, and the earlier capability is reset.
  shortBody.Recv(h, nullptr, 0);
  EXPECT_EQ(shortBody.GetCapability().view.record0.uniqueInfo[2], 0);
}

TEST(OvelBuilders, ConnectRequestBlock) {
  COvelCommand m(ParseIp("192.0.2.1"), kOvelPort);
  m.AddRecord(kUnique, "kw", ParseIp("192.0.2.50"));
  // Adding the record first makes block byte 0 equal 1 at send time.
  m.SetReqConnect(true, "12345678", ParseIp("255.255.255.0"), ParseIp("192.0.2.254"), true, 1500, 0x05, 2);
  // 1024 and 768 go out as 00 04 and 00 03, followed by the 16-bit layout.
  SetReqConnectScreenFormat(m.GetCommand(), 1024, 768, 16);
  m.GetCommand()->bytes[44] = 1;
  m.GetCommand()->bytes[45] = SoundFormatByte(2, 16, 44100);
  auto bytes = m.Serialize();
  const std::uint8_t* b = bytes.data() + 20;
  EXPECT_EQ(HeaderOf(bytes).commandID, static_cast<std::uint32_t>(e_cmd_reqconnect));
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 5), 8), "12345678");
  std::uint32_t mask, gw;
  std::memcpy(&mask, b + 13, 4);
  std::memcpy(&gw, b + 17, 4);
  EXPECT_EQ(mask, ParseIp("255.255.255.0"));
  EXPECT_EQ(gw, ParseIp("192.0.2.254"));
  EXPECT_EQ(b[21], 2);
  EXPECT_EQ(b[22], 1);  // 1500 ms goes out as one second
  EXPECT_EQ(b[23], 0x05);
  const std::uint8_t format16[] = {0x00, 0x04, 0x00, 0x03, 16, 16, 0, 1, 31, 0, 63, 0, 31, 0, 11, 5, 0};
  EXPECT_EQ(std::memcmp(b + 24, format16, sizeof(format16)), 0);
  // Byte 45 is 1 | 2 | (6 << 2) for two channels, 16 bits and 44100.
  EXPECT_EQ(b[45], 27);

  // 24 bits per pixel takes the 32-bit layout.
  SetReqConnectScreenFormat(m.GetCommand(), 1280, 800, 24);
  const std::uint8_t format32[] = {0x00, 0x05, 0x20, 0x03, 32, 32, 0, 1, 255, 0, 255, 0, 255, 0, 0, 8, 16};
  EXPECT_EQ(std::memcmp(m.GetCommand()->bytes + 24, format32, sizeof(format32)), 0);

  m.SetReqConnect(true, "12345678", 0, 0, false, 1000, 0, 1);
  EXPECT_EQ(m.GetCommand()->bytes[4], 1);
  // Encryption off gives 0 even with the AES flag set, and the command id becomes the not-break
  // one.
  m.SetNotBreak(false, "12345678", 0, 0, true, 1000, 0, 1);
  EXPECT_EQ(m.GetCommand()->bytes[4], 0);
  EXPECT_EQ(m.GetCommandID(), static_cast<std::uint32_t>(e_cmd_notbreak));
}

TEST(OvelBuilders, SoundFormatByte) {
  EXPECT_EQ(SoundFormatByte(2, 16, 44100), 27);
  // 12000 is code 1, so mono 8-bit gives 1 << 2 = 4; 48000 is code 7, giving 1 | 2 | 28 = 31.
  EXPECT_EQ(SoundFormatByte(1, 8, 12000), 4);
  EXPECT_EQ(SoundFormatByte(2, 16, 48000), 31);
  // 11025 is not in the table, so only the 16-bit bit remains.
  EXPECT_EQ(SoundFormatByte(1, 16, 11025), 2);
}

TEST(OvelBuilders, BreakIntoInfoAndClientControl) {
  std::uint32_t addresses[10];
  for (int i = 0; i < 10; ++i) addresses[i] = ParseIp(("192.0.2." + std::to_string(10 + i)).c_str());
  COvelCommand m(ParseIp("192.0.2.1"), kOvelPort);
  // Ten addresses are offered and eight are kept; the eighth lies at 12 + 4 * 7 = 40.
  EXPECT_EQ(m.SetBreakIntoInfo(ParseIp("192.0.2.1"), 10, addresses), 8);
  const OVELCOMMAND& b = m.GetCommandBlock();
  EXPECT_EQ(BlockU32(b, 4), 8u);
  EXPECT_EQ(BlockU32(b, 8), ParseIp("192.0.2.1"));
  EXPECT_EQ(BlockU32(b, 12 + 4 * 7), addresses[7]);
  // There are no records, so the message is 20 + 48 = 68 bytes.
  EXPECT_EQ(m.Serialize().size(), 68u);

  std::uint8_t param[40] = {1};
  m.SetClientControl(1, param);
  EXPECT_EQ(m.GetCommandID(), static_cast<std::uint32_t>(e_cmd_clientcontrol));
  EXPECT_EQ(BlockU32(m.GetCommandBlock(), 4), 1u);
  // param is 1 followed by 39 zeros, so on a little-endian host the first parameter word reads 1
  // and the next reads 0.
  EXPECT_EQ(BlockU32(m.GetCommandBlock(), 8), 1u);
  EXPECT_EQ(BlockU32(m.GetCommandBlock(), 12), 0u);
}

TEST(OvelDump, ShowsTheMessageButNeverTheKeywordOrSessionKey) {
  CLogChannel& channel = logs::RvcPrjManag();
  ASSERT_TRUE(channel.IsOpen() || channel.Open(true, true));
  channel.Enable(true);
  const char* line;
  // Drains lines already in the channel so only the dump's lines are searched.
  while (channel.ReadLine(&line)) {
  }
  COvelCommand m(ParseIp("192.0.2.1"), kOvelPort);
  m.AddRecord(kUnique, "SECRETKEYWORD", ParseIp("192.0.2.50"));
  m.SetReqConnect(true, "87654321", 0, 0, true, 1000, 0, 2);
  m.Dump();
  std::string all;
  while (channel.ReadLine(&line)) all += line;
  channel.Enable(false);
  EXPECT_NE(all.find("commandID = e_cmd_reqconnect"), std::string::npos) << all;
  // useEncryption shows block byte 4, which is 2 for encryption with AES.
  EXPECT_NE(all.find("useEncryption = 2"), std::string::npos);
  EXPECT_NE(all.find("Uniq Info = 00-11-22-33-44-55"), std::string::npos);
  EXPECT_EQ(all.find("SECRETKEYWORD"), std::string::npos);
  EXPECT_EQ(all.find("87654321"), std::string::npos);
}

TEST(OvelStreamReader, GathersPiecesAndSplitsJoinedMessages) {
  COvelCommand a(ParseIp("192.0.2.9"), kOvelPort);
  a.SetCommandID(e_cmd_connected);
  a.AddRecord(kUnique, "k", 0);
  COvelCommand b(ParseIp("192.0.2.9"), kOvelPort);
  b.SetCommandID(e_cmd_keepalive);
  std::vector<std::uint8_t> stream = a.Serialize();
  auto second = b.Serialize();
  stream.insert(stream.end(), second.begin(), second.end());

  // Tries every chunk size from 1 byte up to one less than the 114-byte stream, so split points
  // inside both headers and the body are hit.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    OvelStreamReader reader;
    std::vector<std::uint32_t> ids;
    std::vector<std::size_t> sizes;
    OVELHEADER h;
    std::vector<std::uint8_t> body;
    for (std::size_t pos = 0; pos < stream.size(); pos += cut) {
      reader.Append(stream.data() + pos, std::min(cut, stream.size() - pos));
      // One Append can complete several messages, so Next is called until it stops yielding.
      while (reader.Next(&h, &body) == OvelStreamReader::Result::kMessage) {
        ids.push_back(h.commandID);
        sizes.push_back(body.size());
      }
    }
    ASSERT_EQ(ids, (std::vector<std::uint32_t>{e_cmd_connected, e_cmd_keepalive})) << cut;
    // The first body is its 48-byte block plus one 26-byte record; the keep-alive is header-only.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{74, 0}));
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(OvelStreamReader, RejectsBadHeadersAndHugeBodies) {
  OVELHEADER h;
  std::vector<std::uint8_t> body;
  OvelStreamReader reader;
  // Version "0200" fails the "01" prefix check.
  reader.Append(reinterpret_cast<const std::uint8_t*>("TKVP0200aaaabbbbcccc"), 20);
  EXPECT_EQ(reader.Next(&h, &body), OvelStreamReader::Result::kBadHeader);

  COvelCommand m(0, kOvelPort);
  auto bytes = m.Serialize();
  std::uint32_t huge = 0xFFFFFFF0;  // 20 + this would wrap in 32 bits
  std::memcpy(bytes.data() + 16, &huge, 4);
  OvelStreamReader second;
  second.Append(bytes.data(), bytes.size());
  EXPECT_EQ(second.Next(&h, &body), OvelStreamReader::Result::kTooLarge);
}

}  // namespace
}  // namespace airhop
