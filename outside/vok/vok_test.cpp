// Loads the built Vok.so by path and binds its four names, as the engine and the peer do.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "outside/vok/vok.h"
#include "tests/support/temp_sysroot.h"

namespace {

using EncFn = decltype(&VokvEnc);
using DecFn = decltype(&VokvDec);
using InfoFn = decltype(&VokvGetImageInfo);
using VersionFn = decltype(&VokvGetVersion);

// Each test loads Vok.so from BinDir afresh; RTLD_NOW makes unresolved symbols fail at dlopen, and
// the ASSERTs in SetUp end the test before any null function pointer is called.
class VokLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (airhop::testing::BinDir() / "Vok.so").string();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    enc_ = reinterpret_cast<EncFn>(dlsym(handle_, "VokvEnc"));
    dec_ = reinterpret_cast<DecFn>(dlsym(handle_, "VokvDec"));
    info_ = reinterpret_cast<InfoFn>(dlsym(handle_, "VokvGetImageInfo"));
    version_ = reinterpret_cast<VersionFn>(dlsym(handle_, "VokvGetVersion"));
    ASSERT_TRUE(enc_ && dec_ && info_ && version_);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // The buffer is sized to the bound and then trimmed to the returned length, so a refused encode
  // (0) yields an empty vector, which the tests catch with ASSERT_GT.
  std::vector<std::uint8_t> Encode(int w, int h, int bpp, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(VOKV_MAX_ENCODED_SIZE(w, h, bpp)));
    const int n = enc_(w, h, pixels.data(), out.data(), 0, bpp);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  void* handle_ = nullptr;
  EncFn enc_ = nullptr;
  DecFn dec_ = nullptr;
  InfoFn info_ = nullptr;
  VersionFn version_ = nullptr;
};

// `pixel` returns byte `byte` of pixel (x, y); Draw calls it for byte 0 up to bpp/8 - 1, so a case
// serves both depths.
struct ImageCase {
  const char* name;
  int width;
  int height;
  std::function<std::uint8_t(int x, int y, int byte)> pixel;
};

// Fixed seed so failures repeat; the "noise" case and the noise test draw from this one generator,
// so their bytes depend on the order of calls, and the 24- and 32-bit noise images differ.
std::mt19937 rng(7);

// Dark strokes with soft edges on a light ground: the few colours of anti-aliased screen text.
std::uint8_t TextPixel(int x, int y, int b) {
  // Cells are 9 x 18 pixels and the glyph number (0 to 4) picks the stroke columns; glyph 0 stays
  // blank. Example: x = 13, y = 3 gives gx 4, gy 3, glyph (1*7 + 0) % 5 = 2, and gx == 2 + 2 % 3,
  // so level 3; x = 14 gives gx 5 == 3 + 2, level 1 + 0 = 1.
  static const std::uint8_t kLevels[4][3] = {{0xFA, 0xFA, 0xFA}, {0xB0, 0xA8, 0xA0}, {0x60, 0x58, 0x50}, {0x20, 0x20, 0x20}};
  const int gx = x % 9, gy = y % 18, glyph = (x / 9 * 7 + y / 18 * 3) % 5;
  int level = 0;
  if (gy >= 3 && gy < 15 && glyph != 0) {
    if (gx == 2 + glyph % 3) level = 3;
    else if (gx == 3 + glyph % 3) level = 1 + glyph % 2;
    else if (gy == 8 && gx > 1 && gx < 7 && glyph > 2) level = 3;
  }
  // `b % 3` makes the fourth byte at 32 bits repeat byte 0.
  return kLevels[level][b % 3];
}

// Pixels are stored row by row with bpp/8 bytes each, so byte b of (x, y) sits at (y * width + x)
// * c + b.
std::vector<std::uint8_t> Draw(const ImageCase& img, int bpp) {
  const int c = bpp / 8;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(img.width) * img.height * c);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int b = 0; b < c; ++b) pixels[(static_cast<std::size_t>(y) * img.width + x) * c + b] = img.pixel(x, y, b);
  return pixels;
}

const ImageCase kImages[] = {
    {"one_pixel", 1, 1, [](int, int, int b) { return std::uint8_t(0x40 + b); }},
    {"one_column", 1, 40, [](int, int y, int b) { return std::uint8_t(y / 3 * 20 + b); }},
    {"one_row", 77, 1, [](int x, int, int b) { return std::uint8_t(x / 5 * 9 + b); }},
    {"flat", 300, 20, [](int, int, int) { return std::uint8_t(0xEE); }},
    {"gradient", 257, 9, [](int x, int y, int b) { return std::uint8_t(x * 3 + y * 5 + b); }},
    {"noise", 131, 17, [](int, int, int) { return std::uint8_t(rng()); }},
    {"vertical_stripes", 200, 30, [](int x, int, int b) { return std::uint8_t((x % 7) * 30 + b); }},
    {"text", 180, 36, TextPixel},
    // More colours than the cache holds, repeating, and a fourth byte that is not always 0.
    {"many_colours_fourth_byte", 64, 64,
     [](int x, int y, int b) { return b == 3 ? std::uint8_t((x / 16 + y) % 3) : std::uint8_t(((x / 4 + y / 4) % 23) * 11 + b); }},
};

