/*
 * Tests the rectangle encoder end to end. Each case paints a CDib with a synthetic pattern, has
 * CRectEncoder write a frame into a CSendDataBuffer, then parses it back with ParseFrame. It then
 * checks each rectangle's control code, position, size and decoded pixels. The fixture opens the
 * Vok library once per suite and builds a compressor channel, zlib loader, 16 MiB send buffer and
 * inflate stream per test, and Encoder() makes a fresh encoder over those shared objects.
 * Lossless() undoes LZO, Vok and zlib so payloads can be compared with Pixels(), while To24 and
 * JpegSize give the expected 24-bit bytes and JPEG dimensions. Other cases cover fallbacks:
 * compressor faults, a broken zlib, the frame's rectangle count, buffer limits, the resend sink
 * and the dropped list.
 */
#include "engine/encoding/rect_encoder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/compressor/compress_process.h"
#include "engine/encoding/stream_format.h"
#include "engine/encoding/testing/frame_parser.h"
#include "engine/support/dib.h"
#include "engine/support/send_data_buffer.h"
#include "engine/timing/zlib_loader.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RECT;
using testing::ParsedFrame;
using testing::ParsedRect;
using testing::ParseFrame;

using VokDecFn = int (*)(const unsigned char*, int, unsigned char*, int);

// Picture classes that steer the natural-image test: text and stripes have few distinct values,
// photo and noise many.
enum class Kind { kText, kStripes, kPhoto, kNoise };

// Text: white with sparse dark strokes. Stripes: bands of colour. Photo: smooth colours, many distinct values. Noise: random.
void Paint(CDib& img, Kind kind) {
  // Noise comes from a linear congruential generator restarted at 99 on each call, so repainting
  // gives the same noise; the top byte of each step is used.
  std::uint32_t s = 99;
  const int bytes = img.GetBytesPerPixel();
  for (int y = 0; y < img.GetHeight(); ++y) {
    for (int x = 0; x < img.GetWidth(); ++x) {
      std::uint8_t* p = img.Row(y) + x * bytes;
      for (int b = 0; b < bytes; ++b) {
        std::uint8_t v;
        switch (kind) {
          // All bytes of a pixel get the same value, so text is grey: dark 0x10 where x / 2 + y /
          // 3 is a multiple of 9, else 0xF0; for example (0,0) is dark and (2,0) light.
          case Kind::kText: v = ((x / 2 + y / 3) % 9 == 0) ? 0x10 : 0xF0; break;
          // Bands five rows high whose value wraps modulo 256 as y grows; for example rows 30 to
          // 34 give 240 + b.
          case Kind::kStripes: v = static_cast<std::uint8_t>((y / 5) * 40 + b); break;
          case Kind::kPhoto: v = static_cast<std::uint8_t>(x * (b + 1) + y * 2 + ((x * 7 + y * 13) % 5)); break;
          case Kind::kNoise: v = static_cast<std::uint8_t>((s = s * 1664525 + 1013904223) >> 24); break;
        }
        p[b] = v;
      }
    }
  }
}

// The rectangle's pixels as the encoders copy them.
std::vector<std::uint8_t> Pixels(const CDib& img, const RECT& r, int rowStep = 1) {
  // Copies whole rows; with rowStep 2 only rows top, top + 2 and so on are taken, which is how the
  // LZOEx expectations below are built.
  std::vector<std::uint8_t> out;
  // Row length in bytes is width times bytes per pixel, for example 40 pixels at 32 bits give 160.
  const std::size_t row = std::size_t(r.right - r.left) * img.GetBytesPerPixel();
  for (int y = r.top; y < r.bottom; y += rowStep) {
    const std::uint8_t* p = img.Row(y) + std::size_t(r.left) * img.GetBytesPerPixel();
    out.insert(out.end(), p, p + row);
  }
  return out;
}

// Builds the 24-bit blue, green, red bytes expected for RAW24 and for Vok of 16-bit pixels: 32-bit
// pixels drop their fourth byte, and 16-bit pixels are read little-endian with each field shifted
// to the top of its byte.
std::vector<std::uint8_t> To24(const std::vector<std::uint8_t>& px, int bpp) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < px.size(); i += bpp / 8) {
    if (bpp == 32) {
      out.insert(out.end(), {px[i], px[i + 1], px[i + 2]});
    } else {
      // The low 5 bits are blue, the next 6 green and the top 5 red, so the word 0xFFFF gives blue
      // 0xF8, green 0xFC, red 0xF8.
      const unsigned v = px[i] | px[i + 1] << 8;
      out.insert(out.end(), {std::uint8_t((v & 31) << 3), std::uint8_t((v >> 3) & 0xFC), std::uint8_t((v >> 8) & 0xF8)});
    }
  }
  return out;
}

