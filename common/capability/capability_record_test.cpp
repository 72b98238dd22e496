/*
 * Tests of the record framing, the base record, the fixed and list records, the rectangle rules
 * and the whole-number helpers. Each test builds records either from literal wire bytes or from
 * field values, then checks parsed fields, written bytes or dump text. Tables hold the expected
 * values, and each row's key is streamed into its expectation so a failure names the row.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/capability/capability_entries.h"
#include "common/capability/capability_math.h"
#include "common/capability/capability_record.h"
#include "common/capability/fixed_records.h"
#include "common/capability/list_records.h"

namespace airhop {
namespace {

using Bytes = ByteVector;

// Types 1 and 8 take the two-byte header; 0, 9, 10 and the unknown 0x42 take three, with a
// little-endian length (0x02 0x01 gives 0x0102).
TEST(CapabilityFraming, HeaderSizeAndLengthFollowTheType) {
  struct Case {
    Bytes bytes;
    int type, length, headerSize;
  } cases[] = {
      {{0x01, 0x04}, 1, 4, 2},        {{0x08, 0xFF}, 8, 255, 2},
      {{0x00, 0x49, 0x00}, 0, 73, 3}, {{0x09, 0x02, 0x01}, 9, 0x0102, 3},
      {{0x0A, 0x0A, 0x00}, 10, 10, 3}, {{0x42, 0x34, 0x12}, 0x42, 0x1234, 3},
  };
  for (const Case& c : cases) {
    const auto h = readHeader(c.bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(h->length, c.length);
    EXPECT_EQ(h->headerSize, c.headerSize);
  }
  // Empty input, a type-1 byte without its length, and a type-9 record with only one of its two
  // length bytes all give no header.
  EXPECT_FALSE(readHeader(Bytes{}).has_value());
  EXPECT_FALSE(readHeader(Bytes{0x01}).has_value());
  EXPECT_FALSE(readHeader(Bytes{0x09, 0x02}).has_value());
}

TEST(CapabilityRecordBase, PlainRecordDefaultsAndHeaderLine) {
  CapabilityRecord plain;
  EXPECT_EQ(plain.getType(), 255);
  EXPECT_EQ(plain.getHeaderSize(), 2);
  EXPECT_EQ(plain.toString(), "[type=0xff size=00000] ");
  const Bytes two = {0x07, 0x0A};
  // The base byte constructor keeps the declared size 10 but has no payload to write.
  CapabilityRecord read(two);
  EXPECT_EQ(read.getType(), 7);
  EXPECT_EQ(read.getPayloadSize(), 10);
  // It carries no payload, so it never claims one in its bytes.
  EXPECT_EQ(read.toBytes(), (Bytes{0x07, 0x00}));
  std::ostringstream os;
  // Expected bytes: type 1, length 4, platform 3, variation 1, then two zero reserved bytes.
  ClientIdentifier(3, 1).dumpBytes(os);
  EXPECT_EQ(os.str(), "01\n04\n03\n01\n00\n00\n");
}

TEST(ClientIdentifierRecord, ShortLengthReadsFourBytesAndWritesAgreeingLength) {
  const Bytes bytes = {0x01, 0x02, 0x05, 0x07, 0x09, 0x0B};
  // The declared length is 2, yet all four payload bytes that are present are read, and the
  // written length becomes 4.
  ClientIdentifier id(bytes);
  EXPECT_EQ(id.getPayloadSize(), 2);
  EXPECT_EQ(id.getPlatform(), 5);
  EXPECT_EQ(id.getVariation(), 7);
  EXPECT_EQ(id.getReserved1(), 9);
  EXPECT_EQ(id.getReserved2(), 0x0B);
  EXPECT_EQ(id.toBytes(), (Bytes{0x01, 0x04, 0x05, 0x07, 0x09, 0x0B}));
  // A clone is exact: the declared size stays.
  EXPECT_EQ(id.clone()->getPayloadSize(), 2);
}

TEST(FixedRecords, FieldsPastTheEndOfTheBytesKeepTheirDefaults) {
  // Width is 0x0500 = 1280; height would need two bytes after 0x20, so it keeps its default of
  // 600.
  PanelResolution panel(Bytes{0x03, 0x06, 0x00, 0x05, 0x20});
  EXPECT_EQ(panel.getWidth(), 1280);
  EXPECT_EQ(panel.getHeight(), 600);
  ClientIdentifier headerOnly(Bytes{0x01, 0x04});
  EXPECT_EQ(headerOnly.getPlatform(), 0xFF);
  // With no length byte the header is not read, so the payload size stays at its default of 4.
  ClientIdentifier noHeader(Bytes{0x01});
  EXPECT_EQ(noHeader.getPayloadSize(), 4);
  // Only two of the four text bytes are present, so the text keeps its default.
  GXFirmwareVersion cut(Bytes{0x02, 0x06, 'A', 'B'});
  EXPECT_EQ(cut.getVersion(), "_NA_");
}

TEST(GXFirmwareVersionRecord, TextIsAlwaysFourBytesOnTheWire) {
  GXFirmwareVersion parsed(Bytes{0x02, 0x06, 'A', 'B', 0, 0, 0, 0});
  // The parsed text keeps its trailing zero bytes, giving a string of length 4.
  EXPECT_EQ(parsed.getVersion(), std::string("AB\0\0", 4));
  EXPECT_EQ(parsed.getChar(1), 'B');
  // An index past the text reads as 0.
  EXPECT_EQ(parsed.getChar(9), 0);
  // The dump stops the text at its first zero byte.
  EXPECT_NE(parsed.toString().find("GXFirmwareVersion=\"AB\""), std::string::npos);

  struct Case {
    std::string text;
    Bytes payload;
  } cases[] = {{"A", {'A', 0, 0, 0}}, {"ABCDEF", {'A', 'B', 'C', 'D'}}, {"", {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    const Bytes bytes = GXFirmwareVersion(c.text).toBytes();
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 6), c.payload) << c.text;
  }
  GXFirmwareVersion v("AB");
  // Index 1 of "AB" can be replaced; index 2, equal to the text length, is refused and the text is
  // unchanged.
  EXPECT_TRUE(v.setChar(1, 'Z'));
  EXPECT_FALSE(v.setChar(2, 'Q'));
  EXPECT_EQ(v.getVersion(), "AZ");
}

TEST(RectEncodingEntry, AlignPicOnlyTravelsWithAlignedEncodings) {
  struct Case {
    std::uint8_t sub;
    std::uint16_t written;
  } cases[] = {{13, 0}, {6, 0x1234}, {7, 0x1234}, {9, 0}};
  for (const Case& c : cases) {
    RectEncoding e(7, c.sub, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1234);
    const Bytes bytes = e.toBytes();
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(bytes[20] | (bytes[21] << 8), c.written) << int(c.sub);
    // Byte 18 is the low byte of the throughput argument 9, which sits just before the picture
    // alignment.
    EXPECT_EQ(bytes[18], 9);
    EXPECT_EQ(RectEncoding(bytes).getAlignPic(), c.written);
  }
  // Read from the wire, a non-aligned entry ignores its picture alignment bytes.
  Bytes raw(22, 0);
  raw[0] = 7;
  raw[1] = 9;
  raw[20] = 0x44;
  // Byte 20 holds 0x44, but sub-encoding 9 reads its picture alignment as 0.
  EXPECT_EQ(RectEncoding(raw).getAlignPic(), 0);
}

TEST(SupportRectEncodingRecord, MatchingRule) {
  auto only = [](std::uint8_t rfb, std::uint8_t sub) {
    SupportRectEncoding r;
    r.add(rfb, sub, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return r;
  };
  // For rfb 7 the sub-encoding must match exactly, an rfb 6 entry with sub 0 also matches sub 3,
  // and an rfb 0 entry with sub 0 does not match sub 1.
  EXPECT_FALSE(only(7, 6).supports(7, 9));
  EXPECT_TRUE(only(7, 6).supports(7, 6));
  EXPECT_TRUE(only(6, 0).supports(6, 3));
  EXPECT_FALSE(only(0, 0).supports(0, 1));
  // The one-argument form takes a named encoding constant: the rfb 0/sub 1 entry covers kRaw16,
  // and rfb 7/sub 12 covers kLzo but not kLzoEx.
  EXPECT_TRUE(only(0, 1).supports(encoding::kRaw16));
  EXPECT_TRUE(only(7, 12).supports(encoding::kLzo));
  EXPECT_FALSE(only(7, 12).supports(encoding::kLzoEx));
  // A record without entries supports nothing.
  EXPECT_FALSE(SupportRectEncoding().supports(0, 0));
}

TEST(SupportRectEncodingRecord, CommonValues) {
  SupportRectEncoding r;
  // With no entries every common value reads 0, and the COMMON line starts right after the header
  // line and the name line.
  EXPECT_EQ(r.toString().find("COMMON: Align=(0,0), RectUnit=0x0, RectMin=0x0, RectMax=0x0, "
                              "Thrput=0, AlignPic=0"),
            std::string("[type=0x05 size=00000] (SupportRectEncoding)\n").size());
  //      rfb sub alignX alignY unitW unitH minW minH maxW maxH thr  pic
  r.add(7, 6, 8, 3, 4, 0, 16, 0, 0, 100, 50, 6);
  r.add(7, 7, 0, 0, 6, 5, 0, 40, 640, 0, 0, 4);
  r.add(7, 13, 12, 0, 0, 0, 32, 8, 0, 0, 70, 9);  // AlignPic reads 0: not an aligned encoding
  // Zeros are left out: AlignX is lcm(8, 12) = 24, and UnitW is lcm(4, 6) = 12.
  EXPECT_EQ(r.getCommonAlignX(), 24);
  EXPECT_EQ(r.getCommonAlignY(), 3);
  EXPECT_EQ(r.getCommonRectUnitW(), 12);
  EXPECT_EQ(r.getCommonRectUnitH(), 5);
  // Minimums take the largest non-zero value (max(16, 32) = 32); maximums and throughput take the
  // smallest non-zero one (min(50, 70) = 50).
  EXPECT_EQ(r.getCommonRectMinW(), 32);
  EXPECT_EQ(r.getCommonRectMinH(), 40);
  EXPECT_EQ(r.getCommonRectMaxW(), 640);
  EXPECT_EQ(r.getCommonRectMaxH(), 100);
  EXPECT_EQ(r.getCommonThrput(), 50);
  // lcm(6, 4) = 12; the sub-13 entry adds nothing.
  EXPECT_EQ(r.getCommonAlignPic(), 12);
}

TEST(SupportRectEncodingRecord, LeastCommonMultipleIsNeverCutTo16Bits) {
  SupportRectEncoding r;
  r.add(7, 6, 257, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  r.add(7, 9, 263, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // 257 and 263 are prime, so their least common multiple is their product.
  EXPECT_EQ(r.getCommonAlignX(), 257 * 263);  // 67591, above 16 bits
  r.add(0, 0, 65521, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // 67591 * 65521 is above kLcmLimit, so the result saturates.
  EXPECT_EQ(r.getCommonAlignX(), capmath::kLcmLimit);
}

TEST(ListRecords, EntriesCutShortAreLeftOutAndLengthsAgreeWithBytes) {
  // Declared 8 bytes: one whole entry and two bytes of a second.
  const Bytes fb = {0x04, 0x08, 0x08, 0x00, 0x00, 0x05, 0x20, 0x03, 0x01, 0x00};
  FramebufferResolution r(fb);
  EXPECT_EQ(r.getPayloadSize(), 8);
  ASSERT_EQ(r.getList().size(), 1u);
  EXPECT_EQ(r.getList()[0], MaxResolution(8, 1280, 800));
  // Written back, the length shrinks from the declared 8 to the 6 bytes actually present.
  EXPECT_EQ(r.toBytes(), (Bytes{0x04, 0x06, 0x08, 0x00, 0x00, 0x05, 0x20, 0x03}));

  // Declared length beyond the bytes given: only whole entries inside the bytes.
  const Bytes cut = {0x04, 0x0C, 0x08, 0x00, 0x00, 0x05, 0x20, 0x03, 0x01};
  // Declared 12, but only 7 payload bytes follow, enough for one whole entry.
  EXPECT_EQ(FramebufferResolution(cut).getList().size(), 1u);

  // Zero-length lists.
  EXPECT_TRUE(SupportRectEncoding(Bytes{0x05, 0x00, 0x07, 0x06}).getList().empty());
  MovieSendingFormat movies(Bytes{0x09, 0x00, 0x00});
  EXPECT_TRUE(movies.getList().empty());
  // The two bytes ahead of the entries are written even when the list is empty, so the length is
  // 2.
  EXPECT_EQ(movies.toBytes(), (Bytes{0x09, 0x02, 0x00, 0x00, 0x00}));
}

TEST(ListRecords, OneByteLengthLimitsTheEntries) {
  FramebufferResolution fb;
  for (int i = 0; i < 50; ++i) fb.add(0, static_cast<std::uint16_t>(i), 1);
  // 42 entries of 6 bytes make 252; a 43rd would need 258, beyond the one-byte length.
  EXPECT_EQ(fb.getList().size(), 42u);
  // The refused add reports the count, 42.
  EXPECT_EQ(fb.add(0, 1, 1), 42);
  Bytes bytes = fb.toBytes();
  EXPECT_EQ(bytes[1], 252);
  EXPECT_EQ(bytes.size(), 254u);

  SupportRectEncoding re;
  for (int i = 0; i < 12; ++i) re.add(RectEncoding());
  // 11 entries of 22 bytes make 242; a 12th would need 264.
  EXPECT_EQ(re.getList().size(), 11u);
  EXPECT_EQ(re.toBytes()[1], 242);
  re.setList(std::vector<RectEncoding>(20));
  // setList keeps the same limit, so 20 entries shrink to 11.
  EXPECT_EQ(re.getList().size(), 11u);
  EXPECT_EQ(re.getPayloadSize(), 242);
  re.deleteAll();
  EXPECT_EQ(re.toBytes(), (Bytes{0x05, 0x00}));
}

TEST(ProjectorFunctionRecord, RectangleHeaderRule) {
  struct Case {
    std::uint8_t byte0;
    bool withHeader;
  } cases[] = {{0x00, true}, {0x10, true}, {0x20, false}, {0x30, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectorFunction(c.byte0, 0, 0, 0, 0).isSupportRectWithHeader(), c.withHeader)
        << int(c.byte0);
  }
  ProjectorFunction f(0, 0, 0, 0xF0, 0);
  f.setSupportBiDirectionalTCPKeepAlive(true);
  // The keep-alive flag is bit 0 of byte 3 and leaves bits 4 to 7 untouched.
  EXPECT_EQ(f.getByte(3), 0xF1);
  f.setSupportBiDirectionalTCPKeepAlive(false);
  EXPECT_EQ(f.getByte(3), 0xF0);
  // Value construction puts the third argument into byte 2; bytes 6 and 7 go out as 0.
  const Bytes bytes = ProjectorFunction(1, 2, 3, 4, 0x1234).toBytes();
  // The fifth argument goes out little-endian in payload bytes 4 and 5.
  EXPECT_EQ(bytes, (Bytes{0x08, 0x08, 1, 2, 3, 4, 0x34, 0x12, 0, 0}));
  // Payload byte 2, set to 1, reads as stretch JPEG support.
  EXPECT_TRUE(ProjectorFunction(Bytes{0x08, 0x08, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB}).isSupportStretchJPEG());
}

TEST(SupportAudioEncodingRecord, SendingNeedsTheFlagAndACodec) {
  struct Case {
    std::uint8_t b0, b2, b4, b6, b8;
    bool sending;
  } cases[] = {
      {1, 0, 0, 0, 0, false}, {0, 1, 2, 4, 8, false}, {1, 1, 0, 0, 0, true},
      {1, 0, 2, 0, 0, true},  {1, 0, 0, 4, 0, true},  {1, 0, 0, 0, 8, true},
      {1, 0, 1, 2, 4, false},  // the codec flags are different bits of their own bytes
  };
  for (const Case& c : cases) {
    SupportAudioEncoding a(c.b0, c.b2, 0, c.b4, 0, c.b6, 0, c.b8, 0);
    EXPECT_EQ(a.isSupportAudioSending(), c.sending)
        << int(c.b0) << " " << int(c.b2) << " " << int(c.b4) << " " << int(c.b6);
  }
}

TEST(SupportAudioEncodingRecord, RawFormat) {
  struct Case {
    std::uint8_t byte3;
    int rate, bits, channels;
  } cases[] = {{0x00, 11025, 8, 1}, {0x07, 12000, 16, 2}, {0x0A, 16000, 16, 1},
               {0x0D, 22050, 8, 2}, {0x10, 24000, 8, 1},  {0x14, 32000, 8, 1},
               {0x1B, 44100, 16, 2}, {0x1F, 48000, 16, 2}, {0xE0, 11025, 8, 1}};
  for (const Case& c : cases) {
    SupportAudioEncoding a(1, 1, c.byte3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.getAudioRAW_Frequency(), c.rate) << int(c.byte3);
    EXPECT_EQ(a.getAudioRAW_Quantize(), c.bits) << int(c.byte3);
    EXPECT_EQ(a.getAudioRAW_Channel(), c.channels) << int(c.byte3);
  }
  EXPECT_EQ(SupportAudioEncoding(1, 1, 0x1B, 0, 0, 0, 0, 0, 0).toBytes()[3], 0);  // reserved byte 1
}

TEST(FixedAndEntryBytes, WriteThenReadKeepsEveryValueInPlace) {
  const Bytes mpc = {0x0A, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A 10-byte payload behind a three-byte header writes back byte for byte; the minimum version is
  // payload byte 3.
  EXPECT_EQ(MultiPC(mpc).toBytes(), mpc);
  EXPECT_EQ(MultiPC(mpc).mpcMinVersion(), 3);
  const Bytes movieEntry = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
  const MovieFormat m(movieEntry);
  EXPECT_EQ(m.toBytes(), movieEntry);
  EXPECT_EQ(m.getReserved3(), 0x13);
  // The maximum width is entry bytes 4 and 5, little-endian.
  EXPECT_EQ(m.getMaxWidth(), 0x1514);
  const Bytes movieRecord = {0x09, 0x0E, 0x00, 0x02, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                             0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
  MovieSendingFormat msf(movieRecord);
  EXPECT_EQ(msf.toBytes(), movieRecord);
  EXPECT_TRUE(msf.isSendingMode(MovieSendingFormat::kVSF));
  // The lookup returns a pointer into the list, or null when no entry starts with that byte.
  EXPECT_EQ(msf.findVideoFormat(0x10), &msf.getList()[0]);
  EXPECT_EQ(msf.findVideoFormat(0x01), nullptr);
  const Bytes audio = {0x07, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(SupportAudioEncoding(audio).toBytes(), audio);
}

TEST(MaxResolutionEntry, BitsPerPixelAndNames) {
  struct Case {
    std::uint8_t colorID;
    int bpp;
    const char* name;
  } cases[] = {{0, 24, "RGB888"},    {1, 16, "RGB565"},    {2, 24, "BGR888"},
               {3, 16, "BGR565"},    {8, 32, "XRGB8888"},  {9, 16, "XRGB1555"},
               {10, 32, "BGRX8888"}, {11, 16, "BGRX5551"}, {12, 32, "RGBX8888"},
               {13, 16, "RGBX5551"}, {14, 32, "XBGR8888"}, {15, 16, "XBGR1555"},
               {0xFF, 16, ""},       {4, 24, ""},          {0x80, 24, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(MaxResolution(c.colorID, 1, 1).getBitsPerPixel(), c.bpp) << int(c.colorID);
    EXPECT_STREQ(MaxResolution::colorName(c.colorID), c.name) << int(c.colorID);
  }
  EXPECT_EQ(MaxResolution(0x0A, 1024, 768).toString(),
            "maxResolution(colorID:0x0a) [BGRX8888] = 1024x0768");
}

TEST(CapabilityMath, ListHelpers) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(capmath::gcd(12, 18), 6);
  EXPECT_EQ(capmath::gcd(7, 0), 7);
  EXPECT_EQ(capmath::gcdOf(V{24, 36, 60}), 12);
  EXPECT_EQ(capmath::lcmOf(V{8, 12}), 24);
  // gcd(65535, 65534) = 1, and their product, about 4.29 billion, saturates.
  EXPECT_EQ(capmath::lcmOf(V{65535, 65534}), capmath::kLcmLimit);
  EXPECT_EQ(capmath::minOf(V{5, 3, 9}), 3);
  EXPECT_EQ(capmath::maxOf(V{5, 3, 9}), 9);
  // All four helpers and allEqual give 0 or false on an empty list.
  EXPECT_TRUE(capmath::allEqual(V{4, 4}));
  EXPECT_FALSE(capmath::allEqual(V{4, 5}));
  const V empty;
  EXPECT_EQ(capmath::gcdOf(empty), 0);
  EXPECT_EQ(capmath::lcmOf(empty), 0);
  EXPECT_EQ(capmath::minOf(empty), 0);
  EXPECT_EQ(capmath::maxOf(empty), 0);
  EXPECT_FALSE(capmath::allEqual(empty));
}

}  // namespace
}  // namespace airhop