// The decode target starts filled with 0x5A, so a byte the decoder skips shows up as a mismatch;
// the decoder must return the pixel byte count.
TEST_F(VokLibrary, RoundTripsEveryImageAtBothDepthsWithinTheBound) {
  EXPECT_EQ(version_(), 0x00020000);
  for (const ImageCase& img : kImages) {
    for (int bpp : {24, 32}) {
      SCOPED_TRACE(std::string(img.name) + " bpp " + std::to_string(bpp));
      const std::vector<std::uint8_t> pixels = Draw(img, bpp);
      const std::vector<std::uint8_t> stream = Encode(img.width, img.height, bpp, pixels);
      ASSERT_GT(stream.size(), 0u);
      EXPECT_LE(static_cast<long long>(stream.size()), VOKV_MAX_ENCODED_SIZE(img.width, img.height, bpp));

      int w = 0, h = 0, depth = 0;
      ASSERT_EQ(info_(stream.data(), static_cast<int>(stream.size()), &w, &h, &depth), 1);
      EXPECT_EQ(w, img.width);
      EXPECT_EQ(h, img.height);
      EXPECT_EQ(depth, bpp);

      std::vector<std::uint8_t> back(pixels.size(), 0x5A);
      ASSERT_EQ(dec_(stream.data(), static_cast<int>(stream.size()), back.data(), static_cast<int>(back.size())),
                static_cast<int>(pixels.size()));
      EXPECT_EQ(back, pixels);
    }
  }
}

// Byte 4 of the stream tells the codings apart: 2 for context coding and 1 for rows, as
// RowStream's header shows.
TEST_F(VokLibrary, ScreenContentIsContextCodedAndSmall) {
  // Bytes per pixel that the context coding keeps screen content under; the row coding needs
  // several times more for text (about 0.4).
  struct Expect {
    const char* name;
    double maxBytesPerPixel;
  };
  // For "text", 180 x 36 = 6480 pixels at 0.12 allow under 778 bytes after the header.
  const Expect expects[] = {{"flat", 0.01}, {"vertical_stripes", 0.05}, {"text", 0.12}};
  for (const Expect& e : expects) {
    const ImageCase& img = *std::find_if(std::begin(kImages), std::end(kImages),
                                         [&](const ImageCase& i) { return std::string(i.name) == e.name; });
    for (int bpp : {24, 32}) {
      SCOPED_TRACE(std::string(e.name) + " bpp " + std::to_string(bpp));
      const std::vector<std::uint8_t> stream = Encode(img.width, img.height, bpp, Draw(img, bpp));
      ASSERT_GT(stream.size(), std::size_t(VOKV_HEADER_SIZE));
      EXPECT_EQ(stream[4], 2);
      // The header is left out of the count, so the bound measures only the coded pixels.
      EXPECT_LT(double(stream.size() - VOKV_HEADER_SIZE) / (img.width * img.height), e.maxBytesPerPixel);
    }
  }
}

// The image is 96 x 40 pixels at 24 bits, drawn straight from rng; the encoder must pick coding 1,
// and the result must still round-trip exactly.
TEST_F(VokLibrary, NoiseFallsBackToRowsWithinTheBound) {
  // 24-bit noise costs the context coding a little more than the row coding's bound allows.
  std::vector<std::uint8_t> noise(96 * 40 * 3);
  for (auto& b : noise) b = std::uint8_t(rng());
  const std::vector<std::uint8_t> stream = Encode(96, 40, 24, noise);
  ASSERT_GT(stream.size(), 0u);
  EXPECT_EQ(stream[4], 1);
  std::vector<std::uint8_t> back(noise.size());
  ASSERT_EQ(dec_(stream.data(), static_cast<int>(stream.size()), back.data(), static_cast<int>(back.size())),
            static_cast<int>(noise.size()));
  EXPECT_EQ(back, noise);
}

