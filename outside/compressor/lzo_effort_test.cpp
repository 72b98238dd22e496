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

TEST(EffortChooser, FastestWhileTheLinkKeepsUpOrTheBlockIsSmall) {
  EffortChooser chooser;
  EXPECT_EQ(chooser.Choose(256 * 1024, 0), kFastestEffort);
  EXPECT_EQ(chooser.Choose(EffortChooser::kSmallBlock - 1, 100), kFastestEffort);
  // A link of 1 GB/s takes any block faster than a stronger search shortens it.
  EXPECT_EQ(chooser.Choose(256 * 1024, 1000000), kFastestEffort);
}

TEST(EffortChooser, SlowerLinksGetHarderSearches) {
  EffortChooser chooser;
  const int at20 = chooser.Choose(256 * 1024, 2500);  // 20 Mbit/s
  const int at6 = chooser.Choose(256 * 1024, 750);    // 6 Mbit/s
  const int at1 = chooser.Choose(256 * 1024, 125);    // 1 Mbit/s
  EXPECT_GT(at20, kFastestEffort);
  EXPECT_GE(at6, at20);
  EXPECT_GT(at1, at6);
}

// The effort follows what the blocks cost here: a processor that turns out slower (a busy machine)
// moves the choice toward the faster searches, one that compresses less well toward harder ones.
TEST(EffortChooser, LearnsFromWhatTheBlocksCost) {
  constexpr std::size_t kBlock = 256 * 1024;
  EffortChooser base;
  const int before = base.Choose(kBlock, 750);
  ASSERT_GT(before, kFastestEffort);

  EffortChooser slow;
  for (int i = 0; i < 20; ++i) slow.Note(before, kBlock, kBlock / 12, 40.0 * kEffortFactors[before].time);
  EXPECT_LT(slow.Choose(kBlock, 750), before);

  EffortChooser fast;
  for (int i = 0; i < 20; ++i) fast.Note(before, kBlock, kBlock / 12, 0.01 * kEffortFactors[before].time);
  EXPECT_GT(fast.Choose(kBlock, 750), before);

  // Small blocks teach nothing.
  EffortChooser small;
  small.Note(before, EffortChooser::kSmallBlock - 1, 10, 1000.0);
  EXPECT_EQ(small.Choose(kBlock, 750), before);
}

}  // namespace
}  // namespace airhop::rvcmp
