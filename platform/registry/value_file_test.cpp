/*
 * Tests the export-line text of values. Every kind of RegValue is formatted and parsed back byte
 * for byte, and each kind of malformed line is refused. Whole files keep damaged lines and fold
 * repeated names. The REG_SZ and REG_MULTI_SZ converters handle odd, unterminated and embedded-NUL
 * data.
 */
#include "platform/registry/value_file.h"

#include <gtest/gtest.h>

#include "platform/registry/reg_types.h"

namespace airhop::platform {
namespace {

// Takes ints so cases can list bytes such as 0xff, which brace-initialising uint8_t from int
// literals would narrow.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

struct LineCase {
  RegValue value;
  const char* line;
};

TEST(ValueFile, ValuesBecomeExportLinesAndReadBackExactly) {
  // A newline is below 0x20, so this REG_SZ must go to hex.
  std::vector<std::uint8_t> newline_text = RegSzFromUtf8("a\nb");
  std::vector<std::uint8_t> no_terminator = Bytes({0x41, 0x00});
  // A high surrogate D800 with nothing after it, then the NUL; it does not survive UTF-8, so it
  // too stays in hex.
  std::vector<std::uint8_t> lone_surrogate = Bytes({0x00, 0xD8, 0x00, 0x00});
  const LineCase cases[] = {
      {{"Encryption", kRegDword, Bytes({0x1a, 0, 0, 0})}, R"("Encryption"=dword:0000001a)"},
      {{"Big", kRegDword, Bytes({0xff, 0xff, 0xff, 0xff})}, R"("Big"=dword:ffffffff)"},
      {{"AppPath", kRegSz, RegSzFromUtf8("/opt/airhop")}, R"("AppPath"="/opt/airhop")"},
      {{"Quote \"q\" \\", kRegSz, RegSzFromUtf8("C:\\x \"y\"")}, R"("Quote \"q\" \\"="C:\\x \"y\"")"},
      {{"Name", kRegSz, RegSzFromUtf8("Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5")}, "\"Name\"=\"Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\""},
      {{"", kRegSz, RegSzFromUtf8("")}, R"(@="")"},
      {{"Time", kRegBinary, Bytes({0xda, 0x07, 0x0c, 0x00})}, R"("Time"=hex:da,07,0c,00)"},
      {{"Empty", kRegBinary, {}}, R"("Empty"=hex:)"},
      {{"Short", kRegDword, Bytes({1, 2})}, R"("Short"=hex(4):01,02)"},
      {{"Multi", kRegMultiSz, Bytes({0x41, 0, 0, 0, 0, 0})}, R"("Multi"=hex(7):41,00,00,00,00,00)"},
      {{"Q", kRegQword, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}, R"("Q"=hex(b):01,00,00,00,00,00,00,00)"},
      // REG_SZ data that a quoted string would not reproduce byte for byte stays in hex.
      {{"Lines", kRegSz, newline_text}, R"("Lines"=hex(1):61,00,0a,00,62,00,00,00)"},
      {{"NoNul", kRegSz, no_terminator}, R"("NoNul"=hex(1):41,00)"},
      {{"Odd", kRegSz, Bytes({0x41})}, R"("Odd"=hex(1):41)"},
      {{"Lone", kRegSz, lone_surrogate}, R"("Lone"=hex(1):00,d8,00,00)"},
  };
  // Each case fixes the exact line and checks that parsing it gives back the same name, type and
  // bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValueLine(c.value), c.line);
    RegValue back;
    ASSERT_TRUE(ParseValueLine(c.line, &back)) << c.line;
    EXPECT_EQ(back.name, c.value.name) << c.line;
    EXPECT_EQ(back.type, c.value.type) << c.line;
    EXPECT_EQ(back.data, c.value.data) << c.line;
  }
}

TEST(ValueFile, AcceptsShortDwordDigitsAndUpperCaseHex) {
  RegValue v;
  // Fewer than eight digits and upper-case hex are accepted. B in hex(B) is read as the type
  // number 0xb.
  ASSERT_TRUE(ParseValueLine(R"("A"=dword:1A)", &v));
  EXPECT_EQ(v.data, Bytes({0x1a, 0, 0, 0}));
  ASSERT_TRUE(ParseValueLine(R"("B"=hex(B):FF)", &v));
  EXPECT_EQ(v.type, static_cast<std::uint32_t>(kRegQword));
  EXPECT_EQ(v.data, Bytes({0xff}));
}

TEST(ValueFile, RejectsEveryMalformedLine) {
  // Each line fails a different check: digit counts, hex pairs and commas, the parentheses of
  // hex(n), quoting and escapes, control characters, invalid UTF-8, spaces around =, an empty or
  // unquoted name, and unknown forms.
  for (const char* line : {
           R"("A"=dword:123456789)",  // nine digits
           R"("A"=dword:)",
           R"("A"=dword:12g)",
           R"("A"=hex:1)",
           R"("A"=hex:01,)",
           R"("A"=hex:01,,02)",
           R"("A"=hex:0g)",
           R"("A"=hex(123456789):00)",
           R"("A"=hex(:00)",
           R"("A"=hex(1)00)",
           R"("A"="unterminated)",
           R"("A"="x" trailing)",
           R"("A"="bad \q escape")",
           "\"A\"=\"bad utf8 \xff\"",
           "\"A\"=\"tab\there\"",
           R"("A"=)",
           R"("A" = dword:1)",
           R"(""=dword:1)",  // the default value is spelled @
           R"(A=dword:1)",
           R"("A)",
           R"("A"=qword:1)",
       }) {
    RegValue v;
    EXPECT_FALSE(ParseValueLine(line, &v)) << line;
  }
}

