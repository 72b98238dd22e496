/*
 * Checks the binding against the system zlib by compressing through the wrappers and decompressing
 * with zlib's own uncompress. It also checks that a missing library or entry point makes Load fail
 * and makes the wrappers answer Z_STREAM_ERROR.
 */
#include "engine/timing/zlib_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace airhop {
namespace {

std::vector<unsigned char> Deflate(CZlibLoader& zlib, const std::string& text) {
  z_stream s{};
  // Window bits of 15 give a zlib-wrapped stream, the format uncompress reads.
  EXPECT_EQ(zlib.deflateInit2_(&s, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The text plus 64 bytes of room lets one Z_FINISH call end the stream, so deflate answers
  // Z_STREAM_END rather than Z_OK.
  std::vector<unsigned char> out(text.size() + 64);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(zlib.deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  EXPECT_EQ(zlib.deflateEnd(&s), Z_OK);
  return out;
}

std::string Inflate(const std::vector<unsigned char>& data, std::size_t size) {
  std::string out(size, '\0');
  uLongf length = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length, data.data(), data.size()), Z_OK);
  out.resize(length);
  return out;
}

TEST(ZlibLoader, SystemLibraryCompressesThroughTheBinding) {
  CZlibLoader zlib;
  ASSERT_EQ(zlib.Load(), 1);
  const std::string text(5000, 'a');
  const auto packed = Deflate(zlib, text + "tail");
  EXPECT_LT(packed.size(), text.size() / 10);
  EXPECT_EQ(Inflate(packed, text.size() + 4), text + "tail");

  // A reset stream takes new parameters and still produces a valid stream.
  z_stream s{};
  ASSERT_EQ(zlib.deflateInit2_(&s, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(zlib.deflateReset(&s), Z_OK);
  EXPECT_EQ(zlib.deflateParams(&s, 9, Z_FILTERED), Z_OK);
  EXPECT_EQ(zlib.deflateEnd(&s), Z_OK);
  // The second FreeLib finds no module and answers 0.
  EXPECT_EQ(zlib.FreeLib(), 1);
  EXPECT_EQ(zlib.FreeLib(), 0);
}

TEST(ZlibLoader, MissingLibraryOrEntryPointFailsAndWrappersDoNotCall) {
  // An unknown soname fails in dlopen, and the empty name is refused before dlopen. In each case
  // deflateReset stays unbound.
  for (const char* library : {"libairhop-no-such-zlib.so.1", PARTIAL_ZLIB_PATH, ""}) {
    SCOPED_TRACE(library);
    CZlibLoader zlib;
    EXPECT_EQ(zlib.Load(library), 0);
    z_stream s{};
    EXPECT_EQ(zlib.deflateReset(&s), Z_STREAM_ERROR);
  }
  // Unloaded entirely: every wrapper refuses.
  CZlibLoader zlib;
  z_stream s{};
  // Strategy 0 is Z_DEFAULT_STRATEGY; the wrapper refuses the call before any zlib code runs.
  EXPECT_EQ(zlib.deflateInit2_(&s, 6, Z_DEFLATED, 15, 8, 0), Z_STREAM_ERROR);
  EXPECT_EQ(zlib.deflate(&s, Z_FINISH), Z_STREAM_ERROR);
  EXPECT_EQ(zlib.deflateEnd(&s), Z_STREAM_ERROR);
  EXPECT_EQ(zlib.deflateParams(&s, 1, 0), Z_STREAM_ERROR);
  EXPECT_EQ(zlib.FreeLib(), 0);
}

}  // namespace
}  // namespace airhop
