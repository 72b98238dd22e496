// Ratios in one run:
//  - LZO through the compressor channel (copy into the source area, request, answer) against
//    liblzo2's LZO1X-1 called in this process, on the same rectangles of a full-HD update;
//  - frame encryption (length block, move, padding, AES-128 ECB from the key store) against Nettle's
//    raw AES-128 ECB over the same bytes.
// Each benchmark times both sides in every iteration and reports `ratio` = ours / reference.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <nettle/aes.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/compressor/compress_process.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/frame_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

// A desktop-like full-HD picture (32-bit): window areas, text strokes, a gradient.
std::vector<std::uint8_t> Desktop() {
  std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * kWidth + x) * 4];
      std::uint8_t v;
      if (y < 40) v = 0x30;                                          // title bar
      else if (x < 300) v = static_cast<std::uint8_t>(y * 255 / kHeight);  // gradient side bar
      else v = ((x / 3 + y / 7) % 13 == 0 && (y / 18) % 2 == 0) ? 0x10 : 0xF4;  // text lines
      p[0] = v, p[1] = static_cast<std::uint8_t>(v + 8), p[2] = v, p[3] = 0;
    }
  }
  return px;
}

struct Piece {
  int left, top, width, height;
};

// The update cut into pieces of w x h (edge pieces smaller), as the rectangle rules cut it.
std::vector<Piece> Pieces(int w, int h) {
  std::vector<Piece> pieces;
  for (int top = 0; top < kHeight; top += h)
    for (int left = 0; left < kWidth; left += w)
      pieces.push_back({left, top, std::min(w, kWidth - left), std::min(h, kHeight - top)});
  return pieces;
}

// Both sides start from the captured picture: a piece's rows are copied into one contiguous block
// (the encoders' first step), then compressed.
std::size_t CopyPiece(const std::vector<std::uint8_t>& desktop, const Piece& p, std::uint8_t* out) {
  const std::size_t row = std::size_t(p.width) * 4;
  for (int y = 0; y < p.height; ++y) std::memcpy(out + row * y, &desktop[(std::size_t(p.top + y) * kWidth + p.left) * 4], row);
  return row * p.height;
}

void BM_LzoChannelVsDirect(benchmark::State& state) {
  const auto desktop = Desktop();
  const int piece_w = static_cast<int>(state.range(0)), piece_h = static_cast<int>(state.range(1));
  const auto pieces = Pieces(piece_w, piece_h);
  airhop::CCompressProcess channel;
  channel.SetProgramFolder(AIRHOP_BENCH_BIN_DIR);
  const std::size_t area = airhop::CompressAreaSize(kWidth, kHeight);
  if (channel.Init(area, area) != 1) {
    state.SkipWithError("compressor did not start");
    return;
  }
  lzo_init();
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS), in(std::size_t(piece_w) * piece_h * 4),
      out(std::size_t(piece_w) * piece_h * 5);
  double ours = 0, direct = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const Piece& p : pieces) {
      const std::size_t n = CopyPiece(desktop, p, channel.LinearMemory());
      std::size_t length = 0;
      if (channel.Compress(n, &length) != 1) state.SkipWithError("compress failed");
      benchmark::DoNotOptimize(length);
    }
    auto t1 = Clock::now();
    for (const Piece& p : pieces) {
      const std::size_t n = CopyPiece(desktop, p, in.data());
      lzo_uint length = 0;
      lzo1x_1_compress(in.data(), n, out.data(), &length, work.data());
      benchmark::DoNotOptimize(length);
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    direct += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = ours / direct;
  state.counters["channel_ms"] = 1000 * ours / state.iterations();
  state.counters["direct_ms"] = 1000 * direct / state.iterations();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_LzoChannelVsDirect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Args({256, 256})
    ->Args({480, 270})
    ->Args({960, 540})
    ->Args({1920, 1080});

void BM_AesFrameVsRawEcb(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::uint8_t key[8] = {0x4B, 0x17, 0xA2, 0x09, 0x6E, 0xD3, 0x31, 0x88};
  airhop::SetCipherKey(key, 8);
  std::uint8_t aes_key[16];
  std::memcpy(aes_key, key, 8);
  std::memcpy(aes_key + 8, key, 8);
  std::vector<std::uint8_t> plain(n), frame(n + airhop::kAesFrameRoom), raw((n + 15) / 16 * 16);
  for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
  aes128_ctx ctx;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    std::memcpy(frame.data(), plain.data(), n);
    std::memcpy(raw.data(), plain.data(), n);
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(airhop::EncryptFrame(frame.data(), n, frame.size(), airhop::FrameCipher::kAes128));
    auto t1 = Clock::now();
    aes128_set_encrypt_key(&ctx, aes_key);
    aes128_encrypt(&ctx, raw.size(), raw.data(), raw.data());
    benchmark::DoNotOptimize(raw.data());
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    reference += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  airhop::ReleaseCipherKeys();
}
BENCHMARK(BM_AesFrameVsRawEcb)->UseManualTime()->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace

int main(int argc, char** argv) {
  // The channel's named objects live under a root of their own.
  char root[] = "/tmp/airhop-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("AIRHOP_SYSROOT", root, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
