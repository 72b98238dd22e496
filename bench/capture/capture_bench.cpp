// Capture costs, each against a baseline measured in the same run, interleaved iteration by
// iteration so that both see the same machine state. The "ratio" counter is ours / baseline.
//
//   ChangeDetectionVsMemcmp: finding the changed area of an unchanged 1920x1080 32-bit picture
//     against a memcmp of the same bytes (goal: ratio at most 1.5).
//   JpegEncoderVsDirect: a changed full-HD picture through the engine's path (32 to 24 bits, then
//     the memory encoder) against one direct libjpeg-turbo compression of the same pixels (goal:
//     ratio at most 1.3).
//   JpegCellsVsWholeFrame: the same picture as the engine sends a full-screen change, one JPEG per
//     256x256 cell read in place (what a projector taking 256x256 units gets), against one direct
//     compression of the whole picture (informational: the floor the cells set under any engine).
//   GridCaptureFrame/<mode>: one grid-capture frame of an unchanged full-HD desktop, reading stripes
//     (mode 0) or the whole desktop (mode 1, Windows Vista and later), against a memcmp of the
//     picture (informational: the reads dominate).
//   Scale1080To768/<interpolation>: scaling 1920x1080 to 1024x768 (ratio against a memcpy of the
//     source picture, for scale).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/capture/capture_mdl.h"
#include "engine/capture/image_ops.h"
#include "engine/support/dib.h"
#include "engine/support/jpeg_encoder.h"
#include "engine/support/pixel_converters.h"
#include "engine/support/ycc_rows.h"
#include "outside/ipp/ipp.h"
#include "tests/support/library_jpeg.h"

namespace airhop {
namespace {

constexpr int kW = 1920, kH = 1080;

// A picture with the structure of a desktop: smooth areas, edges and some noise.
void FillPicture(CDib& dib, unsigned seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < dib.GetHeight(); ++y) {
    std::uint8_t* row = dib.Row(y);
    for (int x = 0; x < dib.GetWidth(); ++x) {
      const bool text = ((x / 7 + y / 13) % 5 == 0) && (random() & 3) == 0;
      row[x * 4] = static_cast<std::uint8_t>(text ? 20 : (x * 255 / kW));
      row[x * 4 + 1] = static_cast<std::uint8_t>(text ? 20 : (y * 255 / kH));
      row[x * 4 + 2] = static_cast<std::uint8_t>(text ? 20 : ((x + y) / 8) ^ (random() & 7));
      row[x * 4 + 3] = 0;
    }
  }
}

// Two whole-screen pictures alike: `a` filled from `seed`, `b` its copy.
void AlikePictures(CDib& a, CDib& b, unsigned seed) {
  a.Create(kW, kH, 32);
  b.Create(kW, kH, 32);
  FillPicture(a, seed);
  std::memcpy(b.GetBits(), a.GetBits(), a.GetSizeImage());
}

using Clock = std::chrono::steady_clock;

struct Pair {
  double ours = 0, base = 0;
  void Report(benchmark::State& state) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["base_ms"] = base / n * 1e3;
    state.counters["ratio"] = base > 0 ? ours / base : 0;
  }
};

template <typename F>
double Time(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void ChangeDetectionVsMemcmp(benchmark::State& state) {
  CDib a, b;
  AlikePictures(a, b, 1);
  Pair pair;
  for (auto _ : state) {
    pair.ours += Time([&] {
      platform::RECT r{0, 0, kW, kH};
      benchmark::DoNotOptimize(capture::ShrinkToChange(a, b, &r));
      benchmark::DoNotOptimize(r);
    });
    pair.base += Time([&] { benchmark::DoNotOptimize(std::memcmp(a.GetBits(), b.GetBits(), a.GetSizeImage())); });
  }
  pair.Report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.GetSizeImage()));
}
BENCHMARK(ChangeDetectionVsMemcmp)->Unit(benchmark::kMillisecond);

