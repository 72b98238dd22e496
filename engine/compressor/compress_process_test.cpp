#include "engine/compressor/compress_process.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/text_picture.h"

namespace airhop {
namespace {

constexpr std::size_t kArea = 1 << 20;

// Short waits: 10 polls of 25 ms, so a silent compressor costs a quarter second. A compressor that is
// meant to start gets the ready wait of a loaded (or sanitizer) machine: 200 polls of 25 ms.
constexpr CCompressProcess::Timeouts kShort{25, 10};
constexpr CCompressProcess::Timeouts kStartup{25, 200};

class CompressChannel : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("AIRHOP_FAKE_RVCMP_DELAY_MS"); }
  void TearDown() override {
    unsetenv("AIRHOP_FAKE_RVCMP_MODE");
    unsetenv("AIRHOP_FAKE_RVCMP_DELAY_MS");
  }

  // Starts the fake compressor in `mode`; requests then wait kShort.
  bool StartFake(CCompressProcess& channel, const char* mode, const char* delay_ms = nullptr,
                 CCompressProcess::Timeouts startup = kStartup) {
    setenv("AIRHOP_FAKE_RVCMP_MODE", mode, 1);
    if (delay_ms != nullptr) setenv("AIRHOP_FAKE_RVCMP_DELAY_MS", delay_ms, 1);
    channel.SetProgramFolder(AIRHOP_FAKE_RVCMP_DIR);
    channel.SetTimeouts(startup);
    const bool ok = channel.Init(kArea, kArea) == 1;
    channel.SetTimeouts(kShort);
    return ok;
  }

  // Fills the source with `n` bytes from `seed`; the fake answers each byte + 1, one byte shorter.
  static void Fill(CCompressProcess& c, std::size_t n, std::uint8_t seed) {
    for (std::size_t i = 0; i < n; ++i) c.LinearMemory()[i] = static_cast<std::uint8_t>(seed + i);
  }
  static bool AnswerFits(CCompressProcess& c, std::size_t n, std::uint8_t seed) {
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (c.TranslationMemory()[i] != static_cast<std::uint8_t>(seed + i + 1)) return false;
    return true;
  }

  testing::TempSysRoot root_;
};