// Width and height from a baseline JPEG's SOF0 marker; {0, 0} when it has none.
std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& j) {
  // The data must start with the SOI marker FF D8 and end with EOI FF D9, or the size is {0, 0}.
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8 || j[j.size() - 2] != 0xFF || j.back() != 0xD9) return {0, 0};
  // Walks the marker segments: each is FF, a marker byte and a big-endian length that counts
  // itself but not the two marker bytes, so the next segment starts at i + 2 + len. The i + 9
  // bound keeps the SOF0 reads up to j[i + 8] in range.
  for (std::size_t i = 2; i + 9 < j.size();) {
    if (j[i] != 0xFF) return {0, 0};
    const int marker = j[i + 1];
    const std::size_t len = j[i + 2] << 8 | j[i + 3];
    // In SOF0 the length is followed by one precision byte, then height and width, both
    // big-endian; the pair is returned width first.
    if (marker == 0xC0) return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    i += 2 + len;
  }
  return {0, 0};
}

class RectEncoderTest : public ::testing::Test {
 protected:
  // Runs once per suite: the Vok library stays open for every test, and LZO is initialised before
  // any decompress call in Lossless.
  static void SetUpTestSuite() {
    vok_ = dlopen((testing::BinDir() / "Vok.so").c_str(), RTLD_NOW);
    ASSERT_NE(vok_, nullptr);
    ASSERT_EQ(lzo_init(), LZO_E_OK);
  }
  static void TearDownTestSuite() {
    if (vok_) dlclose(vok_);
  }

  // The channel's areas are sized for 1100 x 1000 pixels, the largest image any test here encodes;
  // the buffer holds 16 << 20 bytes.
  void SetUp() override {
    channel_.SetProgramFolder(testing::BinDir());
    ASSERT_EQ(channel_.Init(CompressAreaSize(1100, 1000), CompressAreaSize(1100, 1000)), 1);
    ASSERT_EQ(zlib_.Load(), 1);
    ASSERT_TRUE(buffer_.Init(16 << 20));
    // One inflate stream per test; the cases that decode zlib reset it themselves, because frames
    // of one encoder continue the same stream.
    ASSERT_EQ(inflateInit(&inflate_), Z_OK);
  }
  void TearDown() override { inflateEnd(&inflate_); }

  // Each call destroys the previous encoder, so a reference returned earlier must not be used
  // after the next call.
  CRectEncoder& Encoder(EncodingSupport support, int mode = 0) {
    encoder_ = std::make_unique<CRectEncoder>(&channel_, &zlib_, VokEnc());
    encoder_->settings().support = support;
    encoder_->settings().transferMode = mode;
    return *encoder_;
  }
  // Both function pointers are looked up in the library opened by SetUpTestSuite each time they
  // are needed.
  static VokEncodeFn VokEnc() { return reinterpret_cast<VokEncodeFn>(dlsym(vok_, "VokvEnc")); }
  static VokDecFn VokDec() { return reinterpret_cast<VokDecFn>(dlsym(vok_, "VokvDec")); }

