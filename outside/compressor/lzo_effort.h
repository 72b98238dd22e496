// How hard the compressor searches for each block, and the search itself.
//
// Every effort writes the same LZO1X stream, which the projectors' one decompressor reads: effort 0
// is LZO1X-1 (fast, larger output), efforts 1 to 9 are LZO1X-999 at that level (slower, smaller).
// A stronger search pays only while the output waits for a slow link: the engine tells the
// compressor, with each request, the rate in bytes per millisecond at which its link took recent
// pictures while it held pictures back, or 0 while the link keeps up. The chooser then takes the
// effort whose compression time plus the link's time for its output is the least, from the times
// and sizes of the blocks it compressed lately.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace airhop::rvcmp {

inline constexpr int kFastestEffort = 0;
inline constexpr int kHardestEffort = 9;

// The room LZO may need for `n` bytes that do not compress.
inline std::size_t LzoBound(std::size_t n) { return n + n / 16 + 64 + 3; }

// Work memory for every effort, kept across blocks.
class LzoWork {
 public:
  LzoWork();
  void* data() { return memory_.data(); }

 private:
  std::vector<unsigned char> memory_;
};

// Compresses `n` bytes at `effort` into `out` (room for LzoBound(n) bytes). False on a failure of
// the library (then `*outLength` means nothing).
bool CompressAtEffort(int effort, const unsigned char* in, std::size_t n, unsigned char* out, std::size_t* outLength,
                      LzoWork& work);

class EffortChooser {
 public:
  // Blocks below this size go at effort 0 and teach nothing: a stronger search saves them a few
  // bytes at the cost of setting up its dictionary.
  static constexpr std::size_t kSmallBlock = 4096;

  // The effort for a block of `n` bytes whose output goes to a link that takes `linkBytesPerMs`
  // (0: the link keeps up).
  int Choose(std::size_t n, std::uint32_t linkBytesPerMs) const;
  // What a block cost: `ms` of compression for `out` bytes from `in` at `effort`.
  void Note(int effort, std::size_t in, std::size_t out, double ms);

  // The figures of effort 0 that the other efforts are scaled from, for tests.
  double MsPerByte() const { return ms_per_byte_; }
  double OutPerByte() const { return out_per_byte_; }

 private:
  // LZO1X-1's time and output per input byte, learnt from the blocks of every effort scaled back by
  // that effort's factors. Until a block taught them: this machine's LZO1X-1 on screen text.
  double ms_per_byte_ = 2.5e-6;
  double out_per_byte_ = 0.1;
};

// Each effort's time and output against LZO1X-1's on the same screen text (256 x 256 rectangles of
// a scrolled document, 32-bit pixels), as liblzo2 measured them here.
struct EffortFactors {
  double time;
  double size;
};
extern const std::array<EffortFactors, kHardestEffort + 1> kEffortFactors;

}  // namespace airhop::rvcmp