TEST(CompressArea, IsEightTimesTheLargestDisplayButAtLeastTheMinimum) {
  struct Case {
    std::uint64_t w, h;
    std::size_t size;
  };
  const Case cases[] = {{1024, 768, 25165824}, {800, 600, 25165824}, {1920, 1080, 66355200}, {0, 0, 25165824}};
  for (const Case& c : cases) EXPECT_EQ(CompressAreaSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

// The link rate that goes with each request sets how hard the compressor searches: LZO1X-1 while it
// is 0 (the link keeps up), fewer bytes of the same stream format while a slow link holds pictures
// back, and LZO1X-1 again once the link keeps up.
TEST_F(CompressChannel, StandInSearchesHarderWhileTheLinkIsBehindAndFallsBackAfter) {
  CCompressProcess channel;
  channel.SetProgramFolder(testing::BinDir());
  ASSERT_EQ(channel.Init(kArea, kArea), 1);
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  const std::vector<std::uint8_t> text = testing::TextPicture(256, 256);
  std::vector<std::uint8_t> fastest(text.size() + text.size() / 16 + 67);
  lzo_uint fastest_len = 0;
  std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
  ASSERT_EQ(lzo1x_1_compress(text.data(), text.size(), fastest.data(), &fastest_len, work.data()), LZO_E_OK);
  fastest.resize(fastest_len);

  auto compress = [&](std::uint32_t rate) {
    channel.SetLinkRate(rate);
    std::memcpy(channel.LinearMemory(), text.data(), text.size());
    std::size_t n = 0;
    EXPECT_EQ(channel.Compress(text.size(), &n), 1);
    std::vector<std::uint8_t> back(text.size());
    lzo_uint back_len = back.size();
    EXPECT_EQ(lzo1x_decompress_safe(channel.TranslationMemory(), n, back.data(), &back_len, nullptr), LZO_E_OK);
    back.resize(back_len);
    EXPECT_EQ(back, text) << "rate " << rate;
    return std::vector<std::uint8_t>(channel.TranslationMemory(), channel.TranslationMemory() + n);
  };
  EXPECT_EQ(compress(0), fastest) << "keeping up: LZO1X-1";
  // 1 and 0.4 Mbit/s: slow enough that the harder search pays even on a machine (or under a
  // sanitizer) many times slower than this one, where the choice at faster links may differ.
  for (std::uint32_t rate : {125u, 50u}) {
    EXPECT_LT(compress(rate).size(), fastest.size() * 8 / 10) << "rate " << rate;
  }
  EXPECT_EQ(compress(0), fastest) << "keeping up again: LZO1X-1";
}

TEST_F(CompressChannel, StandInCompressesWithLzoThatDecompressesBack) {
  CCompressProcess channel;
  channel.SetProgramFolder(testing::BinDir());
  ASSERT_EQ(channel.Init(kArea, kArea), 1);
  ASSERT_EQ(lzo_init(), LZO_E_OK);

  // A screen-like block (repeating rows) and a noisy one, whose result is not smaller.
  std::vector<std::uint8_t> rows(64 * 1024);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>((i % 640) / 40);
  std::vector<std::uint8_t> noise(4096);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);

  for (const auto* block : {&rows, &noise, &rows}) {
    std::memcpy(channel.LinearMemory(), block->data(), block->size());
    std::size_t n = 0;
    ASSERT_EQ(channel.Compress(block->size(), &n), 1);
    ASSERT_GT(n, 0u);
    if (block == &rows) EXPECT_LT(n, block->size() / 10);
    std::vector<std::uint8_t> back(block->size());
    lzo_uint back_len = back.size();
    ASSERT_EQ(lzo1x_decompress_safe(channel.TranslationMemory(), n, back.data(), &back_len, nullptr), LZO_E_OK);
    ASSERT_EQ(back_len, block->size());
    EXPECT_EQ(back, *block);
  }
  EXPECT_EQ(channel.Compress(kArea + 1, nullptr), 0);  // more than the source area holds
  {
    // Quiet for longer than the compressor's wait: it then sleeps without spinning, and the next
    // request wakes it all the same.
    platform::Event quiet;
    quiet.Wait(300);
    std::memcpy(channel.LinearMemory(), rows.data(), rows.size());
    std::size_t n = 0;
    EXPECT_EQ(channel.Compress(rows.size(), &n), 1);
    EXPECT_LT(n, rows.size() / 10);
  }

  // A second Init restarts the compressor with new sizes.
  ASSERT_EQ(channel.Init(2 * kArea, 2 * kArea), 1);
  EXPECT_EQ(channel.SourceSize(), 2 * kArea);
  std::memcpy(channel.LinearMemory(), rows.data(), rows.size());
  std::size_t n = 0;
  EXPECT_EQ(channel.Compress(rows.size(), &n), 1);

  EXPECT_EQ(channel.Release(), 1);
  EXPECT_FALSE(channel.IsRunning());
  EXPECT_EQ(channel.LinearMemory(), nullptr);
  EXPECT_EQ(channel.Compress(10, &n), 0);
}

TEST_F(CompressChannel, ReleaseWithoutInitOnlyClears) {
  CCompressProcess channel;
  EXPECT_EQ(channel.Release(), 1);
  EXPECT_EQ(channel.LinearMemory(), nullptr);
  EXPECT_FALSE(channel.IsRunning());
}

TEST_F(CompressChannel, MissingOrSilentCompressorFailsInit) {
  CCompressProcess missing;
  missing.SetProgramFolder(root_.path());
  missing.SetTimeouts(kShort);
  EXPECT_EQ(missing.Init(kArea, kArea), 0);

  // Never ready and deaf to the stop request: Init gives up after its waits and Release kills it.
  CCompressProcess silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(StartFake(silent, "silent", nullptr, kShort));
  EXPECT_TRUE(silent.IsRunning());
  EXPECT_EQ(silent.Release(), 1);
  EXPECT_FALSE(silent.IsRunning());
  // Both waits were the shortened ones (no real ten-second time-out was waited out).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CompressChannel, FailedResultFlagFailsTheRequestEvenWithALength) {
  CCompressProcess channel;
  ASSERT_TRUE(StartFake(channel, "fail"));
  Fill(channel, 100, 1);
  std::size_t n = 12345;
  EXPECT_EQ(channel.Compress(100, &n), 0);
  EXPECT_EQ(n, 12345u);
}

TEST_F(CompressChannel, SlowAnswersWithinTheTimeOutAreTaken) {
  CCompressProcess channel;
  ASSERT_TRUE(StartFake(channel, "answer", "60"));
  channel.SetTimeouts(kStartup);  // an answer later than one wait step, well within the time-out
  for (std::uint8_t seed : {10, 90}) {
    Fill(channel, 500, seed);
    std::size_t n = 0;
    ASSERT_EQ(channel.Compress(500, &n), 1);
    EXPECT_EQ(n, 499u);
    EXPECT_TRUE(AnswerFits(channel, 500, seed));
  }
}

// The first request's answer comes after the engine gave up on it, while the engine waits for the
// second one; it must not be taken for the answer to the second request (other length, other bytes).
TEST_F(CompressChannel, LateAnswerIsNeverTakenForTheNextRequest) {
  CCompressProcess channel;
  ASSERT_TRUE(StartFake(channel, "late_first"));
  Fill(channel, 1000, 7);
  std::size_t n = 0;
  EXPECT_EQ(channel.Compress(1000, &n), 0);  // the fake holds its answer until the next request
  channel.SetTimeouts(kStartup);

  Fill(channel, 200, 99);
  ASSERT_EQ(channel.Compress(200, &n), 1);
  EXPECT_EQ(n, 199u);
  EXPECT_TRUE(AnswerFits(channel, 200, 99));

  Fill(channel, 300, 3);
  ASSERT_EQ(channel.Compress(300, &n), 1);
  EXPECT_EQ(n, 299u);
  EXPECT_TRUE(AnswerFits(channel, 300, 3));
}

TEST_F(CompressChannel, CompressorThatDiesFailsRequestsAtOnce) {
  CCompressProcess channel;
  ASSERT_TRUE(StartFake(channel, "die"));
  channel.SetTimeouts({1000, 10});  // a dead compressor must not cost these ten seconds per request
  const auto start = std::chrono::steady_clock::now();
  Fill(channel, 64, 0);
  std::size_t n = 0;
  EXPECT_EQ(channel.Compress(64, &n), 0);
  EXPECT_EQ(channel.Compress(64, &n), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not 20
  EXPECT_FALSE(channel.IsRunning());
  EXPECT_EQ(channel.Release(), 1);
}

// An engine that dies without asking its compressor to stop: the real compressor still ends (it
// watches its parent rather than looking now and then). The test takes in the orphan as a
// subreaper, so that it can wait for it.
TEST_F(CompressChannel, TheCompressorEndsWithAnEngineThatDiedWithoutAsking) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    CCompressProcess channel;
    channel.SetProgramFolder(testing::BinDir());
    channel.SetTimeouts(kStartup);
    if (channel.Init(kArea, kArea) != 1) _exit(1);
    // The compressor is this process's only child; its id goes to the test, then the engine dies.
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    pid_t compressor = 0;
    children >> compressor;
    (void)!write(link[1], &compressor, sizeof compressor);
    _exit(0);
  }
  close(link[1]);
  pid_t compressor = 0;
  ASSERT_EQ(read(link[0], &compressor, sizeof compressor), static_cast<ssize_t>(sizeof compressor));
  close(link[0]);
  int status = 0;
  ASSERT_EQ(waitpid(engine, &status, 0), engine);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(compressor, 0);
  // The orphan is ours now; it must end by itself (a deadline only bounds a failure).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = waitpid(compressor, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) kill(compressor, SIGKILL), waitpid(compressor, &status, 0);
  EXPECT_EQ(ended, compressor) << "the compressor outlived its engine";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(CompressChannel, CompressorThatIgnoresStopIsTerminated) {
  CCompressProcess channel;
  ASSERT_TRUE(StartFake(channel, "ignore_stop"));
  Fill(channel, 10, 0);
  std::size_t n = 0;
  EXPECT_EQ(channel.Compress(10, &n), 1);
  EXPECT_EQ(channel.Release(), 1);
  EXPECT_FALSE(channel.IsRunning());
}

}  // namespace
}  // namespace airhop