  // Decodes a lossless rectangle to the bytes the encoder took (capture depth; 24 bits for RAW24
  // and for Vok of 16-bit pixels).
  std::vector<std::uint8_t> Lossless(const ParsedRect& r, int bpp) {
    // Scratch room for the decoded bytes: four bytes per pixel over the larger of h and full_h,
    // plus 64 spare.
    std::vector<std::uint8_t> out(std::size_t(r.w) * std::max(r.h, r.full_h) * 4 + 64);
    // RAW and RAW24 payloads already hold the pixels.
    if (r.control == -1 || r.control == stream::kControlRaw24) return r.data;
    if (r.control == stream::kControlLzo || r.control == stream::kControlLzoEx) {
      lzo_uint n = out.size();
      // A decompress failure gives an empty vector, which never equals the expected pixels; on
      // success n comes back as the number of bytes produced.
      if (lzo1x_decompress_safe(r.data.data(), r.data.size(), out.data(), &n, nullptr) != LZO_E_OK) return {};
      out.resize(n);
      return out;
    }
    if (r.control == stream::kControlVok) {
      // The decoder's return value is taken as the decoded length.
      const int n = VokDec()(r.data.data(), int(r.data.size()), out.data(), int(out.size()));
      out.resize(std::size_t(n));
      return out;
    }
    if (r.control == stream::kControlZlib) {
      const std::size_t expect = std::size_t(r.w) * r.h * (bpp / 8);
      // A rectangle whose capture-depth size is below kTightMinToCompress is expected to carry its
      // bytes without zlib, so the payload is returned as is.
      if (expect < stream::kTightMinToCompress) return r.data;
      inflate_.next_in = const_cast<std::uint8_t*>(r.data.data());
      inflate_.avail_in = uInt(r.data.size());
      inflate_.next_out = out.data();
      inflate_.avail_out = uInt(out.size());
      // Z_SYNC_FLUSH decodes this rectangle's part without ending the stream, which later
      // rectangles and frames continue; all of the payload must be consumed.
      if (inflate(&inflate_, Z_SYNC_FLUSH) != Z_OK || inflate_.avail_in != 0) return {};
      out.resize(out.size() - inflate_.avail_out);
      return out;
    }
    return {};
  }

  // Handle of the Vok library, shared by every test of the suite.
  static void* vok_;
  testing::TempSysRoot root_;
  CCompressProcess channel_;
  CZlibLoader zlib_;
  CSendDataBuffer buffer_;
  std::unique_ptr<CRectEncoder> encoder_;
  // Zero-initialised so inflateInit finds null allocator fields and uses zlib's default
  // allocation.
  z_stream inflate_{};
};
void* RectEncoderTest::vok_ = nullptr;

// kNone is value-initialised; the others set fields in declaration order, and any field left out
// takes its default.
constexpr EncodingSupport kNone{};
constexpr EncodingSupport kAll{true, true, true, false};
constexpr EncodingSupport kLzoOnly{true, false, false, false};
constexpr EncodingSupport kZlibOnly{false, true, false, false};
constexpr EncodingSupport kRaw24Only{false, false, false, true};
// A projector that declared RAW, zlib and LZO but not JPEG.
constexpr EncodingSupport kNoJpeg{true, true, false, false, false};