TEST(ValueFile, DamagedLinesAreKeptAndTheRestIsRead) {
  ValueFile file = ParseValueFile(
      "\"One\"=dword:00000001\r\n"
      "; a comment\n"
      "\n"
      "\"Broken\"=dword:xyz\n"
      "\"two\"=\"first\"\n"
      "\"TWO\"=\"second\"\n"
      "garbage without newline");
  // The broken dword is the fourth line, counting the comment and blank lines. The last line has
  // no newline and is still kept.
  EXPECT_EQ(file.first_bad_line, 4u);
  EXPECT_EQ(file.bad_lines, (std::vector<std::string>{"\"Broken\"=dword:xyz", "garbage without newline"}));
  ASSERT_EQ(file.values.size(), 2u);
  ASSERT_NE(file.Find("one"), nullptr);
  // A repeated name keeps the spelling of its first line and the data of its last.
  ASSERT_NE(file.Find("Two"), nullptr);
  // TWO came last but two's spelling stays while its data is replaced.
  EXPECT_EQ(file.Find("Two")->name, "two");
  EXPECT_EQ(Utf8FromRegSz(file.Find("Two")->data), "second");

  // Writing and parsing again keeps the damaged lines as they were.
  ValueFile again = ParseValueFile(FormatValueFile(file));
  EXPECT_EQ(again.bad_lines, file.bad_lines);
  EXPECT_EQ(again.values.size(), 2u);
}

// Many distinct names and repeats far apart, spelled in other cases: every name is one value, with
// the spelling of its first line and the data of its last.
TEST(ValueFile, ManyValuesWithRepeatsFarApartFoldToOneEach) {
  constexpr int kValues = 20000;
  std::string text;
  for (int i = 0; i < kValues; ++i) text += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
  // Repeats of the first and the last name follow all 20000 lines, with other case spellings, then
  // one new name, Value.
  text += "\"VALUE0\"=dword:00000002\n\"value19999\"=hex:07\n\"Value\"=dword:00000003\n";
  const ValueFile file = ParseValueFile(text);
  EXPECT_EQ(file.first_bad_line, 0u);
  // The two repeats add nothing; only Value adds one.
  ASSERT_EQ(file.values.size(), static_cast<std::size_t>(kValues) + 1);
  EXPECT_EQ(file.values.front().name, "Value0");
  // VALUE0 replaced data 01 with 02 but not the spelling Value0.
  EXPECT_EQ(file.values.front().data, Bytes({2, 0, 0, 0}));
  ASSERT_NE(file.Find("VALUE19999"), nullptr);
  EXPECT_EQ(file.Find("VALUE19999")->name, "Value19999");
  // A repeat may change the type: hex:07 turns a dword into REG_BINARY.
  EXPECT_EQ(file.Find("VALUE19999")->type, static_cast<std::uint32_t>(kRegBinary));
  EXPECT_EQ(file.Find("Value12345")->data, Bytes({1, 0, 0, 0}));
  EXPECT_EQ(file.values.back().name, "Value");
}

TEST(ValueFile, Utf8FromRegSzStopsAtNulAndIgnoresAnOddByte) {
  // 43 00 after the NUL is ignored; in the second case the odd 42 is dropped.
  EXPECT_EQ(Utf8FromRegSz(Bytes({0x41, 0, 0x42, 0, 0, 0, 0x43, 0})), "AB");
  EXPECT_EQ(Utf8FromRegSz(Bytes({0x41, 0, 0x42})), "A");
  EXPECT_EQ(Utf8FromRegSz({}), "");
  EXPECT_EQ(RegSzFromUtf8("ab").size(), 6u);  // (characters + 1) x 2
}

TEST(ValueFile, MultiSzHoldsAListAndReadsOneWrittenWithoutItsEnd) {
  const std::vector<std::string> argv = {"/opt/airhop/KVP_AHSA", "-Service", "\u00e9"};
  const auto data = RegMultiSzFromUtf8(argv);
  // Each string's UTF-16 length with its NUL (20 + 1, 8 + 1, 1 + 1), then one closing NUL, two
  // bytes each: 66 bytes.
  EXPECT_EQ(data.size(), (21u + 9 + 2 + 1) * 2);
  EXPECT_EQ(Utf8FromRegMultiSz(data), argv);
  // An empty list is written as a single NUL and reads back as no strings.
  EXPECT_TRUE(Utf8FromRegMultiSz(RegMultiSzFromUtf8({})).empty());
  // Written by hand: one string with its NUL but no closing NUL, then one without any.
  const std::vector<std::uint8_t> loose = {'a', 0, 0, 0, 'b', 0};
  // Reading does not need the closing NUL: "b" at the end of the data still counts.
  EXPECT_EQ(Utf8FromRegMultiSz(loose), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace airhop::platform
