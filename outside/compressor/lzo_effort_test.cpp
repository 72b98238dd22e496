#include "outside/compressor/lzo_effort.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstdint>
#include <vector>

#include "tests/support/text_picture.h"

namespace airhop::rvcmp {
namespace {

class LzoEffort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lzo_init(), LZO_E_OK); }

  std::vector<std::uint8_t> Compress(int effort, const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(LzoBound(in.size()));
    std::size_t length = 0;
    EXPECT_TRUE(CompressAtEffort(effort, in.data(), in.size(), out.data(), &length, work_));
    out.resize(length);
    return out;
  }

  LzoWork work_;
};

// Every effort writes a stream the projector's decompressor reads back exactly.
TEST_F(LzoEffort, EveryEffortDecompressesBackWithTheSafeDecompressor) {
  const std::vector<std::uint8_t> text = testing::TextPicture(256, 256);
  std::vector<std::uint8_t> noise(70000);
  std::uint32_t x = 99;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  const std::vector<std::uint8_t> tiny = {7, 7, 7};
  const std::vector<std::uint8_t>* blocks[] = {&text, &noise, &tiny};
  for (const auto* block : blocks) {
    for (int effort = kFastestEffort; effort <= kHardestEffort; ++effort) {
      const std::vector<std::uint8_t> packed = Compress(effort, *block);
      std::vector<std::uint8_t> back(block->size() + 16);
      lzo_uint n = back.size();
      ASSERT_EQ(lzo1x_decompress_safe(packed.data(), packed.size(), back.data(), &n, nullptr), LZO_E_OK)
          << "effort " << effort << ", block of " << block->size();
      back.resize(n);
      EXPECT_EQ(back, *block) << "effort " << effort << ", block of " << block->size();
    }
  }
}

TEST_F(LzoEffort, AHarderSearchGivesFewerBytesOfText) {
  const std::vector<std::uint8_t> text = testing::TextPicture(256, 256);
  const std::size_t fastest = Compress(kFastestEffort, text).size();
  const std::size_t middle = Compress(5, text).size();
  const std::size_t hardest = Compress(kHardestEffort, text).size();
  ASSERT_LT(fastest, text.size() / 4) << "the picture should be text-like";
  EXPECT_LT(middle, fastest * 8 / 10);
  EXPECT_LE(hardest, middle);
}

// LZO1X-1 on a 256 x 256 rectangle of text: a tenth of it, in 0.6 ms.
constexpr FastResult kText{256 * 1024, 26 * 1024, 0.6};
// ... and on one of a photo: most of it.
constexpr FastResult kPhoto{256 * 1024, 200 * 1024, 1.5};

TEST(EffortChooser, FastestWhileTheLinkKeepsUpOrTheBlockIsSmall) {
  EXPECT_FALSE(EffortChooser::MaySearchHarder(256 * 1024, 0));
  EXPECT_FALSE(EffortChooser::MaySearchHarder(EffortChooser::kSmallBlock - 1, 100));
  EXPECT_TRUE(EffortChooser::MaySearchHarder(EffortChooser::kSmallBlock, 100));
  EffortChooser chooser;
  EXPECT_EQ(chooser.Choose(kText, 0), kFastestEffort);
  // A link of 1 GB/s takes the block faster than a stronger search shortens it.
  EXPECT_EQ(chooser.Choose(kText, 1000000), kFastestEffort);
}

TEST(EffortChooser, SlowerLinksGetHarderSearches) {
  EffortChooser chooser;
  const int at20 = chooser.Choose(kText, 2500);  // 20 Mbit/s
  const int at6 = chooser.Choose(kText, 750);    // 6 Mbit/s
  const int at1 = chooser.Choose(kText, 125);    // 1 Mbit/s
  EXPECT_GT(at20, kFastestEffort);
  EXPECT_GE(at6, at20);
  EXPECT_GT(at1, at6);
}