// For each case one rectangle is encoded at 32 and at 16 bits per pixel, and the frame's single
// control code is checked; the encoding field is expected to be 0 for RAW and 7 otherwise.
TEST_F(RectEncoderTest, ChoosesTheEncodingPerRectangle) {
  struct Case {
    const char* name;
    EncodingSupport support;
    int type;
    Kind kind;
    RECT rect;
    int threshold;
    int control;  // -1: RAW
  };
  const Case cases[] = {
      {"3 rows, LZO accepted", kAll, kEncodeAuto, Kind::kText, {0, 0, 64, 3}, 5, stream::kControlLzo},
      {"3 rows, no LZO", kZlibOnly, kEncodeAuto, Kind::kText, {0, 0, 64, 3}, 5, -1},
      {"3 columns, no LZO, RAW24", kRaw24Only, kEncodeAuto, Kind::kText, {0, 0, 3, 64}, 5, stream::kControlRaw24},
      {"1 row, no LZO", kNone, kEncodeJpeg, Kind::kPhoto, {0, 0, 64, 1}, 5, -1},
      {"1 row, LZO", kLzoOnly, kEncodeJpeg, Kind::kText, {0, 0, 64, 1}, 5, stream::kControlLzo},
      {"threshold 0 is always JPEG", kAll, kEncodeAuto, Kind::kText, {0, 0, 64, 64}, 0, stream::kControlJpeg},
      {"threshold 100, Vok first", kAll, kEncodeAuto, Kind::kPhoto, {0, 0, 64, 64}, 100, stream::kControlVok},
      {"threshold 100, LZO next", kLzoOnly, kEncodeAuto, Kind::kText, {0, 0, 64, 64}, 100, stream::kControlLzo},
      {"threshold 100, zlib last", kZlibOnly, kEncodeAuto, Kind::kPhoto, {0, 0, 64, 64}, 100, stream::kControlZlib},
      {"no lossless: JPEG", kNone, kEncodeAuto, Kind::kText, {0, 0, 64, 64}, 100, stream::kControlJpeg},
      {"text is lossless", kAll, kEncodeAuto, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlVok},
      {"photo is JPEG", kAll, kEncodeAuto, Kind::kPhoto, {0, 0, 64, 64}, 5, stream::kControlJpeg},
      {"photo without JPEG declared is LZO", kNoJpeg, kEncodeAuto, Kind::kPhoto, {0, 0, 64, 64}, 5, stream::kControlLzo},
      {"threshold 0 without JPEG declared", kNoJpeg, kEncodeAuto, Kind::kText, {0, 0, 64, 64}, 0, stream::kControlLzo},
      {"forced LZO", kNone, kEncodeLzo, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlLzo},
      {"forced LZO on noise falls back to RAW", kNone, kEncodeLzo, Kind::kNoise, {0, 0, 64, 64}, 5, -1},
      {"forced zlib", kNone, kEncodeZlib, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlZlib},
      {"forced RAW with RAW24", kRaw24Only, kEncodeRaw, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlRaw24},
      {"forced JPEGEx", kNone, kEncodeJpegEx, Kind::kPhoto, {0, 0, 64, 64}, 5, stream::kControlJpegEx},
      {"forced LZOEx", kNone, kEncodeLzoEx, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlLzoEx},
      {"forced Vok", kNone, kEncodeVok, Kind::kText, {0, 0, 64, 64}, 5, stream::kControlVok},
  };
  for (int bpp : {32, 16}) {
    CDib img;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " bpp " + std::to_string(bpp));
      // The image is recreated and repainted for each case, since cases paint different kinds.
      ASSERT_TRUE(img.Create(64, 64, bpp));
      Paint(img, c.kind);
      CRectEncoder& enc = Encoder(c.support);
      // Going by the case names, threshold 0 sends the rectangle to JPEG where JPEG is declared,
      // and 100 sends it down the lossless order Vok, LZO, zlib.
      enc.settings().naturalThreshold = c.threshold;
      std::vector<RECT> rects{c.rect};
      ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, c.type), 1);
      const ParsedFrame f = ParseFrame(buffer_, 0, bpp);
      ASSERT_EQ(f.error, "");
      ASSERT_EQ(f.rects.size(), 1u);
      EXPECT_EQ(f.rects[0].control, c.control);
      EXPECT_EQ(f.rects[0].encoding, c.control == -1 ? 0u : 7u);
    }
  }
}

// Each lossless type must give back the exact captured bytes for two rectangles in each of two
// frames, in both transfer modes and both depths.
TEST_F(RectEncoderTest, LosslessFormatsGiveBackThePixelsInBothModes) {
  struct Case {
    int type;
    EncodingSupport support;
    int control;
  };
  const Case cases[] = {{kEncodeLzo, kNone, stream::kControlLzo},       {kEncodeZlib, kNone, stream::kControlZlib},
                        {kEncodeRaw, kNone, -1},                        {kEncodeRaw, kRaw24Only, stream::kControlRaw24},
                        {kEncodeVok, kNone, stream::kControlVok},       {kEncodeLzoEx, kNone, stream::kControlLzoEx}};
  // Two rectangles per frame, the second at an odd place and size; two frames share the zlib stream.
  const std::vector<RECT> shapes{{0, 0, 40, 30}, {13, 31, 62, 64}};
  for (int mode : {0, 1}) {
    for (int bpp : {32, 16}) {
      for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " bpp " + std::to_string(bpp) + " type " + std::to_string(c.type));
        CDib img;
        ASSERT_TRUE(img.Create(64, 64, bpp));
        Paint(img, Kind::kText);
        CRectEncoder& enc = Encoder(c.support, mode);
        // Each case gets a fresh encoder and so a fresh zlib stream, and the decoder stream is
        // reset to match.
        inflateReset(&inflate_);
        for (int frame = 0; frame < 2; ++frame) {
          std::vector<RECT> rects = shapes;
          ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, c.type), 1);
          const ParsedFrame f = ParseFrame(buffer_, mode, bpp);
          ASSERT_EQ(f.error, "");
          ASSERT_EQ(f.rects.size(), 2u);
          for (std::size_t i = 0; i < 2; ++i) {
            const ParsedRect& r = f.rects[i];
            EXPECT_EQ(r.control, c.control);
            EXPECT_EQ(r.x, shapes[i].left);
            EXPECT_EQ(r.y, shapes[i].top);
            EXPECT_EQ(r.w, shapes[i].right - shapes[i].left);
            // LZOEx carries every other row, so its height is halved and its expected pixels take
            // rows with step 2; the 30-row shape gives 15 rows.
            const bool ex = c.control == stream::kControlLzoEx;
            const int h = shapes[i].bottom - shapes[i].top;
            EXPECT_EQ(r.h, ex ? h / 2 : h);
            std::vector<std::uint8_t> expect = Pixels(img, shapes[i], ex ? 2 : 1);
            // RAW24 always, and Vok for 16-bit pixels, carry 24-bit pixels, so the expected bytes
            // are converted.
            if (c.control == stream::kControlRaw24 || (c.control == stream::kControlVok && bpp == 16)) expect = To24(expect, bpp);
            EXPECT_EQ(Lossless(r, bpp), expect) << "rect " << i;
          }
          // The second frame encodes different pixels, so a stale or mixed decoder state would
          // show up as a mismatch.
          Paint(img, Kind::kStripes);
        }
      }
    }
  }
}

