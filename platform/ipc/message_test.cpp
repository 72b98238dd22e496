#include "platform/ipc/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace airhop::platform::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sample() {
  const Bytes payload = {1, 2, 3};
  MessageWriter w(Kind::kRequest, 3, 77);
  w.U32(0x0D010102).Bytes(payload).I32(-5).U64(0x1122334455667788ull).Text("AHNdisprot").Text("");
  EXPECT_TRUE(w.ok());
  return w.bytes();
}

TEST(IpcMessageTest, FieldsComeBackInOrderWithTheirTypes) {
  const Bytes packet = Sample();
  Message m;
  ASSERT_EQ(Parse(packet, &m), ParseResult::kOk);
  EXPECT_EQ(m.kind, Kind::kRequest);
  EXPECT_EQ(m.method, 3u);
  EXPECT_EQ(m.sequence, 77u);

  FieldReader r(m);
  std::uint32_t oid = 0;
  Bytes data;
  std::int32_t size = 0;
  std::uint64_t wide = 0;
  std::string text, empty = "x";
  EXPECT_TRUE(r.U32(&oid) && r.Bytes(16, &data) && r.I32(&size) && r.U64(&wide) && r.Text(255, &text) &&
              r.Text(0, &empty) && r.End());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(oid, 0x0D010102u);
  EXPECT_EQ(data, (Bytes{1, 2, 3}));
  EXPECT_EQ(size, -5);
  EXPECT_EQ(wide, 0x1122334455667788ull);
  EXPECT_EQ(text, "AHNdisprot");
}

TEST(IpcMessageTest, AReaderRefusesWhatTheMethodDoesNotTake) {
  const Bytes packet = Sample();
  Message m;
  ASSERT_EQ(Parse(packet, &m), ParseResult::kOk);
  std::uint32_t u = 0;
  std::int32_t i = 0;
  Bytes data;
  {
    FieldReader r(m);  // a field of another type
    EXPECT_FALSE(r.I32(&i));
    EXPECT_FALSE(r.U32(&u));  // and everything after it
  }
  {
    FieldReader r(m);  // bytes longer than the method allows
    EXPECT_TRUE(r.U32(&u));
    EXPECT_FALSE(r.Bytes(2, &data));
  }
  {
    FieldReader r(m);  // fields left over
    EXPECT_TRUE(r.U32(&u));
    EXPECT_FALSE(r.End());
  }
  {
    Message empty;
    FieldReader r(empty);  // a field missing
    EXPECT_FALSE(r.U32(&u));
  }
}

TEST(IpcMessageTest, MalformedPacketsAreRejectedWhole) {
  const Bytes good = Sample();
  struct Case {
    const char* what;
    Bytes packet;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes cut = good;
  cut.pop_back();
  // A u32 field that claims 3 bytes, with the rest of the packet adjusted so only the length lies.
  MessageWriter w(Kind::kRequest, 1, 1);
  w.U32(7);
  Bytes short_u32 = w.bytes();
  short_u32[kHeaderBytes + 1] = 3;
  short_u32.pop_back();
  MessageWriter t(Kind::kRequest, 1, 1);
  t.Text("ab");
  Bytes nul_text = t.bytes();
  nul_text.back() = 0;

  const Case cases[] = {
      {"empty", {}},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 10)},
      {"wrong magic", with(0, 'X')},
      {"unknown kind", with(6, 9)},
      {"more fields than allowed", with(20, static_cast<std::uint8_t>(kMaxFields + 1))},
      {"more fields than present", with(20, 7)},
      {"reserved bits set", with(22, 1)},
      {"unknown field type", with(kHeaderBytes, 42)},
      {"a field running past the end", cut},
      {"bytes after the last field", trailing},
      {"a u32 of the wrong length", short_u32},
      {"text with a NUL", nul_text},
      {"larger than the maximum", Bytes(kMaxMessageBytes + 1, 0)},
  };
  for (const Case& c : cases) {
    Message m;
    EXPECT_EQ(Parse(c.packet, &m), ParseResult::kMalformed) << c.what;
    EXPECT_TRUE(m.fields.empty()) << c.what;
  }
}

TEST(IpcMessageTest, AnotherVersionIsReportedWithItsHeaderSoItCanBeAnswered) {
  Bytes packet = Sample();
  packet[4] = 2;
  Message m;
  ASSERT_EQ(Parse(packet, &m), ParseResult::kUnsupportedVersion);
  EXPECT_EQ(m.version, 2);
  EXPECT_EQ(m.method, 3u);
  EXPECT_EQ(m.sequence, 77u);
  EXPECT_TRUE(m.fields.empty());
}

TEST(IpcMessageTest, AWriterNeverProducesAnOversizedOrInvalidMessage) {
  MessageWriter big(Kind::kReply, 1, 1);
  big.Bytes(Bytes(kMaxMessageBytes - kHeaderBytes - 5, 0));
  EXPECT_TRUE(big.ok());
  EXPECT_EQ(big.bytes().size(), kMaxMessageBytes);
  Message m;
  EXPECT_EQ(Parse(big.bytes(), &m), ParseResult::kOk);
  big.U32(1);
  EXPECT_FALSE(big.ok());

  MessageWriter many(Kind::kReply, 1, 1);
  for (std::size_t i = 0; i <= kMaxFields; ++i) many.U32(0);
  EXPECT_FALSE(many.ok());

  MessageWriter nul(Kind::kReply, 1, 1);
  nul.Text(std::string("a\0b", 3));
  EXPECT_FALSE(nul.ok());

  // A reply that went wrong can be turned into a bare status.
  nul.ClearFields();
  nul.set_status(Status::kRefused);
  EXPECT_TRUE(nul.ok());
  ASSERT_EQ(Parse(nul.bytes(), &m), ParseResult::kOk);
  EXPECT_EQ(m.status, Status::kRefused);
  EXPECT_TRUE(m.fields.empty());
}

}  // namespace
}  // namespace airhop::platform::ipc