// Prepared while the link takes the frame before, a block's search costs time only where it outlasts
// the link's: the search goes further than when the two add up, yet never takes longer than the
// link would take LZO1X-1's output.
TEST(EffortChooser, BesideAFrameInFlightTheSearchGoesAsFarAsTheLinkTimePays) {
  EffortChooser chooser;
  for (std::uint32_t rate : {2500u, 750u, 125u}) {
    const int alone = chooser.Choose(kText, rate);
    const int beside = chooser.Choose(kText, rate, true);
    EXPECT_GE(beside, alone) << rate;
    const double compressMs = kText.ms * (1 + chooser.Expected(beside, kText).time);
    EXPECT_LE(compressMs, static_cast<double>(kText.out) / rate) << rate;
  }
  EXPECT_GT(chooser.Choose(kText, 2500, true), chooser.Choose(kText, 2500));
  EXPECT_EQ(chooser.Choose(kText, 1000000, true), kFastestEffort);
  EXPECT_EQ(chooser.Choose(kText, 0, true), kFastestEffort);
}

// The effort follows what the harder searches gained and cost on the blocks they were tried on.
TEST(EffortChooser, LearnsWhatTheHarderSearchesGainAndCost) {
  EffortChooser chooser;
  const int before = chooser.Choose(kText, 750);
  ASSERT_GT(before, kFastestEffort);

  // A busy processor: the search took fifty times LZO1X-1's time for the gain expected of it.
  EffortChooser busy;
  for (int i = 0; i < 20; ++i) {
    const int e = busy.Choose(kText, 750);
    if (e == kFastestEffort) break;
    const auto out = static_cast<std::size_t>(kText.out * busy.Expected(e, kText).size);
    busy.Note(e, kText, out, kText.ms * 50 * kTextEffortFactors[e].time);
  }
  EXPECT_LT(busy.Choose(kText, 750), before);
  // Some hundred pictures on, the efforts that looked too slow are tried again.
  for (int i = 0; i < 100000 && busy.Choose(kText, 750) != before; ++i) busy.Drift();
  EXPECT_EQ(busy.Choose(kText, 750), before);

  // Photos on a 20 Mbit/s link: the searches save 2 per cent, less than their time is worth; such
  // blocks no longer get them, text still does.
  EffortChooser photos;
  const int text_at20 = photos.Choose(kText, 2500);
  ASSERT_GT(text_at20, kFastestEffort);
  for (int i = 0; i < 100; ++i) {
    const int e = photos.Choose(kPhoto, 2500);
    if (e == kFastestEffort) break;
    photos.Note(e, kPhoto, kPhoto.out * 98 / 100, kPhoto.ms * kTextEffortFactors[e].time);
  }
  EXPECT_EQ(photos.Choose(kPhoto, 2500), kFastestEffort);
  EXPECT_EQ(photos.Choose(kText, 2500), text_at20);

  // Small blocks teach nothing.
  EffortChooser small;
  small.Note(before, {EffortChooser::kSmallBlock - 1, 100, 0.01}, 99, 1000.0);
  EXPECT_EQ(small.Choose(kText, 750), before);
}

// While the link is behind the block goes through LZO1X-1 and a harder search; the smaller output
// is kept, and it decompresses back. A block that does not compress keeps LZO1X-1's output.
TEST_F(LzoEffort, ForASlowLinkTheSmallerOfBothSearchesIsKept) {
  const std::vector<std::uint8_t> text = testing::TextPicture(256, 256);
  std::vector<std::uint8_t> noise(64 * 1024);
  std::uint32_t x = 7;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  EffortChooser chooser;
  std::vector<unsigned char> fast_out;
  const std::vector<std::uint8_t>* blocks[] = {&text, &noise};
  for (const auto* block : blocks) {
    const std::size_t fastest = Compress(kFastestEffort, *block).size();
    for (std::uint32_t rate : {0u, 125u}) {
      std::vector<std::uint8_t> out(LzoBound(block->size()));
      std::size_t n = 0;
      ASSERT_TRUE(CompressForLink(block->data(), block->size(), rate, out.data(), &n, chooser, work_, fast_out));
      std::vector<std::uint8_t> back(block->size());
      lzo_uint back_n = back.size();
      ASSERT_EQ(lzo1x_decompress_safe(out.data(), n, back.data(), &back_n, nullptr), LZO_E_OK);
      back.resize(back_n);
      EXPECT_EQ(back, *block);
      if (rate == 0 || block == &noise) {
        EXPECT_EQ(n, fastest) << "rate " << rate;
      } else {
        EXPECT_LT(n, fastest * 8 / 10);
      }
    }
  }
}

}  // namespace
}  // namespace airhop::rvcmp