TEST_F(RectEncoderTest, JpegWidthIsWidenedToWholeBlocksInsideThePicture) {
  struct Case {
    int picture_width;
    RECT rect;
    int x, w;
  };
  // Each case gives the picture width, the requested rectangle and the expected widened x and
  // width: 0..100 becomes 0..104, the next multiple of 8; 1010..1024 starts at 1008 to keep whole
  // 8-pixel blocks and gets width 16; in a picture 6 pixels wide, 0..5 can only grow to 6.
  const Case cases[] = {
      {1024, {0, 0, 100, 64}, 0, 104},
      {1024, {1010, 0, 1024, 64}, 1008, 16},
      {1024, {1020, 0, 1024, 64}, 1016, 8},
      {1024, {64, 0, 128, 64}, 64, 64},
      {6, {0, 0, 5, 64}, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect.left);
    CDib img;
    ASSERT_TRUE(img.Create(c.picture_width, 64, 32));
    Paint(img, Kind::kPhoto);
    CRectEncoder& enc = Encoder(kNone);
    std::vector<RECT> rects{c.rect};
    ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeJpeg), 1);
    // The caller's rectangle list is updated in place to the widened rectangle.
    EXPECT_EQ(rects[0], (RECT{c.x, 0, c.x + c.w, 64}));
    const ParsedFrame f = ParseFrame(buffer_, 0, 32);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.rects.size(), 1u);
    EXPECT_EQ(f.rects[0].control, stream::kControlJpeg);
    EXPECT_EQ(f.rects[0].x, c.x);
    EXPECT_EQ(f.rects[0].w, c.w);
    // The JPEG's own SOF0 size must match the widened width and the full 64 rows.
    EXPECT_EQ(JpegSize(f.rects[0].data), std::make_pair(c.w, 64));
  }
}

// One frame counts at most 65,535 rectangles: what comes after them is not lost but listed with
// the dropped areas, which the display takes into its resend region.
TEST_F(RectEncoderTest, RectanglesPastTheFramesCountAreListedForTheResend) {
  CDib img;
  ASSERT_TRUE(img.Create(512, 130, 32));
  Paint(img, Kind::kStripes);
  // 128 rows of 512 single pixels make 65,536 rectangles, one more than the count field holds.
  std::vector<RECT> rects;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 512; ++x) rects.push_back({x, y, x + 1, y + 1});  // 65,536 single pixels
  rects.push_back({0, 128, 512, 130});                                    // and a band after them
  // Index 65534 is the 65,535th rectangle, {510, 127, 511, 128}, the last one that fits.
  const RECT last = rects[65534];
  CRectEncoder& enc = Encoder({});
  ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeRaw), 1);
  // The rectangle count sits big-endian in bytes 2 and 3 of the first chunk.
  EXPECT_EQ(buffer_.GetChunk(0)[2] << 8 | buffer_.GetChunk(0)[3], 65535);
  // The list is cut to what the frame carries; the 65,536th pixel and the band are expected in
  // dropped().
  ASSERT_EQ(rects.size(), 65535u);
  EXPECT_EQ(rects.back(), last);
  const std::vector<RECT> want = {{511, 127, 512, 128}, {0, 128, 512, 130}};
  EXPECT_EQ(enc.dropped(), want);
}

