// How hard the compressor searches for each block, and the search itself.
//
// Every effort writes the same LZO1X stream, which the projectors' one decompressor reads: effort 0
// is LZO1X-1 (fast, larger output), efforts 1 to 9 are LZO1X-999 at that level (slower, smaller).
// A stronger search pays only while the output waits for a slow link: the engine tells the
// compressor, with each request, the rate in bytes per millisecond at which its link took recent
// pictures while it held pictures back, or 0 while the link keeps up.
//
// While the link is behind, each block first goes through LZO1X-1, which costs little beside the
// harder searches and tells how compressible this block is and how fast this processor is now. The
// chooser then takes the effort whose further compression time plus the link's time for its output
// is the least (0: keep LZO1X-1's output). While the engine prepares the picture beside a frame the
// link is still taking, compression and link time overlap: then the larger of the two counts (with a
// share of the smaller), so the search goes as far as the link's time pays for it. What a harder search gains and costs against LZO1X-1 is
// learnt from the blocks it was tried on, apart for text-like blocks and for image-like ones, on
// which it gains far less.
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

// An effort's time and output against LZO1X-1's on the same block.
struct EffortFactors {
  double time;
  double size;
};

// What LZO1X-1 made of one block.
struct FastResult {
  std::size_t in = 0;
  std::size_t out = 0;
  double ms = 0;
};

class EffortChooser {
 public:
  // Blocks below this size stay at LZO1X-1: a stronger search saves them a few bytes at the cost of
  // setting up its dictionary.
  static constexpr std::size_t kSmallBlock = 4096;
  // LZO1X-1 output above this share of the input marks an image-like block.
  static constexpr double kImageLike = 0.2;
  // The share of the shorter of a block's compression and link time that is counted on top of the
  // longer one: the overlap is not whole.
  static constexpr double kSerialShare = 0.25;

  // Whether a block of `n` bytes for a link taking `linkBytesPerMs` (0: it keeps up) may get a
  // harder search at all; when not, LZO1X-1 alone serves it.
  static bool MaySearchHarder(std::size_t n, std::uint32_t linkBytesPerMs) {
    return linkBytesPerMs != 0 && n >= kSmallBlock;
  }
  // The effort to compress the block again at, after LZO1X-1 gave `fast`; 0: keep that.
  // `besideFrame`: the picture is prepared while the link takes the frame before it.
  int Choose(const FastResult& fast, std::uint32_t linkBytesPerMs, bool besideFrame = false) const;
  // The harder search at `effort` took `ms` for `out` bytes of the block LZO1X-1 gave `fast`.
  void Note(int effort, const FastResult& fast, std::size_t out, double ms);
  // Moves what was learnt a little back toward where the chooser started, once per block that may
  // search harder: an effort that a busy moment made look too slow is tried again some pictures on.
  void Drift();
  // The factors the chooser expects now of `effort` on a block like `fast`.
  EffortFactors Expected(int effort, const FastResult& fast) const;

 private:
  static int Kind(const FastResult& fast);
  // Per kind of block (text-like, image-like), per effort.
  std::array<std::array<EffortFactors, kHardestEffort + 1>, 2> learnt_ = {Priors(), Priors()};
  static std::array<EffortFactors, kHardestEffort + 1> Priors();
};

// What the engine says of the link with each request.
struct LinkState {
  std::uint32_t bytesPerMs = 0;  // 0: the link keeps up
  bool besideFrame = false;      // the picture is prepared while the link takes the frame before it
};

// One block of `n` bytes into `out` (room for LzoBound(n)): LZO1X-1 alone while the link keeps up
// (`linkRate` 0); else LZO1X-1 first, then the harder search the chooser asks for, keeping the
// smaller of the two. `fastOut` holds LZO1X-1's output meanwhile. False on a failure of the library.
bool CompressForLink(const unsigned char* in, std::size_t n, LinkState link, unsigned char* out,
                     std::size_t* outLength, EffortChooser& chooser, LzoWork& work,
                     std::vector<unsigned char>& fastOut);
inline bool CompressForLink(const unsigned char* in, std::size_t n, std::uint32_t linkRate, unsigned char* out,
                            std::size_t* outLength, EffortChooser& chooser, LzoWork& work,
                            std::vector<unsigned char>& fastOut) {
  return CompressForLink(in, n, LinkState{linkRate, false}, out, outLength, chooser, work, fastOut);
}

// Each effort's time and output against LZO1X-1's on screen text (256 x 256 rectangles of a
// scrolled document, 32-bit pixels), as liblzo2 measured them here: where the chooser starts.
extern const std::array<EffortFactors, kHardestEffort + 1> kTextEffortFactors;

}  // namespace airhop::rvcmp
