// Loads the built Vok.so by path and binds its four names, as the engine and the peer do.
#include <dlfcn.h>
#include <gtest/gtest.h>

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

struct ImageCase {
  const char* name;
  int width;
  int height;
  std::function<std::uint8_t(int x, int y, int byte)> pixel;
};

std::mt19937 rng(7);

const ImageCase kImages[] = {
    {"one_pixel", 1, 1, [](int, int, int b) { return std::uint8_t(0x40 + b); }},
    {"flat", 300, 20, [](int, int, int) { return std::uint8_t(0xEE); }},
    {"gradient", 257, 9, [](int x, int y, int b) { return std::uint8_t(x * 3 + y * 5 + b); }},
    {"noise", 131, 17, [](int, int, int) { return std::uint8_t(rng()); }},
    {"vertical_stripes", 200, 30, [](int x, int, int b) { return std::uint8_t((x % 7) * 30 + b); }},
    {"text_like", 129, 40,
     [](int x, int y, int b) { return ((x / 3 + y / 5) % 11 == 0) ? std::uint8_t(0) : std::uint8_t(0xFF - b); }},
};

TEST_F(VokLibrary, RoundTripsEveryImageAtBothDepthsWithinTheBound) {
  EXPECT_EQ(version_(), 0x00010000);
  for (const ImageCase& img : kImages) {
    for (int bpp : {24, 32}) {
      SCOPED_TRACE(std::string(img.name) + " bpp " + std::to_string(bpp));
      const int c = bpp / 8;
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(img.width) * img.height * c);
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          for (int b = 0; b < c; ++b) pixels[(static_cast<std::size_t>(y) * img.width + x) * c + b] = img.pixel(x, y, b);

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

TEST_F(VokLibrary, CompressesFlatAndRepeatedContent) {
  // A flat 300 x 20 image: the first pixel is a literal (its prediction is 0), every other pixel is
  // covered by runs of at most 128: row 0 = predictor + literal (1 + 4) + 3 runs, later rows 1 + 3.
  std::vector<std::uint8_t> flat(300 * 20 * 4, 0x11);
  EXPECT_EQ(Encode(300, 20, 32, flat).size(), std::size_t(VOKV_HEADER_SIZE + (1 + 5 + 3) + 19 * (1 + 3)));
}

TEST_F(VokLibrary, EncoderRejectsBadArguments) {
  std::vector<std::uint8_t> in(64 * 4), out(1024);
  EXPECT_EQ(enc_(4, 4, in.data(), out.data(), 0, 16), 0);
  EXPECT_EQ(enc_(4, 4, in.data(), out.data(), 1, 32), 0);
  EXPECT_EQ(enc_(0, 4, in.data(), out.data(), 0, 32), 0);
  EXPECT_EQ(enc_(4, -1, in.data(), out.data(), 0, 32), 0);
  EXPECT_EQ(enc_(4, 4, nullptr, out.data(), 0, 32), 0);
}

TEST_F(VokLibrary, DecoderRejectsDamagedStreams) {
  std::vector<std::uint8_t> pixels(20 * 6 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 37);
  const std::vector<std::uint8_t> good = Encode(20, 6, 24, pixels);
  ASSERT_GT(good.size(), 0u);

  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"bad magic", [](auto& s) { s[0] = 'X'; }},
      {"bad version", [](auto& s) { s[4] = 2; }},
      {"bad depth", [](auto& s) { s[5] = 16; }},
      {"zero width", [](auto& s) { std::memset(&s[8], 0, 4); }},
      {"huge height", [](auto& s) { s[15] = 0x7F; }},
      {"bad predictor", [](auto& s) { s[VOKV_HEADER_SIZE] = 2; }},
      {"token past row end", [](auto& s) { s[VOKV_HEADER_SIZE + 1] = 0xFF; }},
      {"truncated", [](auto& s) { s.pop_back(); }},
      {"trailing byte", [](auto& s) { s.push_back(0); }},
      {"header only", [](auto& s) { s.resize(VOKV_HEADER_SIZE); }},
      {"short header", [](auto& s) { s.resize(10); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> s = good;
    d.apply(s);
    std::vector<std::uint8_t> out(pixels.size());
    EXPECT_EQ(dec_(s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size())), 0);
  }
  // Too little room is refused before anything is written.
  std::vector<std::uint8_t> small(pixels.size() - 1, 0xAB);
  EXPECT_EQ(dec_(good.data(), static_cast<int>(good.size()), small.data(), static_cast<int>(small.size())), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(pixels.size() - 1, 0xAB));
}

}  // namespace