// 3 x 2 pixels at 24 bits in rows: row 0 left-predicted (a literal of two pixels, a run of one),
// row 1 up-predicted (a run of two, a literal of one).
std::vector<std::uint8_t> RowStream() {
  // Header: magic, coding 1 (rows), depth 24, two zero bytes, then width 3 and height 2 as
  // little-endian 32-bit values.
  std::vector<std::uint8_t> s = {'V', 'O', 'K', '1', 1, 24, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
  // Traced against `want`: predictor 0 (left), token 0x01 = literal of 2 pixels with residuals
  // 10,20,30 and 1,1,1, then 0x80 = run of 1 repeating 11,21,31. Row 1: predictor 1 (up), 0x81 =
  // run of 2 copying the row above, 0x00 = literal of 1 with residuals 5,0,0xFF, giving 16,21,30
  // modulo 256.
  const std::uint8_t body[] = {0, 0x01, 10, 20, 30, 1, 1, 1, 0x80, 1, 0x81, 0x00, 5, 0, 0xFF};
  s.insert(s.end(), std::begin(body), std::end(body));
  return s;
}

TEST_F(VokLibrary, DecodesStreamsInRows) {
  const std::vector<std::uint8_t> s = RowStream();
  // 3 x 2 pixels x 3 bytes = 18, exactly the room the stream needs.
  std::vector<std::uint8_t> out(18);
  ASSERT_EQ(dec_(s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size())), 18);
  const std::vector<std::uint8_t> want = {10, 20, 30, 11, 21, 31, 11, 21, 31,  // row 0
                                          10, 20, 30, 11, 21, 31, 16, 21, 30};
  EXPECT_EQ(out, want);
}

// Each call is refused with 0: depth 16, a fourth argument of 1, zero width, negative height and
// null pixels.
TEST_F(VokLibrary, EncoderRejectsBadArguments) {
  std::vector<std::uint8_t> in(64 * 4), out(1024);
  EXPECT_EQ(enc_(4, 4, in.data(), out.data(), 0, 16), 0);
  EXPECT_EQ(enc_(4, 4, in.data(), out.data(), 1, 32), 0);
  EXPECT_EQ(enc_(0, 4, in.data(), out.data(), 0, 32), 0);
  EXPECT_EQ(enc_(4, -1, in.data(), out.data(), 0, 32), 0);
  EXPECT_EQ(enc_(4, 4, nullptr, out.data(), 0, 32), 0);
}

// Every damage is applied to a fresh copy; `coded` is checked to be context-coded so those cases
// reach that decoder, and `rows` covers the row decoder.
TEST_F(VokLibrary, DecoderRejectsDamagedStreams) {
  const std::vector<std::uint8_t> pixels = Draw({"text", 30, 20, TextPixel}, 24);
  const std::vector<std::uint8_t> coded = Encode(30, 20, 24, pixels);
  ASSERT_GT(coded.size(), std::size_t(VOKV_HEADER_SIZE));
  ASSERT_EQ(coded[4], 2);
  const std::vector<std::uint8_t> rows = RowStream();

  struct Damage {
    const char* name;
    const std::vector<std::uint8_t>* stream;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"bad magic", &coded, [](auto& s) { s[0] = 'X'; }},
      {"bad version", &coded, [](auto& s) { s[4] = 3; }},
      {"bad depth", &coded, [](auto& s) { s[5] = 16; }},
      {"zero width", &coded, [](auto& s) { std::memset(&s[8], 0, 4); }},
      {"huge height", &coded, [](auto& s) { s[15] = 0x7F; }},
      {"first coded byte not 0", &coded, [](auto& s) { s[VOKV_HEADER_SIZE] = 1; }},
      {"truncated", &coded, [](auto& s) { s.pop_back(); }},
      {"trailing byte", &coded, [](auto& s) { s.push_back(0); }},
      {"header only", &coded, [](auto& s) { s.resize(VOKV_HEADER_SIZE); }},
      {"short header", &coded, [](auto& s) { s.resize(10); }},
      {"rows: bad predictor", &rows, [](auto& s) { s[VOKV_HEADER_SIZE] = 2; }},
      {"rows: token past row end", &rows, [](auto& s) { s[VOKV_HEADER_SIZE + 1] = 0x03; }},
      {"rows: truncated", &rows, [](auto& s) { s.pop_back(); }},
      {"rows: trailing byte", &rows, [](auto& s) { s.push_back(0); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> s = *d.stream;
    d.apply(s);
    std::vector<std::uint8_t> out(pixels.size());
    EXPECT_EQ(dec_(s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size())), 0);
  }
  // Too little room is refused before anything is written.
  std::vector<std::uint8_t> small(pixels.size() - 1, 0xAB);
  EXPECT_EQ(dec_(coded.data(), static_cast<int>(coded.size()), small.data(), static_cast<int>(small.size())), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(pixels.size() - 1, 0xAB));
}

}  // namespace