TEST_F(RectEncoderTest, ResendRegionTakesJpegAreasOnlyWhenALosslessEncodingExists) {
  CDib img;
  ASSERT_TRUE(img.Create(64, 64, 32));
  Paint(img, Kind::kPhoto);
  for (EncodingSupport support : {kLzoOnly, kNone}) {
    CRectEncoder& enc = Encoder(support);
    // The sink collects each rectangle the encoder hands back for resending.
    enc.settings().resend = true;
    std::vector<RECT> resent;
    enc.SetResendSink([&](const RECT& r) { resent.push_back(r); });
    std::vector<RECT> rects{{0, 0, 60, 20}};
    ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeJpeg), 1);
    // With LZO declared, the JPEG area is expected back widened to 64 columns; with no lossless
    // encoding, nothing is queued.
    if (support.lzo) {
      EXPECT_EQ(resent, (std::vector<RECT>{{0, 0, 64, 20}}));  // the widened rectangle
    } else {
      EXPECT_TRUE(resent.empty());
    }
  }
}

TEST_F(RectEncoderTest, UpdateWhoseEveryRectangleFailsIsNotSent) {
  CDib img;
  ASSERT_TRUE(img.Create(64, 64, 32));
  Paint(img, Kind::kNoise);
  // LZOEx of noise is not smaller than its input: dropped, as is every rectangle, in both modes.
  for (int mode : {0, 1}) {
    CRectEncoder& enc = Encoder(kNone, mode);
    std::vector<RECT> rects{{0, 0, 32, 32}, {32, 32, 64, 64}};
    // Returning 0 means no frame was written: the buffer's total and chunk count stay zero.
    EXPECT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeLzoEx), 0);
    EXPECT_EQ(buffer_.GetTotal(), 0u);
    EXPECT_EQ(buffer_.GetCount(), 0);
    EXPECT_TRUE(rects.empty());  // nothing is reported as sent
    EXPECT_EQ(enc.dropped(), (std::vector<RECT>{{0, 0, 32, 32}, {32, 32, 64, 64}}));  // but as dropped
  }
  // Without the compressor's areas there is no scratch memory: nothing can be encoded.
  channel_.Release();
  CRectEncoder& enc = Encoder(kLzoOnly);
  std::vector<RECT> rects{{0, 0, 32, 32}};
  EXPECT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeLzo), 0);  // no scratch memory at all
}

// A compressor that fails, dies or answers late only changes how rectangles travel: each one either
// goes RAW with its exact pixels, or with the answer to its own request (the test compressor's answer
// is each byte + 1, one byte shorter), never with another request's answer.
TEST_F(RectEncoderTest, CompressorFaultsFallBackToRawWithoutMixingAnswers) {
  CDib img;
  ASSERT_TRUE(img.Create(64, 64, 32));
  Paint(img, Kind::kText);
  channel_.Release();  // the channel's objects have fixed names: one channel at a time
  struct Case {
    const char* mode;
    const char* delay_ms;
    std::vector<int> controls;  // per rectangle
  };
  // The expected control of each rectangle: with fail and die all three go RAW; with a late answer
  // only the third gets LZO.
  const Case cases[] = {
      {"fail", "0", {-1, -1, -1}},
      {"die", "0", {-1, -1, -1}},
      {"late_first", "0", {-1, -1, stream::kControlLzo}},  // the 2-row one goes RAW without asking
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The fake compressor's behaviour is chosen through these variables, set before Init and
    // removed right after it so later channels in this process do not inherit them.
    setenv("AIRHOP_FAKE_RVCMP_MODE", c.mode, 1);
    setenv("AIRHOP_FAKE_RVCMP_DELAY_MS", c.delay_ms, 1);
    CCompressProcess faulty;
    faulty.SetProgramFolder(AIRHOP_FAKE_RVCMP_DIR);
    ASSERT_EQ(faulty.Init(CompressAreaSize(64, 64), CompressAreaSize(64, 64)), 1);
    // The late answer is held until the next request, so the second rectangle always times out;
    // the third one's answer has time to spare on a busy machine.
    faulty.SetTimeouts({25, 80});
    unsetenv("AIRHOP_FAKE_RVCMP_MODE");
    unsetenv("AIRHOP_FAKE_RVCMP_DELAY_MS");
    CRectEncoder enc(&faulty, &zlib_, VokEnc());
    // A 64 x 2 band, a 64 x 32 block and a 52 x 24 block.
    std::vector<RECT> rects{{0, 0, 64, 2}, {0, 8, 64, 40}, {8, 40, 60, 64}};
    ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeLzo), 1);
    const ParsedFrame f = ParseFrame(buffer_, 0, 32);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.rects.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f.rects[i].control, c.controls[i]) << i;
      std::vector<std::uint8_t> expect = Pixels(img, rects[i]);
      // The fake's answer is the input minus its last byte, with each byte plus one; a RAW
      // rectangle must equal the captured pixels.
      if (f.rects[i].control == stream::kControlLzo) {
        expect.pop_back();
        for (auto& b : expect) ++b;
      }
      EXPECT_EQ(f.rects[i].data, expect) << i;
    }
  }
}

