/*
 * Tests for CCapability: parsing a capability block from bytes or a file, filling in platform
 * defaults, writing the block back, dumping it as text, and choosing encodings and picture sizes.
 * The helpers `Record`, `Block` and `Client` build blocks by hand. Each block is an outer type-0
 * record with a two-byte length, then a reserved byte, then the inner records. `ParseExact` parses
 * from a heap buffer of exactly the block's size. `ExpectFramingAgrees` walks a written block and
 * checks that every length matches the bytes that follow. The parametrised fixture tests compare
 * each platform's parse with files produced from the same format.
 */
#include "common/capability/capability.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using Bytes = ByteVector;

// Builds the path of a fixture file under common/capability/testdata in the source tree.
std::filesystem::path TestData(const std::string& name) {
  return testing::SourceDir() / "common/capability/testdata" / name;
}

// Reads a whole file as bytes. A file that cannot be opened records a test failure and yields an
// empty vector, so the comparison that follows also fails.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the text form of an .expected.txt dump, which is compared with toString character for
// character.
std::string ReadText(const std::filesystem::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every header's length must count exactly the bytes up to the next header, and the outer
// record's length the rest of the block.
void ExpectFramingAgrees(const Bytes& block) {
  // The smallest outer record is 4 bytes: the type byte, two length bytes and the reserved byte.
  ASSERT_GE(block.size(), 4u);
  ASSERT_EQ(block[0], 0);
  // The outer length is little-endian in bytes 1 and 2 and counts everything after the 3-byte
  // header. For the 76-byte default block this is 0x49 = 73.
  EXPECT_EQ(static_cast<std::size_t>(block[1] | (block[2] << 8)), block.size() - 3);
  // Inner records start after the reserved byte at offset 3. The walk expects types 1 to 10, each
  // exactly once and in that order.
  std::size_t pos = 4;
  int expectedType = 1;
  while (pos < block.size()) {
    const auto h = readHeader(ByteSpan(block).subspan(pos));
    ASSERT_TRUE(h.has_value()) << "at " << pos;
    EXPECT_EQ(h->type, expectedType++);
    // Advancing by header size plus length means one wrong length misaligns every later header,
    // and that shows up as a wrong type or a failed readHeader.
    pos += static_cast<std::size_t>(h->headerSize + h->length);
  }
  // The walk must land exactly on the end, and expectedType 11 proves that all ten record types
  // were seen.
  EXPECT_EQ(pos, block.size());
  EXPECT_EQ(expectedType, 11);
}

// Parses from a heap buffer of exactly the block's size, so that a read past it is caught.
CCapability ParseExact(const Bytes& block) {
  // Allocates at least one byte so the empty case still gets a buffer, while the size passed stays
  // block.size(), which may be 0.
  auto buffer = std::make_unique<std::uint8_t[]>(block.size() ? block.size() : 1);
  std::copy(block.begin(), block.end(), buffer.get());
  return CCapability(buffer.get(), block.size());
}

// Types 1 to 8 get a 2-byte header with a one-byte length. Type 0 and every other type get a
// 3-byte header with a little-endian 16-bit length. The one-byte length keeps only the low 8 bits
// of the payload size.
Bytes Record(int type, const Bytes& payload) {
  Bytes out{static_cast<std::uint8_t>(type)};
  if (type >= 1 && type <= 8) {
    out.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Prefixes the reserved byte 0 and wraps everything in a type-0 outer record. For example,
// Block({Client(0)}) gives 00 07 00 00 01 04 00 00 00 00.
Bytes Block(const std::vector<Bytes>& records) {
  Bytes inner{0};
  for (const Bytes& r : records) inner.insert(inner.end(), r.begin(), r.end());
  return Record(0, inner);
}

// A ClientIdentifier payload: the platform byte, variation 0 and two reserved zero bytes.
Bytes Client(std::uint8_t platform) { return Record(1, {platform, 0, 0, 0}); }

TEST(CapabilityDefaults, DefaultSetWritesTheSeventySixByteBlock) {
  const Bytes expected = {
      0x00, 0x49, 0x00, 0x00,                                      // AllCapability, 73
      0x01, 0x04, 0xFF, 0xFF, 0x00, 0x00,                          // ClientIdentifier
      0x02, 0x06, '_',  'N',  'A',  '_',  0x00, 0x00,              // GXFirmwareVersion
      0x03, 0x06, 0x20, 0x03, 0x58, 0x02, 0x00, 0x00,              // PanelResolution 800 x 600
      0x04, 0x00,                                                  // FramebufferResolution
      0x05, 0x00,                                                  // SupportRectEncoding
      0x06, 0x04, 0x00, 0x00, 0x00, 0x00,                          // SupportMovieEncoding
      0x07, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // SupportAudioEncoding
      0x08, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,                          // ProjectorFunction
      0x09, 0x02, 0x00, 0x00, 0x00,                                // MovieSendingFormat
      0x0A, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // MultiPC
  };
  CCapability set;
  EXPECT_EQ(set.toBytes(), expected);
  // 73 is the 76-byte block minus its 3-byte outer header, and updateSize reports the same count.
  EXPECT_EQ(set.allCapability().getPayloadSize(), 73);
  EXPECT_EQ(set.updateSize(), 73);
  // A default-constructed set has not had platform defaults applied.
  EXPECT_FALSE(set.isPlatformDefaultsApplied());
  EXPECT_TRUE(set.isSupportRectWithHeader());
  EXPECT_FALSE(set.isSupportAudioSending());
}

// One fixture per projector platform, written by testdata/make_blocks.py straight from the block
// format and the platform defaults.
struct PlatformCase {
  // The fixture stem: <name>.bin is parsed, and <name>.expected.bin and <name>.expected.txt hold
  // the expected written block and dump.
  const char* name;
  // The platform byte that getPlatform must return, including 0xFF for the unknown platform.
  int platform;
  // The expected effective width and height, and getEffectiveDepth(16).
  int width, height, depth16;
  // The expected picks for raw at depths 16 and 32, JPEG at 24, compress at 24, and best.
  int raw16, raw32, jpeg, compress, best;
};

class CapabilityPlatform : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(CapabilityPlatform, ParsesFillsDefaultsDumpsAndWritesTheExpectedBlock) {
  const PlatformCase& c = GetParam();
  const Bytes block = ReadFile(TestData(std::string(c.name) + ".bin"));
  const Bytes expected = ReadFile(TestData(std::string(c.name) + ".expected.bin"));
  // ParseExact puts the fixture in a buffer of its exact size, so the parser cannot read past the
  // fixture's bytes unnoticed.
  const CCapability set = ParseExact(block);

  EXPECT_EQ(set.toBytes(), expected);
  EXPECT_EQ(set.toString(), ReadText(TestData(std::string(c.name) + ".expected.txt")));
  // The block written after defaults were added must still frame correctly, with every length
  // recounted.
  ExpectFramingAgrees(set.toBytes());
  EXPECT_EQ(set.allCapability().getPayloadSize(), static_cast<int>(expected.size()) - 3);
  // Every fixture carries reserved byte 0x5A in its outer record, and parsing and writing keep it.
  EXPECT_EQ(set.allCapability().getReserved(), 0x5A);
  // The flag is set after every fixture's parse, including platform 9, whose written block equals
  // its input in the next test.
  EXPECT_TRUE(set.isPlatformDefaultsApplied());

  EXPECT_EQ(set.getPlatform(), c.platform);
  // Platforms 0 to 4 count as older, and the unknown platform 0xFF counts as newer.
  EXPECT_EQ(set.isOlderPlatform(), c.platform < 5);
  EXPECT_EQ(set.getEffectiveWidth(), c.width);
  EXPECT_EQ(set.getEffectiveHeight(), c.height);
  EXPECT_EQ(set.getEffectiveDepth(16), c.depth16);
  EXPECT_EQ(set.getRawEncoding(16), c.raw16);
  EXPECT_EQ(set.getRawEncoding(32), c.raw32);
  // Depth 8 has no raw encoding on any platform.
  EXPECT_EQ(set.getRawEncoding(8), encoding::kNone);
  EXPECT_EQ(set.getJpegEncoding(24), c.jpeg);
  EXPECT_EQ(set.getCompressEncoding(24), c.compress);
  EXPECT_EQ(set.getBestEncoding(), c.best);
  // The first block record of every fixture: a JPEGALIGNED entry with its own rules.
  EXPECT_EQ(set.supportRectEncoding().getList().front().getCode(), encoding::kJpegAligned);
  EXPECT_EQ(set.getCommonRectMaxW(), 512);
  EXPECT_EQ(set.getCommonAlignPic(), 4);
  // Every fixture's firmware text begins with 'V'.
  EXPECT_EQ(set.getFirmwareVersion().substr(0, 1), "V");

  // A copy is an exact clone: nothing is added to it a second time.
  CCapability copy = set;
  EXPECT_EQ(copy.toBytes(), expected);
  EXPECT_EQ(copy.toString(), set.toString());
  EXPECT_TRUE(copy.isPlatformDefaultsApplied());
  CCapability assigned;
  // Copy assignment must clone just as the copy constructor does.
  assigned = set;
  EXPECT_EQ(assigned.toBytes(), expected);
}

// Encoding codes.
constexpr int kR32 = encoding::kRaw32, kR16 = encoding::kRaw16, kZ = encoding::kZlib,
              kJA = encoding::kJpegAligned, kLZ = encoding::kLzo, kRX = encoding::kRawEx;

// Fixtures: the block gives JPEGALIGNED and RAWEX, a 1280 x 800 panel and a 32-bit frame buffer of
// the same size; platforms 0 to 4 replace the panel with 1024 x 768.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CapabilityPlatform,
    ::testing::Values(
        //              name           pf    w     h   d16  raw16 raw32 jpeg compress best
        PlatformCase{"platform_0", 0, 1024, 768, 16, kR16, kR32, kJA, kZ, kRX},
        PlatformCase{"platform_1", 1, 1024, 768, 16, kR16, kR32, kJA, kZ, kRX},
        PlatformCase{"platform_2", 2, 1024, 768, 16, kR16, kR32, kJA, kZ, kRX},
        PlatformCase{"platform_3", 3, 1024, 768, 16, kR16, kR32, kJA, kLZ, kRX},
        PlatformCase{"platform_4", 4, 1024, 768, 16, kR16, kR32, kJA, kLZ, kRX},
        PlatformCase{"platform_5", 5, 1280, 800, 32, kR16, kRX, kJA, kJA, kRX},
        PlatformCase{"platform_6", 6, 1280, 800, 32, kR16, kRX, kJA, kJA, kRX},
        PlatformCase{"platform_7", 7, 1280, 800, 32, kRX, kRX, kJA, kJA, kRX},
        PlatformCase{"platform_8", 8, 1280, 800, 32, kRX, kRX, kJA, kJA, kRX},
        PlatformCase{"platform_9", 9, 1280, 800, 32, kRX, kRX, kJA, kJA, kRX},
        PlatformCase{"platform_unknown", 0xFF, 1280, 800, 32, kRX, kRX, kJA, kJA, kRX}),
    [](const auto& info) { return std::string(info.param.name); });

// Platform 9's fixture already lists its records in type order, so a parse-and-write round trip
// reproduces the input byte for byte.
TEST(CapabilityFixtures, BlockWithoutDefaultsWritesBackItsOwnBytes) {
  // Platform 9 gets no defaults and its fixture lists the records in type order.
  const Bytes block = ReadFile(TestData("platform_9.bin"));
  EXPECT_EQ(CCapability(block).toBytes(), block);
  // Reads the block from a file path instead of a byte vector.
  EXPECT_EQ(CCapability(TestData("platform_9.bin")).toBytes(), block);
  // A file that cannot be read yields the default set.
  EXPECT_EQ(CCapability(TestData("no_such_file.bin")).toBytes(), CCapability().toBytes());
}

TEST(CapabilityParse, FirstRecordNotTheOuterRecordKeepsTheDefaults) {
  const Bytes block = Client(0);  // a ClientIdentifier where the outer record belongs
  CCapability set = ParseExact(block);
  // The whole block is ignored, and the written bytes equal a default set's.
  EXPECT_EQ(set.toBytes(), CCapability().toBytes());
  EXPECT_FALSE(set.isPlatformDefaultsApplied());
  EXPECT_TRUE(set.isSupportRectWithHeader());
  EXPECT_FALSE(set.isSupportAudioSending());
}

TEST(CapabilityParse, ZeroBlockReadsNoRecord) {
  // 486 zero bytes form an outer record of length 0, so no inner record is read. The platform
  // stays 0xFF, and the defaulting step changes nothing.
  CCapability set = ParseExact(Bytes(486, 0));
  EXPECT_EQ(set.getPlatform(), 0xFF);
  EXPECT_TRUE(set.isPlatformDefaultsApplied());
  EXPECT_EQ(set.toBytes(), CCapability().toBytes());
  // The outer length is recounted as 73 rather than taken from the block's 0.
  EXPECT_EQ(set.allCapability().getPayloadSize(), 73);
}

TEST(CapabilityParse, OlderPlatformWithOnlyItsIdentifier) {
  // With only its identifier, platform 0 gets a 1024 x 768 panel, one frame buffer entry of 1280 x
  // 1024 with colour ID 2, and four rectangle encodings.
  CCapability set = ParseExact(Block({Client(0)}));
  EXPECT_EQ(set.getPanelWidth(), 1024);
  EXPECT_EQ(set.getPanelHeight(), 768);
  ASSERT_EQ(set.framebufferResolution().getList().size(), 1u);
  EXPECT_EQ(set.framebufferResolution().getList()[0], MaxResolution(2, 1280, 1024));
  std::vector<int> codes;
  for (const RectEncoding& e : set.supportRectEncoding().getList()) codes.push_back(e.getCode());
  EXPECT_EQ(codes, (std::vector<int>{kR32, kR16, kZ, encoding::kJpeg}));
  const RectEncoding& first = set.supportRectEncoding().getList()[0];
  // The first default rectangle entry is compared field for field through its written bytes.
  EXPECT_EQ(first.toBytes(), RectEncoding(0, 0, 8, 0, 8, 8, 32, 32, 0, 0, 0, 0).toBytes());
  EXPECT_TRUE(set.isSupportDES());
  EXPECT_FALSE(set.isSupportAES());
  EXPECT_TRUE(set.isSupportInterruptConnection());
}

TEST(CapabilityParse, Platform5MovieFormatsOnlyWhenTheBlockGaveNone) {
  // An audio record that makes the set report audio sending. Platform 5 then switches to
  // rectangles without header.
  const Bytes audio = Record(7, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  CCapability none = ParseExact(Block({Client(5), audio}));
  EXPECT_FALSE(none.isSupportRectWithHeader());
  EXPECT_TRUE(none.isSupportRectWithoutHeader());
  // With no movie record, platform 5 is given five movie formats and VLC sending mode.
  EXPECT_EQ(none.getMovieFormatList().size(), 5u);
  EXPECT_TRUE(none.isSendingModeVLC());

  // A movie record with one format entry. Since the block gave one, the defaults add none.
  const Bytes oneMovie = Record(9, {2, 0, 4, 0, 8, 0, 0x00, 0x05, 0xD0, 0x02, 10, 25, 0, 0});
  CCapability one = ParseExact(Block({Client(5), oneMovie}));
  ASSERT_EQ(one.getMovieFormatList().size(), 1u);
  EXPECT_TRUE(one.isSendingModeVSF());
  EXPECT_TRUE(one.isSupportRectWithHeader());  // no sound: rectangles with header
  EXPECT_FALSE(one.isSupportRectWithoutHeader());
}

TEST(CapabilityParse, SecondRecordOfATypeStands) {
  const Bytes first = Record(4, {8, 0, 0x00, 0x04, 0x00, 0x03, 1, 0, 0x20, 0x03, 0x58, 0x02});
  // A later frame buffer record replaces the earlier one. Its payload is colour ID 1, a zero byte,
  // then 1280 (00 05) and 800 (20 03) little-endian.
  const Bytes second = Record(4, {1, 0, 0x00, 0x05, 0x20, 0x03});
  CCapability set = ParseExact(
      Block({Client(1), Record(3, {0x00, 0x02, 0x00, 0x01, 0, 0}), first,
             Record(3, {0x00, 0x05, 0x20, 0x03, 0, 0}), second}));
  // After the parse, the default entry for colour ID 2 at 1600 x 1200 is appended behind the
  // block's own entry.
  ASSERT_EQ(set.framebufferResolution().getList().size(), 2u);  // the second's entry, then the default
  EXPECT_EQ(set.framebufferResolution().getList()[0], MaxResolution(1, 1280, 800));
  EXPECT_EQ(set.framebufferResolution().getList()[1], MaxResolution(2, 1600, 1200));
  EXPECT_EQ(set.getPanelWidth(), 1024);  // platform 1 defaults overwrite the panel
}

TEST(CapabilityParse, Platform7ChangesOnlyItsFlags) {
  // Platform 7 clears bit 7 of byte 0 (0xFF to 0x7F) and bit 0 of byte 3 (0xFF to 0xFE), keeps
  // bytes 1 and 2, and reads the maximum rectangle size 0x1000 from 00 10.
  const Bytes function = Record(8, {0xFF, 0x03, 0x03, 0xFF, 0x00, 0x10, 0, 0});
  const Bytes mpc = Record(10, {0xFF, 2, 1, 4, 1, 1, 0, 0, 0, 0});
  CCapability set = ParseExact(Block({Client(7), function, mpc}));
  EXPECT_EQ(set.projectorFunction().getByte(0), 0x7F);
  EXPECT_EQ(set.projectorFunction().getByte(1), 0x03);
  EXPECT_EQ(set.projectorFunction().getByte(2), 0x03);
  EXPECT_EQ(set.projectorFunction().getByte(3), 0xFE);
  EXPECT_EQ(set.getMaxRectDataSize(), 0x1000);
  // The MultiPC flag byte loses bit 0: 0xFF becomes 0xFE.
  EXPECT_EQ(set.multiPC().getByte(0), 0xFE);
  // Platform 7 adds no rectangle encodings and keeps the default 800-pixel panel.
  EXPECT_TRUE(set.supportRectEncoding().getList().empty());
  EXPECT_EQ(set.getPanelWidth(), 800);
}

// Each malformed block is parsed from an exact-size buffer, and the written result must still
// frame correctly and copy unchanged.
TEST(CapabilityParse, HostileBlocksStayInsideTheBuffer) {
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {
      {"outer length past the end", {0x00, 0xFF, 0xFF, 0x00, 0x01, 0x04, 0x05}},
      {"inner length past the end", {0x00, 0x08, 0x00, 0x00, 0x05, 0xF0, 7, 7, 7, 7, 7}},
      {"record header cut by the end", {0x00, 0x03, 0x00, 0x00, 0x09, 0x05}},
      {"fixed payload cut by the end", {0x00, 0x05, 0x00, 0x00, 0x03, 0x06, 0x00}},
      {"zero-length lists", Block({Record(4, {}), Record(5, {}), Record(9, {})})},
      {"nested outer records", Block({Record(0, {0, 1, 4, 0, 1}), Record(0, {}), Client(3)})},
      {"unknown types with long lengths", Block({Record(0x80, Bytes(300, 0xEE)), Client(2)})},
      {"only the type byte", {0x00}},
      {"empty", {}},
      {"longer than a message body", Block({Client(1), Record(0x77, Bytes(600, 1))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCapability set = ParseExact(c.block);
    ExpectFramingAgrees(set.toBytes());
    CCapability copy = set;
    EXPECT_EQ(copy.toBytes(), set.toBytes());
  }
  // What the cut records leave.
  EXPECT_EQ(ParseExact(cases[0].block).getPlatform(), 5);
  // The panel record holds one payload byte, which is too short for the 16-bit width, so the width
  // stays 800.
  EXPECT_EQ(ParseExact(cases[3].block).getPanelWidth(), 800);
  // The nested outer records are skipped by their lengths, and the Client(3) after them is still
  // read.
  EXPECT_EQ(ParseExact(cases[5].block).getPlatform(), 3);
  // The unknown 0x80 record is skipped by its 300-byte length, and the identifier after it is
  // read.
  EXPECT_EQ(ParseExact(cases[6].block).getPlatform(), 2);
  // The identifier before the 600-byte unknown record keeps platform 1.
  EXPECT_EQ(ParseExact(cases[9].block).getPlatform(), 1);
}

TEST(CapabilityParse, FullListsRefuseDefaultsThatDoNotFit) {
  std::vector<Bytes> records{Client(0)};
  Bytes eleven;
  for (int i = 0; i < 11; ++i) {
    // Eleven 12-field rectangle entries, enough to fill the list so that none of platform 0's
    // defaults fit.
    const Bytes entry = RectEncoding(7, 6, 16, 16, 16, 16, 16, 16, 0, 0, 0, 0).toBytes();
    eleven.insert(eleven.end(), entry.begin(), entry.end());
  }
  records.push_back(Record(5, eleven));
  CCapability set = ParseExact(Block(records));
  EXPECT_EQ(set.supportRectEncoding().getList().size(), 11u);
  ExpectFramingAgrees(set.toBytes());
  // Adding to the full list is refused, and the count stays 11.
  EXPECT_EQ(set.addRectEncoding(RectEncoding()), 11);
}

// A block read from a file may carry a movie list as long as its 16-bit length allows; the set keeps
// no more than it can write back inside the outer record's 16-bit length.
TEST(CapabilityParse, LongMovieListStillFitsTheOuterLength) {
  // The sending-mode byte and a zero byte, then 5460 entries of 12 bytes each. That is 65522
  // bytes, which with Client(0) and the headers make exactly 65538 = 3 + 0xFFFF bytes.
  Bytes movies{MovieSendingFormat::kVLC, 0};
  for (int i = 0; i < 5460; ++i) {
    const Bytes entry = MovieFormat(MovieFormat::kMPEG2, 0, 1, 0, 720, 576, 80, 30, 1, 0).toBytes();
    movies.insert(movies.end(), entry.begin(), entry.end());
  }
  const Bytes block = Block({Client(0), Record(9, movies)});
  ASSERT_LE(block.size(), 3u + 0xFFFF);
  CCapability set = ParseExact(block);
  EXPECT_FALSE(set.getMovieFormatList().empty());
  // Platform defaults add records to this already maximal block, so the set must drop list entries
  // to keep the outer length within 16 bits.
  ExpectFramingAgrees(set.toBytes());
}

TEST(CapabilitySet, CopyIsAnExactClone) {
  // Platform 0, variation 1, firmware "ABCD"; the defaults give four rectangle encodings.
  CCapability set(0, 1, "ABCD");
  set.setLabel("front");
  // A hand-made identifier record of length 2 (platform 0, variation 1). The copy keeps that
  // payload size.
  set.clientIdentifier().parse(Bytes{0x01, 0x02, 0x00, 0x01, 0, 0});
  const CCapability copy(set);
  EXPECT_EQ(copy.toBytes(), set.toBytes());
  EXPECT_EQ(copy.supportRectEncoding().getList().size(), 4u);
  EXPECT_EQ(copy.clientIdentifier().getPayloadSize(), 2);
  EXPECT_EQ(copy.getLabel(), "front");
  EXPECT_TRUE(copy.isPlatformDefaultsApplied());
}

TEST(CapabilitySet, ClientIdentityAppliesDefaultsOnce) {
  // Platform 3 gets five rectangle encodings, and a second applyPlatformDefaults adds none.
  CCapability set(3, 2, "GX03");
  EXPECT_EQ(set.getFirmwareVersion(), "GX03");
  EXPECT_EQ(set.getVariation(), 2);
  EXPECT_EQ(set.supportRectEncoding().getList().size(), 5u);
  set.applyPlatformDefaults();
  EXPECT_EQ(set.supportRectEncoding().getList().size(), 5u);
  EXPECT_TRUE(set.isSupportStretchJPEG());
  EXPECT_TRUE(set.isSupportAES());
  ExpectFramingAgrees(set.toBytes());
}

TEST(CapabilitySet, AddsKeepTheOuterLengthAndFieldSettersDoNot) {
  CCapability set;
  // A frame buffer entry adds 6 bytes (73 to 79), and a movie format adds 12 (79 to 91).
  EXPECT_EQ(set.addMaxResolution(8, 1024, 768), 1);
  EXPECT_EQ(set.allCapability().getPayloadSize(), 79);
  EXPECT_EQ(set.addMovieFormat(1, 0, 3, 0, 720, 576, 80, 30, 1, 0), 1);
  EXPECT_EQ(set.allCapability().getPayloadSize(), 91);
  set.framebufferResolution().deleteAll();
  // Changing a list directly leaves the stored outer length at 91.
  EXPECT_EQ(set.allCapability().getPayloadSize(), 91);
  // The written block still counts what it holds.
  ExpectFramingAgrees(set.toBytes());
  // The written block recounts: 76 default bytes plus the 12-byte movie entry, with the frame
  // buffer list now empty.
  EXPECT_EQ(set.toBytes().size(), 88u);
  EXPECT_EQ(set.findRecord(11), nullptr);
  // Types without a record, such as 11, give nullptr.
  EXPECT_EQ(set.findRecord(9), &set.movieSendingFormat());
}

TEST(CapabilitySet, EncodingChoice) {
  CCapability set;
  set.addRectEncoding(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  set.addRectEncoding(6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Zlib outranks Raw16 in the best-encoding order. With no Raw32 or extended raw encoding, depth
  // 24 falls back to Raw16, and JPEG at depth 16 falls back to the raw choice.
  EXPECT_EQ(set.getBestEncoding(), kZ);
  EXPECT_EQ(set.getRawEncoding(8), encoding::kNone);
  EXPECT_EQ(set.getRawEncoding(24), kR16);
  EXPECT_EQ(set.getJpegEncoding(16), kR16);
  // A default set lists no rectangle encodings, so every choice is kNone.
  EXPECT_EQ(CCapability().getBestEncoding(), encoding::kNone);
  EXPECT_EQ(CCapability().getRawEncoding(32), encoding::kNone);
}

TEST(CapabilitySet, EffectiveSizeOfNewerPlatforms) {
  struct Case {
    const char* what;
    int panelW, panelH;
    bool entry;
    int entryW, entryH, colorID;
    int width, height, depth24;
  } cases[] = {
      {"matching entry", 1024, 768, true, 1024, 768, 1, 1024, 768, 16},
      {"height differs", 1024, 768, true, 1024, 600, 8, 1024, 600, 32},
      {"width differs", 1280, 768, true, 1024, 768, 8, 800, 768, 32},
      {"empty frame buffer list", 1024, 768, false, 0, 0, 0, 800, 600, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Platform 5 with an empty firmware text, and its panel then overwritten by the case.
    CCapability set(5, 0, "");
    set.panelResolution().setSize(c.panelW, c.panelH);
    if (c.entry) set.addMaxResolution(c.colorID, c.entryW, c.entryH);
    EXPECT_EQ(set.getEffectiveWidth(), c.width);
    EXPECT_EQ(set.getEffectiveHeight(), c.height);
    // Colour ID 1 gives depth 16 and colour ID 8 gives 32. With no entry, depth 24 maps to 32.
    EXPECT_EQ(set.getEffectiveDepth(24), c.depth24);
  }
  CCapability older(2, 0, "");
  // Older platforms map the asked depth directly: 8, 24 and 32 give 32, 16 gives 16, and anything
  // else gives 0.
  EXPECT_EQ(older.getEffectiveDepth(8), 32);
  EXPECT_EQ(older.getEffectiveDepth(16), 16);
  EXPECT_EQ(older.getEffectiveDepth(15), 0);
  EXPECT_TRUE(older.useDataSize(1024, 768));
  EXPECT_TRUE(older.isDifferentDataSize(1280, 1024));
  EXPECT_FALSE(older.isDifferentDataSize(1024, 1024));
  // 16384 is allowed on each side, and 16385 is over.
  EXPECT_TRUE(CCapability::isOverMaxSize(16385, 1));
  EXPECT_FALSE(CCapability::isOverMaxSize(16384, 16384));
}

TEST(CapabilitySet, Dumps) {
  CCapability set;
  set.setLabel("P1");
  std::ostringstream label, records, bytes;
  set.dumpLabel(label);
  set.dumpRecords(records);
  set.dumpBytes(bytes);
  EXPECT_EQ(label.str(), "P1\n");
  // The records dump opens with a blank line, then each header shows the type in hex and a
  // five-digit decimal size.
  EXPECT_EQ(records.str().rfind("\n[type=0x00 size=00073] (AllCapability)\n", 0), 0u);
  EXPECT_NE(records.str().find("\n\n[type=0x0a size=00010] (MultiPC)\n"), std::string::npos);
  // The bytes dump writes one hex byte per line, with a blank line between records.
  EXPECT_EQ(bytes.str().rfind("\n00\n49\n00\n00\n\n01\n04\nff\nff\n00\n00\n\n02\n", 0), 0u);
}

}  // namespace
}  // namespace airhop