// The box of the change in every 256x256 cell, as the capture finds it.
void ChangeBoxesOfEveryCell(benchmark::State& state, const CDib& a, const CDib& b) {
  for (auto _ : state) {
    for (int y = 0; y < kH; y += 256) {
      for (int x = 0; x < kW; x += 256) {
        platform::RECT r{x, y, std::min(x + 256, kW), std::min(y + 256, kH)};
        benchmark::DoNotOptimize(capture::ShrinkToChange(a, b, &r));
        benchmark::DoNotOptimize(r);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.GetSizeImage()));
}

// A few pixels of every row changed, each row at places of its own (a cursor trail, sparse text,
// noise in a video): rows are alike for long stretches, and what one row shows of the box spares
// the next rows those stretches.
void ChangeBoxesOfScatteredPixels(benchmark::State& state) {
  CDib a, b;
  AlikePictures(a, b, 1);
  std::mt19937 random(3);
  for (int y = 0; y < kH; ++y)
    for (int k = 0; k < 8; ++k) b.Row(y)[(random() % kW) * 4] ^= 0x55;
  ChangeBoxesOfEveryCell(state, a, b);
}
BENCHMARK(ChangeBoxesOfScatteredPixels)->Unit(benchmark::kMillisecond);

// Every pixel changed (a video, a new slide): each cell's first and last rows show the whole box.
void ChangeBoxesOfAWholeChange(benchmark::State& state) {
  CDib a, b;
  AlikePictures(a, b, 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.Row(y)[x * 4] ^= 0x55;
  ChangeBoxesOfEveryCell(state, a, b);
}
BENCHMARK(ChangeBoxesOfAWholeChange)->Unit(benchmark::kMillisecond);

// One direct compression of the whole picture with libjpeg-turbo into `out`.
std::size_t DirectJpeg(const CDib& dib, int quality, std::vector<std::uint8_t>& out) {
  return testing::LibraryJpeg(dib.Row(0), static_cast<std::ptrdiff_t>(dib.GetStride()), dib.GetWidth(), dib.GetHeight(),
                              quality, out);
}

void JpegEncoderVsDirect(benchmark::State& state) {
  CDib dib;
  dib.Create(kW, kH, 32);
  FillPicture(dib, 2);
  const std::size_t raw = static_cast<std::size_t>(kW) * kH * 3;
  std::vector<std::uint8_t> bgr(raw), out(raw), direct(raw);
  const CConvert32To24 to24;
  CJpegMemoryEncoder encoder;
  Pair pair;
  std::size_t ourSize = 0, directSize = 0;
  for (auto _ : state) {
    pair.ours += Time([&] {
      to24.Convert(bgr.data(), dib.GetBits(), dib.GetSizeImage());
      if (!encoder.Encode(out.data(), out.size(), &ourSize, bgr.data(), raw, kW, kH, 80)) state.SkipWithError("encode failed");
    });
    pair.base += Time([&] { directSize = DirectJpeg(dib, 80, direct); });
  }
  pair.Report(state);
  state.counters["ours_bytes"] = static_cast<double>(ourSize);
  state.counters["base_bytes"] = static_cast<double>(directSize);
}
BENCHMARK(JpegEncoderVsDirect)->Unit(benchmark::kMillisecond);

void JpegCellsVsWholeFrame(benchmark::State& state) {
  constexpr int kCell = 256;
  CDib dib;
  dib.Create(kW, kH, 32);
  FillPicture(dib, 3);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 3), direct(out.size());
  CJpegMemoryEncoder encoder;
  Pair pair;
  std::size_t cellBytes = 0, directSize = 0;
  for (auto _ : state) {
    pair.ours += Time([&] {
      cellBytes = 0;
      for (int y = 0; y < kH; y += kCell)
        for (int x = 0; x < kW; x += kCell) {
          std::size_t length = 0;
          if (!encoder.EncodeRows(out.data(), out.size(), &length, dib.Row(y) + static_cast<std::size_t>(x) * 4,
                                  static_cast<std::ptrdiff_t>(dib.GetStride()), 4, std::min(kCell, kW - x),
                                  std::min(kCell, kH - y), 80))
            state.SkipWithError("encode failed");
          cellBytes += length;
        }
    });
    pair.base += Time([&] { directSize = DirectJpeg(dib, 80, direct); });
  }
  pair.Report(state);
  state.counters["ours_bytes"] = static_cast<double>(cellBytes);
  state.counters["base_bytes"] = static_cast<double>(directSize);
}
BENCHMARK(JpegCellsVsWholeFrame)->Unit(benchmark::kMillisecond);

// The JPEG encoder's conversion of a frame to luma and chroma planes, 256x256 cell by cell as the
// encoder meets them, on each way of converting the processor has (0 plain, 1 AVX2, 2 AVX-512).
void ConvertFrameToPlanes(benchmark::State& state) {
  const auto path = static_cast<ycc::Path>(state.range(0));
  if (!ycc::Available(path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  constexpr int kCell = 256;
  CDib dib;
  dib.Create(kW, kH, 32);
  FillPicture(dib, 3);
  std::vector<std::uint8_t> planes(kCell * 2 * 2);
  std::uint8_t* y0 = planes.data();
  std::uint8_t* y1 = y0 + kCell;
  std::uint8_t* cb = y1 + kCell;
  std::uint8_t* cr = cb + kCell / 2;
  for (auto _ : state) {
    for (int top = 0; top < kH; top += kCell) {
      for (int left = 0; left < kW; left += kCell) {
        const int w = std::min(kCell, kW - left), h = std::min(kCell, kH - top);
        const int padded = (w + 15) & ~15;
        for (int y = top; y < top + h; y += 2) {
          const std::uint8_t* row0 = dib.Row(y) + left * 4;
          const std::uint8_t* row1 = y + 1 < top + h ? dib.Row(y + 1) + left * 4 : row0;
          ycc::RowPairOn(path, row0, row1, w, padded, y0, y1, cb, cr);
        }
        benchmark::DoNotOptimize(planes.data());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(ConvertFrameToPlanes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A desktop held in memory that reads rows at memcpy speed, so that the frame's own work shows.
class MemoryScreen : public platform::ScreenSource {
 public:
  explicit MemoryScreen(const CDib& picture) : picture_(picture) {}
  std::vector<platform::ScreenDisplay> Displays() override {
    return {{.width = picture_.GetWidth(), .height = picture_.GetHeight(), .primary = true}};
  }
  bool Read(int, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) override {
    if (bpp != 32 || x < 0 || y < 0 || x + w > picture_.GetWidth() || y + h > picture_.GetHeight()) return false;
    for (int row = 0; row < h; ++row)
      std::memcpy(dst + row * stride, picture_.Row(y + row) + x * 4, static_cast<std::size_t>(w) * 4);
    return true;
  }
  bool Cursor(platform::CursorImage* cursor) override {
    *cursor = {};
    return true;
  }
  std::vector<platform::RECT> TakeChanges(int) override { return {}; }

 private:
  const CDib& picture_;
};

void GridCaptureFrame(benchmark::State& state) {
  CDib picture, copy;
  AlikePictures(picture, copy, 4);
  MemoryScreen screen(picture);
  CDebugIni noFile(std::filesystem::path("/nonexistent/RVCDebug.ini"));
  CCaptureMDL mdl;
  mdl.SetDebugIni(&noFile);
  mdl.SetAllCaptuer(static_cast<int>(state.range(0)));
  mdl.Init(&screen, 0, kW, kH, 32, 0, 0, false);
  CUpdateRectList list;
  const CDib* image = nullptr;
  for (int i = 0; i < 8; ++i) {  // until every cell is quiet and the mirror holds the picture
    mdl.GetData(&image, &list);
    if (state.range(0)) mdl.UpdateMirrorDIBConsideringPixelExpansion(list);
  }
  Pair pair;
  for (auto _ : state) {
    pair.ours += Time([&] { mdl.GetData(&image, &list); });
    pair.base += Time([&] { benchmark::DoNotOptimize(std::memcmp(picture.GetBits(), copy.GetBits(), picture.GetSizeImage())); });
    if (list.GetCount() != 0) state.SkipWithError("an unchanged desktop reported a change");
  }
  pair.Report(state);
}
BENCHMARK(GridCaptureFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Scale1080To768(benchmark::State& state) {
  const int interpolation = static_cast<int>(state.range(0));
  CDib src, dst;
  src.Create(kW, kH, 32);
  dst.Create(1024, 768, 32);
  FillPicture(src, 3);
  std::vector<std::uint8_t> copy(src.GetSizeImage());
  // 1920x1080 shown at 1024x768 keeps its aspect: the picture is scaled by 1024 / 1920.
  const double f = 1024.0 / kW;
  Pair pair;
  for (auto _ : state) {
    pair.ours += Time([&] {
      if (interpolation == 0) {
        capture::StretchBltHalftone(src, {0, 0, kW, kH}, dst, {0, 0, 1024, 576});
      } else if (ippiResize_8u_C4R(src.GetBits(), {kW, kH}, static_cast<int>(src.GetStride()), {0, 0, kW, kH},
                                   dst.GetBits(), static_cast<int>(dst.GetStride()), {1024, 576}, f, f,
                                   interpolation) != ippStsNoErr) {
        state.SkipWithError("resize failed");
      }
    });
    pair.base += Time([&] { std::memcpy(copy.data(), src.GetBits(), copy.size()); });
    benchmark::DoNotOptimize(dst.GetBits());
  }
  pair.Report(state);
}
BENCHMARK(Scale1080To768)
    ->Arg(0)   // the halftone stretch
    ->Arg(1)   // nearest
    ->Arg(2)   // linear
    ->Arg(4)   // cubic
    ->Arg(8)   // super-sampling
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace airhop

BENCHMARK_MAIN();