TEST_F(RectEncoderTest, ZlibFailureAfterConsumingInputEndsTheStream) {
  CZlibLoader broken;
  ASSERT_EQ(broken.Load(BROKEN_ZLIB_PATH), 1);
  CDib img;
  ASSERT_TRUE(img.Create(64, 64, 32));
  Paint(img, Kind::kText);
  CRectEncoder enc(&channel_, &broken, VokEnc());
  std::vector<RECT> rects{{0, 0, 64, 64}};
  // A zlib failure after input was consumed leaves the shared stream unusable: the frame is
  // refused and nothing is written.
  EXPECT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeZlib), kEncodeStreamBroken);
  EXPECT_TRUE(enc.stream_broken());
  EXPECT_EQ(buffer_.GetTotal(), 0u);
  // Every later frame is refused too, whatever its encoding.
  EXPECT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeRaw), kEncodeStreamBroken);
  EXPECT_EQ(buffer_.GetTotal(), 0u);
}

TEST_F(RectEncoderTest, RectangleTooBigForTheCompactLengthIsCutIntoBands) {
  CDib img;
  ASSERT_TRUE(img.Create(1100, 1000, 32));
  Paint(img, Kind::kNoise);  // zlib cannot shrink it: 4.4 MB would not fit one compact length
  CRectEncoder& enc = Encoder(kNone);
  std::vector<RECT> rects{{0, 0, 1100, 1000}};
  ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, kEncodeZlib), 1);
  const ParsedFrame f = ParseFrame(buffer_, 0, 32);
  ASSERT_EQ(f.error, "");
  // Rows are 4,400 bytes: the first band's 908 rows are 3,995,200 bytes before compression, and
  // the other 92 rows follow as a second band.
  ASSERT_EQ(f.rects.size(), 2u);
  EXPECT_EQ(f.rects[0].y, 0);
  EXPECT_EQ(f.rects[0].h, 908);
  EXPECT_EQ(f.rects[1].y, 908);
  EXPECT_EQ(f.rects[1].h, 92);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_LE(f.rects[i].data.size(), stream::kMaxCompactLength);
    // Both bands decode in order on the fixture's one inflate stream, each to exactly its rows'
    // pixels.
    EXPECT_EQ(Lossless(f.rects[i], 32), Pixels(img, RECT{0, f.rects[i].y, 1100, f.rects[i].y + f.rects[i].h}));
  }
}

TEST_F(RectEncoderTest, DebugFramePaintsTheBorderInTheFormatsColour) {
  CDib img;
  ASSERT_TRUE(img.Create(16, 16, 32));
  Paint(img, Kind::kText);
  struct Case {
    int type;
    EncodingSupport support;
    unsigned flag;
    std::uint32_t colour;  // 0x00RRGGBB
  };
  // Colours are 0x00RRGGBB: red for RAW, white for RAW24, blue for LZO, yellow for zlib and cyan
  // for Vok.
  const Case cases[] = {{kEncodeRaw, kNone, kShowRaw, 0xFF0000}, {kEncodeRaw, kRaw24Only, kShowRaw, 0xFFFFFF},
                        {kEncodeLzo, kNone, kShowLzo, 0x0000FF}, {kEncodeZlib, kNone, kShowZlib, 0xFFFF00},
                        {kEncodeVok, kNone, kShowVok, 0x00FFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    CRectEncoder& enc = Encoder(c.support);
    enc.settings().showFrame = c.flag;
    // Each case's zlib stream starts afresh, so the decoder is reset.
    inflateReset(&inflate_);
    std::vector<RECT> rects{{4, 4, 12, 12}};
    ASSERT_EQ(enc.EncodeRects(rects, img, buffer_, c.type), 1);
    const ParsedFrame f = ParseFrame(buffer_, 0, 32);
    ASSERT_EQ(f.error, "");
    const std::vector<std::uint8_t> px = Lossless(f.rects[0], 32);
    // RAW24 payloads have 3 bytes per pixel, the others 4.
    const int bytes = f.rects[0].control == stream::kControlRaw24 ? 3 : 4;
    ASSERT_EQ(px.size(), 64u * bytes);
    // In the 8 x 8 rectangle, pixel 0 is top-left, 7 top-right, 56 bottom-left, 63 bottom-right,
    // and 24 is the first of row 3.
    for (int i : {0, 7, 8 * 7, 63, 8 * 3}) {  // corners and a left-edge pixel
      const std::uint8_t* p = &px[i * bytes];
      // The bytes are read as blue, green, red.
      EXPECT_EQ(std::uint32_t(p[2] << 16 | p[1] << 8 | p[0]), c.colour) << i;
    }
    // Inside the border the picture is untouched.
    EXPECT_EQ(px[(8 * 3 + 3) * bytes], img.Row(7)[7 * 4]);
    // The image itself is never painted.
    EXPECT_NE(std::uint32_t(img.Row(4)[4 * 4 + 2] << 16 | img.Row(4)[4 * 4 + 1] << 8 | img.Row(4)[4 * 4]), c.colour);
  }
}

TEST_F(RectEncoderTest, StretchJpegFrameCarriesThePictureSize) {
  CDib hook;
  ASSERT_TRUE(hook.Create(800, 600, 32));
  Paint(hook, Kind::kPhoto);
  for (int mode : {0, 1}) {
    CRectEncoder& enc = Encoder(kAll, mode);
    // The arguments after the hook are 640, 900, 1024 and 768; the frame is expected to be 640 x
    // 600, matching the hook's 600 rows, with the picture size 1024 x 768.
    ASSERT_TRUE(enc.SendStretchJPEG(buffer_, hook, 640, 900, 1024, 768));
    // The update header stays in transfer mode 1 too, and there is no end byte.
    const ParsedFrame f = ParseFrame(buffer_, 0, 32);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.rects.size(), 1u);
    const ParsedRect& r = f.rects[0];
    EXPECT_EQ(r.control, stream::kControlStretchJpeg);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h, r.picture_w, r.picture_h}), (std::vector<int>{0, 0, 640, 600, 1024, 768}));
    EXPECT_EQ(JpegSize(r.data), std::make_pair(640, 600));
  }
  CDib empty;
  CRectEncoder& enc = Encoder(kAll);
  // An image that was never created makes the call fail without writing anything.
  EXPECT_FALSE(enc.SendStretchJPEG(buffer_, empty, 640, 480, 1024, 768));
  EXPECT_EQ(buffer_.GetTotal(), 0u);
}

TEST_F(RectEncoderTest, FrameThatOutgrowsTheBufferKeepsOnlyWholeRectangles) {
  CDib img;
  ASSERT_TRUE(img.Create(64, 64, 32));
  Paint(img, Kind::kNoise);
  for (int mode : {0, 1}) {
    CSendDataBuffer small;
    // 4 + 2 x (12 + 4096) + 100 is 8,320 bytes: two 32 x 32 RAW rectangles of 4,096 bytes fit,
    // while a third would need 4,108 more.
    ASSERT_TRUE(small.Init(4 + 2 * (12 + 32 * 32 * 4) + 100));  // room for two RAW rectangles, not three
    CRectEncoder& enc = Encoder(kNone, mode);
    std::vector<RECT> rects{{0, 0, 32, 32}, {32, 0, 64, 32}, {0, 32, 32, 64}};
    ASSERT_EQ(enc.EncodeRects(rects, img, small, kEncodeRaw), 1);
    const ParsedFrame f = ParseFrame(small, mode, 32);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.rects.size(), 2u);
    // The second rectangle must be whole, with its pixels unchanged.
    EXPECT_EQ(f.rects[1].data, Pixels(img, rects[1]));
    // The list left behind is what the frame carries: the third rectangle did not fit.
    EXPECT_EQ(rects, (std::vector<RECT>{{0, 0, 32, 32}, {32, 0, 64, 32}}));
  }
}

}  // namespace
}  // namespace airhop
